// Progress bar in a cyan-purple-pink gradient with a glow and a shimmer that moves along it (1.7 s cycle on
// the shared clock). With a value (0..1) it fills value × width, at least as wide as it is high, empty at 0,
// easing to a new value over 350 ms. Without a value (negative, or `indeterminate`) a segment of 28 % of
// the width sweeps from left to right.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property real value: 0
    property bool indeterminate: value < 0
    property real shownValue: Math.max(0, Math.min(1, value))
    Behavior on shownValue { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }

    implicitHeight: 6
    implicitWidth: 200

    readonly property real fillWidth: indeterminate ? width * 0.28
                                    : shownValue <= 0 ? 0 : Math.max(height, shownValue * width)
    readonly property real sweepX: indeterminate && visible ? (ui.clock % 1400) / 1400 * (width + fillWidth) - fillWidth : 0
    readonly property real shimmer: (!indeterminate && fillWidth > 0 && visible) ? (ui.clock % 1700) / 1700 : 0

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.07)
    }

    // The glow sits outside the clipped area so it can spread around the bar; it follows the visible part.
    RectangularGlow {
        readonly property real x0: Math.max(0, fill.x)
        readonly property real x1: Math.min(root.width, fill.x + fill.width)
        x: x0
        width: Math.max(0, x1 - x0)
        height: root.height
        visible: fill.visible && width > 0
        glowRadius: Math.max(4, root.height)
        spread: 0.2
        cornerRadius: root.height / 2 + glowRadius
        color: Theme.alpha(Theme.accent, 0.4)
    }

    Item {
        id: clipper
        anchors.fill: parent
        clip: true

        Rectangle {
            id: fill
            x: root.sweepX
            height: root.height
            width: root.fillWidth
            visible: width > 0
            radius: height / 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Theme.accent }
                GradientStop { position: 0.55; color: Theme.secondary }
                GradientStop { position: 1.0; color: Theme.pink }
            }
            clip: true
            Rectangle {
                visible: root.shimmer > 0
                width: Math.max(24, Math.min(80, fill.width * 0.3))
                height: fill.height
                x: -width + root.shimmer * (fill.width + width)
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0) }
                    GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.45) }
                    GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
                }
            }
        }
    }
}
