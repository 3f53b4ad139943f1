// Small spaced upper-case caption above a sidebar control.
import QtQuick
import QtQuick.Controls.Basic

Label {
    textFormat: Text.PlainText
    color: Theme.textSecondary
    font.pixelSize: Theme.tinySize
    font.weight: Font.DemiBold
    font.letterSpacing: 1.4
    font.capitalization: Font.AllUppercase
    elide: Text.ElideRight
}
