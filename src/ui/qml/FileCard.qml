// One file of the flash list: kind icon and colour, name with its kind tag, the info text, size and path;
// the address column (caption, "auto" link while the address was typed, the address field); the
// Write/Skip switch and the remove button; warnings with an amber border while the file is to be written.
// A skipped file's card is dimmed to 45 %. The card belongs to one item id: its address field keeps what
// is being typed while other files come and go.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T

Item {
    id: root
    required property var model
    required property int index
    readonly property int itemId: model.itemId
    readonly property bool writeOn: model.enabled
    readonly property var warningList: model.warnings
    readonly property bool showWarnings: writeOn && warningList.length > 0
    readonly property color kindColor: Theme.kindColor(model.kind)
    readonly property bool idle: !ctl.busy
    readonly property alias addressField: field
    readonly property alias card: card
    readonly property string addressText: model.addressText
    // Under the address field: the address being typed as it will be used, or why the field refused it.
    property string addressNote: ""
    property bool addressNoteBad: false

    // Automatic address changes show up in the field unless the user is typing there.
    onAddressTextChanged: {
        if (!field.activeFocus)
            field.text = addressText
    }

    objectName: "fileCard" + itemId
    implicitHeight: card.implicitHeight
    implicitWidth: 600

    // Applies the address being typed (if the field has the focus) before something that needs it.
    function applyIfEditing() {
        if (field.activeFocus)
            field.apply()
    }

    // Fades in once, after 45 ms per card above it (at most six).
    opacity: 0
    transform: Translate { id: rise; y: 12 }
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 45 * Math.max(0, Math.min(root.index, 6)) }
        ParallelAnimation {
            NumberAnimation { target: root; property: "opacity"; to: 1; duration: 380; easing.type: Easing.OutCubic }
            NumberAnimation { target: rise; property: "y"; to: 0; duration: 380; easing.type: Easing.OutCubic }
        }
    }
    Component.onCompleted: {
        if (ui.tourRunning) {
            opacity = 1
            rise.y = 0
        } else {
            entrance.start()
        }
    }

    GlassCard {
        id: card
        objectName: "fileCardBody" + root.itemId
        anchors.left: parent.left
        anchors.right: parent.right
        padding: 16
        shadow: false
        accent: root.showWarnings ? Theme.warning : "transparent"
        opacity: root.writeOn ? 1 : 0.45
        Behavior on opacity { NumberAnimation { duration: 250 } }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 16

                // Kind icon in a rounded square tinted with the kind colour.
                Rectangle {
                    Layout.preferredWidth: 50
                    Layout.preferredHeight: 50
                    Layout.alignment: Qt.AlignTop
                    radius: 14
                    color: Theme.alpha(root.kindColor, 0.14)
                    border.width: 1
                    border.color: Theme.alpha(root.kindColor, 0.4)
                    Icon {
                        anchors.centerIn: parent
                        name: Theme.kindIcon(root.model.kind)
                        size: 26
                        color: root.kindColor
                    }
                }

                // A fixed preferred width: every card gives the middle the same room, so the address
                // columns of all cards line up whatever their texts.
                // (A positioner, not a layout: the wrapped info text then keeps its real height.)
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 100
                    Layout.minimumWidth: 0
                    Layout.alignment: Qt.AlignVCenter
                    implicitHeight: middle.implicitHeight
                    Column {
                        id: middle
                        width: parent.width
                        spacing: 4
                    // Name and kind tag: the name takes what the tag leaves.
                    Item {
                        id: nameRow
                        width: parent.width
                        implicitHeight: Math.max(nameLabel.implicitHeight, kindTag.implicitHeight)
                        Label {
                            id: nameLabel
                            objectName: "fileName" + root.itemId
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, nameRow.width - kindTag.width - 10)
                            text: root.model.name
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: 15
                            font.weight: Font.Bold
                            elide: Text.ElideMiddle
                        }
                        TagChip {
                            id: kindTag
                            objectName: "fileKind" + root.itemId
                            anchors.verticalCenter: parent.verticalCenter
                            x: nameLabel.width + 10
                            width: Math.min(implicitWidth, nameRow.width / 2)
                            text: root.model.kindLabel
                            tint: root.kindColor
                        }
                    }
                    Label {
                        objectName: "fileInfo" + root.itemId
                        width: parent.width
                        visible: text.length > 0
                        text: root.model.info
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.pixelSize: Theme.smallSize + 1
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "filePath" + root.itemId
                        width: parent.width
                        text: root.model.sizeText + " \u00b7 " + root.model.path
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: Theme.smallSize
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                }
                }

                // Address column.
                ColumnLayout {
                    Layout.preferredWidth: 132
                    Layout.minimumWidth: 132
                    Layout.maximumWidth: 132
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Caption {
                            Layout.fillWidth: true
                            text: Theme.tr("file.address")
                        }
                        T.AbstractButton {
                            id: autoLink
                            objectName: "autoLink" + root.itemId
                            visible: root.model.manualAddress
                            hoverEnabled: true
                            focusPolicy: Qt.NoFocus
                            implicitWidth: autoLabel.implicitWidth
                            implicitHeight: autoLabel.implicitHeight
                            contentItem: Label {
                                id: autoLabel
                                text: Theme.tr("file.auto")
                                textFormat: Text.PlainText
                                color: autoLink.hovered ? Qt.lighter(Theme.accent, 1.2) : Theme.accent
                                font.pixelSize: Theme.smallSize
                                font.weight: Font.DemiBold
                                font.underline: autoLink.hovered
                            }
                            onClicked: ctl.files.resetAddress(root.itemId)
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                        }
                    }
                    // The monospaced family list reaches the field through the font inheritance of controls.
                    Control {
                        Layout.fillWidth: true
                        padding: 0
                        implicitWidth: implicitContentWidth
                        implicitHeight: implicitContentHeight
                        font: ui.monoFont
                        contentItem: TextField {
                            id: field
                            objectName: "addressField" + root.itemId
                            implicitHeight: 38
                            enabled: root.idle
                            // Set once here, not bound: a binding would overwrite what is being typed.
                            Component.onCompleted: text = root.addressText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: Theme.accent
                            selectionColor: Theme.alpha(Theme.accent, 0.35)
                            selectedTextColor: Theme.text
                            leftPadding: 10
                            rightPadding: 10
                            selectByMouse: true
                            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhPreferLatin
                            opacity: enabled ? 1 : 0.55
                            background: Rectangle {
                                radius: 10
                                color: field.activeFocus ? Theme.alpha(Theme.accent, 0.08) : Qt.rgba(1, 1, 1, 0.04)
                                border.width: 1
                                border.color: field.activeFocus ? Theme.alpha(Theme.accent, 0.75)
                                            : field.hovered && field.enabled ? Theme.alpha(Theme.accent, 0.4)
                                            : Theme.hairlineStrong
                                Behavior on border.color { ColorAnimation { duration: Theme.fast } }
                            }

                            // Only 0-9, a-f, A-F, x and X stay, typed or pasted.
                            onTextEdited: {
                                var filtered = text.replace(/[^0-9a-fA-FxX]/g, "")
                                if (filtered !== text) {
                                    var cursor = Math.max(0, cursorPosition - (text.length - filtered.length))
                                    text = filtered
                                    cursorPosition = Math.min(cursor, filtered.length)
                                }
                                var hint = ctl.files.addressHint(text)
                                root.addressNote = hint.text
                                root.addressNoteBad = !hint.ok
                            }
                            // The controller takes the address or refuses it; either way the field shows the
                            // item's address afterwards, and a refusal stays said under it.
                            function apply() {
                                var hint = ctl.files.addressHint(text)
                                var taken = text === root.addressText || ctl.files.setAddressText(root.itemId, text)
                                root.addressNote = taken ? "" : hint.text
                                root.addressNoteBad = !taken
                                text = root.addressText
                            }
                            onAccepted: apply()
                            onActiveFocusChanged: {
                                if (!activeFocus)
                                    apply()
                            }
                        }

                    }
                    Label {
                        objectName: "addressNote" + root.itemId
                        Layout.fillWidth: true
                        visible: root.addressNote !== ""
                        text: root.addressNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: root.addressNoteBad ? Theme.error : Theme.textSecondary
                        font.pixelSize: Theme.smallSize
                    }
                }

                GlowSwitch {
                    id: writeSwitch
                    objectName: "writeSwitch" + root.itemId
                    Layout.alignment: Qt.AlignVCenter
                    enabled: root.idle
                    checked: root.writeOn
                    onToggled: {
                        ctl.files.toggle(root.itemId, checked)
                        checked = Qt.binding(function() { return root.writeOn })
                    }
                    Tip {
                        visible: writeSwitch.hovered
                        text: root.writeOn ? Theme.tr("file.write") : Theme.tr("file.skip")
                    }
                }

                T.Button {
                    id: removeButton
                    objectName: "removeButton" + root.itemId
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 34
                    implicitHeight: 34
                    enabled: root.idle
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    // Visited by Tab after every harmless control of the page.
                    readonly property bool destructive: true
                    Keys.onReturnPressed: event => { if (enabled) clicked(); event.accepted = true }
                    Keys.onEnterPressed: event => { if (enabled) clicked(); event.accepted = true }
                    opacity: enabled ? 1 : 0.4
                    background: Rectangle {
                        FocusRing {
                            control: removeButton
                            corner: 10
                        }
                        radius: 10
                        color: removeButton.hovered && removeButton.enabled ? Theme.alpha(Theme.error, 0.16) : "transparent"
                        border.width: 1
                        border.color: removeButton.hovered && removeButton.enabled ? Theme.alpha(Theme.error, 0.5) : "transparent"
                        Behavior on color { ColorAnimation { duration: Theme.fast } }
                    }
                    contentItem: Icon {
                        name: "close"
                        size: 20
                        color: removeButton.hovered && removeButton.enabled ? Theme.error : Theme.textSecondary
                    }
                    onClicked: ctl.removeFile(root.itemId)
                    HoverHandler { cursorShape: removeButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
                    Tip {
                        visible: removeButton.hovered
                        text: Theme.tr("file.remove")
                    }
                }
            }

            // The application the write makes boot, when the boot switch changes the board's choice.
            Row {
                objectName: "bootNote" + root.itemId
                Layout.fillWidth: true
                Layout.leftMargin: 66
                visible: root.writeOn && ctl.files.bootNoteItem === root.itemId && ctl.files.bootNote !== ""
                spacing: 6
                Icon {
                    name: "restart_alt"
                    size: 16
                    color: Theme.accent
                }
                Label {
                    width: parent.width - 22
                    text: ctl.files.bootNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.accent
                    font.pixelSize: Theme.smallSize
                }
            }

            // Warnings, only while the file is to be written.
            Flow {
                id: warningFlow
                objectName: "warnings" + root.itemId
                Layout.fillWidth: true
                Layout.leftMargin: 66
                visible: root.showWarnings
                spacing: 8
                Repeater {
                    model: root.showWarnings ? root.warningList : []
                    delegate: Rectangle {
                        required property string modelData
                        width: Math.min(warnRow.implicitWidth + 20, warningFlow.width)
                        height: warnRow.implicitHeight + 10
                        radius: 8
                        color: Theme.alpha(Theme.warning, 0.08)
                        border.width: 1
                        border.color: Theme.alpha(Theme.warning, 0.3)
                        Row {
                            id: warnRow
                            x: 10
                            y: 5
                            spacing: 6
                            Icon {
                                name: "warning"
                                size: 16
                                color: Theme.warning
                            }
                            Label {
                                width: Math.min(implicitWidth, warningFlow.width - 42)
                                text: modelData
                                textFormat: Text.PlainText
                                color: Theme.warning
                                font.pixelSize: Theme.smallSize + 1
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
    }
}
