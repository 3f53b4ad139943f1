// The Flashing page, top to bottom in one scrolling column: header (with Clear list while the list has
// files), the drop zone, one card per file of the flash list (keyed by item id), the write options, the
// progress panel (running operation, last result, or nothing) and the Flash button row.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Vyn.Types

Item {
    id: root
    readonly property bool idle: !ctl.busy
    readonly property int fileCount: ctl.files.count
    readonly property string flashLabel: ctl.busy && ctl.progressIsFlash ? Theme.tr("flash.flashing")
                                       : ctl.link === AppController.Connected ? Theme.tr("flash.flash")
                                       : Theme.tr("flash.connectAndFlash")
    // A scan of the partitions stops for a flash (it gives way).
    readonly property bool flashEnabled: (root.idle || ctl.scanGivesWay === true) && ctl.files.enabledCount >= 1
                                         && ctl.selectedPort.length > 0

    // The file card of an item id, or null.
    function cardOf(itemId) {
        for (var i = 0; i < cards.count; ++i) {
            var card = cards.itemAt(i)
            if (card && card.itemId === itemId)
                return card
        }
        return null
    }

    // Flash, after taking any address still being typed into a card: typing an address and pressing
    // Flash writes at the typed address.
    function startFlash() {
        for (var i = 0; i < cards.count; ++i) {
            var card = cards.itemAt(i)
            if (card)
                card.applyIfEditing()
        }
        // The focus leaves the field and the button (which stops taking focus while busy).
        flick.forceActiveFocus()
        // A protected board is written only after an explicit, informed yes.
        var risk = ctl.flashRisk()
        if (risk.length > 0) {
            protectedDialog.ask(risk)
            return
        }
        ctl.flash()
    }

    FlashProtectedDialog {
        id: protectedDialog
    }

    PageScroll {
        id: flick
        objectName: "flashScroll"
        anchors.fill: parent
        // Wider than the page by the cards' glow, so shadows are not cut at the edges.
        anchors.leftMargin: -24
        anchors.rightMargin: -24
        anchors.bottomMargin: -20
        bottomSpace: 24
        inset: 24
        spacing: 18

        Entrance {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            PageHeader {
                anchors.left: parent.left
                anchors.right: parent.right
                title: Theme.tr("flash.title")
                subtitle: Theme.tr("flash.subtitle")
                GhostButton {
                    objectName: "addFolder"
                    text: Theme.tr("drop.folder")
                    iconName: "create_new_folder"
                    accent: Theme.accent
                    onClicked: dropZone.pickFolder()
                }
                GhostButton {
                    objectName: "clearList"
                    visible: root.fileCount > 0
                    enabled: root.idle
                    text: Theme.tr("flash.clearList")
                    iconName: "clear_all"
                    accent: Theme.neutral
                    destructive: true
                    onClicked: ctl.clearFiles()
                }
            }
        }

        Entrance {
            Layout.fillWidth: true
            delay: 60
            DropZone {
                id: dropZone
                objectName: "dropZone"
                anchors.left: parent.left
                anchors.right: parent.right
                compact: root.fileCount > 0
            }
        }

        UndoBanner {
            objectName: "undoBanner"
            page: "flash"
            Layout.fillWidth: true
        }

        Repeater {
            id: cards
            objectName: "fileCards"
            model: ctl.files.model
            delegate: FileCard {
                Layout.fillWidth: true
            }
        }

        Entrance {
            Layout.fillWidth: true
            delay: 120
            OptionsCard {
                objectName: "optionsCard"
                anchors.left: parent.left
                anchors.right: parent.right
            }
        }

        ProgressPanel {
            id: panel
            objectName: "progressPanel"
            page: "flash"
            Layout.fillWidth: true
        }

        Entrance {
            Layout.fillWidth: true
            delay: 160
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 14
                GlowButton {
                    id: flashButton
                    objectName: "flashButton"
                    large: true
                    iconName: "bolt"
                    text: root.flashLabel
                    busy: ctl.busy
                    enabled: root.flashEnabled
                    Layout.minimumWidth: 240
                    onClicked: root.startFlash()
                }
                GhostButton {
                    objectName: "flashCancel"
                    visible: ctl.busy
                    text: Theme.tr("btn.cancel")
                    iconName: "stop"
                    accent: Theme.error
                    implicitHeight: 58
                    onClicked: ctl.cancel()
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}
