// Switching the language from the menu: every navigation label changes at
// once, the language is saved to the settings file, and the fonts put the
// Japanese CJK family first only for Japanese.
import QtQuick
import QtTest
import "helpers.js" as H

WindowTestCase {
    name: "Language"

    function test_switch_data() {
        return [ { tag: "de", code: "de" }, { tag: "ja", code: "ja" }, { tag: "fr", code: "fr" },
                 { tag: "zh", code: "zh" }, { tag: "en", code: "en" } ]
    }

    function test_switch(row) {
        var button = find("languageButton")
        mouseClick(button)
        var menu = find("languageMenu")
        tryCompare(menu, "opened", true, 2000)
        var list = find("languageList")
        compare(list.count, 9, "nine languages")
        var entry = null
        for (var e = 0; e < list.count && !entry; ++e) {
            var candidate = list.itemAtIndex(e)
            if (candidate && candidate.objectName === "language_" + row.code)
                entry = candidate
        }
        verify(entry !== null, "menu entry " + row.code)
        mouseClick(entry)
        tryCompare(ctl, "language", row.code, 3000)
        tryCompare(menu, "visible", false, 2000)

        var keys = ["nav.flash", "nav.device", "nav.storage", "nav.log"]
        for (var i = 0; i < 4; ++i) {
            var label = testSupport.textIn(row.code, keys[i])
            var nav = find("nav" + i)
            tryVerify(function() { return H.hasText(nav, label) }, 2000,
                      "nav" + i + " says " + label + ": " + JSON.stringify(H.texts(nav)))
        }
        verify(H.hasText(button, row.code.toUpperCase()), "the button shows the code")

        var saved = JSON.parse(testSupport.settingsText())
        compare(saved.lang, row.code, "the language is saved")

        var families = testSupport.fontFamilies()
        var jp = families.indexOf("Noto Sans CJK JP"), sc = families.indexOf("Noto Sans CJK SC")
        verify(jp >= 0 && sc >= 0)
        compare(jp < sc, row.code === "ja", "Japanese CJK family first only for Japanese")
        var mono = testSupport.monoFontFamilies()
        compare(mono.indexOf("Noto Sans CJK JP") < mono.indexOf("Noto Sans CJK SC"), row.code === "ja")
        compare(ui.font.family, families[0])
    }
}
