// The running operation at the bottom of the sidebar: its text, the percentage when known, a thin
// progress bar (indeterminate sweep without a fraction) and a red Cancel text button.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Basic

Rectangle {
    id: root
    objectName: "miniProgress"
    visible: ctl.busy
    readonly property real fraction: ctl.progressFraction

    implicitHeight: column.implicitHeight + 24
    implicitWidth: 240
    radius: 14
    color: Qt.rgba(1, 1, 1, 0.035)
    border.width: 1
    border.color: Theme.alpha(Theme.accent, 0.22)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "miniProgressText"
                Layout.fillWidth: true
                text: ctl.progressText
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: Theme.smallSize + 1
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            MonoText {
                objectName: "miniProgressPercent"
                visible: root.fraction >= 0
                text: Math.round(root.fraction * 100) + "%"
                size: 12
                weight: Font.Bold
                color: Theme.accent
            }
        }
        GlowProgressBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            value: root.fraction
        }
        T.Button {
            id: cancel
            objectName: "cancelButton"
            Layout.alignment: Qt.AlignRight
            implicitHeight: 26
            implicitWidth: cancelRow.implicitWidth + 12
            hoverEnabled: true
            enabled: root.visible
            text: Theme.tr("btn.cancel")
            onClicked: ctl.cancel()
            background: Rectangle {
                radius: 8
                color: cancel.down ? Theme.alpha(Theme.error, 0.22) : cancel.hovered ? Theme.alpha(Theme.error, 0.12) : "transparent"
                Behavior on color { ColorAnimation { duration: Theme.fast } }
            }
            contentItem: Item {
                Row {
                    id: cancelRow
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "close"
                        size: 15
                        color: Theme.error
                    }
                    T.Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: cancel.text
                        textFormat: Text.PlainText
                        color: Theme.error
                        font.pixelSize: Theme.smallSize + 1
                        font.weight: Font.DemiBold
                    }
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
