// What the program is doing: while an operation started from `page` runs, a card with its title, stage
// text, percentage, bar and figures; otherwise the banner of the last result of an operation started from
// `page`; otherwise nothing (no space taken). An operation started from another page shows there (and in
// the sidebar's mini progress). Changes between the three fade and resize over 320 ms. `source` is the
// controller (a test may give an object with the same properties; one without pages shows everything).
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property var source: ctl
    // The page this panel is on ("flash", "device", "storage", "log"); "" shows every operation.
    property string page: ""
    // A Cancel button in the running card (a page without one of its own).
    property bool showCancel: false
    function mine(p) { return page.length === 0 || p === undefined || p === page }
    // "run", "result" or "none".
    readonly property string mode: source.busy && mine(source.busyPage) ? "run"
                                 : source.hasResult && mine(source.resultPage) ? "result" : "none"
    readonly property real fraction: source.progressFraction
    readonly property bool hasFraction: mode === "run" && fraction >= 0
    readonly property bool showProcessed: source.progressShowSpeed && source.progressTotal > 0
    readonly property bool showSpeed: source.progressShowSpeed
    readonly property bool showRemaining: source.progressShowSpeed && source.progressEtaText.length > 0
    readonly property alias runCard: runCard
    readonly property alias banner: banner

    readonly property real targetHeight: mode === "run" ? runCard.implicitHeight
                                       : mode === "result" ? banner.implicitHeight : 0
    implicitHeight: targetHeight
    implicitWidth: 600
    visible: implicitHeight > 0.5
    Behavior on implicitHeight {
        enabled: !ui.tourRunning
        NumberAnimation { duration: 320; easing.type: Easing.OutCubic }
    }

    GlassCard {
        id: runCard
        objectName: "progressCard"
        anchors.left: parent.left
        anchors.right: parent.right
        accent: Theme.accent
        padding: 20
        opacity: root.mode === "run" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: !ui.tourRunning
            NumberAnimation { duration: 320 }
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                PulseOrb {
                    Layout.alignment: Qt.AlignVCenter
                    color: Theme.accent
                    active: root.mode === "run"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Caption {
                        objectName: "progressTitle"
                        Layout.fillWidth: true
                        text: root.source.progressTitle
                    }
                    Label {
                        objectName: "progressStage"
                        Layout.fillWidth: true
                        text: root.source.progressLabel.length > 0 ? root.source.progressLabel : "\u2026"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                Item {
                    Layout.alignment: Qt.AlignVCenter
                    visible: root.hasFraction
                    implicitWidth: percent.implicitWidth
                    implicitHeight: percent.implicitHeight
                    Glow {
                        anchors.fill: percent
                        source: percent
                        radius: 12
                        samples: 25
                        spread: 0.15
                        color: Theme.alpha(Theme.accent, 0.55)
                        transparentBorder: true
                    }
                    MonoText {
                        id: percent
                        objectName: "progressPercent"
                        text: ctl.formatDecimal(Math.max(0, Math.min(1, root.fraction)) * 100, 1) + "%"
                        size: 30
                        weight: Font.Bold
                        color: Theme.accent
                        horizontalAlignment: Text.AlignRight
                    }
                }
                GhostButton {
                    objectName: "panelCancel"
                    Layout.alignment: Qt.AlignVCenter
                    visible: root.showCancel
                    text: Theme.tr("btn.cancel")
                    iconName: "stop"
                    accent: Theme.error
                    onClicked: root.source.cancel()
                }
            }

            GlowProgressBar {
                objectName: "progressBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 18
                value: root.fraction
                indeterminate: root.fraction < 0
            }

            Flow {
                Layout.fillWidth: true
                spacing: 40
                Metric {
                    objectName: "metricDone"
                    visible: root.showProcessed
                    label: Theme.tr("prog.done")
                    value: ctl.formatSize(root.source.progressDone) + " / " + ctl.formatSize(root.source.progressTotal)
                }
                Metric {
                    objectName: "metricSpeed"
                    visible: root.showSpeed
                    label: Theme.tr("prog.speed")
                    value: root.source.progressSpeedText.length > 0 ? root.source.progressSpeedText : "\u2014"
                }
                Metric {
                    objectName: "metricLeft"
                    visible: root.showRemaining
                    label: Theme.tr("prog.left")
                    value: root.source.progressEtaText
                }
                Metric {
                    objectName: "metricElapsed"
                    label: Theme.tr("prog.elapsed")
                    value: root.source.progressElapsedText
                }
            }
        }
    }

    ResultBanner {
        id: banner
        objectName: "resultBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        property bool shown: root.mode === "result"
        visible: shown
        ok: root.source.resultOk
        warning: root.source.resultWarning === true
        text: root.source.resultText
        serial: root.source.resultSerial
        onCloseClicked: root.source.dismissResult()
        // Shown again (after an operation without a result of its own): fade in again.
        onShownChanged: if (shown) replay()
    }

    component Metric: Column {
        property string label
        property string value
        spacing: 4
        Caption {
            text: parent.label
        }
        MonoText {
            objectName: parent.objectName + "Value"
            text: parent.value
            size: 15
            color: Theme.text
        }
    }
}
