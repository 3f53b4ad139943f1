// The flash map: one row of segments in address order (placed by the storage view, 2-pixel gaps, a
// minimum width for tiny areas), each filled to its used share, growing in when first shown; label and
// size inside segments wider than 64 pixels; a tooltip per segment. Partition segments highlight under
// the pointer and select their partition on click; the selected one is outlined in its colour. Reserved
// and unallocated areas are drawn muted; areas past the end of the chip's flash are hatched in red, with
// a marker where the chip ends. Under the row, the addresses of the start, the middle and the end.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: root
    // ctl.storage
    property var view: null
    readonly property var segments: view ? view.segments : []
    readonly property int selected: view ? view.selected : -1
    // The boxes follow the row's width and the segments (the view computes them).
    readonly property var boxes: {
        var s = root.segments
        return view && s.length > 0 ? view.segmentBoxes(bar.width) : []
    }
    readonly property real rowHeight: 54

    implicitHeight: bar.height + 6 + axis.height
    implicitWidth: 400

    function segmentColor(seg) {
        switch (seg.kind) {
        case "partition": return Theme.partitionColor(seg.partKind, seg.appIndex)
        case "bootloader": return Theme.kindColor("bootloader")
        case "table": return Theme.kindColor("partitions")
        default: return Theme.textDim
        }
    }

    Item {
        id: bar
        objectName: "flashMapRow"
        anchors.left: parent.left
        anchors.right: parent.right
        height: root.rowHeight

        Repeater {
            id: segmentRepeater
            objectName: "flashMapSegments"
            model: root.segments

            Rectangle {
                id: seg
                required property var modelData
                required property int index
                readonly property var box: root.boxes[index] || ({ x: 0, width: 0 })
                readonly property color tint: root.segmentColor(modelData)
                readonly property bool muted: modelData.muted === true
                readonly property bool linked: modelData.kind === "partition" && modelData.partitionIndex >= 0
                readonly property bool isSelected: linked && modelData.partitionIndex === root.selected
                readonly property bool hot: linked && hover.hovered
                // The used share as drawn; it grows to the real value once shown.
                property real shownFraction: 0

                objectName: "mapSegment" + index
                x: box.x
                width: box.width
                height: bar.height
                radius: 7
                color: muted ? Qt.rgba(1, 1, 1, hot ? 0.05 : 0.025)
                             : Theme.alpha(tint, hot ? 0.22 : isSelected ? 0.18 : 0.11)
                border.width: isSelected ? 2 : 1
                border.color: isSelected ? tint
                            : muted ? Theme.hairline
                            : Theme.alpha(tint, hot ? 0.75 : 0.38)
                clip: true
                Behavior on color { ColorAnimation { duration: Theme.fast } }
                Behavior on border.color { ColorAnimation { duration: Theme.fast } }

                Component.onCompleted: {
                    var f = Math.max(0, Math.min(1, modelData.fraction || 0))
                    if (ui.tourRunning)
                        fill.animate = false
                    shownFraction = muted ? 0 : f
                }

                // The used part, from the left.
                Rectangle {
                    id: fill
                    property bool animate: true
                    x: seg.border.width
                    y: seg.border.width
                    height: parent.height - 2 * seg.border.width
                    width: Math.max(0, (parent.width - 2 * seg.border.width) * seg.shownFraction)
                    visible: width > 0.5
                    radius: Math.max(0, seg.radius - seg.border.width)
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Theme.alpha(seg.tint, 0.42) }
                        GradientStop { position: 1.0; color: Theme.alpha(seg.tint, 0.62) }
                    }
                }
                Behavior on shownFraction {
                    enabled: fill.animate
                    NumberAnimation { duration: 900; easing.type: Easing.OutCubic }
                }

                // Beyond the chip: red tint and diagonal hatching.
                Canvas {
                    anchors.fill: parent
                    visible: seg.modelData.beyondChip === true
                    onWidthChanged: requestPaint()
                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.reset()
                        ctx.fillStyle = Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.14)
                        ctx.fillRect(0, 0, width, height)
                        ctx.strokeStyle = Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.55)
                        ctx.lineWidth = 1.5
                        ctx.beginPath()
                        for (var x = -height; x < width; x += 8) {
                            ctx.moveTo(x, height)
                            ctx.lineTo(x + height, 0)
                        }
                        ctx.stroke()
                    }
                }

                Column {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 8
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    visible: seg.width > 64
                    spacing: 1
                    Label {
                        width: parent.width
                        text: seg.modelData.label
                        textFormat: Text.PlainText
                        color: seg.muted ? Theme.textDim : Theme.text
                        font.pixelSize: Theme.smallSize
                        font.weight: seg.muted ? Font.Normal : Font.DemiBold
                        elide: Text.ElideRight
                    }
                    MonoText {
                        width: parent.width
                        text: seg.modelData.sizeText
                        size: Theme.tinySize
                        weight: Font.Normal
                        color: seg.muted ? Theme.textDim : Theme.textSecondary
                        elide: Text.ElideRight
                    }
                }

                HoverHandler {
                    id: hover
                    cursorShape: seg.linked ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
                TapHandler {
                    enabled: seg.linked
                    onTapped: root.view.select(seg.modelData.partitionIndex)
                }
                Tip {
                    visible: hover.hovered
                    text: seg.modelData.tooltip || ""
                }
            }
        }

        // Where the chip's flash ends, when the map runs past it.
        Rectangle {
            objectName: "chipEndMarker"
            visible: root.view !== null && root.view.chipEndFraction < 1
            x: Math.round(bar.width * (root.view ? root.view.chipEndFraction : 1)) - 1
            y: -4
            width: 2
            height: bar.height + 8
            radius: 1
            color: Theme.error
        }
    }

    Item {
        id: axis
        anchors.top: bar.bottom
        anchors.topMargin: 6
        anchors.left: parent.left
        anchors.right: parent.right
        height: axisStart.implicitHeight
        readonly property var labels: root.view ? root.view.axisLabels : []

        MonoText {
            id: axisStart
            objectName: "mapAxis0"
            anchors.left: parent.left
            text: axis.labels[0] || ""
            size: Theme.tinySize
            weight: Font.Normal
            color: Theme.textDim
        }
        MonoText {
            objectName: "mapAxis1"
            anchors.horizontalCenter: parent.horizontalCenter
            text: axis.labels[1] || ""
            size: Theme.tinySize
            weight: Font.Normal
            color: Theme.textDim
        }
        MonoText {
            objectName: "mapAxis2"
            anchors.right: parent.right
            text: axis.labels[2] || ""
            size: Theme.tinySize
            weight: Font.Normal
            color: Theme.textDim
        }
    }
}
