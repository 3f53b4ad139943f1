// The sidebar, a fixed 296-pixel column: logo and language menu, port and baud pickers, connect button,
// status tile, the four navigation items with their badges, the running operation and the build label.
// In a low window it tightens its spacing; the upper part scrolls if it still does not fit, while the
// running operation and the build label stay at the bottom.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Item {
    id: root
    property int currentPage: 0
    signal navigate(int index)

    implicitWidth: 296
    // Tighter spacing in low windows.
    readonly property bool compact: height < 880

    // Glass panel with a hairline and a faint gradient line at its right edge.
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: Qt.rgba(0x0E / 255, 0x16 / 255, 0x2C / 255, 0.82)
            }
            GradientStop {
                position: 1.0
                color: Qt.rgba(0x08 / 255, 0x0D / 255, 0x1C / 255, 0.86)
            }
        }
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: Theme.alpha(Theme.accent, 0.35)
            }
            GradientStop {
                position: 0.5
                color: Theme.alpha(Theme.secondary, 0.18)
            }
            GradientStop {
                position: 1.0
                color: Qt.rgba(1, 1, 1, 0.05)
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.rightMargin: 1
        anchors.bottomMargin: root.compact ? 12 : 18
        spacing: root.compact ? 8 : 10

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight + column.anchors.topMargin)
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height + 1
            clip: interactive
            ScrollBar.vertical: ThinScrollBar {
            }

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                anchors.topMargin: root.compact ? 14 : 18
                spacing: root.compact ? 6 : 10
                RowLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: root.compact ? 2 : 8
                    spacing: 8
                    Logo {
                        Layout.fillWidth: true
                    }
                    LanguageMenu {
                        Layout.alignment: Qt.AlignVCenter
                    }
                }

                Caption {
                    Layout.fillWidth: true
                    Layout.topMargin: root.compact ? 2 : 4
                    text: Theme.tr("side.port")
                }
                PortPicker {
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.compact ? 46 : 52
                }

                Caption {
                    Layout.fillWidth: true
                    Layout.topMargin: root.compact ? 2 : 4
                    text: Theme.tr("side.baud")
                }
                BaudPicker {
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.compact ? 46 : 52
                }

                ConnectButton {
                    Layout.fillWidth: true
                    Layout.topMargin: root.compact ? 4 : 8
                }

                StatusTile {
                    Layout.fillWidth: true
                    Layout.preferredHeight: root.compact ? 58 : 64
                    Layout.topMargin: 2
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: root.compact ? 4 : 8
                    Layout.bottomMargin: root.compact ? 2 : 4
                    height: 1
                    color: Theme.hairline
                }

                Repeater {
                    model: Pages.list
                    NavItem {
                        required property int index
                        required property var modelData
                        readonly property string badge: modelData.badge
                        Layout.fillWidth: true
                        Layout.preferredHeight: root.compact ? 40 : 44
                        objectName: "nav" + index
                        text: Theme.tr(modelData.key)
                        iconName: modelData.icon
                        selected: root.currentPage === index
                        onClicked: root.navigate(index)
                        badgeObjectName: badge !== "" ? "navBadge" + index : ""
                        badgeVisible: badge === "files" ? ctl.files.count > 0 : badge === "errors" ? ctl.log.hasError : false
                        badgeText: badge === "files" ? String(ctl.files.enabledCount) : badge === "errors" ? "!" : ""
                        badgeColor: badge === "errors" ? Theme.error : Theme.accent
                    }
                }
            }
        }

        MiniProgress {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
        }

        BuildLabel {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
        }
    }
}
