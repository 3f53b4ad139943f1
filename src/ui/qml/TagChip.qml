// Pill-shaped label tinted in its colour; small or normal text size.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: root
    property alias text: label.text
    property color tint: Theme.accent
    property bool small: true
    property bool bold: true

    implicitHeight: small ? 20 : 24
    implicitWidth: Math.max(implicitHeight, label.implicitWidth + (small ? 14 : 18))
    radius: height / 2
    color: Theme.alpha(tint, 0.16)
    border.width: 1
    border.color: Theme.alpha(tint, 0.45)

    Label {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 8)
        textFormat: Text.PlainText
        color: root.tint
        font.pixelSize: root.small ? Theme.tinySize : Theme.smallSize
        font.weight: root.bold ? Font.DemiBold : Font.Normal
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
}
