// The Log page: every log entry with its time, level icon and text (monospaced, selectable, wrapping),
// oldest first. Rows are built only while visible. The list follows new entries: whenever the number of
// entries changes, and when the page is first shown, it scrolls to the end after the frame (250 ms,
// decelerating), also when the user had scrolled up. Copy puts the whole log on the clipboard and says
// "Copied" for a moment; Clear empties it.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Item {
    id: root

    readonly property int count: ctl.log.count

    ColumnLayout {
        anchors.fill: parent
        spacing: 22

        Entrance {
            Layout.fillWidth: true
            PageHeader {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                title: Theme.tr("log.title")
                subtitle: Theme.tr("log.count", { n: root.count })
                Component.onCompleted: subtitleLabel.objectName = "logCount"

                GhostButton {
                    id: copyButton
                    objectName: "logCopy"
                    // For a moment after a copy the button says it worked.
                    property bool justCopied: false
                    text: Theme.tr(justCopied ? "log.copied" : "log.copy")
                    iconName: justCopied ? "check" : "content_copy"
                    accent: justCopied ? Theme.success : Theme.accent
                    enabled: root.count > 0
                    onClicked: {
                        ctl.log.copy()
                        justCopied = true
                        copiedTimer.restart()
                    }
                    Timer {
                        id: copiedTimer
                        interval: 1500
                        onTriggered: copyButton.justCopied = false
                    }
                }
                GhostButton {
                    objectName: "logClear"
                    text: Theme.tr("log.clear")
                    iconName: "cleaning_services"
                    accent: Theme.neutral
                    enabled: root.count > 0
                    destructive: true
                    onClicked: ctl.clearLog()
                }
            }
        }

        UndoBanner {
            objectName: "undoBanner"
            page: "log"
            Layout.fillWidth: true
        }

        ProgressPanel {
            id: panel
            objectName: "progressPanel"
            page: "log"
            showCancel: true
            Layout.fillWidth: true
        }

        Entrance {
            Layout.fillWidth: true
            Layout.fillHeight: true
            delay: 80
            GlassCard {
                anchors.fill: parent
                padding: 8

                ListView {
                    id: list
                    objectName: "logList"
                    anchors.fill: parent
                    anchors.margins: 6
                    clip: true
                    model: ctl.log.model
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    ScrollBar.vertical: ThinScrollBar {}

                    delegate: LogRow {
                        width: ListView.view.width - 10
                    }

                    NumberAnimation {
                        id: follow
                        target: list
                        property: "contentY"
                        duration: 250
                        easing.type: Easing.OutCubic
                        onFinished: list.settleAtEnd()
                    }

                    // The largest scroll offset with the current (estimated) content height.
                    function endY() {
                        return Math.max(originY, originY + contentHeight - height)
                    }
                    function followToEnd() {
                        if (!root.visible || count === 0)
                            return
                        follow.stop()
                        follow.from = contentY
                        follow.to = endY()
                        if (Math.abs(follow.to - follow.from) < 1)
                            settleAtEnd()
                        else
                            follow.start()
                    }
                    // Row heights are estimated until built; snap exactly to the end once there.
                    function settleAtEnd() {
                        positionViewAtEnd()
                    }
                }
            }
        }
    }

    // Scroll once the change has been laid out (the list lays out pending rows first).
    function scheduleFollow() {
        Qt.callLater(root.followNow)
    }
    function followNow() {
        list.forceLayout()
        list.followToEnd()
    }

    onCountChanged: scheduleFollow()
    Component.onCompleted: scheduleFollow()
}
