// The partition table of the Flash & FS page: a header row and one row per partition report (in report
// order) from the storage view's partition model. Header and rows share the column widths computed here:
// fixed columns for type, offset, size and usage, the rest split between name and state.
import QtQuick
import QtQuick.Controls.Basic

Column {
    id: root
    // ctl.storage
    property var view: null

    readonly property real spacingX: 10
    readonly property real inset: 10
    readonly property real dotWidth: 10
    // In a narrow window the type column goes (the detail names the type) and the usage bar shortens,
    // so the state keeps room to be read.
    readonly property bool narrow: width < 760
    readonly property real typeWidth: narrow ? 0 : 104
    readonly property real offsetWidth: 78
    readonly property real sizeWidth: 62
    readonly property real usedWidth: narrow ? 80 : 104
    readonly property real chevronWidth: 16
    readonly property real flexible: Math.max(0, width - 2 * inset - (narrow ? 6 : 7) * spacingX - dotWidth - typeWidth
                                             - offsetWidth - sizeWidth - usedWidth - chevronWidth)
    // Names are short (at most 16 characters); the state gets the rest.
    readonly property real nameWidth: Math.max(90, Math.min(200, Math.round(flexible * 0.34)))
    readonly property real stateWidth: Math.max(60, flexible - nameWidth)

    spacing: 2

    component HeaderText: Label {
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        color: Theme.textDim
        font.pixelSize: Theme.tinySize
        font.weight: Font.DemiBold
        font.letterSpacing: 1.2
        elide: Text.ElideRight
    }

    Row {
        id: header
        objectName: "partitionHeader"
        x: root.inset
        height: 26
        spacing: root.spacingX

        Item { width: root.dotWidth; height: 1 }
        HeaderText { width: root.nameWidth; text: Theme.tr("st.colName") }
        HeaderText { width: root.typeWidth; visible: !root.narrow; text: Theme.tr("st.colType") }
        HeaderText { width: root.offsetWidth; text: Theme.tr("st.colOffset") }
        HeaderText { width: root.sizeWidth; text: Theme.tr("st.colSize") }
        HeaderText { width: root.usedWidth; text: Theme.tr("st.colUsed") }
        HeaderText { width: root.stateWidth; text: Theme.tr("st.colState") }
    }

    Rectangle {
        width: root.width
        height: 1
        color: Theme.hairline
    }

    Repeater {
        id: rows
        objectName: "partitionRows"
        model: root.view ? root.view.partitionModel : null
        delegate: StoragePartitionRow {
            width: root.width
            table: root
            onActivated: root.view.select(index)
        }
    }
}
