// Ring gauge from 0 to 1 with a label in the middle; fills to its value over 1.4 s.
// The ring is painted only while its shown value changes.
import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property real value: 0
    property string label
    property string sublabel
    property color color: Theme.accent
    property color colorTo: Theme.secondary
    property real size: 120
    property real thickness: 10
    property real shown: 0

    width: size
    height: size
    Component.onCompleted: shown = Math.max(0, Math.min(1, value))
    onValueChanged: shown = Math.max(0, Math.min(1, value))
    Behavior on shown { NumberAnimation { duration: 1400; easing.type: Easing.OutCubic } }
    onShownChanged: ring.requestPaint()
    onColorChanged: ring.requestPaint()

    Glow {
        anchors.fill: ring
        source: ring
        radius: 10
        samples: 21
        spread: 0.1
        color: Theme.alpha(root.color, 0.5)
        transparentBorder: true
        cached: true
    }
    Canvas {
        id: ring
        anchors.fill: parent
        antialiasing: true
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = (Math.min(width, height) - root.thickness) / 2 - 2
            var cx = width / 2, cy = height / 2
            ctx.lineWidth = root.thickness
            ctx.lineCap = "round"
            ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.07)
            ctx.beginPath()
            ctx.arc(cx, cy, r, 0, 2 * Math.PI)
            ctx.stroke()
            if (root.shown > 0.001) {
                var g = ctx.createLinearGradient(0, 0, width, height)
                g.addColorStop(0, root.color)
                g.addColorStop(1, root.colorTo)
                ctx.strokeStyle = g
                ctx.beginPath()
                ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * root.shown)
                ctx.stroke()
            }
        }
    }
    Column {
        anchors.centerIn: parent
        width: root.size - 2 * root.thickness - 12
        spacing: 0
        MonoText {
            width: parent.width
            text: root.label
            size: Math.round(root.size * 0.2)
            weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
        Label {
            width: parent.width
            visible: text.length > 0
            text: root.sublabel
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.tinySize
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }
}
