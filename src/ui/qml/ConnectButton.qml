// Connect / Connecting… / Disconnect, following the link state: a glow button with a bolt to connect
// (enabled when idle and a port is selected), the same button busy with a spinner while connecting, and a
// pink ghost button with a link-off icon to disconnect (enabled when idle).
import QtQuick

Item {
    id: root
    objectName: "connectButton"
    readonly property int link: ctl.link
    readonly property string text: link === 2 ? Theme.tr("btn.disconnect")
                                 : link === 1 ? Theme.tr("btn.connecting") : Theme.tr("btn.connect")
    readonly property bool busy: link === 1
    enabled: link === 2 ? !ctl.busy : link === 1 ? false : (!ctl.busy && ctl.selectedPort.length > 0)
    signal clicked()
    onClicked: {
        if (link === 2)
            ctl.disconnectDevice()
        else if (link === 0)
            ctl.connectDevice()
    }

    implicitHeight: 44
    implicitWidth: 240

    GlowButton {
        anchors.fill: parent
        visible: root.link !== 2
        text: root.text
        iconName: "bolt"
        busy: root.busy
        onClicked: root.clicked()
    }
    GhostButton {
        anchors.fill: parent
        visible: root.link === 2
        text: root.text
        iconName: "link_off"
        accent: Theme.pink
        onClicked: root.clicked()
    }
}
