// The detail card of the selected partition on the Flash & FS page. Title with an icon by kind and the
// Save partition and Erase partition actions (erasing asks first, naming the partition and its range); then by kind: a file system (ring, facts, the contents tree with downloads), NVS
// (ring, facts, filter, show/hide passwords, the entries), an application image (ring and facts) or
// anything else (facts, an error in red). Wide cards put the ring and facts in a column at the left.
// The tree and the entries are lists the page scrolls through (StorageListSlot): only rows on screen
// are built.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Vyn.Types

GlassCard {
    id: root
    // ctl.storage
    property var view: null
    // The page's Flickable (the lists build rows for the part it shows).
    property Flickable viewport: null
    property bool connected: false
    property bool actionsEnabled: false

    readonly property var detail: view ? view.detail : ({})
    readonly property string kind: detail.kind || ""
    readonly property color tint: kind.length ? Theme.partitionColor(detail.partKind, detail.appIndex)
                                              : Theme.neutral
    readonly property bool hasSummary: kind === "fs" || kind === "nvs" || kind === "app" || kind === "coredump"
    // Summary column at the left beside the contents when the card is wide enough.
    readonly property bool split: hasSummary && width >= 860
    readonly property var tiles: detail.tiles || []
    readonly property var rows: detail.rows || []

    function kindIcon(k) {
        switch (k) {
        case "fs": return "folder_zip"
        case "nvs": return "key"
        case "app": return "memory"
        case "coredump": return "bug_report"
        default: return "storage"
        }
    }

    function toneColor(tone) {
        return tone === "error" ? Theme.error : tone === "ok" ? Theme.success : Theme.text
    }

    ColumnLayout {
        width: parent.width
        spacing: 14

        SectionTitle {
            id: title
            Layout.fillWidth: true
            iconName: root.kindIcon(root.kind)
            title: root.detail.title || ""
            accent: root.tint
            Component.onCompleted: titleLabel.objectName = "detailTitle"

            GhostButton {
                objectName: "stSavePartition"
                compact: true
                text: Theme.tr("st.savePartition")
                iconName: "save"
                accent: root.tint
                enabled: root.actionsEnabled
                onClicked: root.view.savePartition()
            }
            GhostButton {
                objectName: "stSaveDump"
                visible: root.kind === "coredump"
                compact: true
                text: Theme.tr("st.saveDump")
                iconName: "download"
                accent: root.tint
                enabled: root.actionsEnabled
                onClicked: root.view.saveCoreDump()
            }
            GhostButton {
                objectName: "stErasePartition"
                destructive: true
                compact: true
                text: Theme.tr("st.erasePartition")
                iconName: "delete_forever"
                accent: Theme.error
                enabled: ctl.link === AppController.Connected && (!ctl.busy || ctl.scanGivesWay === true) && root.view !== null
                         && root.view.selected >= 0
                onClicked: partEraseDialog.askPartition(ctl.chipMac, root.view.selected, root.detail.name || "",
                                                        root.detail.offsetText || "", root.detail.sizeText || "")
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: root.split ? 2 : 1
            columnSpacing: 24
            rowSpacing: 16

            // Ring and facts.
            GridLayout {
                id: summary
                objectName: "detailSummary"
                visible: root.hasSummary
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: !root.split
                Layout.preferredWidth: root.split ? (root.kind === "app" ? 150 : 310) : -1
                Layout.maximumWidth: root.split ? Layout.preferredWidth : 100000
                columns: root.split ? 1 : 2
                columnSpacing: 20
                rowSpacing: 14

                GlowRing {
                    objectName: "detailRing"
                    Layout.alignment: root.split ? Qt.AlignHCenter | Qt.AlignTop : Qt.AlignTop
                    size: 124
                    thickness: 10
                    value: root.detail.ringValue || 0
                    label: root.detail.ringLabel || ""
                    sublabel: root.detail.ringCaption || ""
                    color: root.tint
                    colorTo: Qt.lighter(root.tint, 1.35)
                }

                Flow {
                    id: tileFlow
                    objectName: "detailTiles"
                    visible: root.tiles.length > 0
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 8
                    readonly property int columns: Math.max(1, Math.floor((width + spacing) / (120 + spacing)))
                    readonly property real cell: (width - (columns - 1) * spacing) / columns

                    // Tiles sit in equal columns; a tile whose text needs more spans several, and the tiles
                    // of a row share what is left at its end, so rows have no holes.
                    function relayout() {
                        var row = [], spans = [], used = 0
                        function flush() {
                            for (var free = columns - used, i = 0; free > 0 && row.length > 0; i = (i + 1) % row.length, --free)
                                spans[i]++
                            for (var k = 0; k < row.length; ++k)
                                row[k].width = Math.floor(spans[k] * cell + (spans[k] - 1) * spacing)
                            row = []
                            spans = []
                            used = 0
                        }
                        for (var t = 0; t < tileRepeater.count; ++t) {
                            var tile = tileRepeater.itemAt(t)
                            if (!tile)
                                continue
                            var span = Math.min(columns, Math.ceil((tile.implicitWidth + spacing) / (cell + spacing)))
                            if (used + span > columns)
                                flush()
                            row.push(tile)
                            spans.push(span)
                            used += span
                        }
                        flush()
                    }
                    onWidthChanged: Qt.callLater(relayout)

                    Repeater {
                        id: tileRepeater
                        model: root.tiles
                        onItemAdded: Qt.callLater(tileFlow.relayout)
                        DeviceStat {
                            objectName: "detailTile" + index
                            compact: true
                            caption: modelData.label
                            value: modelData.value
                            tint: root.tint
                            onImplicitWidthChanged: Qt.callLater(tileFlow.relayout)
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 10

                // ---- file system ----
                RowLayout {
                    visible: root.kind === "fs"
                    Layout.fillWidth: true
                    spacing: 12
                    Label {
                        text: Theme.tr("st.contents")
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.bodySize + 1
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.maximumWidth: implicitWidth
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "fsHint"
                        Layout.fillWidth: true
                        text: root.connected ? Theme.tr("st.downloadHint") : Theme.tr("st.connectToDownload")
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.pixelSize: Theme.smallSize
                        elide: Text.ElideRight
                    }
                }
                Label {
                    objectName: "fsEmpty"
                    visible: root.kind === "fs" && root.detail.fsEmpty === true
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    text: Theme.tr("st.fsEmpty")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodySize
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                StorageListSlot {
                    id: fsList
                    objectName: "fsTree"
                    visible: root.kind === "fs" && root.detail.fsEmpty !== true
                    Layout.fillWidth: true
                    viewport: root.viewport
                    rowHeight: 34
                    model: root.view ? root.view.fsModel : null
                    delegate: FsTreeRow {
                        width: fsList.width
                        canDownload: root.actionsEnabled
                        tint: root.tint
                        onToggle: path => root.view.toggleFolder(path)
                        onDownload: path => root.view.downloadFile(path)
                    }
                }

                // ---- NVS ----
                RowLayout {
                    visible: root.kind === "nvs"
                    Layout.fillWidth: true
                    spacing: 10
                    TextField {
                        id: filterField
                        objectName: "nvsFilter"
                        Layout.fillWidth: true
                        implicitHeight: 38
                        text: root.view ? root.view.filter : ""
                        onTextEdited: root.view.filter = text
                        // While the user types, the list keeps the room it had, so the page below the
                        // field does not shrink and the field stays where it is.
                        property real heldHeight: 0
                        onActiveFocusChanged: if (activeFocus) heldHeight = nvsList.height
                        placeholderText: Theme.tr("st.filter")
                        placeholderTextColor: Theme.textDim
                        color: Theme.text
                        font.pixelSize: Theme.bodySize
                        selectionColor: Theme.alpha(Theme.accent, 0.35)
                        selectedTextColor: Theme.text
                        leftPadding: 36
                        rightPadding: 10
                        selectByMouse: true
                        background: Rectangle {
                            radius: 10
                            color: filterField.activeFocus ? Theme.alpha(Theme.accent, 0.08) : Qt.rgba(1, 1, 1, 0.04)
                            border.width: 1
                            border.color: filterField.activeFocus ? Theme.alpha(Theme.accent, 0.75)
                                        : filterField.hovered ? Theme.alpha(Theme.accent, 0.4)
                                        : Theme.hairlineStrong
                            Behavior on border.color { ColorAnimation { duration: Theme.fast } }
                            Icon {
                                anchors.left: parent.left
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                name: "search"
                                size: 18
                                color: filterField.activeFocus ? Theme.accent : Theme.textSecondary
                            }
                        }
                    }
                    GhostButton {
                        objectName: "nvsSecrets"
                        compact: true
                        implicitHeight: 38
                        Layout.maximumWidth: Math.max(120, parent.width * 0.45)
                        readonly property bool showing: root.view ? root.view.showSecrets : false
                        text: showing ? Theme.tr("st.hideSecrets") : Theme.tr("st.showSecrets")
                        iconName: showing ? "visibility_off" : "visibility"
                        accent: Theme.pink
                        onClicked: root.view.showSecrets = !showing
                    }
                }
                Row {
                    id: nvsHeader
                    visible: root.kind === "nvs" && root.view && root.view.nvsShownCount > 0
                    x: nvsTable.inset
                    height: 24
                    spacing: nvsTable.spacingX
                    Repeater {
                        model: [
                            { key: "st.colNamespace", width: nvsTable.namespaceWidth },
                            { key: "st.colKey", width: nvsTable.keyWidth },
                            { key: "st.colType", width: nvsTable.typeWidth },
                            { key: "st.colValue", width: nvsTable.valueWidth }
                        ]
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            width: modelData.width
                            text: Theme.tr(modelData.key)
                            textFormat: Text.PlainText
                            color: Theme.textDim
                            font.pixelSize: Theme.tinySize
                            font.weight: Font.DemiBold
                            font.letterSpacing: 1.2
                            elide: Text.ElideRight
                        }
                    }
                }
                StorageListSlot {
                    id: nvsList
                    objectName: "nvsList"
                    visible: root.kind === "nvs"
                    Layout.fillWidth: true
                    Layout.minimumHeight: filterField.activeFocus ? filterField.heldHeight : 0
                    viewport: root.viewport
                    rowHeight: 34
                    model: root.view ? root.view.nvsModel : null
                    delegate: NvsRow {
                        width: nvsList.width
                        table: nvsTable
                    }
                    QtObject {
                        id: nvsTable
                        readonly property real inset: 8
                        readonly property real spacingX: 12
                        readonly property real namespaceWidth: Math.min(130, Math.max(80, nvsList.width * 0.17))
                        readonly property real typeWidth: 84
                        readonly property real rest: Math.max(0, nvsList.width - 2 * inset - 3 * spacingX
                                                                 - namespaceWidth - typeWidth)
                        readonly property real keyWidth: Math.round(rest * 0.38)
                        readonly property real valueWidth: rest - keyWidth
                    }
                }
                Label {
                    objectName: "nvsNothing"
                    visible: root.kind === "nvs" && root.view && root.view.nvsShownCount === 0
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    text: Theme.tr("st.nothing")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.bodySize
                    horizontalAlignment: Text.AlignHCenter
                }

                // ---- application image and other partitions ----
                Repeater {
                    model: root.kind === "app" || root.kind === "other" || root.kind === "coredump" ? root.rows : []
                    InfoRow {
                        objectName: "detailRow" + index
                        Layout.fillWidth: true
                        label: modelData.label
                        value: modelData.value
                        mono: modelData.mono === true
                        valueColor: root.toneColor(modelData.tone)
                    }
                }

                // ---- core dump: its tasks, the crashed one marked ----
                Label {
                    objectName: "dumpTasksTitle"
                    visible: root.kind === "coredump"
                    Layout.topMargin: 6
                    Layout.fillWidth: true
                    text: root.detail.tasksTitle || ""
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.bodySize + 1
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Repeater {
                    model: root.kind === "coredump" ? (root.detail.tasks || []) : []
                    Rectangle {
                        objectName: "dumpTask" + index
                        Layout.fillWidth: true
                        implicitHeight: 34
                        radius: 8
                        color: modelData.crashed ? Theme.alpha(Theme.error, 0.10)
                                                 : index % 2 ? "transparent" : Theme.alpha(Theme.text, 0.03)
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 12
                            Icon {
                                name: modelData.crashed ? "error" : "memory"
                                size: 16
                                color: modelData.crashed ? Theme.error : Theme.textSecondary
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData.name
                                textFormat: Text.PlainText
                                color: modelData.crashed ? Theme.error : Theme.text
                                font.pixelSize: Theme.bodySize
                                font.weight: modelData.crashed ? Font.DemiBold : Font.Normal
                                elide: Text.ElideRight
                            }
                            TagChip {
                                visible: modelData.crashed
                                text: Theme.tr("cd.crashedTag")
                                tint: Theme.error
                            }
                            MonoText {
                                text: "pc " + modelData.pc
                                color: Theme.textSecondary
                            }
                        }
                    }
                }
            }
        }
    }

    DeviceEraseDialog {
        id: partEraseDialog
        namePrefix: "partErase"
        parent: T.Overlay.overlay
    }
}
