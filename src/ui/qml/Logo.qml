// The program's logo: a small animated chip glyph, "VYN ESP" in gradient text and "PROGRAMMER" below
// in small spaced capitals.
import QtQuick
import QtQuick.Controls.Basic

Row {
    id: root
    spacing: 12

    ChipGlyph {
        anchors.verticalCenter: parent.verticalCenter
        size: 38
        label: ""
        active: true
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        GradientText {
            text: "VYN ESP"
            pixelSize: 21
            weight: Font.Black
            letterSpacing: 0.6
            colorFrom: Theme.accent
            colorTo: Theme.pink
            glowColor: Theme.alpha(Theme.secondary, 0.45)
            glowRadius: 9
        }
        Label {
            text: "PROGRAMMER"
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: 10
            font.weight: Font.DemiBold
            font.letterSpacing: 3.2
        }
    }
}
