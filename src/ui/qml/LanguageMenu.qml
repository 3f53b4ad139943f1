// Interface language button (translate icon and the current code in upper case) and its menu of nine
// languages, each with its code in a 32-pixel box, its native name, and a check mark on the current one.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Basic

T.AbstractButton {
    id: root
    objectName: "languageButton"
    readonly property var languages: [
        { code: "ru", name: "Русский" },
        { code: "en", name: "English" },
        { code: "de", name: "Deutsch" },
        { code: "fr", name: "Français" },
        { code: "it", name: "Italiano" },
        { code: "es", name: "Español" },
        { code: "pt", name: "Português" },
        { code: "zh", name: "中文" },
        { code: "ja", name: "日本語" }
    ]
    function indexOfCode(code) {
        for (var i = 0; i < languages.length; ++i)
            if (languages[i].code === code)
                return i
        return -1
    }

    implicitHeight: 34
    implicitWidth: row.implicitWidth + 20
    hoverEnabled: true
    text: ctl.language.toUpperCase()
    onClicked: {
        if (menu.visible) {
            menu.close()
        } else {
            list.currentIndex = Math.max(0, indexOfCode(ctl.language))
            menu.open()
        }
    }

    background: Rectangle {
        radius: 10
        color: root.hovered || menu.visible ? Theme.alpha(Theme.accent, 0.12) : Qt.rgba(1, 1, 1, 0.03)
        border.width: 1
        border.color: root.hovered || menu.visible ? Theme.alpha(Theme.accent, 0.5) : Theme.hairline
        Behavior on color { ColorAnimation { duration: Theme.fast } }
        Behavior on border.color { ColorAnimation { duration: Theme.fast } }
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "translate"
                size: 17
                color: root.hovered || menu.visible ? Theme.accent : Theme.textSecondary
            }
            MonoText {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                size: 12
                weight: Font.Bold
                color: Theme.text
            }
        }
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    Tip {
        visible: root.hovered && !menu.visible
        text: Theme.tr("side.language")
    }

    PopupPanel {
        id: menu
        objectName: "languageMenu"
        y: root.height + 6
        x: root.width - width
        width: 220
        height: list.contentHeight + topPadding + bottomPadding
        onOpened: list.forceActiveFocus()

        ListView {
            id: list
            objectName: "languageList"
            anchors.fill: parent
            interactive: false
            model: root.languages
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            Keys.onReturnPressed: if (currentItem) currentItem.choose()
            Keys.onEnterPressed: if (currentItem) currentItem.choose()

            delegate: Rectangle {
                id: entry
                required property int index
                required property var modelData
                readonly property bool current: modelData.code === ctl.language
                objectName: "language_" + modelData.code
                function choose() {
                    menu.close()
                    ctl.setLanguage(modelData.code)
                }
                width: ListView.view.width
                height: 38
                radius: 9
                color: current ? Theme.alpha(Theme.accent, 0.13)
                     : hover.hovered || ListView.isCurrentItem ? Qt.rgba(1, 1, 1, 0.05) : "transparent"
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: entry.choose() }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 10
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 22
                        radius: 6
                        color: entry.current ? Theme.alpha(Theme.accent, 0.18) : Qt.rgba(1, 1, 1, 0.04)
                        border.width: 1
                        border.color: entry.current ? Theme.alpha(Theme.accent, 0.6) : Theme.hairlineStrong
                        MonoText {
                            anchors.centerIn: parent
                            text: entry.modelData.code.toUpperCase()
                            size: 11
                            weight: entry.current ? Font.Bold : Font.Medium
                            color: entry.current ? Theme.accent : Theme.textSecondary
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: entry.modelData.name
                        textFormat: Text.PlainText
                        color: entry.current ? Theme.accent : Theme.text
                        font.pixelSize: Theme.bodySize
                        font.weight: entry.current ? Font.Bold : Font.Normal
                        elide: Text.ElideRight
                    }
                    Icon {
                        visible: entry.current
                        name: "check"
                        size: 18
                        color: Theme.accent
                    }
                }
            }
        }
    }
}
