// Navigation badges: the Flashing item counts the entries marked for writing
// (also 0 when all are skipped) while the list has entries; the Log item shows
// a red "!" while the log holds an error line.
import QtQuick
import QtTest
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "Badges"

    function step(what) {
        switch (what) {
        case "emptyList":
            ctl.files.clear()
            break
        case "threeFiles":
            ctl.files.add([testSupport.fixture("firmware/esp32_arduino_idf447_bootloader.bin"),
                          testSupport.fixture("firmware/esp32_arduino_partitions.bin"),
                          testSupport.fixture("firmware/esp32_arduino_idf447_firmware.bin")])
            tryCompare(ctl.files, "count", 3, 5000)
            break
        case "oneSkipped":
            ctl.files.toggle(testSupport.fileIds()[0], false)
            break
        case "allSkipped":
            var ids = testSupport.fileIds()
            for (var i = 0; i < ids.length; ++i)
                ctl.files.toggle(ids[i], false)
            break
        case "cleared":
            ctl.files.clear()
            break
        case "infoLine":
            testSupport.log("just information", LogStore.Info)
            testSupport.log("a warning", LogStore.Warn)
            break
        case "errorLine":
            testSupport.log("something failed", LogStore.Error)
            break
        case "logCleared":
            ctl.log.clear()
            break
        }
    }

    function test_badges_data() {
        return [
            { tag: "empty flash list: no badge", step: "emptyList", badge: "navBadge0", shown: false },
            { tag: "three files: 3", step: "threeFiles", badge: "navBadge0", shown: true, text: "3" },
            { tag: "one skipped: 2", step: "oneSkipped", badge: "navBadge0", shown: true, text: "2" },
            { tag: "three skipped: 0", step: "allSkipped", badge: "navBadge0", shown: true, text: "0" },
            { tag: "list cleared: no badge", step: "cleared", badge: "navBadge0", shown: false },
            { tag: "info and warning lines: no log badge", step: "infoLine", badge: "navBadge3", shown: false },
            { tag: "an error line: !", step: "errorLine", badge: "navBadge3", shown: true, text: "!" },
            { tag: "log cleared: no log badge", step: "logCleared", badge: "navBadge3", shown: false }
        ]
    }

    function test_badges(row) {
        step(row.step)
        var badge = find(row.badge)
        tryVerify(function() { return H.shown(badge) === row.shown }, 3000, row.badge + " shown: " + row.shown)
        if (row.shown)
            tryVerify(function() { return H.hasText(badge, row.text) }, 2000,
                      row.badge + " says " + row.text + ": " + JSON.stringify(H.texts(badge)))
        // The other items never carry one.
        verify(lookup("navBadge1") === null || !H.shown(lookup("navBadge1")))
        verify(lookup("navBadge2") === null || !H.shown(lookup("navBadge2")))
    }
}
