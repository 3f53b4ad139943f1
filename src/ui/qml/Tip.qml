// Tooltip in the program's look: overlay colour, faint cyan border, shown after 300 ms.
import QtQuick
import QtQuick.Controls.Basic

ToolTip {
    id: root
    delay: Theme.tooltipDelay
    padding: 8
    leftPadding: 10
    rightPadding: 10
    contentItem: Label {
        text: root.text
        textFormat: Text.PlainText
        color: Theme.text
        font.pixelSize: Theme.smallSize
        wrapMode: Text.WrapAnywhere
    }
    background: Rectangle {
        color: Theme.overlay
        radius: 8
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.25)
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.fast } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fast } }
}
