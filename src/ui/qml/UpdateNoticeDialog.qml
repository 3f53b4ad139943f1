// The outcome of a check the user started, when it offers nothing: "No updates" (green, verified) or "Check
// failed" (amber, cloud off), the notice's text, an empty line and the installed version; OK closes it.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

GlassDialog {
    id: root
    objectName: "updateNoticeDialog"
    // The notice as ctl.updates.takePendingNotice() gives it.
    property string message
    property bool good: true
    readonly property color tone: good ? Theme.success : Theme.warning

    function show(notice) {
        message = notice.text || ""
        good = notice.good === true
        open()
    }

    focus: true
    // The text stays within 420 logical pixels.
    width: Math.min(420 + leftPadding + rightPadding, parent ? parent.width - 80 : 472)
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: good ? Theme.tr("upd.noneTitle") : Theme.tr("upd.errorTitle")

    header: RowLayout {
        spacing: 14
        Item { Layout.preferredWidth: 12 }
        Item {
            Layout.topMargin: 24
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            Glow {
                anchors.fill: noticeIcon
                source: noticeIcon
                radius: 12
                samples: 25
                spread: 0.25
                color: Theme.alpha(root.tone, 0.7)
                transparentBorder: true
            }
            Icon {
                id: noticeIcon
                objectName: "noticeIcon"
                anchors.centerIn: parent
                name: root.good ? "verified" : "cloud_off"
                size: 32
                color: root.tone
            }
        }
        Label {
            objectName: "noticeTitle"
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

    contentItem: Label {
        objectName: "noticeText"
        text: root.message + "\n\n" + Theme.tr("upd.installed", { version: ctl.updates.currentVersionText() })
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.bodySize
        wrapMode: Text.Wrap
        lineHeight: 1.15
    }

    footer: Flow {
        leftPadding: 26
        rightPadding: 26
        bottomPadding: 24
        topPadding: 4
        spacing: 10
        layoutDirection: Qt.RightToLeft
        GlowButton {
            objectName: "noticeOk"
            text: Theme.tr("common.ok")
            iconName: ""
            onClicked: root.close()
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
