// Asks before the whole flash, or one partition of it, is erased. Remembers the MAC of the board it was
// opened for (and the partition with its name, offset and size as they were then): only the Erase button
// erases, and only on that board (the controller checks it is still connected). Closing the dialog in any
// other way does nothing. `namePrefix` sets the object names ("erase" gives eraseDialog, eraseTitle,
// eraseText, eraseConfirm, eraseCancel) so two of these can live in one window.
// On a protected board (flash encryption, secure boot) Erase first leads to a second step that names the
// risk; its Erase button stays disabled until the user ticks that they understand the board may not start
// again (eraseRisk, eraseUnderstand).
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

GlassDialog {
    id: root
    property string namePrefix: "erase"
    objectName: namePrefix + "Dialog"
    // The board the question is about.
    property string mac
    // The partition (index in the board's report) or -1 for the whole flash.
    property int partIndex: -1
    property string partName
    property string partOffset
    property string partSize

    // What erasing risks on this board ("" when nothing), read when the question opens; the step shown.
    property string risk
    property int step: 1

    function _reset() {
        risk = ctl.eraseRisk()
        step = 1
        understand.checked = false
    }

    function ask(forMac) {
        mac = forMac
        partIndex = -1
        _reset()
        open()
    }

    function askPartition(forMac, index, name, offset, size) {
        mac = forMac
        partIndex = index
        partName = name
        partOffset = offset
        partSize = size
        _reset()
        open()
    }

    focus: true
    width: Math.min(560, parent ? parent.width - 80 : 560)
    topPadding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: partIndex >= 0 ? Theme.tr("dlg.erasePartTitle", { name: partName }) : Theme.tr("dlg.eraseTitle")

    header: RowLayout {
        spacing: 14
        Item { Layout.preferredWidth: 12 }
        Item {
            Layout.topMargin: 24
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            Glow {
                anchors.fill: eraseIcon
                source: eraseIcon
                radius: 12
                samples: 25
                spread: 0.25
                color: Theme.alpha(Theme.error, 0.7)
                transparentBorder: true
                cached: true
            }
            Icon {
                id: eraseIcon
                anchors.centerIn: parent
                name: "delete_forever"
                size: 32
                color: Theme.error
            }
        }
        Label {
            objectName: root.namePrefix + "Title"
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
            objectName: root.namePrefix + "Text"
            Layout.fillWidth: true
            visible: root.step === 1
            text: root.partIndex >= 0 ? Theme.tr("dlg.erasePartText", { size: root.partSize, addr: root.partOffset })
                                      : Theme.tr("dlg.eraseText")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        Label {
            objectName: root.namePrefix + "Risk"
            Layout.fillWidth: true
            visible: root.step === 2
            text: root.risk
            textFormat: Text.PlainText
            color: Theme.warning
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        ConsentCheck {
            id: understand
            objectName: root.namePrefix + "Understand"
            Layout.fillWidth: true
            visible: root.step === 2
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
            objectName: root.namePrefix + "Confirm"
            text: Theme.tr("dlg.erase")
            iconName: "delete_forever"
            colorFrom: Theme.error
            colorTo: "#DC2626"
            // The second step's button waits for the explicit yes.
            enabled: root.step === 1 || understand.checked
            onClicked: {
                if (root.step === 1 && root.risk.length > 0) {
                    root.step = 2
                    return
                }
                if (root.step === 2)
                    ctl.confirmProtected()
                var forMac = root.mac
                var index = root.partIndex
                root.close()
                if (index >= 0)
                    ctl.erasePartitionOf(forMac, index)
                else
                    ctl.eraseFlashOf(forMac)
            }
        }
        GhostButton {
            objectName: root.namePrefix + "Cancel"
            height: 44
            text: Theme.tr("dlg.cancel")
            accent: Theme.neutral
            onClicked: root.close()
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.medium }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: Theme.medium; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fast }
    }
}
