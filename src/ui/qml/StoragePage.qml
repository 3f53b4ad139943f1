// The Flash & FS page: what the last device report says about the flash. Without a report, an empty
// state with Connect. Otherwise one scrolling column: the header (flash size, number of partitions, a
// stale marker, Re-read), the flash map with its legend, the partition table and the selected
// partition's detail. Everything shown comes from ctl.storage, which computes it; the page draws and
// calls. The detail's long lists are part of the page's scrolling and build only the rows on screen.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Vyn.Types

Item {
    id: root

    readonly property var view: ctl.storage
    // An encrypted flash, or a ROM in secure download mode, shows nothing of its contents: the empty
    // state says why instead.
    readonly property bool contentsProtected: ctl.device.encrypted || ctl.device.secureDownload
    readonly property bool hasReport: view !== null && view !== undefined && view.hasReport && !contentsProtected
    readonly property bool connected: ctl.link === AppController.Connected
    // Re-read, Save partition and downloads need the board and an idle controller.
    // A scan of the partitions stops for these (it gives way).
    readonly property bool actionsEnabled: connected && (!ctl.busy || ctl.scanGivesWay === true)

    function legendColor(kind) {
        switch (kind) {
        case "usedData": return Theme.accent
        case "allocated": return Theme.secondary
        case "tableMissing": return Theme.warning
        default: return Theme.textDim
        }
    }

    GlassCard {
        id: emptyCard
        objectName: "stEmpty"
        visible: !root.hasReport
        anchors.centerIn: parent
        width: Math.min(parent.width, 600)
        padding: 24
        EmptyState {
            id: emptyState
            width: parent.width
            title: root.contentsProtected ? Theme.tr("st.protectedTitle") : Theme.tr("st.empty")
            text: ctl.device.secureDownload ? Theme.tr("sec.sdmRefused")
                  : ctl.device.encrypted ? Theme.tr("sec.encryptedScan") : Theme.tr("st.emptyText")
            actionText: root.contentsProtected ? "" : Theme.tr("btn.connect")
            actionIcon: "bolt"
            primary: true
            glyphActive: false
            actionBusy: ctl.link === AppController.Connecting
            actionEnabled: !ctl.busy && ctl.selectedPort.length > 0
            onActionTriggered: ctl.connectDevice()
            Component.onCompleted: actionButton.objectName = "stConnect"
        }
    }

    PageScroll {
        id: flick
        objectName: "stView"
        visible: root.hasReport
        anchors.fill: parent
        // Wider than the page by the cards' glow, so shadows are not cut at the edges.
        anchors.leftMargin: -24
        anchors.rightMargin: -24
        anchors.bottomMargin: -20
        bottomSpace: 24 + (panel.visible ? panel.implicitHeight + 16 : 0)
        inset: 24
        spacing: 18

        Entrance {
            Layout.fillWidth: true
            PageHeader {
                anchors.left: parent.left
                anchors.right: parent.right
                title: Theme.tr("st.title")
                subtitle: root.hasReport ? root.view.subtitle : ""
                Component.onCompleted: subtitleLabel.objectName = "stSubtitle"
                GhostButton {
                    objectName: "stRescan"
                    text: Theme.tr("dev.rescan")
                    iconName: "refresh"
                    accent: Theme.accent
                    // A scan does not give way to another scan.
                    enabled: root.connected && !ctl.busy
                    onClicked: ctl.rescan()
                }
            }
        }

        Entrance {
            Layout.fillWidth: true
            delay: 60
            GlassCard {
                objectName: "stMapCard"
                anchors.left: parent.left
                anchors.right: parent.right
                padding: 18
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionTitle {
                        Layout.fillWidth: true
                        iconName: "view_week"
                        title: Theme.tr("st.map")
                        accent: Theme.accent
                    }
                    FlashMap {
                        objectName: "flashMap"
                        Layout.fillWidth: true
                        view: root.view
                    }
                    Flow {
                        objectName: "stLegend"
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        spacing: 22
                        Repeater {
                            model: root.hasReport ? root.view.legend : []
                            Row {
                                id: legendItem
                                objectName: "legend_" + modelData.kind
                                readonly property color tint: root.legendColor(modelData.kind)
                                spacing: 8
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 10
                                    height: 10
                                    radius: 3
                                    color: modelData.kind === "unallocated" ? "transparent" : Theme.alpha(legendItem.tint, 0.7)
                                    border.width: 1
                                    border.color: legendItem.tint
                                }
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.label
                                    textFormat: Text.PlainText
                                    color: Theme.textSecondary
                                    font.pixelSize: Theme.smallSize + 1
                                }
                                MonoText {
                                    objectName: "legendValue_" + modelData.kind
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.value
                                    size: Theme.smallSize + 1
                                    weight: Font.DemiBold
                                    color: modelData.kind === "tableMissing" ? Theme.warning : Theme.text
                                }
                            }
                        }
                    }
                }
            }
        }

        Entrance {
            Layout.fillWidth: true
            delay: 120
            visible: root.hasReport && root.view.partitionCount > 0
            GlassCard {
                objectName: "stTableCard"
                anchors.left: parent.left
                anchors.right: parent.right
                padding: 18
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    SectionTitle {
                        Layout.fillWidth: true
                        iconName: "table_rows"
                        title: root.hasReport ? root.view.tableTitle : ""
                        accent: Theme.neutral
                        Component.onCompleted: titleLabel.objectName = "stTableTitle"
                    }
                    StoragePartitionTable {
                        objectName: "partitionTable"
                        Layout.fillWidth: true
                        view: root.view
                    }
                }
            }
        }

        Entrance {
            Layout.fillWidth: true
            delay: 180
            visible: root.hasReport && root.view.selected >= 0
            StorageDetail {
                objectName: "stDetail"
                anchors.left: parent.left
                anchors.right: parent.right
                padding: 18
                view: root.view
                viewport: flick
                connected: root.connected
                actionsEnabled: root.actionsEnabled
            }
        }
    }

    // The progress and result of what was started from this page, floating at its foot.
    ProgressPanel {
        id: panel
        objectName: "progressPanel"
        page: "storage"
        showCancel: true
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 2
    }
}
