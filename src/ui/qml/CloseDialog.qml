// Asked when the window is closed during a write: wait until it ends (the window then closes by itself) or
// cancel and close, warning that a cancelled write leaves the board without a complete firmware.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

GlassDialog {
    id: root
    objectName: "closeDialog"
    signal waitChosen()
    signal cancelChosen()

    width: Math.min(600, parent ? parent.width - 80 : 600)
    topPadding: 24
    closePolicy: Popup.CloseOnEscape
    title: Theme.tr("close.title")

    header: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 14 }
        Icon {
            Layout.topMargin: 24
            name: "warning"
            size: 26
            color: Theme.warning
        }
        Label {
            Layout.topMargin: 24
            Layout.fillWidth: true
            Layout.rightMargin: 26
            text: root.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 18
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }
    }

    contentItem: ColumnLayout {
        spacing: 14
        Label {
            Layout.fillWidth: true
            text: Theme.tr("close.writeText", { op: ctl.progressTitle })
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
    }

    footer: Flow {
        leftPadding: 26
        rightPadding: 26
        bottomPadding: 24
        spacing: 10
        layoutDirection: Qt.RightToLeft
        GhostButton {
            objectName: "closeWait"
            text: Theme.tr("close.wait")
            iconName: "hourglass_empty"
            accent: Theme.accent
            onClicked: {
                root.close()
                root.waitChosen()
            }
        }
        GhostButton {
            objectName: "closeCancel"
            text: Theme.tr("close.cancelClose")
            iconName: "close"
            accent: Theme.error
            onClicked: {
                root.close()
                root.cancelChosen()
            }
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.medium }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.medium; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fast }
    }
}
