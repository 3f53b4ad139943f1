// Says what was just removed (a file of the list, the list, the log) with an Undo button, on the page where
// it was removed, for as long as the controller keeps the undo (10 s), or until closed.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

GlassCard {
    id: root
    property string page: ""
    readonly property bool shown: ctl.canUndo && ctl.undoPage === page
    accent: Theme.neutral
    padding: 12
    visible: shown
    opacity: shown ? 1 : 0
    Behavior on opacity {
        enabled: !ui.tourRunning
        NumberAnimation { duration: Theme.medium }
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignVCenter
            name: "delete_sweep"
            size: 22
            color: Theme.textSecondary
        }
        Label {
            objectName: "undoText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: ctl.undoText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        GhostButton {
            objectName: "undoButton"
            Layout.alignment: Qt.AlignVCenter
            compact: true
            text: Theme.tr("undo.undo")
            iconName: "undo"
            accent: Theme.accent
            onClicked: ctl.undo()
        }
        GhostButton {
            objectName: "undoClose"
            Layout.alignment: Qt.AlignVCenter
            compact: true
            text: ""
            iconName: "close"
            accent: Theme.neutral
            onClicked: ctl.dismissUndo()
        }
    }
}
