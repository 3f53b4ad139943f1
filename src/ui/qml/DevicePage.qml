// The Device page: what is known about the connected (or last) chip and the firmware on it, and the four
// whole-device actions. It only draws ctl.device (texts already formatted by the controller) and calls
// controller operations. Without any chip it shows the not-connected view with a Connect button. After a
// disconnect it keeps the last data, says so in the header and disables the actions.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Vyn.Types

Item {
    id: root

    readonly property QtObject dev: ctl.device
    readonly property bool present: dev.present
    readonly property bool connected: ctl.link === AppController.Connected
    // The whole-device actions need the board and an idle controller.
    // A scan of the partitions stops for these (it gives way).
    // A chip in secure download mode answers nothing but its identity: no action can run.
    readonly property bool actionsEnabled: connected && !dev.secureDownload && (!ctl.busy || ctl.scanGivesWay === true)
    // Chip information and firmware side by side when the page is wide enough.
    readonly property bool wide: width >= 1060

    DeviceEmpty {
        objectName: "devEmpty"
        anchors.fill: parent
        visible: !root.present
    }

    PageScroll {
        id: flick
        objectName: "devView"
        anchors.fill: parent
        visible: root.present
        bottomSpace: 8 + (panel.visible ? panel.implicitHeight + 16 : 0)
        spacing: 22

        Entrance {
            Layout.fillWidth: true
            PageHeader {
                anchors.left: parent.left
                anchors.right: parent.right
                title: Theme.tr("dev.title")
                subtitle: root.connected
                          ? Theme.tr("dev.connectedTo", { port: ctl.selectedPort, baud: ctl.baud })
                          : Theme.tr("dev.lastData")
                Component.onCompleted: subtitleLabel.objectName = "devSubtitle"
            }
        }

        Entrance {
            Layout.fillWidth: true
            DeviceHero {
                objectName: "devHero"
                anchors.left: parent.left
                anchors.right: parent.right
                connected: root.connected
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: root.wide && root.dev.hasReport ? 2 : 1
            columnSpacing: 22
            rowSpacing: 22

            Entrance {
                delay: 80
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 100
                Layout.alignment: Qt.AlignTop
                GlassCard {
                    objectName: "devChipInfo"
                    anchors.fill: parent
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        SectionTitle {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 4
                            iconName: "developer_board"
                            title: Theme.tr("dev.chipInfo")
                            accent: Theme.accent
                        }
                        Repeater {
                            model: root.dev.chipRows
                            InfoRow {
                                objectName: "devRow_" + modelData.id
                                Layout.fillWidth: true
                                label: modelData.label
                                value: modelData.value
                                mono: modelData.mono
                                copyable: modelData.copyable
                            }
                        }
                    }
                }
            }

            Entrance {
                delay: 160
                visible: root.dev.hasReport
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 100
                Layout.alignment: Qt.AlignTop
                GlassCard {
                    objectName: "devFirmware"
                    anchors.fill: parent
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        SectionTitle {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 4
                            iconName: "apps"
                            title: Theme.tr("dev.firmware")
                            accent: Theme.secondary
                        }
                        Repeater {
                            model: root.dev.appRows
                            InfoRow {
                                objectName: "devRow_" + modelData.id
                                Layout.fillWidth: true
                                label: modelData.label
                                value: modelData.value
                                mono: modelData.mono
                            }
                        }
                        Rectangle {
                            objectName: "devNoApp"
                            visible: !root.dev.hasApp
                            // Amber when the boot partition holds no application; neutral when it was not read.
                            readonly property color tone: root.dev.appNotRead ? Theme.textSecondary : Theme.warning
                            Layout.fillWidth: true
                            implicitHeight: noAppRow.implicitHeight + 20
                            radius: 10
                            color: Theme.alpha(tone, 0.07)
                            border.width: 1
                            border.color: Theme.alpha(tone, 0.3)
                            RowLayout {
                                id: noAppRow
                                anchors.fill: parent
                                anchors.margins: 10
                                anchors.leftMargin: 12
                                spacing: 10
                                Icon {
                                    Layout.alignment: Qt.AlignVCenter
                                    name: root.dev.appNotRead ? "info" : "warning"
                                    size: 18
                                    color: parent.parent.tone
                                }
                                Label {
                                    objectName: "devNoAppText"
                                    Layout.fillWidth: true
                                    text: root.dev.noAppText
                                    textFormat: Text.PlainText
                                    color: parent.parent.tone
                                    font.pixelSize: Theme.bodySize
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                        InfoRow {
                            objectName: "devRow_bootloader"
                            Layout.fillWidth: true
                            label: root.dev.bootloaderLabel
                            value: root.dev.bootloaderText
                            valueColor: root.dev.bootloaderFound ? Theme.text : Theme.warning
                        }
                    }
                }
            }
        }

        // The board's protections: each one as a tag (amber when on) with what it means for this program.
        Entrance {
            delay: 200
            visible: root.dev.hasSecurity
            Layout.fillWidth: true
            GlassCard {
                objectName: "devSecurity"
                anchors.left: parent.left
                anchors.right: parent.right
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionTitle {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 2
                        iconName: "security"
                        title: Theme.tr("sec.title")
                        accent: Theme.warning
                    }
                    // The tags share one column width so the explanations line up.
                    Item {
                        id: tagColumn
                        visible: false
                        readonly property real widest: {
                            var w = 0
                            for (var i = 0; i < securityRows.count; ++i) {
                                var row = securityRows.itemAt(i)
                                if (row)
                                    w = Math.max(w, row.tagWidth)
                            }
                            return w
                        }
                    }
                    Repeater {
                        id: securityRows
                        model: root.dev.securityRows
                        RowLayout {
                            objectName: "devSecurity_" + modelData.id
                            readonly property real tagWidth: tag.implicitWidth
                            Layout.fillWidth: true
                            spacing: 12
                            TagChip {
                                id: tag
                                objectName: "devSecurityTag_" + modelData.id
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: Math.min(Math.max(tagColumn.widest, implicitWidth), 280)
                                small: false
                                text: modelData.label + " \u00b7 " + Theme.tr(modelData.on ? "sec.stateOn" : "sec.stateOff")
                                tint: modelData.on ? Theme.warning : Theme.neutral
                            }
                            Label {
                                objectName: "devSecurityText_" + modelData.id
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                text: modelData.text
                                textFormat: Text.PlainText
                                color: modelData.on ? Theme.text : Theme.textSecondary
                                font.pixelSize: Theme.smallSize
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    Label {
                        objectName: "devKeyPurposes"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        text: root.dev.keyPurposesText
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.pixelSize: Theme.smallSize
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        Entrance {
            delay: 240
            Layout.fillWidth: true
            GlassCard {
                objectName: "devActions"
                anchors.left: parent.left
                anchors.right: parent.right
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    SectionTitle {
                        Layout.fillWidth: true
                        iconName: "tune"
                        title: Theme.tr("dev.actions")
                        accent: Theme.pink
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 12
                        GhostButton {
                            objectName: "devRescan"
                            text: Theme.tr("dev.rescan")
                            iconName: "refresh"
                            accent: Theme.accent
                            // A scan does not give way to another scan, nor to a reboot.
                            enabled: root.connected && !ctl.busy && !root.dev.secureDownload
                            onClicked: ctl.rescan()
                        }
                        GhostButton {
                            objectName: "devBackup"
                            text: Theme.tr("dev.backup")
                            iconName: "save"
                            accent: Theme.secondary
                            enabled: root.actionsEnabled
                            onClicked: ctl.backup()
                        }
                        GhostButton {
                            objectName: "devReboot"
                            text: Theme.tr("dev.reboot")
                            iconName: "restart_alt"
                            accent: Theme.success
                            enabled: root.connected && !ctl.busy
                            onClicked: ctl.rebootAndDisconnect()
                        }
                        GhostButton {
                            objectName: "devErase"
                            destructive: true
                            text: Theme.tr("dev.erase")
                            iconName: "delete_forever"
                            accent: Theme.error
                            enabled: root.actionsEnabled
                            onClicked: eraseDialog.ask(root.dev.mac)
                        }
                    }
                }
            }
        }
    }

    DeviceEraseDialog {
        id: eraseDialog
    }

    // The progress and result of what was started from this page, floating at its foot.
    ProgressPanel {
        id: panel
        objectName: "progressPanel"
        page: "device"
        showCancel: true
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 2
    }
}
