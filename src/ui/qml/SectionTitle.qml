// Section title: a glowing icon and a title, with an optional action at the right.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property string iconName
    property string title
    property color accent: Theme.accent
    default property alias actions: actionRow.data
    // The title label, so a page can name it for tests.
    readonly property alias titleLabel: titleLabel

    implicitHeight: Math.max(32, actionRow.implicitHeight)
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 10
        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            visible: root.iconName.length > 0
            Glow {
                anchors.fill: icon
                source: icon
                radius: 8
                samples: 17
                spread: 0.2
                color: Theme.alpha(root.accent, 0.6)
                transparentBorder: true
                cached: true
            }
            Icon {
                id: icon
                anchors.centerIn: parent
                name: root.iconName
                size: 22
                color: root.accent
            }
        }
        Label {
            id: titleLabel
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 16
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
            spacing: 8
        }
    }
}
