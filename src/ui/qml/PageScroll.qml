// A page's scrolling column: what the page puts in it is laid out top to bottom in one column that
// scrolls under a thin scroll bar and stops at its ends. `inset` moves the column in from both sides (a
// page whose scroll area is wider than the page by the cards' glow); the column always leaves at least
// 14 pixels at the right for the scroll bar. `bottomSpace` is the room below the last item.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

Flickable {
    id: flick
    default property alias content: column.data
    property alias spacing: column.spacing
    property real inset: 0
    property real bottomSpace: 0

    contentWidth: width
    contentHeight: column.implicitHeight + bottomSpace
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ThinScrollBar {}

    ColumnLayout {
        id: column
        x: flick.inset
        width: flick.width - flick.inset - Math.max(flick.inset, 14)
    }
}
