// Text filled with a horizontal gradient, with a soft glow. Both are rendered once and cached,
// so only a change of text, size or colours costs a new rendering.
import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property alias text: label.text
    property alias elide: label.elide
    property int pixelSize: Theme.titleSize
    property int weight: Font.Bold
    property real letterSpacing: 0
    property color colorFrom: "white"
    property color colorTo: Theme.titleEnd
    property color glowColor: Theme.alpha(Theme.accent, 0.35)
    property real glowRadius: 10
    readonly property alias truncated: label.truncated
    // Shrinks the font (down to 70 %) to fit the width before eliding.
    property bool fitWidth: false

    implicitWidth: Math.ceil(label.implicitWidth) + 1
    implicitHeight: Math.ceil(label.implicitHeight)

    Label {
        id: label
        width: root.width
        height: root.height
        visible: false
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: root.pixelSize
        font.weight: root.weight
        font.letterSpacing: root.letterSpacing
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        fontSizeMode: root.fitWidth ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: Math.round(root.pixelSize * 0.7)
    }

    Glow {
        anchors.fill: label
        source: label
        visible: root.glowRadius > 0
        radius: root.glowRadius
        samples: 2 * Math.ceil(root.glowRadius) + 1
        spread: 0.1
        color: root.glowColor
        transparentBorder: true
        cached: true
    }

    LinearGradient {
        anchors.fill: label
        source: label
        cached: true
        start: Qt.point(0, 0)
        end: Qt.point(Math.max(1, Math.min(label.contentWidth, label.width)), 0)
        gradient: Gradient {
            GradientStop { position: 0.0; color: root.colorFrom }
            GradientStop { position: 1.0; color: root.colorTo }
        }
    }
}
