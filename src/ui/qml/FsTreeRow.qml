// One row of the LittleFS tree: indented 22 pixels per level, a folder icon (open while expanded) or the
// file's icon, the name (folders in bold with their file count), for files a bar of the size against the
// partition's largest file, the size, and for files a download button that is faint unless the row is
// under the pointer. Clicking a folder row opens or closes it; file rows do nothing on click.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

Rectangle {
    id: root
    required property int index
    required property string name
    required property string label
    required property string path
    required property bool isDir
    required property int depth
    required property bool expanded
    required property string sizeText
    required property real barFraction
    required property string icon
    // Whether a download can start now (connected and idle).
    property bool canDownload: false
    property color tint: Theme.success
    signal toggle(string path)
    signal download(string path)

    readonly property bool hot: hover.hovered

    objectName: "fsRow_" + path
    height: 34
    radius: 8
    color: hot ? Qt.rgba(1, 1, 1, 0.045) : "transparent"

    Item {
        id: nameArea
        anchors.left: parent.left
        anchors.leftMargin: 8 + root.depth * 22
        anchors.right: sizeColumn.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height

        Icon {
            id: kindIcon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: root.isDir ? (root.expanded ? "folder_open" : "folder") : root.icon
            size: 18
            color: root.isDir ? Theme.warning : Theme.textSecondary
        }
        Label {
            id: nameLabel
            objectName: "fsName_" + root.path
            anchors.left: kindIcon.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - kindIcon.width - 8 - (sizeBar.visible ? sizeBar.width + 12 : 0))
            text: root.label
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.bodySize - 1
            font.weight: root.isDir ? Font.DemiBold : Font.Normal
            elide: Text.ElideMiddle
        }
        // The file's size against the largest file of the partition.
        Rectangle {
            id: sizeBar
            visible: !root.isDir
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(90, Math.max(30, parent.width * 0.22))
            height: 5
            radius: 2.5
            color: Qt.rgba(1, 1, 1, 0.06)
            Rectangle {
                height: parent.height
                radius: parent.radius
                width: parent.width * Math.max(0, Math.min(1, root.barFraction))
                color: Theme.alpha(root.tint, 0.8)
            }
        }
    }

    MonoText {
        id: sizeColumn
        anchors.right: downloadButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 72
        horizontalAlignment: Text.AlignRight
        text: root.sizeText
        size: Theme.smallSize
        color: root.isDir ? Theme.textSecondary : Theme.text
        elide: Text.ElideRight
    }

    T.AbstractButton {
        id: downloadButton
        objectName: "fsDownload_" + root.path
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        visible: !root.isDir
        enabled: root.canDownload
        hoverEnabled: true
        opacity: !enabled ? 0.2 : root.hot ? 1 : 0.35
        Behavior on opacity { NumberAnimation { duration: Theme.fast } }
        background: Rectangle {
            radius: 8
            color: downloadButton.hovered && downloadButton.enabled ? Theme.alpha(Theme.accent, 0.18) : "transparent"
            border.width: downloadButton.hovered && downloadButton.enabled ? 1 : 0
            border.color: Theme.alpha(Theme.accent, 0.5)
        }
        contentItem: Icon {
            name: "download"
            size: 18
            color: Theme.accent
        }
        onClicked: root.download(root.path)
        HoverHandler {
            cursorShape: downloadButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        Tip {
            visible: downloadButton.hovered
            text: Theme.tr("st.download")
        }
    }

    HoverHandler {
        id: hover
        cursorShape: root.isDir ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: root.isDir
        onTapped: root.toggle(root.path)
    }
}
