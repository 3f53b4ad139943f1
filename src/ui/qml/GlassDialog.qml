// The chrome the window's dialogs share: modal over the dimmed window, centred in it, 26 pixels of
// padding, and a dark glass card with a soft shadow and a hairline border. A dialog sets its own width,
// top padding, close policy, title, header, content and footer.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

Dialog {
    modal: true
    anchors.centerIn: T.Overlay.overlay
    padding: 26

    T.Overlay.modal: Rectangle { color: Qt.rgba(0.01, 0.02, 0.05, 0.62) }

    background: Item {
        RectangularGlow {
            anchors.fill: parent
            glowRadius: 28
            spread: 0.05
            cornerRadius: Theme.dialogRadius + glowRadius
            color: Qt.rgba(0, 0, 0, 0.6)
            cached: true
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.dialogRadius
            color: Theme.overlay
            border.width: 1
            border.color: Theme.hairlineStrong
        }
    }
}
