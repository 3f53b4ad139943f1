// A yes-or-no question in the program's style: a title with a warning icon, a sentence, and two buttons
// (the confirming one in `accent`). Escape or the other button declines.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

GlassDialog {
    id: root
    property string text
    property string confirmText
    property string confirmIcon: "check"
    property color accent: Theme.warning
    property string declineText: Theme.tr("btn.cancel")
    signal confirmed()
    signal declined()

    width: Math.min(600, parent ? parent.width - 80 : 600)
    topPadding: 24
    closePolicy: Popup.CloseOnEscape
    focus: true
    // Closed without an answer (Escape): declined.
    property bool answered: false
    onClosed: if (!answered) root.declined()

    header: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 14 }
        Icon {
            Layout.topMargin: 24
            name: "warning"
            size: 26
            color: root.accent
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

    contentItem: Label {
        objectName: "askText"
        text: root.text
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
        spacing: 10
        layoutDirection: Qt.RightToLeft
        GhostButton {
            id: yes
            objectName: "askConfirm"
            text: root.confirmText
            iconName: root.confirmIcon
            accent: root.accent
            onClicked: {
                root.answered = true
                root.close()
                root.confirmed()
            }
        }
        GhostButton {
            id: no
            objectName: "askDecline"
            text: root.declineText
            iconName: "close"
            accent: Theme.neutral
            onClicked: {
                root.answered = true
                root.close()
                root.declined()
            }
        }
    }
    // The safe answer holds the focus: Enter right after the question does not confirm it.
    onAboutToShow: answered = false
    onOpened: no.forceActiveFocus(Qt.TabFocusReason)
}
