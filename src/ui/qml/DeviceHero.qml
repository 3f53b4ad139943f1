// The Device page's hero card: the chip glyph (animated while connected), the chip's catalogue name and
// description, its feature tags (appearing one after another, colours cycling cyan, purple, pink, green)
// and the FLASH and CRYSTAL figures. The border glows in the accent colour while connected.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

GlassCard {
    id: root
    readonly property QtObject dev: ctl.device
    property bool connected: false
    readonly property var tagColors: [Theme.accent, Theme.secondary, Theme.pink, Theme.success]
    // The tags are rebuilt only when the feature list really changes (not on every notification).
    readonly property string featureKey: dev.features.join("\u0001")

    accent: connected ? Theme.accent : "transparent"
    padding: 28

    // Narrow cards put the two figures under the name instead of at the right.
    readonly property bool roomy: width >= 960

    GridLayout {
        width: parent.width
        columns: root.roomy ? 3 : 2
        columnSpacing: 28
        rowSpacing: 18

        ChipGlyph {
            objectName: "devGlyph"
            Layout.alignment: Qt.AlignVCenter
            Layout.column: 0
            Layout.row: 0
            Layout.rowSpan: root.roomy ? 1 : 2
            size: 130
            active: root.connected
            label: root.dev.glyph
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Layout.column: 1
            Layout.row: 0
            spacing: 8

            GradientText {
                objectName: "devChipName"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: root.dev.chip
                pixelSize: 40
                colorFrom: Theme.accent
                colorTo: Theme.secondary
                glowColor: Theme.alpha(Theme.accent, 0.35)
                glowRadius: 14
            }
            Label {
                objectName: "devDescription"
                Layout.fillWidth: true
                text: root.dev.description
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: 15
                wrapMode: Text.Wrap
            }
            Flow {
                objectName: "devTags"
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 8
                Repeater {
                    model: root.featureKey.length ? root.featureKey.split("\u0001") : []
                    TagChip {
                        id: tag
                        objectName: "devTag" + index
                        text: modelData
                        small: false
                        tint: root.tagColors[index % 4]
                        opacity: 0
                        scale: 0.9
                        SequentialAnimation {
                            id: appear
                            PauseAnimation { duration: 120 + 60 * index }
                            ParallelAnimation {
                                NumberAnimation { target: tag; property: "opacity"; to: 1; duration: 260; easing.type: Easing.OutCubic }
                                NumberAnimation { target: tag; property: "scale"; to: 1; duration: 260; easing.type: Easing.OutBack }
                            }
                        }
                        Component.onCompleted: {
                            if (ui.tourRunning) {
                                opacity = 1
                                scale = 1
                            } else {
                                appear.start()
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: root.roomy ? Qt.AlignVCenter : Qt.AlignLeft | Qt.AlignVCenter
            Layout.column: root.roomy ? 2 : 1
            Layout.row: root.roomy ? 0 : 1
            spacing: 14
            DeviceStat {
                objectName: "devFlashStat"
                caption: Theme.tr("dev.flashStat")
                value: root.dev.flashFigure || "\u2014"
                tint: Theme.accent
            }
            DeviceStat {
                objectName: "devXtalStat"
                caption: Theme.tr("dev.xtalStat")
                value: root.dev.crystalFigure || "\u2014"
                tint: Theme.secondary
            }
        }
    }
}
