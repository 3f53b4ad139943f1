// A long list inside a card of a scrolling page, without a scroll area of its own: the slot is as tall as
// all its rows (fixed row height), so the page scrolls through it, but the list inside only covers the
// part of the slot that the page shows and builds rows for that part alone. Thousands of NVS keys or
// files cost only the rows on screen, and there is one scroll position for the whole page.
import QtQuick

Item {
    id: root
    // The page's Flickable.
    property Flickable viewport: null
    property alias model: list.model
    property alias delegate: list.delegate
    property real rowHeight: 34
    readonly property alias count: list.count
    readonly property alias list: list

    implicitHeight: list.count * rowHeight

    ListView {
        id: list
        width: root.width
        height: 0
        interactive: false
        reuseItems: true
        // Rows just outside the shown part are drawn too, so a moving page never shows a gap.
        displayMarginBeginning: 160
        displayMarginEnd: 160
        boundsBehavior: Flickable.StopAtBounds
        onCountChanged: root.schedule()
    }

    // Places the list over the part of the slot inside the page's view and scrolls it to match.
    function place() {
        if (!viewport || !viewport.contentItem || !visible) {
            list.y = 0
            list.height = 0
            return
        }
        var top = root.mapToItem(viewport.contentItem, 0, 0).y
        var from = Math.max(0, Math.min(height, viewport.contentY - top))
        var to = Math.max(from, Math.min(height, viewport.contentY + viewport.height - top))
        list.y = from
        list.height = to - from
        list.contentY = list.originY + from
    }
    function schedule() {
        Qt.callLater(root.place)
    }

    Connections {
        target: root.viewport
        function onContentYChanged() { root.place() }
        function onHeightChanged() { root.schedule() }
        function onWidthChanged() { root.schedule() }
        function onContentHeightChanged() { root.schedule() }
    }
    Connections {
        target: list.model
        ignoreUnknownSignals: true
        function onModelReset() { root.schedule() }
        function onRowsInserted() { root.schedule() }
        function onRowsRemoved() { root.schedule() }
    }
    onHeightChanged: schedule()
    onWidthChanged: schedule()
    onVisibleChanged: schedule()
    Component.onCompleted: schedule()
}
