// One log entry: time (monospaced, small, dim), the level's icon in its colour, and the text (monospaced,
// selectable, wrapping, in the level's message colour), aligned at the top.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Control {
    id: root
    required property string time
    required property string text
    required property int level

    font: ui.monoFont
    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 3
    bottomPadding: 3
    hoverEnabled: true

    background: Rectangle {
        radius: 8
        color: root.hovered ? Qt.rgba(1, 1, 1, 0.035) : "transparent"
    }

    contentItem: RowLayout {
        spacing: 10
        Label {
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 10
            Layout.topMargin: 2
            text: root.time
            textFormat: Text.PlainText
            color: Theme.textDim
            font.pixelSize: Theme.smallSize
            font.weight: Font.Normal
        }
        Icon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: Theme.levelIcon(root.level)
            size: 17
            color: Theme.levelColor(root.level)
        }
        TextArea {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: root.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: Theme.levelTextColor(root.level)
            selectionColor: Theme.alpha(Theme.accent, 0.35)
            selectedTextColor: Theme.text
            font.pixelSize: Theme.monoSize
            font.weight: Font.Normal
            padding: 0
            background: null
        }
    }
}
