// Asked when the window is closed during a write: wait until it ends (the window then closes by itself) or
// cancel and close, warning that a cancelled write leaves the board without a complete firmware.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

Dialog {
    id: root
    objectName: "closeDialog"
    signal waitChosen()
    signal cancelChosen()

    modal: true
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(600, parent ? parent.width - 80 : 600)
    padding: 26
    topPadding: 24
    closePolicy: Popup.CloseOnEscape
    title: Theme.tr("close.title")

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
