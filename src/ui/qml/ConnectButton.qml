// Connect / Connecting… / Disconnect, following the link state: a glow button with a bolt to connect
// (enabled when idle and a port is selected), the same button busy with a spinner while connecting, and a
// pink ghost button with a link-off icon to disconnect (enabled when idle).
import QtQuick
import Vyn.Types

Item {
    id: root
    objectName: "connectButton"
    readonly property int link: ctl.link
    readonly property string text: link === AppController.Connected ? Theme.tr("btn.disconnect")
                                 : link === AppController.Connecting ? Theme.tr("btn.connecting") : Theme.tr("btn.connect")
    readonly property bool busy: link === AppController.Connecting
    enabled: link === AppController.Connected ? !ctl.busy : link === AppController.Connecting ? false : (!ctl.busy && ctl.selectedPort.length > 0)
    signal clicked()
    onClicked: {
        if (link === AppController.Connected)
            ctl.disconnectDevice()
        else if (link === AppController.Disconnected)
            ctl.connectDevice()
    }

    implicitHeight: 44
    implicitWidth: 240

    GlowButton {
        anchors.fill: parent
        visible: root.link !== AppController.Connected
        text: root.text
        iconName: "bolt"
        busy: root.busy
        onClicked: root.clicked()
    }
    GhostButton {
        anchors.fill: parent
        visible: root.link === AppController.Connected
        text: root.text
        iconName: "link_off"
        accent: Theme.pink
        onClicked: root.clicked()
    }
}
