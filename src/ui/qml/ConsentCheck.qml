// The explicit yes to a risky action: a box the user ticks, with the sentence saying what they accept.
// Drawn in the program's look; the risk colour (amber by default) marks box and border when ticked.
import QtQuick
import QtQuick.Templates as T

T.CheckBox {
    id: root
    property color accent: Theme.warning

    implicitWidth: contentItem.implicitWidth
    implicitHeight: Math.max(indicator.height, contentItem.implicitHeight)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    spacing: 10

    indicator: Rectangle {
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 5
        color: root.checked ? Theme.alpha(root.accent, 0.85) : Qt.rgba(1, 1, 1, root.hovered ? 0.12 : 0.06)
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.accent : Theme.alpha(root.accent, 0.7)
        Icon {
            anchors.centerIn: parent
            visible: root.checked
            name: "check"
            size: 16
            color: Theme.window
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        text: root.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.bodySize
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
