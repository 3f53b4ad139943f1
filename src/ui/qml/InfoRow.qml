// A label in a fixed 150-pixel column and a framed, selectable value. Options: monospaced value,
// value colour, and a copy button (tooltip "Copy") that puts the value on the clipboard.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Item {
    id: root
    property string label
    property string value
    property bool mono: false
    property color valueColor: Theme.text
    property bool copyable: false

    implicitWidth: 150 + 12 + 200
    implicitHeight: Math.max(36, valueArea.implicitHeight + 14)

    RowLayout {
        anchors.fill: parent
        spacing: 12
        Label {
            Layout.preferredWidth: 150
            Layout.maximumWidth: 150
            Layout.alignment: Qt.AlignVCenter
            text: root.label
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.smallSize + 1
            elide: Text.ElideRight
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.03)
            border.width: 1
            border.color: Theme.hairline

            // The value's font: monospaced or normal, inherited by the text area below.
            Control {
                id: fontScope
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: copyButton.visible ? 40 : 10
                font: root.mono ? ui.monoFont : ui.font
                padding: 0
                hoverEnabled: false
                contentItem: TextArea {
                    id: valueArea
                    // The width comes from the row; a fixed implicit width keeps wrapping from feeding back.
                    implicitWidth: 120
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    text: root.value
                    color: root.valueColor
                    selectionColor: Theme.alpha(Theme.accent, 0.35)
                    selectedTextColor: Theme.text
                    font.pixelSize: root.mono ? Theme.monoSize : Theme.bodySize
                    verticalAlignment: TextEdit.AlignVCenter
                    padding: 0
                    topPadding: 7
                    bottomPadding: 7
                    background: null
                }
            }

            Rectangle {
                id: copyButton
                visible: root.copyable
                width: 28
                height: 28
                radius: 8
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                color: copyHover.hovered ? Theme.alpha(Theme.accent, 0.16) : "transparent"
                Icon {
                    anchors.centerIn: parent
                    name: "content_copy"
                    size: 16
                    color: copyHover.hovered ? Theme.accent : Theme.textSecondary
                }
                HoverHandler { id: copyHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: ui.copyText(root.value) }
                Tip {
                    visible: copyHover.hovered
                    text: Theme.tr("common.copy")
                }
            }
        }
    }
}
