// Connection status: a tile in the link state's accent colour (green connected, amber connecting, grey
// not connected) with a pulsing dot and two lines. The dot pulses and the tile glows unless disconnected;
// colour changes take 300 ms.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Vyn.Types

Item {
    id: root
    objectName: "statusTile"
    readonly property int link: ctl.link
    readonly property color accentTarget: link === AppController.Connected ? Theme.success : link === AppController.Connecting ? Theme.warning : Theme.neutral
    property color accent: accentTarget
    Behavior on accent { ColorAnimation { duration: Theme.colorChange } }
    readonly property bool lively: link !== AppController.Disconnected

    readonly property string line1: link === AppController.Connected ? ctl.chipName
                                  : link === AppController.Connecting ? Theme.tr("status.connecting") : Theme.tr("status.disconnected")
    readonly property string line2: link === AppController.Connected ? ctl.selectedPort + " · " + (ctl.hasChip ? ctl.chipMac : "")
                                  : link === AppController.Connecting ? ctl.selectedPort
                                  : ctl.hasChip ? Theme.tr("status.lastChip", { chip: ctl.chipName })
                                  : Theme.tr("status.choosePort")

    implicitHeight: 64
    implicitWidth: 240

    RectangularGlow {
        anchors.fill: parent
        glowRadius: 14
        spread: 0.05
        cornerRadius: 14 + glowRadius
        color: Theme.alpha(root.accent, 0.22)
        cached: true
        opacity: root.lively ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.colorChange } }
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.alpha(root.accent, 0.16) }
            GradientStop { position: 1.0; color: Theme.alpha(root.accent, 0.05) }
        }
        border.width: 1
        border.color: Theme.alpha(root.accent, 0.42)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 14
        spacing: 14
        PulseOrb {
            Layout.alignment: Qt.AlignVCenter
            color: root.accent
            active: root.lively
            size: 10
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Label {
                objectName: "statusLine1"
                Layout.fillWidth: true
                text: root.line1
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Label {
                id: line2Label
                objectName: "statusLine2"
                Layout.fillWidth: true
                text: root.line2
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize
                elide: root.link === AppController.Disconnected ? Text.ElideRight : Text.ElideMiddle
            }
        }
    }
    HoverHandler { id: hover }
    Tip {
        visible: hover.hovered && line2Label.truncated
        text: root.line2
    }
}
