// Baud rate picker with the six rates; the recommended rate carries a green tag in the open list only.
// Same enabling rule as the port picker.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Vyn.Types

FieldBox {
    id: root
    objectName: "baudPicker"
    enabled: !ctl.busy && ctl.link !== AppController.Connected
    open: popup.visible

    function rateText(v) {
        return Theme.tr("unit.baud", { v: v })
    }
    readonly property string displayText: rateText(ctl.baud)

    onClicked: {
        if (popup.visible) {
            popup.close()
        } else {
            list.currentIndex = Math.max(0, ctl.baudRates.indexOf(ctl.baud))
            popup.open()
        }
    }
    onEnabledChanged: if (!enabled) popup.close()

    RowLayout {
        anchors.fill: parent
        spacing: 10
        Icon {
            name: "speed"
            size: 22
            color: Theme.accent
        }
        Label {
            Layout.fillWidth: true
            text: root.displayText
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }

    PopupPanel {
        id: popup
        parent: root
        x: 0
        objectName: "baudPopup"
        y: root.height + 6
        width: root.width
        height: list.contentHeight + topPadding + bottomPadding
        onOpened: list.forceActiveFocus()

        ListView {
            id: list
            objectName: "baudList"
            anchors.fill: parent
            interactive: false
            model: ctl.baudRates
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            Keys.onReturnPressed: if (currentItem) currentItem.choose()
            Keys.onEnterPressed: if (currentItem) currentItem.choose()

            delegate: Rectangle {
                id: entry
                required property int index
                required property var modelData
                readonly property int rate: modelData
                readonly property bool chosen: rate === ctl.baud
                readonly property bool recommended: rate === ctl.recommendedBaud
                function choose() {
                    ctl.selectBaud(rate)
                    popup.close()
                }
                width: ListView.view.width
                height: 44
                radius: 10
                color: chosen ? Theme.alpha(Theme.accent, 0.13)
                     : hover.hovered || ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: entry.choose() }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 10
                    spacing: 10
                    Icon {
                        name: "speed"
                        size: 20
                        color: entry.chosen ? Theme.accent : Theme.textSecondary
                    }
                    Label {
                        Layout.fillWidth: true
                        text: root.rateText(entry.rate)
                        textFormat: Text.PlainText
                        color: entry.chosen ? Theme.accent : Theme.text
                        font.pixelSize: Theme.bodySize
                        font.weight: entry.chosen ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                    }
                    TagChip {
                        objectName: "recommendedTag"
                        visible: entry.recommended
                        Layout.maximumWidth: 110
                        text: Theme.tr("side.recommended")
                        tint: Theme.success
                    }
                }
            }
        }
    }
}
