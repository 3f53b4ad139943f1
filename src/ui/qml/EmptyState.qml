// Empty state: a centred chip glyph, a title, an explanatory text and one optional action. The action is
// an outlined button, or with `primary` the gradient button, which can be busy and disabled.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Item {
    id: root
    property string title
    property string text
    property string actionText
    property string actionIcon
    property color accent: Theme.accent
    property bool glyphActive: true
    property bool primary: false
    property bool actionBusy: false
    property bool actionEnabled: true
    // The button that is shown, so a page can name it for tests.
    readonly property Item actionButton: primary ? primaryButton : ghostButton
    signal actionTriggered()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 460)
        spacing: 12
        ChipGlyph {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            size: 84
            active: root.glyphActive
            label: "ESP"
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.title
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 18
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.text
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodySize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        GhostButton {
            id: ghostButton
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            visible: !root.primary && root.actionText.length > 0
            text: root.actionText
            iconName: root.actionIcon
            accent: root.accent
            enabled: root.actionEnabled
            onClicked: root.actionTriggered()
        }
        GlowButton {
            id: primaryButton
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            visible: root.primary && root.actionText.length > 0
            large: true
            text: root.actionText
            iconName: root.actionIcon.length > 0 ? root.actionIcon : "bolt"
            busy: root.actionBusy
            enabled: root.actionEnabled
            onClicked: root.actionTriggered()
        }
    }
}
