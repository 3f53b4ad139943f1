// A big figure of the Device page: a small spaced caption above a large glowing value.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Rectangle {
    id: root
    property string caption
    property string value
    property color tint: Theme.accent

    implicitWidth: Math.max(150, Math.max(captionLabel.implicitWidth, valueText.implicitWidth) + 36)
    implicitHeight: column.implicitHeight + 30
    radius: 16
    color: Theme.alpha(tint, 0.06)
    border.width: 1
    border.color: Theme.alpha(tint, 0.22)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 4
        Label {
            id: captionLabel
            Layout.alignment: Qt.AlignHCenter
            text: root.caption
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.tinySize
            font.weight: Font.DemiBold
            font.letterSpacing: 2
        }
        GradientText {
            id: valueText
            objectName: root.objectName.length ? root.objectName + "Value" : ""
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
            text: root.value
            pixelSize: 30
            colorFrom: "white"
            colorTo: Qt.lighter(root.tint, 1.25)
            glowColor: Theme.alpha(root.tint, 0.55)
            glowRadius: 12
        }
    }
}
