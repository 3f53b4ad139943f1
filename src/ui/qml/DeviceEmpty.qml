// The Device page without any chip: a still chip glyph, what to do, and a Connect button that is busy while
// connecting and enabled when the controller is idle and a port is selected.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Vyn.Types

Item {
    id: root

    GlassCard {
        anchors.centerIn: parent
        width: Math.min(parent.width, 600)
        padding: 40

        ColumnLayout {
            width: Math.min(parent.width, 520)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            ChipGlyph {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 8
                size: 110
                active: false
                label: "ESP"
            }
            Label {
                objectName: "devEmptyTitle"
                Layout.fillWidth: true
                text: Theme.tr("dev.notConnected")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 20
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "devEmptyText"
                Layout.fillWidth: true
                text: Theme.tr("dev.notConnectedText")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                lineHeight: 1.15
            }
            GlowButton {
                objectName: "devConnect"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 10
                large: true
                text: Theme.tr("btn.connect")
                iconName: "bolt"
                busy: ctl.link === AppController.Connecting
                enabled: !ctl.busy && ctl.selectedPort.length > 0
                onClicked: ctl.connectDevice()
            }
        }
    }
}
