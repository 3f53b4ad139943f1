// Primary button: cyan-to-purple gradient, white bold label and an icon (bolt by default).
// Normal 44 px high, large 58 px. Busy: spinner instead of the icon, not clickable, full opacity.
// Disabled: 38 % opacity and the plain cursor. Enabled: its glow pulses slowly (1.8 s on the shared clock);
// under the pointer the glow is strong and the button grows to 102 %, pressed it shrinks to 97 %.
import QtQuick
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

T.Button {
    id: root
    property bool large: false
    property bool busy: false
    property string iconName: "bolt"
    property color colorFrom: Theme.accent
    property color colorTo: Theme.secondary
    readonly property bool interactive: enabled && !busy

    implicitHeight: large ? 58 : 44
    implicitWidth: Math.max(implicitHeight, row.implicitWidth + 2 * (large ? 28 : 20))
    hoverEnabled: true
    // Enter presses the button as Space does.
    Keys.onReturnPressed: event => { if (enabled) clicked(); event.accepted = true }
    Keys.onEnterPressed: event => { if (enabled) clicked(); event.accepted = true }
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    opacity: busy || enabled ? 1 : 0.38
    scale: !interactive ? 1 : down ? 0.97 : hovered ? 1.02 : 1

    Behavior on scale { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
    Behavior on opacity { NumberAnimation { duration: Theme.medium } }

    readonly property real radius: large ? 16 : 13
    // Glow strength: strong under the pointer, slow pulse otherwise (only while it can be used).
    readonly property real glowLevel: !visible || (!enabled && !busy) ? 0
                                     : busy ? 0.45
                                     : hovered ? 1.0
                                     : 0.42 + 0.22 * Math.sin(2 * Math.PI * (Theme.ambientClock % 1800) / 1800)

    background: Item {
        FocusRing {
            control: root
            corner: root.radius
        }
        implicitHeight: root.implicitHeight
        RectangularGlow {
            anchors.fill: parent
            glowRadius: root.large ? 20 : 16
            spread: 0.15
            cornerRadius: root.radius + glowRadius
            color: Theme.mix(root.colorFrom, root.colorTo, 0.4)
            cached: true
            opacity: root.glowLevel * 0.55
        }
        Rectangle {
            anchors.fill: parent
            radius: root.radius
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: root.colorFrom }
                GradientStop { position: 1.0; color: root.colorTo }
            }
        }
        // Top sheen and hover brightening.
        Rectangle {
            anchors.fill: parent
            radius: root.radius
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, root.hovered && root.interactive ? 0.26 : 0.16) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.0) }
            }
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.18)
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 9
            Item {
                width: root.large ? 24 : 20
                height: width
                anchors.verticalCenter: parent.verticalCenter
                visible: root.busy || root.iconName.length > 0
                Icon {
                    anchors.centerIn: parent
                    visible: !root.busy
                    name: root.iconName
                    size: parent.width
                    color: "white"
                }
                Spinner {
                    anchors.centerIn: parent
                    visible: root.busy
                    size: parent.width - 4
                    color: "white"
                }
            }
            T.Label {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.availableWidth - (root.large ? 24 : 20) - row.spacing)
                text: root.text
                textFormat: Text.PlainText
                font.pixelSize: root.large ? 17 : 15
                font.weight: Font.Bold
                color: "white"
                elide: Text.ElideRight
            }
        }
    }

    // While busy the button swallows the pointer so it cannot be clicked.
    MouseArea {
        anchors.fill: parent
        enabled: root.busy
        visible: root.busy
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }
    HoverHandler {
        cursorShape: root.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
