// Switch in the program's look: a white thumb on a cyan track (75 %) when on, a grey thumb on a faint
// track when off; the track's colour can be changed (for example red for a destructive option).
// At 40 % opacity while disabled. `small` draws it slightly reduced.
import QtQuick
import QtQuick.Templates as T

T.Switch {
    id: root
    property color accent: Theme.accent
    property bool small: false
    property color labelColor: Theme.text
    readonly property real trackWidth: small ? 34 : 40
    readonly property real trackHeight: small ? 18 : 22

    // The label carries the track and the spacing in its left padding, so with a label its width is the whole.
    implicitWidth: text.length ? contentItem.implicitWidth : indicator.width
    implicitHeight: Math.max(indicator.height, contentItem ? contentItem.implicitHeight : 0)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    spacing: 10
    opacity: enabled ? 1 : 0.4
    Behavior on opacity { NumberAnimation { duration: Theme.medium } }

    indicator: Rectangle {
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        width: root.trackWidth
        height: root.trackHeight
        radius: height / 2
        color: root.checked ? Theme.alpha(root.accent, 0.75) : Qt.rgba(1, 1, 1, root.hovered && root.enabled ? 0.14 : 0.09)
        border.width: 1
        border.color: root.checked ? Theme.alpha(root.accent, 0.9)
                    : root.visualFocus ? Theme.alpha(Theme.accent, 0.6) : Theme.hairlineStrong
        Behavior on color { ColorAnimation { duration: Theme.medium } }

        Rectangle {
            readonly property real inset: 3
            width: parent.height - 2 * inset
            height: width
            radius: width / 2
            y: inset
            x: root.checked ? parent.width - width - inset : inset
            color: root.checked ? "white" : "#8B97AF"
            Behavior on x { NumberAnimation { duration: Theme.medium; easing.type: Easing.OutCubic } }
            Behavior on color { ColorAnimation { duration: Theme.medium } }
        }
    }

    contentItem: Text {
        leftPadding: root.text.length ? root.indicator.width + root.spacing : 0
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: Theme.bodySize
        color: root.labelColor
        Behavior on color { ColorAnimation { duration: Theme.medium } }
        verticalAlignment: Text.AlignVCenter
        visible: root.text.length > 0
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
