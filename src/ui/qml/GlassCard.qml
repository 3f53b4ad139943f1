// Glass panel: translucent diagonal gradient, 20-pixel corners and a soft shadow. With an accent colour
// the border and an outer glow take that colour; without one the border is a white hairline.
// Shadow and fill are rendered once into cached textures, so moving or fading the card costs nothing extra.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: root
    default property alias content: contentArea.data
    property color accent: "transparent"
    readonly property bool hasAccent: accent.a > 0
    property real radius: Theme.cardRadius
    property real padding: 20
    property bool shadow: true

    implicitWidth: (contentArea.children.length ? contentArea.children[0].implicitWidth : 0) + 2 * padding
    implicitHeight: (contentArea.children.length ? contentArea.children[0].implicitHeight : 0) + 2 * padding

    RectangularGlow {
        visible: root.shadow
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: -6
        glowRadius: 22
        spread: 0.05
        cornerRadius: root.radius + glowRadius
        color: Qt.rgba(0, 0, 0, 0.45)
        cached: true
    }

    RectangularGlow {
        visible: root.hasAccent
        anchors.fill: parent
        glowRadius: 16
        spread: 0.0
        cornerRadius: root.radius + glowRadius
        color: Theme.alpha(root.accent, 0.16)
        cached: true
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }

    LinearGradient {
        anchors.fill: parent
        source: mask
        cached: true
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0x12 / 255, 0x1B / 255, 0x34 / 255, 0.86) }
            GradientStop { position: 1.0; color: Qt.rgba(0x0A / 255, 0x10 / 255, 0x22 / 255, 0.78) }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: root.hasAccent ? Theme.alpha(root.accent, 0.45) : Theme.hairline
        Behavior on border.color { ColorAnimation { duration: Theme.colorChange } }
    }

    Item {
        id: contentArea
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
