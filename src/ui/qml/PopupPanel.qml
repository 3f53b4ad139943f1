// A drop-down panel in the program's look: overlay colour, 14-pixel corners, faint white border and a
// shadow; fades and unfolds in over 140 ms.
import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Popup {
    id: root
    padding: 6
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Item {
        RectangularGlow {
            anchors.fill: parent
            anchors.topMargin: 8
            glowRadius: 18
            spread: 0.05
            cornerRadius: Theme.menuRadius + glowRadius
            color: Qt.rgba(0, 0, 0, 0.55)
            cached: true
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.menuRadius
            color: Theme.overlay
            border.width: 1
            border.color: Theme.hairlineStrong
        }
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.fast }
        NumberAnimation { property: "scale"; from: 0.97; to: 1; duration: Theme.fast; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
    }
}
