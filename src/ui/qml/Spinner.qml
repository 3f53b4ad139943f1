// Small busy spinner: a drawn arc turned by the shared clock (no endless animation of its own).
import QtQuick

Item {
    id: root
    property real size: 18
    property color color: "white"
    property real lineWidth: 2.2
    property bool running: visible

    width: size
    height: size

    Canvas {
        id: arc
        anchors.fill: parent
        antialiasing: true
        rotation: root.running ? (ui.clock % 900) / 900 * 360 : 0
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = (Math.min(width, height) - root.lineWidth) / 2
            ctx.lineWidth = root.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = Qt.rgba(root.color.r, root.color.g, root.color.b, 0.25)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI * 0.9)
            ctx.stroke()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }
    onColorChanged: arc.requestPaint()
}
