// One row of the partition table: a dot in the partition's colour, the name in bold (with a green BOOT
// chip for the partition that is started), type, offset, size, a usage bar with its percentage, the
// state (red for a partition with an error) and a chevron, coloured while the row is selected. The
// selected row is tinted in its colour; the row under the pointer is lightly highlighted.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: root
    required property int index
    required property string name
    required property string typeText
    required property string offsetText
    required property string sizeText
    required property real usedFraction
    required property string usageText
    required property string status
    required property bool hasError
    required property bool boot
    required property string partKind
    required property int appIndex
    required property bool selected
    // The table, for the column widths.
    property var table: null
    signal activated()

    readonly property color tint: Theme.partitionColor(partKind, appIndex)
    readonly property bool hot: hover.hovered

    objectName: "partitionRow" + index
    height: 40
    radius: 10
    color: selected ? Theme.alpha(tint, hot ? 0.16 : 0.11) : hot ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
    border.width: selected ? 1 : 0
    border.color: Theme.alpha(tint, 0.4)
    Behavior on color { ColorAnimation { duration: Theme.fast } }

    Row {
        x: root.table.inset
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.table.spacingX

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.dotWidth
            height: width
            radius: width / 2
            color: root.tint
        }

        Item {
            width: root.table.nameWidth
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Label {
                id: nameLabel
                objectName: "partitionName" + root.index
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - (bootChip.visible ? bootChip.width + 6 : 0))
                text: root.name
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            TagChip {
                id: bootChip
                objectName: "partitionBoot" + root.index
                visible: root.boot
                anchors.left: nameLabel.right
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: "BOOT"
                tint: Theme.success
            }
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.typeWidth
            visible: !root.table.narrow
            text: root.typeText
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.smallSize + 1
            elide: Text.ElideRight
        }

        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.offsetWidth
            text: root.offsetText
            size: Theme.smallSize + 1
            color: Theme.accent
            elide: Text.ElideRight
        }

        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.sizeWidth
            text: root.sizeText
            size: Theme.smallSize + 1
            elide: Text.ElideRight
        }

        // Usage bar and percentage.
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.usedWidth
            height: 20
            Rectangle {
                id: track
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 50
                height: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.07)
                Rectangle {
                    height: parent.height
                    radius: 3
                    visible: root.usedFraction > 0
                    width: Math.max(height, parent.width * Math.min(1, root.usedFraction))
                    color: root.tint
                }
            }
            MonoText {
                objectName: "partitionUsage" + root.index
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                horizontalAlignment: Text.AlignRight
                text: root.usageText
                size: Theme.smallSize
                color: root.usedFraction < 0 ? Theme.textDim : Theme.textSecondary
                elide: Text.ElideRight
            }
        }

        Label {
            id: stateLabel
            objectName: "partitionState" + root.index
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.stateWidth
            text: root.status
            textFormat: Text.PlainText
            color: root.hasError ? Theme.error : Theme.textSecondary
            font.pixelSize: Theme.smallSize + 1
            elide: Text.ElideRight
        }

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.chevronWidth
            name: "chevron_right"
            size: 18
            color: root.selected ? root.tint : Theme.textDim
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.activated()
    }
    Tip {
        visible: hover.hovered && stateLabel.truncated
        text: root.status
    }
}
