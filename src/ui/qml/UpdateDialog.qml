// Offers a new version: its version and date, the installed version, and the program's web page. "Open the
// program page" closes the dialog and opens the offer's page in the browser; closing it in any other way is
// "Later" and does nothing.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

GlassDialog {
    id: root
    objectName: "updateDialog"
    // The offer as ctl.updates.takePendingUpdate() gives it.
    property string versionText
    property string released
    property string page
    // The host of the page Open goes to, as the text names it.
    property string host

    function show(offer) {
        versionText = offer.versionText || ""
        released = offer.released || ""
        page = offer.page || ""
        host = offer.host || ""
        open()
    }

    focus: true
    // The text stays within 440 logical pixels.
    width: Math.min(440 + leftPadding + rightPadding, parent ? parent.width - 80 : 492)
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: Theme.tr("upd.title")

    header: RowLayout {
        spacing: 14
        Item { Layout.preferredWidth: 12 }
        Item {
            Layout.topMargin: 24
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            Glow {
                anchors.fill: updateIcon
                source: updateIcon
                radius: 12
                samples: 25
                spread: 0.25
                color: Theme.alpha(Theme.accent, 0.7)
                transparentBorder: true
                cached: true
            }
            Icon {
                id: updateIcon
                anchors.centerIn: parent
                name: "system_update"
                size: 32
                color: Theme.accent
            }
        }
        Label {
            objectName: "updateTitle"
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
        objectName: "updateText"
        text: Theme.tr("upd.text", { version: root.versionText, date: root.released,
                                     current: ctl.updates.currentVersionText(), host: root.host })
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
            objectName: "updateOpen"
            text: Theme.tr("upd.open")
            iconName: "open_in_new"
            onClicked: {
                var address = root.page
                root.close()
                ctl.updates.openInBrowser(address)
            }
        }
        GhostButton {
            objectName: "updateLater"
            height: 44
            text: Theme.tr("upd.later")
            accent: Theme.neutral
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
