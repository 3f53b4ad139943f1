// Lets its content fade in and rise by 16 pixels over 480 ms after `delay` ms, once, when first shown.
import QtQuick

Item {
    id: root
    default property alias content: holder.data
    property int delay: 0
    property bool played: false

    implicitWidth: holder.children.length ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length ? holder.children[0].implicitHeight : 0

    Item {
        id: holder
        anchors.fill: parent
        opacity: 0
        transform: Translate { id: shift; y: 16 }
    }

    SequentialAnimation {
        id: play
        PauseAnimation { duration: root.delay }
        ParallelAnimation {
            NumberAnimation { target: holder; property: "opacity"; to: 1; duration: 480; easing.type: Easing.OutCubic }
            NumberAnimation { target: shift; property: "y"; to: 0; duration: 480; easing.type: Easing.OutCubic }
        }
    }

    function start() {
        if (played || !visible)
            return
        played = true
        if (ui.tourRunning) {
            holder.opacity = 1
            shift.y = 0
        } else {
            play.start()
        }
    }
    onVisibleChanged: start()
    Component.onCompleted: start()
}
