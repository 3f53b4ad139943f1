// A big figure of the Device page: a small spaced caption above a large glowing value. `compact` makes a
// smaller tile (as the Flash & FS page's facts use); a tile narrower than its texts elides them.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Rectangle {
    id: root
    property string caption
    property string value
    property color tint: Theme.accent
    property bool compact: false

    implicitWidth: Math.max(compact ? 96 : 150, Math.max(captionLabel.implicitWidth, valueText.implicitWidth) + (compact ? 24 : 36))
    implicitHeight: column.implicitHeight + (compact ? 18 : 30)
    radius: compact ? 12 : 16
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
            Layout.maximumWidth: root.width - 12
            text: root.caption
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.tinySize
            font.weight: Font.DemiBold
            font.letterSpacing: root.compact ? 1.2 : 2
            elide: Text.ElideRight
        }
        GradientText {
            id: valueText
            objectName: root.objectName.length ? root.objectName + "Value" : ""
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(implicitWidth, root.width - 12)
            Layout.preferredHeight: implicitHeight
            text: root.value
            pixelSize: root.compact ? 17 : 30
            colorFrom: "white"
            colorTo: Qt.lighter(root.tint, 1.25)
            glowColor: Theme.alpha(root.tint, 0.55)
            glowRadius: root.compact ? 6 : 12
        }
    }
}
