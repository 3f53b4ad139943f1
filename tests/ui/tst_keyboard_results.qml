// What a new user meets first: a result shows on the page its operation was started from and follows a
// language switch; the keyboard reaches every control with a visible focus ring, Enter presses the focused
// button and the destructive ones come last in the Tab order; a cleared log comes back from the banner's
// Undo; the save dialog says Save and asks before replacing a file; the window's minimum size.
import QtQuick
import QtTest
import Vyn
import "helpers.js" as H
import "../../src/ui/qml/TabOrder.js" as TabOrder
import Vyn.Types

WindowTestCase {
    name: "KeyboardAndResults"

    readonly property var sim1: H.simPort("SIM1", "Simulated board", "USB\\VID_10C4&PID_EA60&REV_0100")

    function showPage(name) {
        win.showPageNamed(name)
        tryVerify(function() { return ctl.activePage === name }, 3000, "the " + name + " page is active")
        tryCompare(find("pageStack"), "busy", false, 5000, "the page switch ended")
    }

    // The progress panel of the page shown (each page has its own).
    function panelOfPage() {
        return findChild(find("pageStack").currentItem, "progressPanel")
    }

    function init() {
        testSupport.releaseLink()
        if (ctl.language !== "en")
            ctl.setLanguage("en")
        ctl.dismissUndo()
        tryVerify(function() { return !ctl.busy }, 60000, "idle")
    }

    function test_a_minimum_size() {
        compare(win.minimumWidth, 1024)
        compare(win.minimumHeight, 640)
    }

    function test_result_on_its_page_and_in_the_new_language() {
        testSupport.simPlugBoard("esp32")
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        showPage("device")
        var serial = ctl.reportSerial
        if (ctl.link !== AppController.Connected)
            ctl.connectDevice()
        tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy }, 60000, "connected")
        ctl.dismissResult()
        showPage("storage")
        ctl.eraseRegion(0x3F0000, 0x1000)
        tryVerify(function() { return !ctl.busy && ctl.hasResult }, 60000, "erased")
        compare(ctl.resultPage, "storage")
        var banner = findChild(panelOfPage(), "resultBanner")
        tryVerify(function() { return H.shown(banner) }, 3000, "the banner shows on the Storage page")
        var english = findChild(banner, "resultText").text
        verify(english.indexOf("4 KB") >= 0, english)
        // Not on another page.
        showPage("flash")
        compare(panelOfPage().mode, "none", "the Flashing page shows nothing of it")
        showPage("storage")
        ctl.setLanguage("de")
        banner = findChild(panelOfPage(), "resultBanner")
        tryVerify(function() { return findChild(banner, "resultText").text !== english }, 3000, "the banner follows")
        compare(findChild(banner, "resultText").text,
                ctl.text("result.erasedRegion", { size: "4 KB", addr: "0x3F0000" }))
        ctl.setLanguage("en")
        ctl.disconnectDevice()
        tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 60000, "disconnected")
    }

    function test_tab_focus_ring_enter_and_destructive_last() {
        showPage("log")
        testSupport.log("one", 0)
        testSupport.log("two", 3)
        var copy = find("logCopy")
        var clear = find("logClear")
        tryVerify(function() { return copy.enabled && clear.enabled }, 3000)
        // In the window's Tab order every harmless control comes before Clear.
        var order = TabOrder.chain([find("pageStack").currentItem])
        verify(order.indexOf(copy) >= 0 && order.indexOf(clear) === order.length - 1,
               "Clear is the last of " + order.length)
        // Tab from Copy walks on; Clear is reached only after every other control of the window.
        win.requestActivate()
        tryVerify(function() { return win.active }, 3000, "the window is active")
        copy.forceActiveFocus(Qt.TabFocusReason)
        tryVerify(function() { return copy.visualFocus }, 3000, "focus by keyboard")
        var ring = H.collect(copy, function(o) { return o.border !== undefined && o.border.color !== undefined
                                                        && o.radius !== undefined && o.anchors.margins === -4 })
        compare(ring.length, 1, "one focus ring")
        verify(ring[0].visible, "the ring shows")
        compare(String(ring[0].border.color), String(Theme.accent))
        keyClick(Qt.Key_Return)
        compare(copy.text, ctl.text("log.copied"), "Enter pressed the button")
        var steps = 0
        while (win.activeFocusItem !== clear && steps < 100) {
            keyClick(Qt.Key_Tab)
            ++steps
        }
        compare(win.activeFocusItem, clear, "Tab reaches Clear")
        verify(steps >= 1, "after " + steps + " steps")
        // Mouse clicks give no ring.
        mouseClick(copy)
        verify(!copy.visualFocus, "no keyboard focus mark after a click")
    }

    function test_cleared_log_comes_back() {
        showPage("log")
        testSupport.log("kept line", 0)
        var n = ctl.log.count
        verify(n > 0)
        var clear = find("logClear")
        tryVerify(function() { return clear.enabled && H.shown(clear) }, 3000)
        mouseClick(clear)
        tryCompare(ctl.log, "count", 0)
        var banner = find("undoBanner")
        tryVerify(function() { return H.shown(banner) }, 3000, "the undo banner shows on the Log page")
        compare(find("undoText").text, ctl.text("undo.logCleared"))
        mouseClick(find("undoButton"))
        tryCompare(ctl.log, "count", n)
        tryVerify(function() { return !banner.visible }, 3000, "the banner goes")
    }

    // Escape during an operation asks first: declined, the operation goes on; confirmed, it is cancelled.
    function test_escape_asks_before_cancelling() {
        testSupport.simPlugBoard("esp32")
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        if (ctl.link !== AppController.Disconnected) {
            ctl.disconnectDevice()
            tryVerify(function() { return ctl.link === AppController.Disconnected && !ctl.busy }, 60000)
        }
        showPage("flash")
        testSupport.holdLink()
        ctl.connectDevice()
        tryVerify(function() { return testSupport.linkHeld() && ctl.busy }, 10000, "an operation runs")
        win.requestActivate()
        find("dropZone").forceActiveFocus(Qt.TabFocusReason)
        tryVerify(function() { return win.active }, 3000, "the window is active")
        keyClick(Qt.Key_Escape)
        var ask = find("cancelAsk")
        tryVerify(function() { return ask.opened }, 3000, "Escape asks")
        mouseClick(findChild(ask.footer, "askDecline"))
        tryVerify(function() { return !ask.visible }, 3000)
        verify(ctl.busy, "declined: the operation goes on")
        find("dropZone").forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return ask.opened }, 3000, "asked again")
        mouseClick(findChild(ask.footer, "askConfirm"))
        testSupport.releaseLink()
        tryVerify(function() { return !ctl.busy }, 30000, "cancelled")
        compare(ctl.link, AppController.Disconnected)
    }

    // Qt's own words (the file dialogs where the platform has none) follow the window's language.
    function test_qt_texts_follow_the_language() {
        compare(qsTranslate("QPlatformTheme", "Cancel"), "Cancel")
        ctl.setLanguage("de")
        compare(qsTranslate("QPlatformTheme", "Cancel"), "Abbrechen")
        ctl.setLanguage("zh")
        compare(qsTranslate("QPlatformTheme", "Cancel"), "取消")
        ctl.setLanguage("en")
        compare(qsTranslate("QPlatformTheme", "Cancel"), "Cancel")
    }

    function test_save_dialog_labels_and_the_replace_question() {
        showPage("flash")
        var dialog = find("saveDialog")
        compare(dialog.acceptLabel, ctl.text("common.save"))
        compare(dialog.rejectLabel, ctl.text("btn.cancel"))
        var zone = find("dropZone")
        compare(zone.dialog.fileMode, 1, "several files at once")   // FileDialog.OpenFiles
        compare(zone.dialog.title, ctl.text("drop.chooseTitle"))
        verify(find("folderDialog") !== null, "a second entry for a build folder")
        // An existing file: the program asks before replacing it, and No brings the dialog back.
        var existing = Qt.resolvedUrl("tst_keyboard_results.qml")
        verify(ctl.fileExists(existing))
        dialog.selectedFile = existing
        dialog.accepted()
        var ask = find("overwriteAsk")
        tryVerify(function() { return ask.opened }, 3000, "the replace question opened")
        verify(H.hasText(ask.contentItem, ctl.text("ask.replaceText", { name: "tst_keyboard_results.qml" })))
        compare(findChild(ask.footer, "askConfirm").text, ctl.text("ask.replaceYes"))
        win.requestActivate()
        tryVerify(function() { return ask.activeFocus }, 3000, "the question has the keyboard")
        keyClick(Qt.Key_Escape)
        tryVerify(function() { return !ask.visible }, 3000, "Escape declines")
        tryVerify(function() { return dialog.visible }, 3000, "the save dialog is back")
        dialog.reject()
    }
}
