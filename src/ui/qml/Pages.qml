// The window's pages in sidebar order: the one list the window, the sidebar and the screenshot tour
// follow. Each page has its name (what showPageNamed and the tour ask for), the sidebar's text key and
// icon, and which badge its sidebar entry carries ("files": the enabled files while the list has any,
// "errors": "!" while the log holds an error, "": none). Registered as a singleton.
pragma Singleton
import QtQuick

QtObject {
    readonly property var list: [
        { name: "flash", key: "nav.flash", icon: "bolt", badge: "files" },
        { name: "device", key: "nav.device", icon: "developer_board", badge: "" },
        { name: "storage", key: "nav.storage", icon: "pie_chart", badge: "" },
        { name: "log", key: "nav.log", icon: "terminal", badge: "errors" }
    ]
    readonly property int count: list.length

    // The page's position in the list, or -1 for an unknown name.
    function indexOf(name) {
        for (var i = 0; i < list.length; ++i) {
            if (list[i].name === name)
                return i
        }
        return -1
    }
}
