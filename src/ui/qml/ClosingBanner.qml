// A small banner saying that the window closes once the running operation has ended.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Rectangle {
    id: root
    property bool shown: false

    visible: opacity > 0
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: Theme.medium } }
    implicitWidth: row.implicitWidth + 36
    implicitHeight: 44
    radius: 22
    color: Theme.overlay
    border.width: 1
    border.color: Theme.alpha(Theme.warning, 0.5)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 10
        Spinner {
            size: 16
            color: Theme.warning
            running: root.visible
        }
        Label {
            objectName: "closingText"
            text: Theme.tr("close.closing")
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.bodySize
        }
    }
}
