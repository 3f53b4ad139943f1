// The drop zone of the Flashing page: files and whole build folders dropped here, or chosen in the
// file dialog after a click, go to the controller's flash list. Only local files are taken from a drop
// (a link dragged from a browser is no file); the controller turns the file URLs into local paths.
// Tall (210 px) while the list is empty, compact (118 px) after. The dashed border travels along the
// outline on the shared clock; it is cyan while files are dragged over the zone, purple under the pointer
// and faint otherwise. Dropping and choosing also work while an operation runs.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Qt5Compat.GraphicalEffects

Item {
    id: root
    property bool compact: false
    readonly property bool dragging: dropArea.containsDrag && dropArea.acceptedDrag
    readonly property bool hovered: hover.hovered
    // The file dialog, so tests can see its type groups.
    readonly property alias dialog: fileDialog

    implicitWidth: 600
    implicitHeight: compact ? 118 : 210
    // Tab reaches the zone; Enter or Space opens the dialog as a click does.
    activeFocusOnTab: true
    Keys.onReturnPressed: pick()
    Keys.onEnterPressed: pick()
    Keys.onSpacePressed: pick()
    Behavior on implicitHeight { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }

    // The local file URLs among dropped URLs.
    function localFiles(urls) {
        var out = []
        for (var i = 0; i < urls.length; ++i) {
            var u = urls[i].toString()
            if (u.indexOf("file:") === 0)
                out.push(urls[i])
        }
        return out
    }

    function pick() {
        fileDialog.currentFolder = ctl.lastFolder("firmware")
        fileDialog.open()
    }

    // A whole build folder (ESP-IDF, Arduino, PlatformIO).
    function pickFolder() {
        folderDialog.currentFolder = ctl.lastFolder("firmware")
        folderDialog.open()
    }

    Item {
        id: body
        anchors.fill: parent
        scale: root.dragging ? 1.015 : 1
        Behavior on scale { NumberAnimation { duration: Theme.medium; easing.type: Easing.OutCubic } }

        FocusRing {
            control: root
            corner: Theme.cardRadius
        }

        RectangularGlow {
            anchors.fill: parent
            glowRadius: 18
            spread: 0.1
            cornerRadius: Theme.cardRadius + glowRadius
            color: Theme.alpha(Theme.accent, 0.35)
            cached: true
            opacity: root.dragging ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.medium } }
        }

        Rectangle {
            anchors.fill: parent
            radius: Theme.cardRadius
            color: root.dragging ? Theme.alpha(Theme.accent, 0.08)
                 : root.hovered ? Theme.alpha(Theme.secondary, 0.06) : Qt.rgba(1, 1, 1, 0.025)
            Behavior on color { ColorAnimation { duration: Theme.medium } }
        }

        // The dashed outline; the dash phase comes from the shared clock (one pattern length per 3 s).
        Canvas {
            id: border
            objectName: "dropBorder"
            anchors.fill: parent
            readonly property real dash: 9
            readonly property real gap: 7
            readonly property real clock: !root.visible ? 0
                                        : (root.dragging || root.hovered) ? ui.clock : Theme.ambientClock
            readonly property real offset: -Theme.phase(clock, 3000) * (dash + gap)
            readonly property color stroke: root.dragging ? Theme.accent
                                          : root.hovered ? Theme.secondary : Qt.rgba(1, 1, 1, 0.22)
            onOffsetChanged: requestPaint()
            onStrokeChanged: requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var w = 1.5
                var r = Theme.cardRadius - 1
                var x0 = w / 2, y0 = w / 2, x1 = width - w / 2, y1 = height - w / 2
                ctx.lineWidth = root.dragging ? 2 : w
                ctx.strokeStyle = stroke
                ctx.setLineDash([dash / ctx.lineWidth, gap / ctx.lineWidth])
                ctx.lineDashOffset = offset / ctx.lineWidth
                ctx.beginPath()
                ctx.moveTo(x0 + r, y0)
                ctx.lineTo(x1 - r, y0)
                ctx.arcTo(x1, y0, x1, y0 + r, r)
                ctx.lineTo(x1, y1 - r)
                ctx.arcTo(x1, y1, x1 - r, y1, r)
                ctx.lineTo(x0 + r, y1)
                ctx.arcTo(x0, y1, x0, y1 - r, r)
                ctx.lineTo(x0, y0 + r)
                ctx.arcTo(x0, y0, x0 + r, y0, r)
                ctx.closePath()
                ctx.stroke()
            }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: root.compact ? 6 : 10

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.compact ? 36 : 60
                height: width
                Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
                Glow {
                    anchors.fill: dropIcon
                    source: dropIcon
                    radius: 10
                    samples: 21
                    spread: 0.2
                    color: Theme.alpha(root.dragging ? Theme.accent : Theme.secondary, 0.55)
                    transparentBorder: true
                }
                Icon {
                    id: dropIcon
                    objectName: "dropIcon"
                    x: 0
                    // Floats up and down by 6 px (2.4 s back and forth).
                    y: root.visible ? -3 + 3 * Math.sin(2 * Math.PI * Theme.phase(Theme.ambientClock, 2400)) : 0
                    name: root.dragging ? "download" : "cloud_upload"
                    size: parent.width
                    color: root.dragging ? Theme.accent : Theme.mix(Theme.accent, Theme.secondary, 0.5)
                }
            }
            Label {
                objectName: "dropText"
                width: parent.width
                text: root.dragging ? Theme.tr("drop.release") : Theme.tr("drop.hint")
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: root.compact ? 15 : 17
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: root.compact ? 1 : 2
                elide: Text.ElideRight
            }
            Label {
                objectName: "dropSub"
                width: parent.width
                visible: !root.compact
                text: Theme.tr("drop.sub")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.smallSize + 1
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.pick()
    }

    DropArea {
        id: dropArea
        objectName: "dropArea"
        anchors.fill: parent
        property bool acceptedDrag: false
        onEntered: drag => {
            acceptedDrag = drag.hasUrls && root.localFiles(drag.urls).length > 0
            if (acceptedDrag)
                drag.acceptProposedAction()
            else
                drag.accepted = false
        }
        onExited: acceptedDrag = false
        onDropped: drop => {
            var files = root.localFiles(drop.urls)
            acceptedDrag = false
            if (files.length === 0)
                return
            drop.acceptProposedAction()
            ctl.files.add(files)
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        fileMode: FileDialog.OpenFiles
        title: Theme.tr("drop.chooseTitle")
        acceptLabel: Theme.tr("common.open")
        rejectLabel: Theme.tr("btn.cancel")
        nameFilters: [Theme.tr("drop.groupImages") + " (*.bin *.BIN *.img *.IMG)", Theme.tr("drop.groupAll") + " (*)"]
        onAccepted: {
            if (selectedFiles.length > 0) {
                ctl.rememberFolder("firmware", selectedFiles[0])
                ctl.files.add(selectedFiles)
            }
        }
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: Theme.tr("drop.folderTitle")
        acceptLabel: Theme.tr("common.open")
        rejectLabel: Theme.tr("btn.cancel")
        onAccepted: {
            ctl.rememberFolder("firmware", selectedFolder)
            ctl.files.add([selectedFolder])
        }
    }
}
