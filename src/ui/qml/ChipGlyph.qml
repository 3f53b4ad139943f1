// A drawn chip package with pins on four sides and a label scaled to fit. Active: the rim colours turn and
// the pins light up one after another (5 s cycle on the shared clock); inactive: still.
import QtQuick
import QtQuick.Controls.Basic

Item {
    id: root
    property real size: 40
    property bool active: true
    property string label: "ESP"
    property int pinsPerSide: size >= 60 ? 5 : 3
    readonly property real phase: active && visible ? (Theme.ambientClock % 5000) / 5000 : 0
    readonly property var rimColors: [Theme.accent, Theme.secondary, Theme.pink]

    width: size
    height: size

    function rim(offset) {
        var p = (phase + offset) % 1 * 3
        var i = Math.floor(p)
        return Theme.mix(rimColors[i % 3], rimColors[(i + 1) % 3], p - i)
    }

    readonly property real pinLen: size * 0.14
    readonly property real pinThick: Math.max(2, size * 0.055)
    readonly property real bodyInset: pinLen
    readonly property int pinCount: 4 * pinsPerSide
    // Which pin is lit now (pins counted clockwise from the top left).
    readonly property real lit: phase * pinCount

    Repeater {
        model: root.pinCount
        Rectangle {
            readonly property int side: Math.floor(index / root.pinsPerSide)
            readonly property int k: index % root.pinsPerSide
            readonly property real span: root.size - 2 * root.bodyInset
            readonly property real along: root.bodyInset + span * (k + 1) / (root.pinsPerSide + 1)
            readonly property real glow: {
                if (!root.active)
                    return 0
                var d = (root.lit - index + root.pinCount) % root.pinCount
                return d < 1 ? 1 : Math.max(0, 1 - (d - 1) / 3)
            }
            width: side % 2 === 0 ? root.pinThick : root.pinLen
            height: side % 2 === 0 ? root.pinLen : root.pinThick
            x: side === 0 ? along - width / 2 : side === 1 ? root.size - root.pinLen : side === 2 ? root.size - along - width / 2 : 0
            y: side === 0 ? 0 : side === 1 ? along - height / 2 : side === 2 ? root.size - root.pinLen : root.size - along - height / 2
            radius: Math.min(width, height) / 2
            color: Theme.mix(Qt.rgba(0.55, 0.6, 0.7, 0.55), Theme.accent, glow)
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        anchors.margins: root.bodyInset - 1
        radius: root.size * 0.12
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#1A2544" }
            GradientStop { position: 1.0; color: "#0B1124" }
        }
        border.width: Math.max(1.5, root.size * 0.035)
        border.color: root.active ? root.rim(0) : Theme.alpha(Theme.accent, 0.6)

        // Inner rim in the next colour of the cycle.
        Rectangle {
            anchors.fill: parent
            anchors.margins: parent.border.width + Math.max(1.5, root.size * 0.04)
            radius: Math.max(0, parent.radius - 3)
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(root.active ? root.rim(0.33) : Theme.secondary, 0.55)
        }
        // Pin-1 mark.
        Rectangle {
            width: Math.max(3, root.size * 0.07)
            height: width
            radius: width / 2
            x: parent.border.width + root.size * 0.06
            y: x
            color: Theme.alpha(Theme.text, 0.5)
        }
        Label {
            anchors.fill: parent
            anchors.margins: parent.width * 0.2
            visible: root.label.length > 0 && root.size >= 28
            text: root.label
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 64
            font.weight: Font.Bold
            minimumPixelSize: 6
            fontSizeMode: Text.Fit
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
