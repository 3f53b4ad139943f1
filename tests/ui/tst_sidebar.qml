// The sidebar in every link state: port and baud pickers (enabling, hint or
// chosen port), the connect button, the status tile and the mini progress;
// the baud list's six entries with one recommended tag.
import QtQuick
import QtTest
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "Sidebar"

    readonly property var sim1: H.simPort("SIM1", "Simulated board", "USB\\VID_10C4&PID_EA60&REV_0100")
    readonly property var sim2: H.simPort("SIM2", "Second port")

    function step(what) {
        switch (what) {
        case "noPorts":
            testSupport.setPorts([])
            break
        case "portsListed":
            testSupport.setPorts([sim1, sim2])
            break
        case "connecting":
            testSupport.holdLink()
            ctl.connectDevice()
            tryCompare(ctl, "link", AppController.Connecting)
            tryVerify(function() { return testSupport.linkHeld() }, 10000, "the link is held")
            break
        case "connected":
            testSupport.releaseLink()
            tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy }, 30000, "connected and idle")
            break
        case "portUnplugged":
            testSupport.setPorts([])
            break
        case "disconnected":
            ctl.disconnectDevice()
            tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 30000, "disconnected and idle")
            break
        case "portsBack":
            testSupport.setPorts([sim1, sim2])
            break
        }
    }

    // Expected texts: "key:<catalogue key>", "chip", "port·mac", "last", or a literal text.
    function expected(want) {
        if (want.indexOf("key:") === 0)
            return ctl.text(want.substring(4))
        if (want === "chip")
            return ctl.chipName
        if (want === "port·mac")
            return ctl.selectedPort + " \u00b7 " + ctl.chipMac
        if (want === "last")
            return ctl.text("status.lastChip", { chip: ctl.chipName })
        return want
    }

    function test_link_states_data() {
        return [
            { tag: "disconnected, no ports", step: "noPorts", link: AppController.Disconnected, pickers: true, portText: "key:side.noPorts",
              button: "key:btn.connect", buttonEnabled: false, line1: "key:status.disconnected",
              line2: "key:status.choosePort", mini: false },
            { tag: "disconnected, ports listed", step: "portsListed", link: AppController.Disconnected, pickers: true,
              portText: "SIM1 \u00b7 CP210x", button: "key:btn.connect", buttonEnabled: true,
              line1: "key:status.disconnected", line2: "key:status.choosePort", mini: false },
            { tag: "connecting", step: "connecting", link: AppController.Connecting, pickers: false, portText: "SIM1 \u00b7 CP210x",
              button: "key:btn.connecting", buttonEnabled: false, line1: "key:status.connecting", line2: "SIM1",
              mini: true },
            { tag: "connected", step: "connected", link: AppController.Connected, pickers: false, portText: "SIM1 \u00b7 CP210x",
              button: "key:btn.disconnect", buttonEnabled: true, line1: "chip", line2: "port·mac", mini: false },
            { tag: "connected, port unplugged", step: "portUnplugged", link: AppController.Connected, pickers: false,
              portText: "key:side.noPorts", button: "key:btn.disconnect", buttonEnabled: true, line1: "chip",
              line2: "port·mac", mini: false },
            { tag: "disconnected, selected port gone", step: "disconnected", link: AppController.Disconnected, pickers: true,
              portText: "key:side.noPorts", button: "key:btn.connect", buttonEnabled: true,
              line1: "key:status.disconnected", line2: "last", mini: false },
            { tag: "disconnected, ports back", step: "portsBack", link: AppController.Disconnected, pickers: true,
              portText: "SIM1 \u00b7 CP210x", button: "key:btn.connect", buttonEnabled: true,
              line1: "key:status.disconnected", line2: "last", mini: false }
        ]
    }

    function test_link_states(row) {
        step(row.step)
        compare(ctl.link, row.link, "link state")
        var portPicker = find("portPicker")
        var baudPicker = find("baudPicker")
        var button = find("connectButton")
        tryCompare(portPicker, "enabled", row.pickers, 2000, "port picker enabled")
        compare(baudPicker.enabled, row.pickers, "baud picker enabled")
        var portText = expected(row.portText)
        tryVerify(function() { return H.hasText(portPicker, portText) }, 2000,
                  "port picker shows " + portText + ", has " + JSON.stringify(H.texts(portPicker)))
        if (row.portText.indexOf("key:") === 0)
            verify(!H.hasText(portPicker, "SIM1 \u00b7 CP210x"), "no port shown with the hint")
        var buttonText = expected(row.button)
        tryVerify(function() { return H.hasText(button, buttonText) }, 2000,
                  "button says " + buttonText + ", has " + JSON.stringify(H.texts(button)))
        compare(button.enabled, row.buttonEnabled, "button enabled")
        var line1 = find("statusLine1"), line2 = find("statusLine2")
        tryCompare(line1, "text", expected(row.line1), 2000, "status first line")
        tryCompare(line2, "text", expected(row.line2), 2000, "status second line")
        var mini = find("miniProgress")
        tryVerify(function() { return H.shown(mini) === row.mini }, 3000, "mini progress shown: " + row.mini)
        if (row.mini) {
            var cancel = find("cancelButton")
            verify(cancel.enabled, "Cancel is enabled while the mini progress shows")
            verify(H.hasText(mini, ctl.progressText) || ctl.progressText === "", "mini progress names the operation")
        }
    }

    function test_baud_list_has_six_rates_in_order() {
        compare(ctl.link, AppController.Disconnected)
        var picker = find("baudPicker")
        mouseClick(picker)
        var popup = find("baudPopup")
        tryCompare(popup, "opened", true, 2000)
        var list = find("baudList")
        compare(list.count, 6)
        var rates = [115200, 230400, 460800, 921600, 1500000, 2000000]
        var tags = 0
        for (var i = 0; i < 6; ++i) {
            var entry = list.itemAtIndex(i)
            verify(entry !== null, "entry " + i + " is built")
            var label = ctl.text("unit.baud", { v: rates[i] })
            verify(label.indexOf(String(rates[i])) >= 0 && label.indexOf(",") < 0, "plain digits: " + label)
            verify(H.hasText(entry, label), "entry " + i + " shows " + label + ": " + JSON.stringify(H.texts(entry)))
            var recommended = H.hasText(entry, ctl.text("side.recommended"))
            compare(recommended, rates[i] === 921600, "recommended tag on " + rates[i])
            if (recommended)
                ++tags
        }
        compare(tags, 1, "exactly one recommended tag")
        popup.close()
        tryCompare(popup, "visible", false, 2000)
        verify(!H.hasText(picker, ctl.text("side.recommended")), "the closed picker carries no tag")
    }

    function test_choosing_a_baud_entry_data() {
        return [ { tag: "115200", index: 0, rate: 115200 }, { tag: "2000000", index: 5, rate: 2000000 },
                 { tag: "921600", index: 3, rate: 921600 } ]
    }

    function test_choosing_a_baud_entry(row) {
        var picker = find("baudPicker")
        mouseClick(picker)
        var popup = find("baudPopup")
        tryCompare(popup, "opened", true, 2000)
        var entry = find("baudList").itemAtIndex(row.index)
        mouseClick(entry)
        tryCompare(ctl, "baud", row.rate)
        tryCompare(popup, "visible", false, 2000)
        tryVerify(function() { return H.hasText(picker, ctl.text("unit.baud", { v: row.rate })) }, 2000)
        verify(testSupport.settingsText().indexOf("\"baud\": " + row.rate) >= 0
               || JSON.parse(testSupport.settingsText()).baud === row.rate, "the rate is saved")
    }
}
