// The last operation's result: a green (success), amber (completed, but not as asked: `warning`) or red
// (failure) bordered card with a check-circle, warning or error icon that springs from 20 % to full size over 900 ms, the result text (selectable, several lines
// possible) and a close button. `serial` tells a new result from the same one notified again: a new one
// plays the entrance again.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

GlassCard {
    id: root
    property bool ok: true
    property bool warning: false
    property string text
    property int serial: 0
    readonly property color tone: warning ? Theme.warning : ok ? Theme.success : Theme.error
    readonly property alias iconScale: iconBox.scale
    signal closeClicked()

    accent: tone
    padding: 18

    function replay() {
        if (ui.tourRunning) {
            spring.stop()
            iconBox.scale = 1
            opacity = 1
            return
        }
        spring.restart()
    }
    onSerialChanged: replay()
    Component.onCompleted: replay()

    SequentialAnimation {
        id: spring
        PropertyAction { target: iconBox; property: "scale"; value: 0.2 }
        PropertyAction { target: root; property: "opacity"; value: 0 }
        ParallelAnimation {
            NumberAnimation { target: root; property: "opacity"; to: 1; duration: 320; easing.type: Easing.OutCubic }
            NumberAnimation { target: iconBox; property: "scale"; to: 1; duration: 900; easing.type: Easing.OutElastic; easing.amplitude: 1.0; easing.period: 0.45 }
        }
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        Item {
            id: iconBox
            objectName: "resultIcon"
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignTop
            Glow {
                anchors.fill: resultIcon
                source: resultIcon
                radius: 10
                samples: 21
                spread: 0.25
                color: Theme.alpha(root.tone, 0.6)
                transparentBorder: true
            }
            Icon {
                id: resultIcon
                anchors.centerIn: parent
                name: root.warning ? "warning" : root.ok ? "check_circle" : "error"
                size: 34
                color: root.tone
            }
        }

        TextEdit {
            objectName: "resultText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
            selectionColor: Theme.alpha(root.tone, 0.4)
            selectedTextColor: Theme.text
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }

        T.Button {
            id: close
            objectName: "resultClose"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 32
            implicitHeight: 32
            hoverEnabled: true
            background: Rectangle {
                radius: 9
                color: close.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                Behavior on color { ColorAnimation { duration: Theme.fast } }
            }
            contentItem: Icon {
                name: "close"
                size: 18
                color: close.hovered ? Theme.text : Theme.textSecondary
            }
            onClicked: root.closeClicked()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
