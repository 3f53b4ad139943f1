// The port picker's "Network port…" entry: a typed address is checked as it
// is typed (the hint says what it names or why it is refused), taken with
// Enter, listed with a network icon, remembered in the settings, and connected
// to like any port (here the test's simulated board stands behind every name).
import QtQuick
import QtTest
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "NetworkPort"

    readonly property var sim1: H.simPort("SIM1", "Simulated board", "USB\\VID_10C4&PID_EA60&REV_0100")

    function openPicker() {
        var picker = find("portPicker")
        mouseClick(picker)
        var popup = find("portPopup")
        tryCompare(popup, "opened", true, 2000)
        return popup
    }

    function test_a_typed_address_is_checked_taken_listed_and_remembered() {
        // Typing needs the keyboard focus, which only an active window has.
        win.requestActivate()
        tryVerify(function() { return win.active }, 5000, "the window is active")
        testSupport.setPorts([sim1])
        tryCompare(ctl, "selectedPort", "SIM1")
        var popup = openPicker()
        var entry = find("netPortEntry")
        verify(H.hasText(entry, ctl.text("side.netPort")), "the entry is offered: " + JSON.stringify(H.texts(entry)))
        mouseClick(entry, entry.width / 2, entry.height - 20)
        var field = find("netPortField")
        tryVerify(function() { return field.visible }, 2000, "the field opens")
        tryVerify(function() { return field.activeFocus }, 2000, "with the focus")
        var hint = find("netPortHint")
        compare(hint.text, ctl.text("side.netPortHint"), "an empty field shows the format")

        // Typed in full: refused until the port is there, then named as what it is.
        field.text = "rfc2217://rack-pi"
        tryCompare(hint, "text", ctl.text("serial.netBadAddress", { port: "rfc2217://rack-pi" }))
        verify(!find("netPortUse").enabled, "Use waits for a valid address")
        keyClick(Qt.Key_Return)
        compare(ctl.selectedPort, "SIM1", "Enter on a refused address changes nothing")
        field.text = "rfc2217://rack-pi:4000"
        tryCompare(hint, "text", ctl.text("port.netRfc2217"))
        verify(find("netPortUse").enabled)
        keyClick(Qt.Key_Return)
        tryCompare(ctl, "selectedPort", "rfc2217://rack-pi:4000")
        tryCompare(popup, "visible", false, 2000)

        var picker = find("portPicker")
        tryVerify(function() { return H.hasText(picker, "rfc2217://rack-pi:4000") }, 2000,
                  "the closed picker names the network port: " + JSON.stringify(H.texts(picker)))
        verify(testSupport.settingsText().indexOf("\"netPorts\":[\"rfc2217://rack-pi:4000\"]") >= 0,
               "remembered: " + testSupport.settingsText())

        // Listed after the system's ports with what it carries, and chosen.
        popup = openPicker()
        var list = find("portList")
        compare(list.count, 2)
        var row = list.itemAtIndex(1)
        verify(row.network, "the row is a network port")
        verify(row.chosen, "and the chosen one")
        verify(H.hasText(row, ctl.text("port.netRfc2217")), JSON.stringify(H.texts(row)))
        popup.close()
        tryCompare(popup, "visible", false, 2000)
    }

    function test_z_connecting_through_the_typed_port() {
        compare(ctl.selectedPort, "rfc2217://rack-pi:4000")
        ctl.connectDevice()
        tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy }, 30000, "connected and idle")
        ctl.log.copy()
        var said = ctl.text("log.connecting", { port: "rfc2217://rack-pi:4000", baud: ctl.baud })
        verify(testSupport.clipboardText().indexOf(said) >= 0, "the log names the typed port: " + said)
        ctl.disconnectDevice()
        tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 30000, "disconnected")
    }
}
