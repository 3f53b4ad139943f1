// The Flash & FS page against the simulated board: the empty state and its Connect button; after a
// connection the flash map (segments placed by the storage view, a partition segment selects on click),
// the partition table (a row selects, the detail follows), the LittleFS tree (folders open and close, a
// download asks for a safe name and writes the file's bytes), NVS (the filter both ways, passwords
// masked until shown, a long list building only the rows on screen), the actions disabled while an
// operation runs and erasing one partition.
import QtQuick
import QtTest
import Vyn
import "helpers.js" as H
import Vyn.Types

WindowTestCase {
    name: "StoragePage"

    readonly property var sim1: H.simPort("SIM1", "Simulated board", "USB\\VID_10C4&PID_EA60&REV_0100")
    readonly property string bullets: "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"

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

    function showStoragePage() {
        win.showPageNamed("storage")
        tryVerify(function() { return lookup("stEmpty") !== null }, 5000, "the Flash & FS page is shown")
        tryCompare(find("pageStack"), "busy", false, 5000, "the page switch ended")
    }

    // Before every test: no link held, no question or save dialog open, idle, and
    // the Flash & FS page shown. A test that needs the board calls needConnected
    // or needDisconnected, so none depends on what an earlier one left behind.
    function init() {
        testSupport.releaseLink()
        closeSaveDialog()
        var dialog = lookup("partEraseDialog")
        if (dialog && dialog.visible)
            dialog.close()
        tryVerify(function() { return !ctl.busy }, 60000, "idle")
        showStoragePage()
    }

    // The fixture's ESP32 board on SIM1, connected and scanned.
    function needConnected() {
        if (ctl.link === AppController.Connected && ctl.chipName === "ESP32" && ctl.storage.hasReport)
            return
        if (ctl.link === AppController.Connected)
            disconnectAndWait()
        testSupport.simPlugBoard("esp32")
        testSupport.setPorts([sim1])
        ctl.selectPort("SIM1")
        connectAndWait()
        tryVerify(function() { return H.shown(find("stView")) }, 5000, "the page shows the report")
    }

    function needDisconnected() {
        if (ctl.link !== AppController.Disconnected)
            disconnectAndWait()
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

    // The shown item of this object name below `within` (rows of a list are reused, so a hidden row may
    // still carry an old name).
    function shownNamed(name, within) {
        var found = H.collect(within || win.contentItem, function(o) { return o.objectName === name && H.shown(o) })
        return found.length ? found[0] : null
    }

    function findShown(name, within) {
        var o = null
        tryVerify(function() { o = shownNamed(name, within); return o !== null }, 3000, name + " is shown")
        return o
    }

    // Scrolls the page so that the item is in view (with some room above it).
    function reveal(item) {
        var flick = find("stView")
        var p = item.mapToItem(flick.contentItem, 0, 0)
        flick.contentY = Math.max(0, Math.min(p.y - 80, flick.contentHeight - flick.height))
        waitForRendering(flick)
    }

    function press(item) {
        reveal(item)
        mouseClick(item)
    }

    // The row index of a partition in the report, by name.
    function partitionIndex(name) {
        var rows = find("partitionRows")
        for (var i = 0; i < rows.count; ++i)
            if (rows.itemAt(i).name === name)
                return i
        return -1
    }

    function selectPartition(name) {
        var i = partitionIndex(name)
        verify(i >= 0, "partition " + name + " is listed")
        press(find("partitionRow" + i))
        tryCompare(ctl.storage, "selected", i, 3000, name + " is selected")
        tryCompare(find("detailTitle"), "text", ctl.text("st.partition", { name: name }), 3000)
        return i
    }

    // A row of the detail's list by object name, scrolled into view first.
    function listRow(listName, rowName) {
        var list = find(listName)
        reveal(list)
        var row = findShown(rowName, list)
        reveal(row)
        return findShown(rowName, list)
    }

    // The shown value of an NVS key: the page is scrolled through the list until the key's row is in view.
    function nvsValueOf(key) {
        var flick = find("stView")
        var list = find("nvsList")
        reveal(list)
        for (var step = 0; step < 50; ++step) {
            var keys = H.collect(list, function(o) {
                if (!/^nvsKey\d+$/.test(o.objectName) || !H.shown(o) || o.text !== key)
                    return false
                var y = o.mapToItem(flick, 0, 0).y
                return y >= 0 && y < flick.height
            })
            if (keys.length > 0)
                return findShown("nvsValue" + keys[0].objectName.substring(6), list).text
            var end = list.mapToItem(flick.contentItem, 0, list.height).y
            if (flick.contentY >= Math.min(end, flick.contentHeight - flick.height) - 1)
                return null
            flick.contentY = Math.min(flick.contentY + flick.height / 2, flick.contentHeight - flick.height)
            waitForRendering(flick)
        }
        return null
    }

    function closeSaveDialog() {
        var lists = [win.data, win.contentData, win.contentItem.data]
        for (var l = 0; l < lists.length; ++l) {
            var list = lists[l]
            if (!list)
                continue
            for (var i = 0; i < list.length; ++i) {
                var o = list[i]
                if (o && o.fileMode !== undefined && o.selectedFile !== undefined && o.visible)
                    o.reject()
            }
        }
    }

    function test_01_empty_state_and_connect() {
        showStoragePage()
        var empty = find("stEmpty")
        tryVerify(function() { return H.shown(empty) }, 3000, "the empty state is shown without a report")
        verify(!find("stView").visible, "no page content without a report")
        verify(H.hasText(empty, ctl.text("st.empty")), "the title")
        verify(H.hasText(empty, ctl.text("st.emptyText")), "the text")
        var button = find("stConnect")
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
        testSupport.releaseLink()
        tryVerify(function() { return ctl.link === AppController.Connected && !ctl.busy && ctl.storage.hasReport }, 60000,
                  "connected and scanned")
        tryVerify(function() { return H.shown(find("stView")) }, 5000, "the page content replaces the empty state")
        verify(!empty.visible, "the empty state is gone")
        compare(find("stSubtitle").text, ctl.storage.subtitle)
        verify(find("stRescan").enabled, "Re-read is enabled while connected and idle")
    }

    function test_02_map_segments_and_a_click_selects() {
        needConnected()
        var segments = ctl.storage.segments
        verify(segments.length >= 8, "reserved, bootloader, table and six partitions: " + segments.length)
        var repeater = find("flashMapSegments")
        compare(repeater.count, segments.length, "one drawn segment per segment")
        var row = find("flashMapRow")
        var boxes = ctl.storage.segmentBoxes(row.width)
        for (var i = 0; i < segments.length; ++i) {
            var seg = repeater.itemAt(i)
            fuzzyCompare(seg.x, boxes[i].x, 0.01, "segment " + i + " x as the view places it")
            fuzzyCompare(seg.width, boxes[i].width, 0.01, "segment " + i + " width as the view places it")
        }
        compare(find("mapAxis0").text, ctl.storage.axisLabels[0])
        compare(find("mapAxis2").text, ctl.storage.axisLabels[2])
        // Legend: one entry per item of the view, values as given.
        var legend = ctl.storage.legend
        for (i = 0; i < legend.length; ++i)
            compare(find("legendValue_" + legend[i].kind).text, legend[i].value)

        // A partition segment selects its partition; a muted one does nothing.
        var app0 = -1, reserved = -1
        for (i = 0; i < segments.length; ++i) {
            if (segments[i].kind === "partition" && segments[i].label === "app0")
                app0 = i
            if (segments[i].kind === "reserved")
                reserved = i
        }
        verify(app0 >= 0 && reserved >= 0, "app0 and the reserved area are on the map")
        var before = ctl.storage.selected
        verify(before !== segments[app0].partitionIndex, "app0 is not selected at first")
        press(repeater.itemAt(reserved))
        wait(100)
        compare(ctl.storage.selected, before, "a click on the reserved area selects nothing")
        press(repeater.itemAt(app0))
        tryCompare(ctl.storage, "selected", segments[app0].partitionIndex, 3000, "app0 is selected")
        tryCompare(find("detailTitle"), "text", ctl.text("st.partition", { name: "app0" }), 3000)
        tryCompare(repeater.itemAt(app0), "isSelected", true, 3000, "the segment is outlined")
        compare(repeater.itemAt(app0).border.width, 2)
        verify(find("partitionRow" + segments[app0].partitionIndex).selected, "the table row is selected too")
    }

    function test_03_partition_row_selects_and_the_detail_follows_data() {
        return [
            { tag: "nvs", name: "nvs", kind: "nvs", partKind: "nvs", tint: "warning" },
            { tag: "otadata", name: "otadata", kind: "other", partKind: "otadata", tint: "pink" },
            { tag: "app1", name: "app1", kind: "app", partKind: "app", tint: "" },
            { tag: "spiffs", name: "spiffs", kind: "fs", partKind: "filesystem", tint: "success" }
        ]
    }

    function test_03_partition_row_selects_and_the_detail_follows(row) {
        needConnected()
        var i = selectPartition(row.name)
        compare(ctl.storage.detail.kind, row.kind)
        var rows = find("partitionRows")
        for (var k = 0; k < rows.count; ++k)
            compare(rows.itemAt(k).selected, k === i, "row " + k + " selected state")
        compare(find("fsTree").visible, row.kind === "fs", "tree only for a file system")
        compare(find("nvsList").visible, row.kind === "nvs", "entries only for NVS")
        compare(find("detailSummary").visible, row.kind !== "other", "ring and facts unless other")
        if (row.kind === "app" || row.kind === "other")
            compare(find("detailRow0").label, ctl.storage.detail.rows[0].label)
        // The table's usage and state texts are the model's.
        compare(find("partitionState" + i).text, rows.itemAt(i).status)
        compare(find("partitionUsage" + i).text, rows.itemAt(i).usageText)
        // The row and the detail are coloured by the partition's kind; applications
        // alternate between two colours.
        compare(rows.itemAt(i).partKind, row.partKind)
        compare(ctl.storage.detail.partKind, row.partKind)
        var tint = row.tint.length ? Theme[row.tint] : (rows.itemAt(i).appIndex % 2 === 0 ? Theme.accent : Theme.secondary)
        verify(Qt.colorEqual(find("partitionRow" + i).tint, tint), "row colour of " + row.name)
    }

    function test_04_boot_chip_on_the_started_partition() {
        needConnected()
        var rows = find("partitionRows")
        var boots = 0
        for (var k = 0; k < rows.count; ++k) {
            var chip = find("partitionBoot" + k)
            compare(chip.visible, rows.itemAt(k).boot, "BOOT chip of row " + k)
            if (chip.visible)
                boots++
        }
        compare(boots, 1, "one partition is started")
        verify(find("partitionBoot" + partitionIndex("app1")).visible, "app1 is started")
    }

    function test_05_fs_tree_folder_toggle_and_download() {
        needConnected()
        selectPartition("spiffs")
        compare(find("fsHint").text, ctl.text("st.downloadHint"))
        var folder = listRow("fsTree", "fsRow_/css")
        verify(folder.isDir && !folder.expanded, "css is a closed folder")
        verify(shownNamed("fsRow_/css/style.css") === null, "its file is not listed while closed")
        mouseClick(folder)
        var file = listRow("fsTree", "fsRow_/css/style.css")
        compare(file.depth, 1, "one level deeper")
        verify(listRow("fsTree", "fsRow_/css").expanded, "the folder is open")
        mouseClick(listRow("fsTree", "fsRow_/css"))
        tryVerify(function() { return shownNamed("fsRow_/css/style.css") === null }, 3000, "closed again")

        // A download asks for the file's name and writes its bytes.
        var path = testSupport.tempPath("index-copy.html")
        saveSpy.clear()
        finishedSpy.clear()
        var button = listRow("fsTree", "fsDownload_/index.html")
        verify(button.enabled, "the download button is enabled while connected and idle")
        mouseClick(button)
        tryCompare(saveSpy, "count", 1, 3000, "the save location is asked for")
        compare(saveSpy.signalArguments[0][0], "index.html", "the proposed name")
        ctl.answerSave(path)
        closeSaveDialog()
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 60000, "the download ended")
        verify(ctl.resultOk, "the download succeeded: " + ctl.resultText)
        compare(testSupport.fileMd5(path),
                testSupport.fileMd5(testSupport.fixture("flash_images/parts/flash_esp32_lfs_224_files/index.html")),
                "the file's bytes")
        ctl.dismissResult()
    }

    function test_06_save_partition_proposes_name_and_offset() {
        needConnected()
        selectPartition("nvs")
        saveSpy.clear()
        press(find("stSavePartition"))
        tryCompare(saveSpy, "count", 1, 3000, "the save location is asked for")
        compare(saveSpy.signalArguments[0][0], "nvs_0x9000.bin")
        ctl.answerSave("")
        closeSaveDialog()
        tryVerify(function() { return !ctl.busy }, 5000, "nothing runs after a cancelled save")
    }

    function test_07_nvs_filter_both_ways() {
        needConnected()
        selectPartition("nvs")
        var field = find("nvsFilter")
        var total = ctl.storage.nvsShownCount
        verify(total >= 13, "every entry is listed without a filter: " + total)
        reveal(field)
        win.requestActivate()
        mouseClick(field)
        tryVerify(function() { return field.activeFocus }, 3000, "the filter has the keyboard")
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_E)
        keyClick(Qt.Key_L)
        keyClick(Qt.Key_L)
        tryCompare(ctl.storage, "filter", "hell", 3000, "typing sets the view's filter")
        tryCompare(ctl.storage, "nvsShownCount", 1, 3000, "one entry's value contains hell")
        compare(nvsValueOf("short"), "\"hello\"", "a string value as the decoder shows it")
        // Set from outside, the field follows.
        ctl.storage.filter = "no such entry anywhere"
        tryCompare(field, "text", "no such entry anywhere", 3000)
        tryVerify(function() { return H.shown(find("nvsNothing")) }, 3000, "Nothing found")
        compare(find("nvsNothing").text, ctl.text("st.nothing"))
        ctl.storage.filter = ""
        tryCompare(ctl.storage, "nvsShownCount", total, 3000)
        verify(!find("nvsNothing").visible, "entries again")
    }

    function test_08_passwords_masked_until_shown_and_long_lists_build_rows_on_screen() {
        needConnected()
        var pairs = [["ssid", "HomeNet"], ["wifi_pass", "hunter22"], ["PSK_main", "abc123"], ["username", "alice"]]
        for (var k = 0; k < 56; ++k)
            pairs.push(["key" + (k < 10 ? "0" : "") + k, "value " + k])
        disconnectAndWait()
        verify(testSupport.simPlugEsp32WithNvs("wifi", pairs), "a board with password-like keys")
        connectAndWait()
        selectPartition("nvs")
        ctl.storage.filter = ""
        tryCompare(ctl.storage, "nvsShownCount", 60, 3000, "every entry is listed")
        // Sixty rows are taller than the window: only the rows near the view are built.
        var nvsList = find("nvsList")
        verify(nvsList.height > find("stView").height, "the list is taller than the view")
        reveal(nvsList)
        var built = H.collect(nvsList, function(o) { return /^nvsRow\d+$/.test(o.objectName) })
        verify(built.length > 10 && built.length < 60, "rows built: " + built.length)
        verify(!ctl.storage.showSecrets, "passwords are hidden at first")
        compare(nvsValueOf("wifi_pass"), bullets)
        compare(nvsValueOf("PSK_main"), bullets)
        compare(nvsValueOf("username"), "\"alice\"")
        compare(nvsValueOf("ssid"), "\"HomeNet\"")
        // A hidden value cannot be found by guessing it.
        ctl.storage.filter = "hunter"
        tryCompare(ctl.storage, "nvsShownCount", 0, 3000)
        ctl.storage.filter = ""
        tryCompare(ctl.storage, "nvsShownCount", 60, 3000)

        var toggle = find("nvsSecrets")
        verify(H.hasText(toggle, ctl.text("st.showSecrets")))
        press(toggle)
        tryCompare(ctl.storage, "showSecrets", true, 3000)
        verify(H.hasText(toggle, ctl.text("st.hideSecrets")), "the toggle now hides")
        tryVerify(function() { return nvsValueOf("wifi_pass") === "\"hunter22\"" }, 3000, "shown in clear")
        compare(nvsValueOf("PSK_main"), "\"abc123\"")
        press(find("nvsSecrets"))
        tryCompare(ctl.storage, "showSecrets", false, 3000)
        tryVerify(function() { return nvsValueOf("wifi_pass") === bullets }, 3000, "masked again")

        // Scrolling the page to the end brings the last row into view.
        var flick = find("stView")
        var list = find("nvsList")
        flick.contentY = flick.contentHeight - flick.height
        waitForRendering(flick)
        var last = H.collect(list, function(o) {
            if (o.objectName !== "nvsRow59" || !H.shown(o))
                return false
            var y = o.mapToItem(flick, 0, 0).y
            return y >= 0 && y + o.height <= flick.height
        })
        compare(last.length, 1, "the last row is in view at the end")
    }

    function test_09_actions_disabled_while_busy() {
        needConnected()
        selectPartition("spiffs")
        var rescan = find("stRescan")
        var save = find("stSavePartition")
        var download = listRow("fsTree", "fsDownload_/index.html")
        verify(rescan.enabled && save.enabled && download.enabled, "enabled while connected and idle")
        testSupport.holdLink()
        finishedSpy.clear()
        press(rescan)
        tryVerify(function() { return ctl.busy }, 5000, "the re-read runs")
        verify(!rescan.enabled, "Re-read disabled while busy")
        // A re-read stops for a save or a download: they stay available.
        verify(save.enabled, "Save partition available: the re-read gives way")
        verify(listRow("fsTree", "fsDownload_/index.html").enabled, "downloads available: the re-read gives way")
        testSupport.releaseLink()
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 60000, "the re-read ended")
        tryCompare(rescan, "enabled", true, 3000)
        tryCompare(find("stSavePartition"), "enabled", true, 3000)
        verify(listRow("fsTree", "fsDownload_/index.html").enabled, "downloads enabled again")

        // Without the board: Re-read, Save and downloads stay disabled, the hint says to connect.
        disconnectAndWait()
        tryCompare(rescan, "enabled", false, 3000)
        verify(!find("stSavePartition").enabled)
        verify(!listRow("fsTree", "fsDownload_/index.html").enabled)
        compare(find("fsHint").text, ctl.text("st.connectToDownload"))
    }

    // Erase partition: only while connected and idle; the question names the partition and its range and
    // remembers the board and partition; Cancel erases nothing; Erase empties exactly that range and the
    // report is read again.
    function test_10_erase_partition() {
        needConnected()
        selectPartition("spiffs")
        needDisconnected()
        var erase = find("stErasePartition")
        compare(ctl.link, AppController.Disconnected)
        verify(!erase.enabled, "disabled while disconnected")
        connectAndWait()
        var i = selectPartition("nvs")
        tryCompare(erase, "enabled", true, 3000, "enabled while connected and idle")
        testSupport.holdLink()
        finishedSpy.clear()
        press(find("stRescan"))
        tryVerify(function() { return ctl.busy }, 5000, "the re-read runs")
        verify(erase.enabled, "available during a re-read, which gives way to it")
        testSupport.releaseLink()
        tryVerify(function() { return finishedSpy.count > 0 && !ctl.busy }, 60000, "the re-read ended")
        tryCompare(erase, "enabled", true, 3000)

        // nvs lies at 0x9000..0xE000, between the partition table and otadata.
        var start = 0x9000, size = 0x5000
        verify(testSupport.simFlashFilled(start, size) !== 0xFF, "nvs holds data")
        var before = testSupport.simFlashHex(start - 16, 16) + "|" + testSupport.simFlashHex(start + size, 16)
        var md5 = testSupport.simFlashMd5()
        var requests = testSupport.simRequests("ERASE_REGION")

        press(erase)
        var dialog = find("partEraseDialog")
        tryCompare(dialog, "opened", true, 3000, "the question is open")
        compare(dialog.mac, ctl.chipMac, "it remembers the board")
        compare(dialog.partIndex, i, "and the partition")
        compare(find("partEraseTitle").text, ctl.text("dlg.erasePartTitle", { name: "nvs" }))
        compare(find("partEraseText").text, ctl.text("dlg.erasePartText", { size: "20 KB", addr: "0x009000" }))
        mouseClick(find("partEraseCancel"))
        tryCompare(dialog, "visible", false, 3000, "closed")
        wait(300)
        verify(!ctl.busy, "nothing runs after Cancel")
        compare(testSupport.simRequests("ERASE_REGION"), requests, "no erase request")
        compare(testSupport.simFlashMd5(), md5, "the flash is unchanged")

        var serial = ctl.reportSerial
        finishedSpy.clear()
        press(erase)
        tryCompare(dialog, "opened", true, 3000)
        mouseClick(find("partEraseConfirm"))
        tryVerify(function() { return ctl.reportSerial > serial && !ctl.busy }, 60000, "erased and read again")
        verify(ctl.resultOk, "the erase succeeded: " + ctl.resultText)
        compare(testSupport.simFlashFilled(start, size), 0xFF, "every byte of nvs is 0xFF")
        compare(testSupport.simFlashHex(start - 16, 16) + "|" + testSupport.simFlashHex(start + size, 16), before,
                "the neighbours are untouched")
        tryCompare(ctl.storage, "selected", i, 3000, "nvs stays selected")
        tryVerify(function() { return ctl.storage.detail.nvsKeyCount === 0 }, 3000,
                  "the report shows the emptied partition")
        ctl.dismissResult()
    }

    function plugAndConnect(family, image) {
        disconnectAndWait()
        verify(testSupport.simPlugBoardImage(family, image), "a board with " + image)
        connectAndWait()
        tryVerify(function() { return H.shown(find("stView")) }, 5000, "the page shows the report")
    }

    function test_11_table_larger_than_the_chip() {
        plugAndConnect("esp32", "flash_images/flash_esp32_beyond_4mb.bin")
        var segments = ctl.storage.segments
        var repeater = find("flashMapSegments")
        tryCompare(repeater, "count", segments.length, 3000)
        var beyond = 0
        for (var i = 0; i < segments.length; ++i) {
            if (segments[i].beyondChip) {
                beyond++
                var hatch = H.collect(repeater.itemAt(i), function(o) { return o.getContext !== undefined })
                verify(hatch.length === 1 && hatch[0].visible, "segment " + segments[i].label + " is hatched")
            }
        }
        verify(beyond >= 2, "far_app and far_fs lie past the chip: " + beyond)
        verify(ctl.storage.chipEndFraction < 1, "the map runs past the chip")
        var marker = find("chipEndMarker")
        verify(marker.visible, "a marker where the chip ends")
        fuzzyCompare(marker.x + 1, find("flashMapRow").width * ctl.storage.chipEndFraction, 1)
        // A partition that could not be read shows its state in red.
        var k = partitionIndex("far_app")
        verify(k >= 0 && find("partitionRows").itemAt(k).hasError, "far_app has an error")
        verify(Qt.colorEqual(find("partitionState" + k).color, Theme.error), "its state is red")
    }

    function test_12_no_partition_table() {
        plugAndConnect("esp32c3", "flash_images/flash_esp32c3_4mb_notable.bin")
        compare(ctl.storage.partitionCount, 0)
        verify(!H.shown(find("stTableCard")), "no partition card")
        verify(!H.shown(find("stDetail")), "no detail card")
        var missing = findShown("legendValue_tableMissing")
        compare(missing.text, ctl.text("st.notFound"))
        verify(Qt.colorEqual(missing.color, Theme.warning), "not found in amber")
        verify(find("flashMapSegments").count >= 3, "bootloader, table and unallocated are on the map")
        verify(!find("chipEndMarker").visible, "no marker when the map ends with the chip")
    }

    function test_13_esp8266_flash_layout() {
        plugAndConnect("esp8266", "flash_images/flash_esp8266_4mb.bin")
        tryCompare(find("stTableTitle"), "text", ctl.text("st.layoutTitle"), 3000)
        verify(find("partitionRows").count >= 5, "the layout's rows")
        verify(H.shown(findShown("legend_usedData")), "the legend is shown")
        verify(lookup("legendValue_tableMissing") === null || !H.shown(lookup("legendValue_tableMissing")),
               "an ESP8266 has no table to miss")
    }

    function test_14_fat_spiffs_and_a_core_dump() {
        plugAndConnect("esp32", "storage_board/flash_esp32_4mb_storage.bin")
        selectPartition("ffat")
        compare(ctl.storage.detail.kind, "fs")
        verify(find("fsTree").visible, "the FAT tree")
        selectPartition("spiffs")
        compare(ctl.storage.detail.kind, "fs")
        verify(find("fsTree").visible, "the SPIFFS tree")

        // The core dump: its facts, its tasks with the crashed one marked, and its own save button.
        selectPartition("coredump")
        compare(ctl.storage.detail.kind, "coredump")
        verify(!find("fsTree").visible, "no tree for a dump")
        verify(find("detailSummary").visible, "ring and tiles")
        compare(find("dumpTasksTitle").text, ctl.text("cd.tasks", { n: 6 }))
        var crashed = findShown("dumpTask0")
        verify(crashed !== null, "the crashed task's row")
        verify(find("stSaveDump").visible, "Save core dump is offered")
        saveSpy.clear()
        press(find("stSaveDump"))
        tryCompare(saveSpy, "count", 1, 3000, "the save location is asked for")
        compare(saveSpy.signalArguments[0][0], "coredump_0x250000_dump.bin")
        ctl.answerSave("")
        closeSaveDialog()
        tryVerify(function() { return !ctl.busy }, 5000, "nothing runs after a cancelled save")
        selectPartition("factory")
        verify(!find("stSaveDump").visible, "only a dump has Save core dump")
    }
}
