// The Flashing page, for now a header and a card saying that the page is not available in this build yet.
import QtQuick
import QtQuick.Layouts

Item {
    id: root

    ColumnLayout {
        anchors.fill: parent
        spacing: 22

        Entrance {
            Layout.fillWidth: true
            PageHeader {
                anchors.left: parent.left
                anchors.right: parent.right
                title: Theme.tr("nav.flash")
            }
        }

        Entrance {
            Layout.fillWidth: true
            Layout.fillHeight: true
            delay: 80
            GlassCard {
                anchors.fill: parent
                EmptyState {
                    anchors.fill: parent
                    title: Theme.tr("nav.flash")
                    text: Theme.tr("page.placeholder")
                }
            }
        }
    }
}
