// The three write options of the Flashing page, side by side and wrapping when narrow: erase the whole
// flash first (red), verify by MD5 and reboot after flashing (cyan). Enabled only while idle. A label is
// grey while its switch is off and light (red for erasing) while on.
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
    }
}
