// The Log page: the list follows new lines to the end (also after the user
// scrolled up), text from the log is shown literally, the count and the
// buttons follow the log, Copy puts the exact text on the clipboard.
import QtQuick
import QtTest
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "LogPage"

    function showLog() {
        win.showPageNamed("log")
        tryCompare(win, "currentPage", 3)
        var list = find("logList")
        tryVerify(function() { return H.shown(list) }, 3000, "the log list is shown")
        return list
    }

    function test_a_count_and_buttons_data() {
        return [ { tag: "empty", lines: 0 }, { tag: "two lines", lines: 2 } ]
    }

    function test_a_count_and_buttons(row) {
        var list = showLog()
        ctl.log.clear()
        for (var i = 0; i < row.lines; ++i)
            testSupport.log("line " + (i + 1), i % 4)
        tryCompare(ctl.log, "count", row.lines)
        var count = find("logCount")
        tryCompare(count, "text", ctl.text("log.count", { n: row.lines }), 2000)
        compare(find("logCopy").enabled, row.lines > 0, "Copy enabled")
        compare(find("logClear").enabled, row.lines > 0, "Clear enabled")
        tryCompare(list, "count", row.lines, 2000)
        if (row.lines === 2) {
            var copy = find("logCopy")
            tryVerify(function() { return copy.enabled && H.shown(copy) }, 2000)
            wait(500)   // the page has settled after its entrance
            mouseClick(copy)
            tryVerify(function() { return testSupport.clipboardText().length > 0 }, 2000, "the clipboard was filled")
            compare(copy.text, ctl.text("log.copied"), "the button says the copy worked")
            tryCompare(copy, "text", ctl.text("log.copy"), 3000, "and then goes back to Copy")
            var text = testSupport.clipboardText()
            var lines = text.split("\n")
            compare(lines.length, 2, "two lines: " + JSON.stringify(text))
            verify(/^\d\d:\d\d:\d\d\.\d\d\d line 1$/.test(lines[0]), lines[0])
            verify(/^\d\d:\d\d:\d\d\.\d\d\d line 2$/.test(lines[1]), lines[1])
            mouseClick(find("logClear"))
            tryCompare(ctl.log, "count", 0)
            tryCompare(count, "text", ctl.text("log.count", { n: 0 }), 2000)
        }
    }

    function test_follow_to_end_data() {
        return [ { tag: "list at its end", scrollUp: false }, { tag: "user scrolled up", scrollUp: true } ]
    }

    function test_follow_to_end(row) {
        var list = showLog()
        ctl.log.clear()
        for (var i = 0; i < 300; ++i)
            testSupport.log("filler line " + i, LogStore.Info)
        tryVerify(function() { return list.contentHeight > list.height * 2 }, 3000, "the log is longer than the view")
        tryVerify(function() { return list.atYEnd }, 3000, "the list opens at the end")
        if (row.scrollUp) {
            // The user scrolls to the top with the wheel.
            for (var k = 0; k < 60 && !list.atYBeginning; ++k)
                mouseWheel(list, list.width / 2, list.height / 2, 0, 2400)
            tryVerify(function() { return !list.atYEnd }, 3000, "scrolled away from the end")
            wait(300)
            verify(!list.atYEnd, "stays where the user put it")
        }
        testSupport.log("the newest line", LogStore.Success)
        tryCompare(list, "count", 301, 2000)
        var last = null
        tryVerify(function() { last = list.itemAtIndex(list.count - 1); return last !== null && list.atYEnd }, 3000,
                  "the list follows to the end and builds the newest row")
        tryVerify(function() { return H.hasText(last, "the newest line") }, 2000,
                  "the newest line is shown: " + JSON.stringify(H.texts(last)))
    }

    function test_markup_shown_literally_data() {
        return [ { tag: "bold", text: "<b>x</b>" }, { tag: "image", text: "<img src=\"nothing.png\">name" },
                 { tag: "entity", text: "a &amp; b" } ]
    }

    function test_markup_shown_literally(row) {
        var list = showLog()
        ctl.log.clear()
        testSupport.log(row.text, LogStore.Error)
        tryCompare(list, "count", 1, 2000)
        var rowItem = null
        tryVerify(function() { rowItem = list.itemAtIndex(0); return rowItem !== null }, 2000)
        var shownTexts = H.collect(rowItem, function(o) { return o.textFormat !== undefined && o.text === row.text })
        verify(shownTexts.length > 0, "a text element holds " + row.text + ": " + JSON.stringify(H.texts(rowItem)))
        for (var i = 0; i < shownTexts.length; ++i) {
            compare(shownTexts[i].textFormat, Text.PlainText, "plain text")
            // Markup would draw only "x": the literal text is several times wider.
            verify(shownTexts[i].contentWidth > 20, "drawn width " + shownTexts[i].contentWidth)
        }
    }
}
