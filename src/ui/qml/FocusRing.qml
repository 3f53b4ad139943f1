// The keyboard's focus mark: a cyan outline just outside a control that holds the focus by keyboard
// (Tab, Backtab), not after a click. Placed in the control's background; `control` is the control.
import QtQuick

Rectangle {
    property Item control
    property real corner: 12
    anchors.fill: parent
    anchors.margins: -4
    radius: corner + 4
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    // A control knows whether its focus came from the keyboard; a plain item takes focus only by Tab.
    visible: control !== null && (control.visualFocus === true
                                  || (control.visualFocus === undefined && control.activeFocus))
}
