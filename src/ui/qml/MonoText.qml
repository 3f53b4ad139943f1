// A line of monospaced text (addresses, times, versions, MAC addresses, percentages).
// The monospaced family list comes from ui.monoFont; size and weight are set here.
import QtQuick
import QtQuick.Controls.Basic

Control {
    id: root
    property alias text: label.text
    property alias color: label.color
    property alias elide: label.elide
    property alias horizontalAlignment: label.horizontalAlignment
    property alias wrapMode: label.wrapMode
    property alias truncated: label.truncated
    property int size: Theme.monoSize
    property int weight: Font.Medium

    font: ui.monoFont
    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    hoverEnabled: false
    contentItem: Label {
        id: label
        font.pixelSize: root.size
        font.weight: root.weight
        color: Theme.text
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
    }
}
