// A navigation item: icon, label and an optional badge. Selected: highlighted background and border, an
// accent bar, a glowing accent icon and a bold label; others get a faint highlight under the pointer.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

T.AbstractButton {
    id: root
    property string iconName
    property bool selected: false
    property bool badgeVisible: false
    property string badgeText
    property color badgeColor: Theme.accent
    property string badgeObjectName

    implicitHeight: 44
    implicitWidth: 240
    hoverEnabled: true
    // Enter presses the button as Space does.
    Keys.onReturnPressed: event => { if (enabled) clicked(); event.accepted = true }
    Keys.onEnterPressed: event => { if (enabled) clicked(); event.accepted = true }

    background: Item {
        FocusRing {
            control: root
            corner: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: root.selected ? Theme.alpha(Theme.accent, 0.12)
                 : root.hovered ? Qt.rgba(1, 1, 1, 0.045) : "transparent"
            border.width: 1
            border.color: root.selected ? Theme.alpha(Theme.accent, 0.38) : "transparent"
            Behavior on color { ColorAnimation { duration: Theme.fast } }
            Behavior on border.color { ColorAnimation { duration: Theme.fast } }
        }
        Rectangle {
            width: 3
            height: parent.height * 0.5
            anchors.left: parent.left
            anchors.leftMargin: 1
            anchors.verticalCenter: parent.verticalCenter
            radius: 1.5
            opacity: root.selected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.medium } }
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.accent }
                GradientStop { position: 1.0; color: Theme.secondary }
            }
        }
    }

    contentItem: RowLayout {
        spacing: 12
        Item {
            Layout.leftMargin: 14
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Glow {
                anchors.fill: icon
                source: icon
                radius: 8
                samples: 17
                spread: 0.25
                color: Theme.alpha(Theme.accent, 0.7)
                transparentBorder: true
                cached: true
                visible: root.selected
            }
            Icon {
                id: icon
                anchors.centerIn: parent
                name: root.iconName
                size: 21
                color: root.selected ? Theme.accent : root.hovered ? Theme.text : Theme.textSecondary
            }
        }
        Label {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            color: root.selected ? Theme.text : root.hovered ? Theme.text : Qt.rgba(0.85, 0.89, 0.96, 0.8)
            font.pixelSize: Theme.bodySize + 1
            font.weight: root.selected ? Font.Bold : Font.Normal
            elide: Text.ElideRight
        }
        TagChip {
            objectName: root.badgeObjectName
            Layout.rightMargin: 12
            Layout.maximumWidth: 64
            visible: root.badgeVisible
            text: root.badgeText
            tint: root.badgeColor
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
