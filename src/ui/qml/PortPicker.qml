// Serial port picker. Enabled only while idle and not connected. Closed, it shows the selected port with a
// glowing USB icon (a network icon for a network port) and "name · bridge", or a hint when the selected port
// is not in the list. The open list has one 58-pixel entry per port: USB icon (accent when a bridge chip was
// recognised), "name · bridge", and the description. Long names are cut in the middle; the full name is in a
// tooltip. The last entry, "Network port…", opens a field for a typed address (rfc2217://HOST:PORT or
// socket://HOST:PORT) with a hint under it that says what the text names or why it is refused.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
import Vyn.Types

FieldBox {
    id: root
    objectName: "portPicker"
    enabled: !ctl.busy && ctl.link !== AppController.Connected
    open: popup.visible

    // Bumped whenever the port model changes, so the looked-up label is read again.
    property int modelRevision: 0
    Connections {
        target: ctl.portModel
        function onModelReset() { root.modelRevision++ }
        function onRowsInserted() { root.modelRevision++ }
        function onRowsRemoved() { root.modelRevision++ }
        function onDataChanged() { root.modelRevision++ }
    }
    // Row of the selected port in the list, -1 when it is not listed.
    readonly property int selectedRow: {
        modelRevision
        ctl.portCount
        return ctl.selectedPortListed ? ctl.portModel.indexOf(ctl.selectedPort) : -1
    }
    readonly property bool showsHint: selectedRow < 0
    readonly property bool selectedIsNetwork: {
        modelRevision
        return selectedRow >= 0 && ctl.portModel.data(ctl.portModel.index(selectedRow, 0), Qt.UserRole + 5) === true
    }
    readonly property string selectedLabel: {
        modelRevision
        if (selectedRow < 0)
            return ""
        var v = ctl.portModel.data(ctl.portModel.index(selectedRow, 0), Qt.UserRole + 4)
        return v === undefined || v === null ? ctl.selectedPort : String(v)
    }
    readonly property string hintText: ctl.portCount > 0 ? Theme.tr("side.selectPort") : Theme.tr("side.noPorts")
    // What the closed picker shows: the port's first line, or the hint.
    readonly property string displayText: showsHint ? hintText : selectedLabel

    onClicked: {
        if (popup.visible) {
            popup.close()
        } else {
            list.currentIndex = Math.max(0, selectedRow)
            if (list.footerItem)
                list.footerItem.editing = false
            popup.open()
        }
    }
    onEnabledChanged: if (!enabled) popup.close()

    RowLayout {
        anchors.fill: parent
        spacing: 10
        Item {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Glow {
                anchors.fill: usbIcon
                source: usbIcon
                visible: !root.showsHint
                radius: 8
                samples: 17
                spread: 0.25
                color: Theme.alpha(Theme.accent, 0.7)
                transparentBorder: true
                cached: true
            }
            Icon {
                id: usbIcon
                anchors.centerIn: parent
                name: root.selectedIsNetwork ? "lan" : "usb"
                size: 22
                color: root.showsHint ? Theme.textSecondary : Theme.accent
            }
        }
        Label {
            id: closedLabel
            Layout.fillWidth: true
            text: root.displayText
            textFormat: Text.PlainText
            color: root.showsHint ? Theme.textSecondary : Theme.text
            font.pixelSize: Theme.bodySize
            font.weight: root.showsHint ? Font.Normal : Font.DemiBold
            elide: root.showsHint ? Text.ElideRight : Text.ElideMiddle
        }
    }

    Tip {
        visible: root.hovered && !popup.visible && closedLabel.truncated
        text: root.displayText
    }

    PopupPanel {
        id: popup
        parent: root
        x: 0
        objectName: "portPopup"
        y: root.height + 6
        width: Math.max(root.width, 420)
        height: Math.min(list.contentHeight, 58 * 6 + (list.footerItem ? list.footerItem.height : 0))
                + topPadding + bottomPadding
        onOpened: list.forceActiveFocus()

        ListView {
            id: list
            objectName: "portList"
            anchors.fill: parent
            clip: true
            model: ctl.portModel
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            ScrollBar.vertical: ThinScrollBar {}
            Keys.onReturnPressed: if (currentItem) currentItem.choose()
            Keys.onEnterPressed: if (currentItem) currentItem.choose()

            delegate: Rectangle {
                id: entry
                required property int index
                required property string name
                required property string description
                required property string bridge
                required property string label
                required property bool network
                readonly property bool chosen: index === root.selectedRow
                function choose() {
                    ctl.selectPort(name)
                    popup.close()
                }
                width: ListView.view.width
                height: 58
                radius: 10
                color: chosen ? Theme.alpha(Theme.accent, 0.13)
                     : hover.hovered || ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: entry.choose() }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12
                    Icon {
                        Layout.alignment: Qt.AlignVCenter
                        name: entry.network ? "lan" : "usb"
                        size: 22
                        color: entry.bridge.length > 0 || entry.network ? Theme.accent : Theme.textSecondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 2
                        Label {
                            id: firstLine
                            Layout.fillWidth: true
                            text: entry.bridge.length > 0 ? entry.name + " · " + entry.bridge : entry.name
                            textFormat: Text.PlainText
                            color: entry.chosen ? Theme.accent : Theme.text
                            font.pixelSize: Theme.bodySize
                            font.weight: entry.chosen ? Font.DemiBold : Font.Medium
                            elide: Text.ElideMiddle
                        }
                        Label {
                            Layout.fillWidth: true
                            text: entry.description
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.pixelSize: Theme.smallSize
                            elide: Text.ElideRight
                        }
                    }
                    Icon {
                        Layout.alignment: Qt.AlignVCenter
                        visible: entry.chosen
                        name: "check"
                        size: 18
                        color: Theme.accent
                    }
                }
                Tip {
                    visible: hover.hovered && firstLine.truncated
                    text: entry.name
                }
            }

            // "Network port…": a typed address, never probed; the hint under the field says what the
            // text names or why it is refused, and Enter or "Use" selects it.
            footer: Item {
                id: net
                objectName: "netPortEntry"
                property bool editing: false
                readonly property var hint: {
                    ctl.language
                    return ctl.netPortHint(netField.text)
                }
                function use() {
                    if (ctl.useNetPort(netField.text)) {
                        editing = false
                        popup.close()
                    }
                }
                width: ListView.view.width
                height: editing ? editor.height + 14 : 48

                Rectangle {
                    id: netEntry
                    visible: !net.editing
                    anchors.fill: parent
                    anchors.topMargin: 4
                    radius: 10
                    color: netHover.hovered || netEntry.activeFocus ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                    activeFocusOnTab: true
                    Keys.onReturnPressed: net.open()
                    Keys.onEnterPressed: net.open()
                    Keys.onSpacePressed: net.open()
                    HoverHandler { id: netHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: net.open() }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12
                        Icon {
                            name: "add_link"
                            size: 22
                            color: Theme.accent
                        }
                        Label {
                            Layout.fillWidth: true
                            text: Theme.tr("side.netPort")
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: Theme.bodySize
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                        }
                    }
                }
                function open() {
                    editing = true
                    netField.text = ""
                    netField.forceActiveFocus()
                }

                Column {
                    id: editor
                    visible: net.editing
                    x: 8
                    y: 6
                    width: parent.width - 16
                    spacing: 6
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        TextField {
                            id: netField
                            objectName: "netPortField"
                            Layout.fillWidth: true
                            implicitHeight: 38
                            placeholderText: Theme.tr("side.netPortHint")
                            placeholderTextColor: Theme.textSecondary
                            font.family: ui.monoFont.family
                            font.pixelSize: 13
                            color: Theme.accent
                            selectionColor: Theme.alpha(Theme.accent, 0.35)
                            selectedTextColor: Theme.text
                            leftPadding: 10
                            rightPadding: 10
                            selectByMouse: true
                            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly
                            Keys.onReturnPressed: net.use()
                            Keys.onEnterPressed: net.use()
                            Keys.onEscapePressed: event => { net.editing = false; list.forceActiveFocus(); event.accepted = true }
                            background: Rectangle {
                                radius: 10
                                color: netField.activeFocus ? Theme.alpha(Theme.accent, 0.08) : Qt.rgba(1, 1, 1, 0.04)
                                border.width: 1
                                border.color: netField.activeFocus ? Theme.alpha(Theme.accent, 0.75) : Theme.hairlineStrong
                            }
                        }
                        GhostButton {
                            objectName: "netPortUse"
                            compact: true
                            text: Theme.tr("side.netPortUse")
                            enabled: net.hint.ok === true
                            onClicked: net.use()
                        }
                    }
                    Label {
                        id: hintLabel
                        objectName: "netPortHint"
                        x: 4
                        width: parent.width - 4
                        text: net.hint.text
                        textFormat: Text.PlainText
                        // Wrapped, never elided; the entry grows with it.
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        color: netField.text.length > 0 && net.hint.ok !== true ? Theme.error : Theme.textSecondary
                        font.pixelSize: Theme.smallSize
                    }
                }
            }
        }
    }
}
