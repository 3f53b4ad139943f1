// A Material icon glyph from the embedded icon font, centred in a square of `size` pixels.
import QtQuick

Text {
    id: root
    property string name
    property real size: 20

    width: size
    height: size
    text: name.length ? ui.icon(name) : ""
    textFormat: Text.PlainText
    font.family: ui.iconFamily
    font.pixelSize: size
    color: Theme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
