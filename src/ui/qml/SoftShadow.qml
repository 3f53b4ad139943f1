// A soft shadow or glow around a rounded rectangle of the parent's size, drawn as concentric translucent
// rings outside its edge. Only the ring pixels are drawn, never the area under the shape, so even a large
// card's shadow costs little to redraw.
import QtQuick

Item {
    id: root
    property color color: Qt.rgba(0, 0, 0, 0.5)
    property real radius: 20
    property real spread: 20
    property int rings: 6
    // Offset of the whole shadow (for example a little downwards).
    property real dx: 0
    property real dy: 0

    anchors.fill: parent
    anchors.leftMargin: dx
    anchors.rightMargin: -dx
    anchors.topMargin: dy
    anchors.bottomMargin: -dy

    Repeater {
        model: root.rings
        Rectangle {
            readonly property real ring: root.spread / root.rings
            readonly property real outer: (index + 1) * ring
            antialiasing: false
            anchors.fill: parent
            anchors.margins: -outer
            radius: root.radius + outer
            color: "transparent"
            border.width: ring + 0.5
            // Strongest next to the edge, fading outwards.
            border.color: Qt.rgba(root.color.r, root.color.g, root.color.b,
                                  root.color.a * Math.pow(1 - index / root.rings, 2) * 0.55)
        }
    }
}
