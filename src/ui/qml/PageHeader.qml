// Page header: a large title in a white-to-light-blue gradient, a subtitle, and optional actions at the right.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Item {
    id: root
    property string title
    property string subtitle
    // Items placed at the header's right (for example buttons).
    default property alias actions: actionRow.data
    // The subtitle label, so a page can name it for tests.
    readonly property alias subtitleLabel: subtitleLabel

    implicitHeight: Math.max(titleColumn.implicitHeight, actionRow.implicitHeight)
    implicitWidth: titleColumn.implicitWidth + actionRow.implicitWidth + 24

    RowLayout {
        anchors.fill: parent
        spacing: 24
        ColumnLayout {
            id: titleColumn
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
            GradientText {
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: root.title
                pixelSize: Theme.titleSize
                // A long title (a long language, a narrow window) shrinks before it is cut.
                fitWidth: true
                glowRadius: 12
                glowColor: Theme.alpha(Theme.accent, 0.28)
            }
            Label {
                id: subtitleLabel
                Layout.fillWidth: true
                visible: text.length > 0
                text: root.subtitle
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Row {
            id: actionRow
            Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
            spacing: 10
        }
    }
}
