// Small dot in a colour. Active: a soft glow breathes and a ring expands from it (1.6 s cycle on the
// shared clock); inactive: still.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property color color: Theme.accent
    property bool active: true
    property real size: 10
    readonly property real phase: active && visible ? (Theme.ambientClock % 1600) / 1600 : 0

    width: size
    height: size

    RectangularGlow {
        anchors.fill: dot
        glowRadius: root.size * 0.8
        spread: 0.2
        cornerRadius: root.size / 2 + glowRadius
        color: root.color
        cached: true
        visible: root.active
        opacity: 0.35 + 0.35 * Math.sin(2 * Math.PI * root.phase)
    }
    Rectangle {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: root.color
        visible: root.active
        scale: 1 + 1.6 * root.phase
        opacity: 0.7 * (1 - root.phase)
    }
    Rectangle {
        id: dot
        anchors.fill: parent
        radius: width / 2
        color: root.color
        Behavior on color { ColorAnimation { duration: Theme.colorChange } }
    }
}
