// The Flashing page against the simulated ESP32: the drop zone, the address field's rules, type-then-Flash,
// card identity while other files come and go, skipping, the Flash button in every link state, the three
// progress panel variants, the result banner's life cycle and the write options.
import QtQuick
import QtTest
import Vyn
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    id: tc
    name: "FlashPage"

    readonly property var sim1: H.simPort("SIM1", "Simulated board")
    readonly property string appFile: testSupport.fixture("firmware/esp32_arduino_idf447_firmware.bin")
    readonly property string bootFile: testSupport.fixture("firmware/esp32_arduino_idf447_bootloader.bin")
    readonly property string tableFile: testSupport.fixture("firmware/esp32_arduino_partitions.bin")

    // Typing needs the keyboard focus, which only an active window has.
    function initTestCase() {
        openWindow()
        win.requestActivate()
        tryVerify(function() { return win.active }, 5000, "the window is active")
    }

    function showFlash() {
        win.showPageNamed("flash")
        tryCompare(win, "currentPage", 0)
        var page = find("dropZone")
        tryVerify(function() { return H.shown(page) }, 3000, "the drop zone is shown")
    }

    function idleDisconnected() {
        if (testSupport.linkHeld())
            testSupport.releaseLink()
        tryVerify(function() { return !ctl.busy }, 30000, "idle")
        if (ctl.link !== AppController.Disconnected) {
            ctl.disconnectDevice()
            tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 30000, "disconnected")
        }
    }

    function connectSim() {
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        if (ctl.link !== AppController.Connected) {
            ctl.connectDevice()
            tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy }, 30000, "connected and idle")
        }
    }

    // A fresh list with these files; returns their item ids in order.
    function freshList(paths) {
        idleDisconnected()
        ctl.files.clear()
        tryCompare(ctl.files, "count", 0)
        if (paths.length)
            ctl.files.add(paths)
        tryCompare(ctl.files, "count", paths.length, 5000)
        showFlash()
        var ids = testSupport.fileIds()
        for (var i = 0; i < ids.length; ++i) {
            var card = find("fileCard" + ids[i])
            tryCompare(card, "opacity", 1, 3000, "card " + i + " faded in")
        }
        return ids
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        verify(field.activeFocus, "the field has the focus")
        field.selectAll()
        keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function test_a_empty_list() {
        freshList([])
        var zone = find("dropZone")
        tryCompare(zone, "height", 210, 2000, "tall drop zone")
        verify(H.shown(find("dropSub")), "the sub-line is shown")
        verify(!find("clearList").visible, "no Clear list button")
        verify(!find("flashButton").enabled, "Flash disabled")
        var filters = zone.dialog.nameFilters
        compare(filters.length, 2, "two type groups")
        compare(filters[0], ctl.text("drop.groupImages") + " (*.bin *.BIN *.img *.IMG)")
        compare(filters[1], ctl.text("drop.groupAll") + " (*)")
        compare(zone.dialog.fileMode, 1, "several files can be chosen")
        // Only local files are taken from a drop.
        var local = zone.localFiles(["https://example.com/a.bin", "file:///tmp/a%23b.bin", "ftp://x/y.bin"])
        compare(local.length, 1)
        compare(local[0].toString(), "file:///tmp/a%23b.bin")
        // A file added: the zone becomes compact and Clear list appears.
        ctl.files.add([appFile])
        tryCompare(zone, "height", 118, 2000, "compact drop zone")
        verify(!H.shown(find("dropSub")), "no sub-line")
        verify(find("clearList").visible && find("clearList").enabled, "Clear list shown and enabled")
    }

    function test_b_address_field_data() {
        return [
            { tag: "typed address shows auto", text: "200000", enter: true, want: "0x200000", manual: true },
            { tag: "typed with 0x and blanks filtered", text: "0x 8000", enter: true, want: "0x008000", manual: true },
            { tag: "applied on focus loss", text: "300000", enter: false, want: "0x300000", manual: true },
            { tag: "same address normalised", text: "10000", enter: true, want: "0x010000", manual: false },
            { tag: "nine digits refused", text: "100010000", enter: true, want: "0x010000", manual: false },
            { tag: "x alone refused", text: "x", enter: true, want: "0x010000", manual: false },
            { tag: "empty refused", text: "", enter: true, want: "0x010000", manual: false },
            { tag: "letters filtered while typing", text: "2g0z0q000", enter: true, want: "0x200000", manual: true },
            { tag: "pasted text filtered", paste: "0x2g0!0 00-0", enter: true, want: "0x200000", manual: true },
            { tag: "beyond the connected chip refused", connect: true, text: "400000", enter: true,
              want: "0x010000", manual: false },
            { tag: "inside the connected chip taken", connect: true, text: "3F0000", enter: true,
              want: "0x3F0000", manual: true }
        ]
    }

    function test_b_address_field(row) {
        var ids = freshList([appFile])
        if (row.connect)
            connectSim()
        var card = find("fileCard" + ids[0])
        var field = find("addressField" + ids[0])
        var auto = find("autoLink" + ids[0])
        tryCompare(field, "text", "0x010000", 3000, "automatic address")
        verify(!auto.visible, "no auto link at first")
        if (row.paste !== undefined) {
            ui.copyText(row.paste)
            tryVerify(function() { return testSupport.clipboardText() === row.paste }, 2000, "clipboard filled")
            field.forceActiveFocus()
            field.selectAll()
            keySequence(StandardKey.Paste)
            compare(field.text, row.paste.replace(/[^0-9a-fA-FxX]/g, ""), "pasted text filtered")
        } else {
            typeInto(field, row.text)
            compare(field.text, row.text.replace(/[^0-9a-fA-FxX]/g, ""), "typed text filtered")
        }
        if (row.enter)
            keyClick(Qt.Key_Return)
        else
            find("flashScroll").forceActiveFocus()
        tryCompare(card, "addressText", row.want, 2000, "the item's address")
        tryCompare(field, "text", row.want, 2000, "the field shows the item's address")
        tryCompare(auto, "visible", row.manual, 2000, "auto link")
        if (row.manual) {
            // "auto" gives the automatic address back, and the field follows it.
            find("flashScroll").forceActiveFocus()
            mouseClick(auto)
            tryCompare(card, "addressText", "0x010000", 2000)
            tryCompare(field, "text", "0x010000", 2000)
            tryCompare(auto, "visible", false, 2000)
        }
        find("flashScroll").forceActiveFocus()
    }

    function test_c_type_then_flash_data() {
        return [ { tag: "mouse on Flash, disconnected", address: "300000", mouse: true, connect: false },
                 { tag: "Flash right after typing, connected", address: "0x310000", mouse: false, connect: true } ]
    }

    function test_c_type_then_flash(row) {
        var ids = freshList([tableFile])
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        if (row.connect)
            connectSim()
        var want = parseInt(row.address.replace("0x", ""), 16)
        var file = testSupport.fileHeadHex(tableFile, 64)
        verify(file.length === 128, "the fixture is read")
        verify(testSupport.simFlashHex(want, 64) !== file, "the board does not hold the table there yet")
        var field = find("addressField" + ids[0])
        typeInto(field, row.address)
        verify(field.activeFocus, "still typing")
        var button = find("flashButton")
        verify(button.enabled, "Flash enabled")
        if (row.mouse)
            mouseClick(button)
        else
            button.clicked()
        tryVerify(function() { return ctl.busy }, 5000, "the flash started")
        tryVerify(function() { return !ctl.busy }, 60000, "the flash ended")
        verify(ctl.hasResult && ctl.resultOk, "flashed: " + ctl.resultText)
        compare(testSupport.simFlashHex(want, 64), file, "the file was written at the typed address")
        compare(find("fileCard" + ids[0]).addressText, ctl.hex6(want))
        var banner = find("resultBanner")
        tryVerify(function() { return H.shown(banner) }, 3000, "the result banner is shown")
        compare(banner.tone, Theme.success, "green banner")
    }

    function test_d_card_identity_data() {
        return [ { tag: "first removed", remove: 0 }, { tag: "middle removed", remove: 1 },
                 { tag: "last removed", remove: 2 } ]
    }

    function test_d_card_identity(row) {
        var ids = freshList([bootFile, tableFile, appFile])
        var names = ["esp32_arduino_idf447_bootloader.bin", "esp32_arduino_partitions.bin",
                     "esp32_arduino_idf447_firmware.bin"]
        var cards = [], fields = []
        for (var i = 0; i < 3; ++i) {
            cards.push(find("fileCard" + ids[i]))
            fields.push(find("addressField" + ids[i]))
        }
        // Something is being typed into a card that stays.
        var keep = row.remove === 2 ? 0 : 2
        typeInto(fields[keep], "ABC")
        ctl.files.remove(ids[row.remove])
        tryCompare(ctl.files, "count", 2)
        for (var k = 0; k < 3; ++k) {
            if (k === row.remove) {
                tryVerify(function() { return tc.lookup("fileCard" + ids[k]) === null }, 2000, "card gone")
                continue
            }
            verify(find("fileCard" + ids[k]) === cards[k], "card " + k + " is the same object")
            compare(find("fileName" + ids[k]).text, names[k], "card " + k + " shows its own file")
        }
        compare(fields[keep].text, "ABC", "the typed text stayed with its card")
        verify(fields[keep].activeFocus, "and so did the focus")
        // Adding a file keeps the cards too.
        ctl.files.add([row.remove === 0 ? bootFile : row.remove === 1 ? tableFile : appFile])
        tryCompare(ctl.files, "count", 3)
        compare(fields[keep].text, "ABC", "still typed after an addition")
        find("flashScroll").forceActiveFocus()
    }

    function test_e_skip_data() {
        return [ { tag: "skipped", write: false }, { tag: "written again", write: true } ]
    }

    function test_e_skip(row) {
        var ids = freshList([appFile])
        var card = find("fileCard" + ids[0])
        // A misaligned address gives a warning.
        typeInto(find("addressField" + ids[0]), "10800")
        keyClick(Qt.Key_Return)
        find("flashScroll").forceActiveFocus()
        tryVerify(function() { return card.warningList.length > 0 }, 2000, "a warning")
        var warnings = find("warnings" + ids[0])
        tryVerify(function() { return H.shown(warnings) }, 2000, "warnings shown")
        verify(H.hasText(warnings, ctl.text("warn.align")), JSON.stringify(H.texts(warnings)))
        compare(card.card.accent, Theme.warning, "amber border")
        var sw = find("writeSwitch" + ids[0])
        mouseClick(sw)
        tryCompare(ctl.files, "enabledCount", 0)
        tryCompare(card.card, "opacity", 0.45, 2000, "dimmed")
        verify(!H.shown(warnings), "warnings hidden while skipped")
        verify(!find("flashButton").enabled, "nothing to write: Flash disabled")
        if (row.write) {
            mouseClick(sw)
            tryCompare(ctl.files, "enabledCount", 1)
            tryCompare(card.card, "opacity", 1, 2000, "full opacity")
            tryVerify(function() { return H.shown(warnings) }, 2000, "warnings back")
            compare(sw.checked, true)
        } else {
            compare(sw.checked, false)
        }
    }

    function test_f_flash_button_data() {
        return [
            { tag: "no files", step: "noFiles", label: "flash.connectAndFlash", enabled: false, busy: false, cancel: false },
            { tag: "disconnected with a file", step: "file", label: "flash.connectAndFlash", enabled: true, busy: false,
              cancel: false },
            { tag: "connecting", step: "connecting", label: "flash.connectAndFlash", enabled: false, busy: true,
              cancel: true, variant: "noTotal" },
            { tag: "connected", step: "connected", label: "flash.flash", enabled: true, busy: false, cancel: false },
            { tag: "connected, all skipped", step: "skipAll", label: "flash.flash", enabled: false, busy: false,
              cancel: false },
            { tag: "flashing", step: "flashing", label: "flash.flashing", enabled: false, busy: true, cancel: true },
            { tag: "disconnected again", step: "disconnected", label: "flash.connectAndFlash", enabled: true,
              busy: false, cancel: false }
        ]
    }

    function test_f_flash_button(row) {
        switch (row.step) {
        case "noFiles":
            freshList([])
            testSupport.setPorts([sim1])
            ctl.selectPort("SIM1")
            break
        case "file":
            ctl.files.add([tableFile])
            tryCompare(ctl.files, "count", 1)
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
        case "skipAll":
            ctl.files.toggle(testSupport.fileIds()[0], false)
            tryCompare(ctl.files, "enabledCount", 0)
            break
        case "flashing":
            ctl.files.toggle(testSupport.fileIds()[0], true)
            ctl.files.resetAddress(testSupport.fileIds()[0])
            tryCompare(ctl.files, "enabledCount", 1)
            testSupport.holdLink()
            ctl.flash()
            tryVerify(function() { return ctl.busy && ctl.progressIsFlash }, 10000, "flashing")
            break
        case "disconnected":
            testSupport.releaseLink()
            tryVerify(function() { return !ctl.busy }, 60000, "the flash ended")
            ctl.disconnectDevice()
            tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 30000, "disconnected")
            break
        }
        var button = find("flashButton")
        tryVerify(function() { return H.hasText(button, ctl.text(row.label)) }, 3000,
                  "label " + row.label + ": " + JSON.stringify(H.texts(button)))
        compare(button.enabled, row.enabled, "enabled")
        compare(button.busy, row.busy, "busy")
        tryCompare(find("flashCancel"), "visible", row.cancel, 2000, "Cancel shown")
        if (row.cancel) {
            // While something runs the list stays usable for adding, but its controls are disabled.
            verify(!find("clearList").enabled || ctl.files.count === 0, "Clear list disabled")
            verify(!find("optVerify").enabled, "options disabled")
            var ids = testSupport.fileIds()
            if (ids.length) {
                verify(!find("addressField" + ids[0]).enabled, "address field disabled")
                verify(!find("writeSwitch" + ids[0]).enabled, "switch disabled")
                verify(!find("removeButton" + ids[0]).enabled, "remove disabled")
            }
        }
        if (row.variant === "noTotal") {
            var panel = find("progressPanel")
            tryCompare(panel, "mode", "run", 2000)
            tryVerify(function() { return H.shown(find("progressCard")) }, 2000, "the progress card is shown")
            compare(find("progressTitle").text, ctl.progressTitle)
            verify(find("progressBar").indeterminate, "sweep")
            verify(!find("metricDone").visible && !find("metricSpeed").visible && !find("metricLeft").visible)
            verify(find("metricElapsed").visible, "Elapsed shown")
        }
    }

    // The panel alone, fed by a stand-in for the controller.
    Component {
        id: fakeSource
        QtObject {
            property bool busy: true
            property bool hasResult: false
            property bool resultOk: true
            property string resultText: ""
            property int resultSerial: 1
            property string progressTitle: "Title"
            property string progressLabel: "Stage"
            property real progressFraction: -1
            property bool progressShowSpeed: false
            property real progressDone: 0
            property real progressTotal: 0
            property string progressSpeedText: ""
            property string progressEtaText: ""
            property string progressElapsedText: "3 s"
            property int dismissed: 0
            function dismissResult() { dismissed++; hasResult = false }
        }
    }
    Component {
        id: panelComponent
        ProgressPanel { width: 900 }
    }

    function test_g_progress_variants_data() {
        return [
            { tag: "with speed", values: { progressFraction: 0.25, progressShowSpeed: true, progressDone: 262144,
                                           progressTotal: 1048576, progressSpeedText: "100.0KB/s",
                                           progressEtaText: "8 s" },
              percent: "25.0%", metrics: ["metricDone", "metricSpeed", "metricLeft", "metricElapsed"] },
            { tag: "with speed, none measured yet", values: { progressFraction: 0, progressShowSpeed: true,
                                           progressDone: 0, progressTotal: 1048576 },
              percent: "0.0%", metrics: ["metricDone", "metricSpeed", "metricElapsed"], speed: "\u2014" },
            { tag: "total, no speed", values: { progressFraction: 0.5, progressDone: 50, progressTotal: 100 },
              percent: "50.0%", metrics: ["metricElapsed"] },
            { tag: "no total", values: { progressFraction: -1 }, percent: "", metrics: ["metricElapsed"] }
        ]
    }

    function test_g_progress_variants(row) {
        var source = fakeSource.createObject(tc, row.values)
        var panel = panelComponent.createObject(win.contentItem, { source: source })
        compare(panel.mode, "run")
        tryVerify(function() { return panel.height > 60 }, 2000, "the panel takes space")
        var all = ["metricDone", "metricSpeed", "metricLeft", "metricElapsed"]
        for (var i = 0; i < all.length; ++i) {
            var m = findChild(panel, all[i])
            compare(m.visible, row.metrics.indexOf(all[i]) >= 0, all[i] + " shown")
        }
        var percent = findChild(panel, "progressPercent")
        compare(H.shown(percent), row.percent.length > 0, "percentage shown")
        if (row.percent.length)
            compare(percent.text, row.percent)
        compare(findChild(panel, "progressBar").indeterminate, row.percent.length === 0, "sweep without a total")
        compare(findChild(panel, "progressStage").text, "Stage")
        compare(findChild(panel, "metricElapsedValue").text, "3 s")
        if (row.speed)
            compare(findChild(panel, "metricSpeedValue").text, row.speed)
        // The stage text is shown as "…" when empty.
        source.progressLabel = ""
        compare(findChild(panel, "progressStage").text, "\u2026")
        // Idle without a result: nothing, no space.
        source.busy = false
        tryCompare(panel, "visible", false, 2000)
        panel.destroy()
        source.destroy()
    }

    function test_h_banner_life_cycle() {
        idleDisconnected()
        showFlash()
        ctl.dismissResult()
        var panel = find("progressPanel")
        tryCompare(panel, "visible", false, 2000, "no result: nothing")
        var banner = find("resultBanner")
        // A failure result (asking to erase a board that is not connected).
        ctl.eraseFlashOf("00:11:22:33:44:55")
        tryVerify(function() { return ctl.hasResult && !ctl.resultOk }, 5000, "a failure result")
        tryVerify(function() { return H.shown(banner) }, 2000, "banner shown")
        compare(banner.tone, Theme.error, "red")
        var textItem = find("resultText")
        compare(textItem.textFormat, TextEdit.PlainText)
        compare(textItem.text, ctl.resultText)
        verify(textItem.selectByMouse, "selectable")
        tryCompare(banner, "iconScale", 1, 3000, "the icon sprang to full size")
        // A second result (possibly in the same millisecond) animates in again.
        var serial = ctl.resultSerial
        ctl.eraseFlashOf("00:11:22:33:44:66")
        tryVerify(function() { return ctl.resultSerial === serial + 1 }, 5000)
        verify(banner.iconScale < 0.9, "the icon starts small again: " + banner.iconScale)
        tryCompare(banner, "iconScale", 1, 3000)
        // Closed by the user: the panel is empty.
        mouseClick(find("resultClose"))
        tryCompare(ctl, "hasResult", false, 2000)
        tryCompare(panel, "visible", false, 2000, "nothing after closing")
    }

    function test_i_options_data() {
        return [ { tag: "erase all", name: "optEraseAll", prop: "eraseAll", on: "error" },
                 { tag: "verify", name: "optVerify", prop: "verify", on: "text" },
                 { tag: "reboot", name: "optReset", prop: "resetAfter", on: "text" },
                 { tag: "changed only", name: "optChangedOnly", prop: "writeChangedOnly", on: "text" } ]
    }

    function test_i_options(row) {
        idleDisconnected()
        showFlash()
        var sw = find(row.name)
        verify(sw.enabled, "enabled while idle")
        var before = ctl[row.prop]
        compare(sw.checked, before)
        for (var k = 0; k < 2; ++k) {
            mouseClick(sw)
            var now = k === 0 ? !before : before
            tryCompare(ctl, row.prop, now, 2000, "the controller follows the switch")
            compare(sw.checked, now)
            compare(sw.labelColor, now ? Theme[row.on] : Theme.textSecondary, "label colour")
        }
    }

    // Erasing everything leaves nothing to compare with: the changed-only switch is off limits and says why.
    function test_i_options_changed_only_with_erase_all() {
        idleDisconnected()
        showFlash()
        if (ctl.eraseAll)
            ctl.setEraseAll(false)
        var sw = find("optChangedOnly")
        var hint = find("optChangedOnlyHint")
        tryCompare(sw, "enabled", true)
        verify(!hint.visible, "no hint while erase-all is off")
        mouseClick(find("optEraseAll"))
        tryCompare(ctl, "eraseAll", true, 2000)
        tryCompare(sw, "enabled", false, 2000, "disabled with erase-all")
        verify(H.shown(hint), "the hint says why")
        var before = ctl.writeChangedOnly
        mouseClick(sw)
        compare(ctl.writeChangedOnly, before, "a click on the disabled switch changes nothing")
        mouseClick(find("optEraseAll"))
        tryCompare(ctl, "eraseAll", false, 2000)
        tryCompare(sw, "enabled", true, 2000, "enabled again")
        verify(!hint.visible)
    }

    function test_j_clear_list() {
        freshList([bootFile, appFile])
        var clear = find("clearList")
        verify(clear.visible && clear.enabled)
        mouseClick(clear)
        tryCompare(ctl.files, "count", 0, 2000)
        tryCompare(clear, "visible", false, 2000)
        tryCompare(find("dropZone"), "height", 210, 2000, "tall again")
    }
}
