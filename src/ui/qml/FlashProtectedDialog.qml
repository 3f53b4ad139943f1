// Asks before files are written to a protected board (flash encryption, secure boot): names the risk
// and enables its Flash button only once the user ticks that they understand the board may not start
// again. Flash gives the controller that one explicit yes and starts the write; any other way of
// closing the dialog writes nothing.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

GlassDialog {
    id: root
    objectName: "flashProtectedDialog"
    property string risk

    function ask(riskText) {
        risk = riskText
        understand.checked = false
        open()
    }

    focus: true
    width: Math.min(560, parent ? parent.width - 80 : 560)
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: Theme.tr("sec.flashConfirmTitle")

    header: RowLayout {
        spacing: 14
        Item { Layout.preferredWidth: 12 }
        Icon {
            Layout.topMargin: 24
            name: "security"
            size: 30
            color: Theme.warning
        }
        Label {
            objectName: "flashProtectedTitle"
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
            objectName: "flashProtectedRisk"
            Layout.fillWidth: true
            text: root.risk
            textFormat: Text.PlainText
            color: Theme.warning
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        ConsentCheck {
            id: understand
            objectName: "flashProtectedUnderstand"
            Layout.fillWidth: true
            text: Theme.tr("sec.understand")
        }
    }

    footer: Flow {
        leftPadding: 26
        rightPadding: 26
        bottomPadding: 24
        topPadding: 4
        spacing: 10
        layoutDirection: Qt.RightToLeft
        GlowButton {
            objectName: "flashProtectedConfirm"
            text: Theme.tr("flash.flash")
            iconName: "bolt"
            colorFrom: Theme.error
            colorTo: "#DC2626"
            enabled: understand.checked
            onClicked: {
                root.close()
                ctl.confirmProtected()
                ctl.flash()
            }
        }
        GhostButton {
            objectName: "flashProtectedCancel"
            height: 44
            text: Theme.tr("dlg.cancel")
            accent: Theme.neutral
            onClicked: root.close()
        }
    }
}
