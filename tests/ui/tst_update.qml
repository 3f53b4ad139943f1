// The update check in the window, against the scripted endpoint of testSupport: the button under the
// version (spinner and "Checking…" while a check runs, pressing again does nothing), the status line in
// green or amber, the offer dialog shown once per offer (Later opens nothing, Open opens the offer's page or
// the program's page), and the notice dialogs of a check without news and of a failed check.
import QtQuick
import QtTest
import Vyn
import "helpers.js" as H

WindowTestCase {
    name: "Update"

    readonly property string offer: '{"updateAvailable":true,"version":"1.5.0","build":61,'
                                    + '"fullVersion":"1.5.0+61","released":"2025-03-07",'
                                    + '"page":"https://mirror.vyn.example/esp-programmer/1.5.0"}'

    SignalSpy { id: offerSpy; signalName: "opened" }
    SignalSpy { id: noticeSpy; signalName: "opened" }

    function init() {
        offerSpy.target = find("updateDialog")
        noticeSpy.target = find("updateNoticeDialog")
        offerSpy.clear()
        noticeSpy.clear()
    }

    function closeDialogs() {
        var dialogs = [find("updateDialog"), find("updateNoticeDialog")]
        for (var i = 0; i < dialogs.length; ++i) {
            dialogs[i].close()
            tryCompare(dialogs[i], "visible", false, 3000)
        }
    }

    function pressCheck() {
        var button = find("updateButton")
        tryVerify(function() { return button.enabled }, 5000, "the check button can be pressed")
        mouseClick(button)
    }

    function test_1_checking_disables_the_button() {
        var button = find("updateButton")
        compare(button.text, ctl.text("upd.check"))
        verify(!H.shown(find("updateSpinner")), "no spinner while idle")
        testSupport.holdUpdate()
        testSupport.setUpdateAnswer('{"updateAvailable":false}')
        pressCheck()
        tryCompare(ctl.updates, "checking", true, 3000)
        verify(!button.enabled, "disabled while checking")
        compare(button.text, ctl.text("upd.checking"))
        verify(H.shown(find("updateSpinner")), "spinner while checking")
        // Pressing again (or an automatic check) starts nothing.
        mouseClick(button)
        ctl.updates.check(true)
        compare(testSupport.heldUpdateChecks(), 1, "one check")
        testSupport.releaseUpdate()
        tryCompare(ctl.updates, "checking", false, 3000)
        verify(button.enabled, "enabled again")
        compare(button.text, ctl.text("upd.check"))
        tryCompare(noticeSpy, "count", 1, 3000, "the notice of the check")
        closeDialogs()
    }

    function test_2_offer_shown_once() {
        testSupport.setUpdateAnswer(offer)
        pressCheck()
        var dialog = find("updateDialog")
        tryCompare(dialog, "opened", true, 3000, "the offer is shown")
        compare(find("updateTitle").text, ctl.text("upd.title"))
        compare(find("updateText").text, ctl.text("upd.text", { version: "v1.5.0 \u00b7 build 61", date: "2025-03-07",
                                                               current: ctl.updates.currentVersionText(),
                                                               host: "mirror.vyn.example" }))
        compare(find("updateText").textFormat, Text.PlainText)
        var status = find("updateStatus")
        compare(status.text, ctl.text("upd.found", { version: "v1.5.0 \u00b7 build 61" }))
        verify(Qt.colorEqual(status.color, Theme.warning), "amber status for a found update")
        verify(H.shown(status), "status shown")

        mouseClick(find("updateLater"))
        tryCompare(dialog, "visible", false, 3000, "Later closes it")
        compare(testSupport.openedPages().length, 0, "Later opens nothing")

        // Further notifications (an automatic check with the same offer, a quiet one) show no second dialog.
        ctl.updates.check(false)
        tryCompare(ctl.updates, "checking", false, 3000)
        testSupport.setUpdateAnswer('{"updateAvailable":false}')
        ctl.updates.check(false)
        tryCompare(ctl.updates, "checking", false, 3000)
        wait(300)
        compare(offerSpy.count, 1, "shown once")
        compare(noticeSpy.count, 0, "automatic checks raise no notice")
        verify(!dialog.visible, "still closed")
    }

    function test_3_open_goes_to_the_offers_page() {
        testSupport.setUpdateAnswer(offer)
        pressCheck()
        var dialog = find("updateDialog")
        tryCompare(dialog, "opened", true, 3000, "a manual check offers the version again")
        mouseClick(find("updateOpen"))
        tryCompare(dialog, "visible", false, 3000, "Open closes it")
        compare(testSupport.openedPages(), ["https://mirror.vyn.example/esp-programmer/1.5.0"])
    }

    function test_4_pages_that_are_not_https_open_the_program_page() {
        var before = testSupport.openedPages().length
        testSupport.setUpdateAnswer('{"updateAvailable":true,"version":"1.6.0","fullVersion":"1.6.0",'
                                    + '"page":"file:///etc/passwd"}')
        pressCheck()
        var dialog = find("updateDialog")
        tryCompare(dialog, "opened", true, 3000)
        mouseClick(find("updateOpen"))
        tryCompare(dialog, "visible", false, 3000)
        var opened = testSupport.openedPages()
        compare(opened.length, before + 1)
        compare(opened[opened.length - 1], "https://vyn.tools/esp-programmer")
    }

    function test_5_notices_data() {
        return [
            { tag: "latest version", answer: '{"updateAvailable":false}', failure: "", good: true,
              title: "upd.noneTitle", icon: "verified" },
            { tag: "failed check", answer: "", failure: "HTTP 503", good: false, title: "upd.errorTitle",
              icon: "cloud_off" }
        ]
    }

    function test_5_notices(row) {
        if (row.failure.length > 0)
            testSupport.setUpdateFailure(row.failure)
        else
            testSupport.setUpdateAnswer(row.answer)
        pressCheck()
        var dialog = find("updateNoticeDialog")
        tryCompare(dialog, "opened", true, 3000, "the notice is shown")
        var text = row.good ? ctl.text("upd.latest") : ctl.text("upd.failed", { err: row.failure })
        compare(find("noticeTitle").text, ctl.text(row.title))
        compare(find("noticeIcon").name, row.icon)
        var tone = row.good ? Theme.success : Theme.warning
        verify(Qt.colorEqual(find("noticeIcon").color, tone), "icon colour")
        compare(find("noticeText").text, text + "\n\n" + ctl.text("upd.installed", { version: ctl.updates.currentVersionText() }))
        compare(find("noticeText").textFormat, Text.PlainText)
        var status = find("updateStatus")
        compare(status.text, text)
        verify(Qt.colorEqual(status.color, tone), "status colour")
        compare(offerSpy.count, 0, "no offer")
        mouseClick(find("noticeOk"))
        tryCompare(dialog, "visible", false, 3000, "OK closes it")
        wait(200)
        compare(noticeSpy.count, 1, "shown once")
    }
}
