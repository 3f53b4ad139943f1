// The write options of the Flashing page, side by side and wrapping when narrow: erase the whole flash
// first (red), write only what differs from the flash, verify by MD5, reboot after flashing and make the
// flashed application the one that boots (cyan).
// Enabled only while idle. A label is grey while its switch is off and light (red for erasing) while on.
// Erasing everything leaves nothing to compare with, so the changed-only switch is disabled meanwhile
// and says why.
import QtQuick
import QtQuick.Layouts

GlassCard {
    id: root
    padding: 18
    readonly property bool idle: !ctl.busy

    Flow {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 30
        GlowSwitch {
            objectName: "optEraseAll"
            small: true
            enabled: root.idle
            accent: Theme.error
            checked: ctl.eraseAll
            text: Theme.tr("opt.eraseAll")
            labelColor: checked ? Theme.error : Theme.textSecondary
            onToggled: {
                ctl.setEraseAll(checked)
                checked = Qt.binding(function() { return ctl.eraseAll })
            }
        }
        // The hint sits right after the label's text (placed from the text's own width, not the switch's).
        Item {
            implicitWidth: ctl.eraseAll ? changedHint.x + changedHint.implicitWidth : changedOnly.implicitWidth
            implicitHeight: changedOnly.implicitHeight
            GlowSwitch {
                id: changedOnly
                objectName: "optChangedOnly"
                small: true
                enabled: root.idle && !ctl.eraseAll
                checked: ctl.writeChangedOnly
                text: Theme.tr("opt.writeChanged")
                labelColor: checked ? Theme.text : Theme.textSecondary
                onToggled: {
                    ctl.setWriteChangedOnly(checked)
                    checked = Qt.binding(function() { return ctl.writeChangedOnly })
                }
            }
            Text {
                id: changedHint
                objectName: "optChangedOnlyHint"
                visible: ctl.eraseAll
                x: changedOnly.indicator.width + changedOnly.spacing + changedOnly.contentItem.contentWidth + 10
                anchors.verticalCenter: changedOnly.verticalCenter
                text: "(" + Theme.tr("opt.writeChangedOff") + ")"
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                color: Theme.textDim
            }
        }
        GlowSwitch {
            objectName: "optVerify"
            small: true
            enabled: root.idle
            checked: ctl.verify
            text: Theme.tr("opt.verify")
            labelColor: checked ? Theme.text : Theme.textSecondary
            onToggled: {
                ctl.setVerify(checked)
                checked = Qt.binding(function() { return ctl.verify })
            }
        }
        GlowSwitch {
            objectName: "optReset"
            small: true
            enabled: root.idle
            checked: ctl.resetAfter
            text: Theme.tr("opt.reset")
            labelColor: checked ? Theme.text : Theme.textSecondary
            onToggled: {
                ctl.setResetAfter(checked)
                checked = Qt.binding(function() { return ctl.resetAfter })
            }
        }
        GlowSwitch {
            objectName: "optBootSwitch"
            small: true
            enabled: root.idle
            checked: ctl.bootSwitch
            text: Theme.tr("opt.bootSwitch")
            labelColor: checked ? Theme.text : Theme.textSecondary
            onToggled: {
                ctl.setBootSwitch(checked)
                checked = Qt.binding(function() { return ctl.bootSwitch })
            }
        }
    }
}
