// A 6-pixel scrollbar whose handle brightens while hovered or dragged.
import QtQuick
import QtQuick.Controls.Basic

ScrollBar {
    id: root
    padding: 2
    minimumSize: 0.06
    contentItem: Rectangle {
        implicitWidth: Theme.scrollBarWidth
        implicitHeight: Theme.scrollBarWidth
        radius: Theme.scrollBarWidth / 2
        color: root.pressed ? Theme.alpha(Theme.accent, 0.7)
                            : root.hovered ? Qt.rgba(1, 1, 1, 0.32) : Qt.rgba(1, 1, 1, 0.16)
        opacity: root.policy === ScrollBar.AlwaysOn || root.size < 1.0 ? 1 : 0
        Behavior on color { ColorAnimation { duration: Theme.fast } }
    }
    background: Item {}
}
