// Glass panel: translucent gradient, 20-pixel corners and a soft shadow. With an accent colour
// the border and an outer glow take that colour; without one the border is a white hairline.
// Drawn without textures (a plain gradient fill, the shadow as a few rings around the edge), because
// under software rendering a textured pixel costs about twice a plain one on every frame.
import QtQuick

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

    SoftShadow {
        visible: root.shadow
        color: Qt.rgba(0, 0, 0, 0.55)
        radius: root.radius
        spread: 22
        dy: 6
    }

    SoftShadow {
        visible: root.hasAccent
        color: Theme.alpha(root.accent, 0.22)
        radius: root.radius
        spread: 14
        rings: 5
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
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
