// Version and build time of the running program, centred at the bottom of the sidebar, with the
// update-check text button (a spinner and "Checking…" while a check runs, then the check's status under
// it: green when the latest version is installed, amber for a found update or a failed check).
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Basic

Item {
    id: root
    objectName: "buildLabel"
    readonly property string versionText: ui.versionText
    readonly property string builtAtText: ui.builtAtText
    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 2

        MonoText {
            objectName: "buildVersion"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: root.width
            text: root.versionText
            size: 12
            color: Theme.textSecondary
            elide: Text.ElideRight
        }
        MonoText {
            objectName: "buildTime"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: root.width
            visible: root.builtAtText.length > 0
            text: root.builtAtText
            size: 11
            weight: Font.Normal
            color: Theme.textDim
            elide: Text.ElideRight
        }
        T.Button {
            id: updateButton
            objectName: "updateButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: root.width
            Layout.topMargin: 2
            implicitHeight: 26
            implicitWidth: updateRow.implicitWidth + 14
            readonly property bool checking: ctl.updates.checking
            enabled: !checking
            hoverEnabled: true
            // While checking the spinner says why it cannot be pressed: only the idle-disabled look is faded.
            opacity: enabled || checking ? 1 : 0.45
            text: checking ? Theme.tr("upd.checking") : Theme.tr("upd.check")
            onClicked: ctl.updates.check(true)
            background: Rectangle {
                radius: 8
                color: updateButton.enabled && updateButton.hovered ? Theme.alpha(Theme.accent, 0.12) : "transparent"
            }
            contentItem: Item {
                Row {
                    id: updateRow
                    anchors.centerIn: parent
                    spacing: 5
                    Spinner {
                        objectName: "updateSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: updateButton.checking
                        size: 13
                        lineWidth: 1.8
                        color: Theme.accent
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !updateButton.checking
                        name: "update"
                        size: 15
                        // Grey while it cannot be pressed, so it does not read as a link.
                        color: updateButton.enabled ? Theme.accent : Theme.textSecondary
                    }
                    T.Label {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, root.width - 40)
                        text: updateButton.text
                        textFormat: Text.PlainText
                        color: updateButton.enabled || updateButton.checking ? Theme.accent : Theme.textSecondary
                        font.pixelSize: Theme.smallSize
                        elide: Text.ElideRight
                    }
                }
            }
        }
        T.Label {
            objectName: "updateStatus"
            Layout.fillWidth: true
            Layout.topMargin: 2
            visible: text.length > 0
            text: ctl.updates.status
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: ctl.updates.statusOk ? Theme.success : Theme.warning
            font.pixelSize: Theme.smallSize
        }
    }
}
