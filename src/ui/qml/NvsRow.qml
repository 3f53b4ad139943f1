// One NVS entry: the namespace as a chip, the key, the type and the value (masked by the storage view
// while passwords are hidden). The value can be selected and copied; a value longer than its column
// scrolls while selecting and shows in full in a tooltip. Rows are striped alternately.
import QtQuick
import QtQuick.Controls.Basic

Rectangle {
    id: root
    required property int index
    required property string namespace
    required property string key
    required property string type
    required property string value
    required property bool secret
    required property bool stripe
    // The table, for the column widths.
    property var table: null

    objectName: "nvsRow" + index
    height: 34
    radius: 8
    color: hover.hovered ? Qt.rgba(1, 1, 1, 0.05) : stripe ? Qt.rgba(1, 1, 1, 0.025) : "transparent"

    Row {
        x: root.table.inset
        anchors.verticalCenter: parent.verticalCenter
        spacing: root.table.spacingX

        Item {
            width: root.table.namespaceWidth
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            TagChip {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width)
                text: root.namespace
                tint: Theme.warning
                bold: false
            }
        }
        Label {
            objectName: "nvsKey" + root.index
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.keyWidth
            text: root.key
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.smallSize + 1
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.typeWidth
            text: root.type
            size: Theme.smallSize
            weight: Font.Normal
            color: Theme.textSecondary
            elide: Text.ElideRight
        }
        // Selectable, copyable value; a Control so the monospaced font is inherited.
        Control {
            anchors.verticalCenter: parent.verticalCenter
            width: root.table.valueWidth
            height: 24
            font: ui.monoFont
            padding: 0
            hoverEnabled: false
            contentItem: TextInput {
                id: valueInput
                objectName: "nvsValue" + root.index
                text: root.value
                readOnly: true
                selectByMouse: true
                clip: true
                color: root.secret ? Theme.pink : Theme.text
                selectionColor: Theme.alpha(Theme.accent, 0.35)
                selectedTextColor: Theme.text
                font.pixelSize: Theme.smallSize + 1
                verticalAlignment: TextInput.AlignVCenter
                // A new value starts at its beginning.
                onTextChanged: cursorPosition = 0
            }
        }
    }

    HoverHandler {
        id: hover
    }
    Tip {
        visible: hover.hovered && valueInput.contentWidth > valueInput.width + 1
        text: root.value
    }
}
