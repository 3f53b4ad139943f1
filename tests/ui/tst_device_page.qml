// The Device page against the simulated board: the not-connected view and its Connect button, the chip
// and firmware after a connection (glyph labels for ESP32, ESP32-S3 and ESP8266; the MAC's copy button;
// texts following a language switch), the last data after a
// disconnect with the actions disabled, the erase question (dismissed, or confirmed after the board went
// away: nothing erased), and the whole-flash backup (equal to the board's flash; a target that cannot be
// written keeps what was there and ends failed).
import QtQuick
import QtTest
import Vyn
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "DevicePage"

    readonly property var sim1: H.simPort("SIM1", "Simulated board", "USB\\VID_10C4&PID_EA60&REV_0100")
    readonly property var actionNames: ["devRescan", "devBackup", "devReboot", "devErase"]

    SignalSpy {
        id: saveSpy
        target: ctl
        signalName: "saveRequested"
    }

    SignalSpy {
        id: finishedSpy
        target: ctl
        signalName: "operationFinished"
    }

    function showDevicePage() {
        win.showPageNamed("device")
        tryVerify(function() { return lookup("devEmpty") !== null }, 5000, "the Device page is shown")
        // The page stack takes no input while it switches pages.
        tryCompare(find("pageStack"), "busy", false, 5000, "the page switch ended")
    }

    // Scrolls the page so the item can be seen, then clicks it.
    function press(item) {
        var flick = find("devView")
        if (flick.visible) {
            var p = item.mapToItem(flick.contentItem, 0, 0)
            var top = Math.max(0, Math.min(p.y - 40, flick.contentHeight - flick.height))
            flick.contentY = top
            waitForRendering(flick)
        }
        mouseClick(item)
    }

    function connectAndWait() {
        var serial = ctl.reportSerial
        ctl.connectDevice()
        tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy && ctl.reportSerial > serial }, 60000,
                  "connected, scanned and idle")
    }

    function disconnectAndWait() {
        ctl.disconnectDevice()
        tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 60000, "disconnected and idle")
    }

    // Before every test: no link held, no question or save dialog open, English,
    // idle, and the Device page shown. A test that needs a board calls
    // needConnected or needDisconnected, so none depends on what an earlier
    // one left behind.
    function init() {
        testSupport.releaseLink()
        closeSaveDialog()
        var dialog = lookup("eraseDialog")
        if (dialog && dialog.visible)
            dialog.close()
        if (ctl.language !== "en")
            ctl.setLanguage("en")
        tryVerify(function() { return !ctl.busy }, 60000, "idle")
        showDevicePage()
    }

    // The fixture's ESP32 board on SIM1, connected and scanned.
    function needConnected() {
        if (ctl.link === AppController.Connected && ctl.chipName === "ESP32" && ctl.hasReport)
            return
        if (ctl.link === AppController.Connected)
            disconnectAndWait()
        testSupport.simPlugBoard("esp32")
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        connectAndWait()
    }

    function needDisconnected() {
        if (ctl.link !== AppController.Disconnected)
            disconnectAndWait()
    }

    function rowValue(id) {
        return find("devRow_" + id).value
    }

    // The Main window's save dialog, opened by the controller's save question.
    function saveDialog() {
        var lists = [win.data, win.contentData, win.contentItem.data]
        for (var l = 0; l < lists.length; ++l) {
            var list = lists[l]
            if (!list)
                continue
            for (var i = 0; i < list.length; ++i) {
                var o = list[i]
                if (o && o.fileMode !== undefined && o.selectedFile !== undefined)
                    return o
            }
        }
        return null
    }

    function closeSaveDialog() {
        var d = saveDialog()
        if (d && d.visible)
            d.reject()
    }

    function test_1_not_connected_view() {
        showDevicePage()
        var empty = find("devEmpty")
        tryVerify(function() { return H.shown(empty) }, 3000, "the not-connected view is shown before any connection")
        verify(!find("devView").visible, "no device view without a chip")
        compare(find("devEmptyTitle").text, ctl.text("dev.notConnected"))
        compare(find("devEmptyText").text, ctl.text("dev.notConnectedText"))
        var button = find("devConnect")
        verify(H.hasText(button, ctl.text("btn.connect")), "the button says Connect")
        testSupport.setPorts([])
        tryCompare(button, "enabled", false, 3000, "no port selected: Connect disabled")
        testSupport.setPorts([sim1])
        tryVerify(function() { return ctl.selectedPort === "SIM1" }, 3000, "the port is selected")
        tryCompare(button, "enabled", true, 3000, "a port selected and idle: Connect enabled")

        testSupport.holdLink()
        mouseClick(button)
        tryCompare(ctl, "link", AppController.Connecting, 5000, "connecting")
        tryVerify(function() { return testSupport.linkHeld() }, 10000, "the link is held")
        verify(button.busy, "busy while connecting")
        verify(H.hasText(button, ctl.text("btn.connect")), "still says Connect while connecting")
        testSupport.releaseLink()
        tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy && ctl.hasReport }, 60000, "connected and scanned")
        tryVerify(function() { return H.shown(find("devView")) }, 5000, "the device view replaces the empty view")
        verify(!find("devEmpty").visible, "the empty view is gone")
    }

    function test_2_connected_view() {
        needConnected()
        compare(ctl.link, AppController.Connected)
        tryCompare(find("devSubtitle"), "text", ctl.text("dev.connectedTo", { port: "SIM1", baud: ctl.baud }))
        compare(find("devGlyph").label, "ESP32")
        verify(find("devGlyph").active, "the glyph is animated while connected")
        compare(find("devChipName").text, ctl.chipName)
        compare(find("devDescription").text, ctl.chipDescription)
        compare(rowValue("chipType"), "ESP32")
        compare(rowValue("mac"), ctl.chipMac)
        verify(find("devRow_mac").copyable, "the MAC row has a copy button")
        verify(find("devRow_mac").mono, "the MAC is monospaced")
        compare(rowValue("crystal"), "40 MHz")
        compare(find("devXtalStatValue").text, "40 MHz")
        compare(find("devFlashStatValue").text, "4 MB")
        compare(rowValue("flashSize"), "4 MB")
        verify(/ \u00b7 ID 0x[0-9A-F]{6,}$/.test(rowValue("flashChip")), "flash chip " + rowValue("flashChip"))
        var features = ctl.device.features
        verify(features.length > 0, "the chip has features")
        for (var i = 0; i < features.length; ++i) {
            var tag = find("devTag" + i)
            compare(tag.text, features[i])
            tryCompare(tag, "opacity", 1, 3000, "tag " + i + " appeared")
        }
        var cycle = [Theme.accent, Theme.secondary, Theme.pink, Theme.success]
        for (i = 0; i < features.length; ++i)
            verify(Qt.colorEqual(find("devTag" + i).tint, cycle[i % 4]), "tag " + i + " colour")
        // The fixture's application and bootloader.
        verify(H.shown(find("devFirmware")), "the firmware card is shown")
        verify(!find("devNoApp").visible, "a boot application was found")
        verify(rowValue("project").length > 0 && rowValue("project") !== "\u2014", "project " + rowValue("project"))
        verify(rowValue("partition").indexOf(" \u00b7 ") > 0, "partition " + rowValue("partition"))
        verify(find("devRow_bootloader").value !== ctl.text("dev.notFound"), "the bootloader was found")
        for (var k = 0; k < actionNames.length; ++k)
            verify(find(actionNames[k]).enabled, actionNames[k] + " is enabled while connected and idle")
    }

    function test_2b_mac_copy_and_language() {
        needConnected()
        compare(ctl.link, AppController.Connected)
        var macRow = find("devRow_mac")
        var icons = H.collect(macRow, function(o) { return o.name === "content_copy" && o.font !== undefined })
        compare(icons.length, 1, "one copy button")
        press(icons[0].parent)
        tryVerify(function() { return testSupport.clipboardText() === ctl.chipMac }, 3000, "the MAC is on the clipboard")
        // Texts follow a language switch without a new connection.
        ctl.setLanguage("de")
        tryCompare(macRow, "label", testSupport.textIn("de", "dev.mac"), 3000)
        compare(find("devRow_chipType").label, testSupport.textIn("de", "dev.chipType"))
        compare(find("devSubtitle").text, ctl.text("dev.connectedTo", { port: "SIM1", baud: ctl.baud }))
        ctl.setLanguage("en")
        tryCompare(find("devRow_chipType"), "label", "Chip Type", 3000)
    }

    function test_3_erase_dismissed_erases_nothing_data() {
        return [
            { tag: "cancel button", how: "cancel" },
            { tag: "escape key", how: "escape" },
            { tag: "click outside", how: "outside" }
        ]
    }

    function test_3_erase_dismissed_erases_nothing(row) {
        needConnected()
        compare(ctl.link, AppController.Connected)
        var before = testSupport.simFlashMd5()
        var requests = testSupport.simRequests("ERASE_FLASH")
        finishedSpy.clear()
        press(find("devErase"))
        var dialog = find("eraseDialog")
        tryCompare(dialog, "opened", true, 3000, "the erase question is open")
        compare(dialog.mac, ctl.chipMac, "the question remembers the board")
        compare(find("eraseTitle").text, ctl.text("dlg.eraseTitle"))
        if (row.how === "cancel")
            mouseClick(find("eraseCancel"))
        else if (row.how === "escape") {
            win.requestActivate()
            tryVerify(function() { return dialog.activeFocus }, 3000, "the question has the keyboard")
            keyClick(Qt.Key_Escape)
        }
        else
            mouseClick(win.contentItem, 5, 5)
        tryCompare(dialog, "visible", false, 3000, "the question closed")
        wait(300)
        compare(finishedSpy.count, 0, "no operation started")
        verify(!ctl.busy, "idle")
        compare(testSupport.simRequests("ERASE_FLASH"), requests, "no erase request")
        compare(testSupport.simFlashMd5(), before, "the flash is unchanged")
    }

    function test_4_backup_equals_the_flash() {
        needConnected()
        compare(ctl.link, AppController.Connected)
        var path = testSupport.tempPath("backup.bin")
        saveSpy.clear()
        finishedSpy.clear()
        press(find("devBackup"))
        tryCompare(saveSpy, "count", 1, 3000, "the save location is asked for")
        var mac = ctl.chipMac.replace(/:/g, "")
        compare(saveSpy.signalArguments[0][0], "flash_ESP32_" + mac + ".bin", "the proposed name")
        // Hold the read so the busy state can be seen.
        testSupport.holdLink()
        ctl.answerSave(path)
        closeSaveDialog()
        tryVerify(function() { return ctl.busy }, 5000, "the backup runs")
        for (var k = 0; k < actionNames.length; ++k)
            verify(!find(actionNames[k]).enabled, actionNames[k] + " is disabled during the backup")
        testSupport.releaseLink()
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 120000, "the backup ended")
        verify(ctl.resultOk, "the backup succeeded: " + ctl.resultText)
        compare(testSupport.fileMd5(path), testSupport.simFlashMd5(), "the file equals the board's flash")
        for (k = 0; k < actionNames.length; ++k)
            tryCompare(find(actionNames[k]), "enabled", true, 3000, actionNames[k] + " enabled again")
    }

    function test_5_backup_to_an_unwritable_path_keeps_the_old_file() {
        needConnected()
        compare(ctl.link, AppController.Connected)
        // A file where the folder should be: nothing can be written below it, also as root.
        var blocker = testSupport.tempPath("not-a-folder")
        verify(testSupport.writeTextFile(blocker, "the user's file"))
        var path = blocker + "/backup.bin"
        saveSpy.clear()
        finishedSpy.clear()
        press(find("devBackup"))
        tryCompare(saveSpy, "count", 1, 3000, "the save location is asked for")
        ctl.answerSave(path)
        closeSaveDialog()
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 120000, "the backup ended")
        verify(ctl.hasResult, "a result is shown")
        verify(!ctl.resultOk, "the result is a failure")
        // Refused before reading: the folder named is a file.
        compare(ctl.resultText, ctl.text("err.outputNoFolder", { path: path, dir: blocker }))
        compare(testSupport.readTextFile(blocker), "the user's file", "the file there is intact")
        verify(!testSupport.fileExists(path), "nothing was written")
        compare(ctl.link, AppController.Connected, "still connected")
    }

    function test_6_after_a_disconnect_the_last_data_stays() {
        needConnected()
        var mac = ctl.chipMac
        var project = rowValue("project")
        disconnectAndWait()
        tryCompare(find("devSubtitle"), "text", ctl.text("dev.lastData"), 3000)
        verify(H.shown(find("devView")), "the device view stays")
        verify(!find("devEmpty").visible, "no empty view after a disconnect")
        compare(rowValue("mac"), mac, "the last chip's MAC")
        compare(rowValue("project"), project, "the last firmware")
        verify(!find("devGlyph").active, "the glyph is still")
        for (var k = 0; k < actionNames.length; ++k)
            verify(!find(actionNames[k]).enabled, actionNames[k] + " is disabled after the disconnect")
    }

    function test_7_erase_confirmed_after_the_board_went_away_data() {
        return [
            { tag: "board unplugged", replug: false, error: "op.notConnected" },
            { tag: "another board connected", replug: true, error: "err.otherBoardErase" }
        ]
    }

    function test_7_erase_confirmed_after_the_board_went_away(row) {
        needDisconnected()
        testSupport.simPlugBoard("esp32")
        connectAndWait()
        var askedMac = ctl.chipMac
        press(find("devErase"))
        var dialog = find("eraseDialog")
        tryCompare(dialog, "opened", true, 3000, "the erase question is open")
        // While the question is open the board goes away (and maybe another one is connected).
        testSupport.simPullCable()
        disconnectAndWait()
        if (row.replug) {
            testSupport.simPlugBoard("esp32", 0x99)
            connectAndWait()
            verify(ctl.chipMac !== askedMac, "another board")
        }
        verify(dialog.visible, "the question is still open")
        var before = testSupport.simFlashMd5()
        finishedSpy.clear()
        mouseClick(find("eraseConfirm"))
        tryCompare(dialog, "visible", false, 3000, "the question closed")
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 10000, "the answer was handled")
        compare(finishedSpy.signalArguments[0][1], 1, "the erase failed (outcome failed)")
        compare(finishedSpy.signalArguments[0][2], ctl.text(row.error), "and says why")
        compare(ctl.link, row.replug ? AppController.Connected : AppController.Disconnected, "the page never connects by itself")
        compare(testSupport.simRequests("ERASE_FLASH"), 0, "no erase request")
        compare(testSupport.simFlashMd5(), before, "the flash is unchanged")
        if (ctl.link === AppController.Connected)
            disconnectAndWait()
    }

    function test_8_glyph_labels_data() {
        return [
            { tag: "ESP32", family: "esp32", label: "ESP32", app: true },
            { tag: "ESP32-S3", family: "esp32s3", label: "S3", app: false },
            { tag: "ESP8266", family: "esp8266", label: "ESP8266", app: false }
        ]
    }

    function test_8_glyph_labels(row) {
        needDisconnected()
        verify(testSupport.simPlugBoard(row.family))
        connectAndWait()
        tryCompare(find("devGlyph"), "label", row.label, 3000)
        compare(rowValue("chipType"), ctl.chipName)
        verify(H.shown(find("devFirmware")), "the firmware card is shown")
        // Only the ESP32 board holds the fixture image; the others have an erased flash.
        compare(find("devNoApp").visible, !row.app, "the no-application line")
        if (!row.app) {
            compare(find("devNoAppText").text, ctl.text("dev.noApp"))
            verify(find("devRow_bootloader").visible, "the bootloader row is still shown")
        }
        disconnectAndWait()
    }

    // A board with secure boot: the security card shows it in amber and the rest in grey, and erasing
    // it needs a second step whose Erase button waits for the explicit tick.
    function test_9_protected_board_card_and_second_confirmation() {
        needDisconnected()
        testSupport.simPlugProtectedEsp32(0, 1 << 4)  // ABS_DONE_0: secure boot
        connectAndWait()
        var card = find("devSecurity")
        verify(H.shown(card), "the security card is shown")
        compare(find("devSecurityTag_secureBoot").tint, Theme.warning, "secure boot on: amber")
        compare(find("devSecurityTag_flashEncryption").tint, Theme.neutral, "encryption off: grey")
        compare(find("devSecurityText_secureBoot").text, ctl.text("sec.explainBootOn"))
        compare(find("devSecurityText_flashEncryption").text, ctl.text("sec.explainCryptOff"))

        var before = testSupport.simFlashMd5()
        press(find("devErase"))
        var dialog = find("eraseDialog")
        tryCompare(dialog, "opened", true, 3000)
        verify(find("eraseText").visible, "first the usual question")
        verify(!find("eraseRisk").visible)
        mouseClick(find("eraseConfirm"))
        // The second step names the risk; nothing was erased by the first Erase.
        tryVerify(function() { return find("eraseRisk").visible }, 3000, "the risk is named")
        compare(find("eraseRisk").text, ctl.eraseRisk())
        verify(!find("eraseConfirm").enabled, "Erase waits for the tick")
        compare(testSupport.simRequests("ERASE_FLASH"), 0)
        mouseClick(find("eraseUnderstand"))
        tryCompare(find("eraseConfirm"), "enabled", true, 3000)
        finishedSpy.clear()
        mouseClick(find("eraseConfirm"))
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 60000, "the erase ran")
        compare(finishedSpy.signalArguments[0][1], 0, "the erase succeeded (outcome ok)")
        compare(testSupport.simRequests("ERASE_FLASH"), 1)
        verify(testSupport.simFlashMd5() !== before, "the flash was erased")
        disconnectAndWait()
    }
}
