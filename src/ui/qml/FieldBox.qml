// The frame of a sidebar picker: a rounded field with the picker's content and a chevron that turns while
// its list is open. At 60 % opacity while the picker is disabled.
import QtQuick
import QtQuick.Templates as T

T.AbstractButton {
    id: root
    default property alias content: inner.data
    property bool open: false
    readonly property bool hot: enabled && (hovered || open)

    implicitHeight: 52
    implicitWidth: 240
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.6
    Behavior on opacity { NumberAnimation { duration: Theme.medium } }

    background: Rectangle {
        radius: Theme.fieldRadius
        color: root.hot ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(1, 1, 1, 0.035)
        border.width: 1
        border.color: root.open ? Theme.alpha(Theme.accent, 0.7)
                    : root.hot ? Theme.alpha(Theme.accent, 0.4)
                    : root.activeFocus ? Theme.alpha(Theme.accent, 0.5) : Theme.hairlineStrong
        Behavior on color { ColorAnimation { duration: Theme.fast } }
        Behavior on border.color { ColorAnimation { duration: Theme.fast } }
    }

    contentItem: Item {
        Item {
            id: inner
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 34
        }
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "expand_more"
            size: 20
            color: root.hot ? Theme.accent : Theme.textSecondary
            rotation: root.open ? 180 : 0
            Behavior on rotation { NumberAnimation { duration: Theme.medium; easing.type: Easing.OutCubic } }
        }
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
