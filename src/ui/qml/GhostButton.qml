// Outlined button in an accent colour with icon and label, 42 px high.
// Disabled: 40 % opacity and the plain cursor; under the pointer: stronger fill and border and a glow.
import QtQuick
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

T.Button {
    id: root
    property color accent: Theme.accent
    property string iconName
    property bool compact: false
    readonly property bool hot: enabled && hovered

    implicitHeight: compact ? 34 : 42
    implicitWidth: row.implicitWidth + 2 * (compact ? 12 : 16)
    hoverEnabled: true
    // Removes or erases something: the window's Tab order visits it after every other control.
    property bool destructive: false
    // Enter presses the button as Space does.
    Keys.onReturnPressed: event => { if (enabled) clicked(); event.accepted = true }
    Keys.onEnterPressed: event => { if (enabled) clicked(); event.accepted = true }
    opacity: enabled ? 1 : 0.4
    scale: enabled && down ? 0.97 : 1
    Behavior on scale { NumberAnimation { duration: Theme.fast } }
    Behavior on opacity { NumberAnimation { duration: Theme.medium } }

    background: Item {
        FocusRing {
            control: root
            corner: 12
        }
        RectangularGlow {
            anchors.fill: parent
            glowRadius: 12
            spread: 0.1
            cornerRadius: 12 + glowRadius
            color: Theme.alpha(root.accent, 0.35)
            cached: true
            opacity: root.hot ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.medium } }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.alpha(root.accent, root.down && root.enabled ? 0.24 : root.hot ? 0.16 : 0.07)
            border.width: 1
            border.color: Theme.alpha(root.accent, root.hot ? 0.85 : 0.42)
            Behavior on color { ColorAnimation { duration: Theme.fast } }
            Behavior on border.color { ColorAnimation { duration: Theme.fast } }
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconName.length > 0
                name: root.iconName
                size: root.compact ? 16 : 18
                color: root.accent
            }
            T.Label {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.availableWidth - (root.iconName.length ? 26 : 0))
                text: root.text
                textFormat: Text.PlainText
                font.pixelSize: root.compact ? 13 : 14
                font.weight: Font.DemiBold
                color: root.hot ? Qt.lighter(root.accent, 1.15) : root.accent
                elide: Text.ElideRight
            }
        }
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
