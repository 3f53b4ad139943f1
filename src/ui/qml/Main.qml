// The main window: animated backdrop, the sidebar at the left and the current page at the right, switched
// with a 380 ms cross-fade. Also answers the controller's save question with a file dialog, shows the update
// check's offers and notices, and handles closing while an operation runs (ask during a write, otherwise
// cancel and close once idle).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import "TabOrder.js" as TabOrder

ApplicationWindow {
    id: window
    title: "VYN ESP Programmer"
    width: 1600
    height: 1000
    // The smallest laptop screen the window supports.
    minimumWidth: 1024
    minimumHeight: 640
    visible: true
    color: Theme.window
    font: ui.font
    // Dark colours for what the controls' own style draws (the file dialogs where the platform has none).
    palette.window: Theme.window
    palette.windowText: Theme.text
    palette.base: Qt.darker(Theme.window, 1.25)
    palette.alternateBase: Qt.lighter(Theme.window, 1.2)
    palette.text: Theme.text
    palette.button: Qt.lighter(Theme.window, 1.5)
    palette.buttonText: Theme.text
    palette.highlight: Theme.alpha(Theme.accent, 0.45)
    palette.highlightedText: Theme.text
    palette.placeholderText: Theme.textDim
    palette.mid: Qt.lighter(Theme.window, 1.8)
    palette.light: Qt.lighter(Theme.window, 2.2)
    palette.dark: Qt.darker(Theme.window, 1.5)
    palette.toolTipBase: Qt.lighter(Theme.window, 1.5)
    palette.toolTipText: Theme.text

    // The position of the page shown in Pages.list.
    property int currentPage: 0
    readonly property var pageComponents: ({ flash: flashPage, device: devicePage, storage: storagePage, log: logPage })

    function showPage(index) {
        if (index < 0 || index >= Pages.count || index === currentPage)
            return
        currentPage = index
        ctl.activePage = Pages.list[index].name
        pageStack.replace(null, pageComponents[Pages.list[index].name], {},
                          ui.tourRunning ? StackView.Immediate : StackView.Transition)
    }

    function showPageNamed(name) {
        showPage(Pages.indexOf(name))
    }

    Component.onCompleted: ctl.activePage = Pages.list[currentPage].name

    // ---- keyboard: Tab visits every control of the sidebar and the page, destructive ones last ----
    function tabWalk(forward) {
        var order = TabOrder.chain([sidebar, pageStack.currentItem])
        if (order.length === 0)
            return
        var at = order.indexOf(window.activeFocusItem)
        var next = at < 0 ? (forward ? 0 : order.length - 1)
                          : (at + (forward ? 1 : order.length - 1)) % order.length
        order[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        TabOrder.reveal(order[next])
    }

    // Escape during an operation asks before cancelling it.
    function askCancel() {
        if (ctl.busy && !cancelAsk.visible)
            cancelAsk.open()
    }

    // Blocked by an open dialog: there Escape closes the dialog.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: ctl.busy
        onActivated: window.askCancel()
    }

    AskDialog {
        id: cancelAsk
        objectName: "cancelAsk"
        title: Theme.tr("ask.cancelTitle")
        text: Theme.tr("ask.cancelText", { op: ctl.progressTitle })
        confirmText: Theme.tr("ask.cancelYes")
        confirmIcon: "stop"
        accent: Theme.error
        declineText: Theme.tr("ask.cancelNo")
        onConfirmed: ctl.cancel()
    }

    Component { id: flashPage; FlashPage {} }
    Component { id: devicePage; DevicePage {} }
    Component { id: storagePage; StoragePage {} }
    Component { id: logPage; LogPage {} }

    AnimatedBackdrop {
        anchors.fill: parent
    }

    Sidebar {
        id: sidebar
        width: 296
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        currentPage: window.currentPage
        onNavigate: index => window.showPage(index)
        Keys.onTabPressed: window.tabWalk(true)
        Keys.onBacktabPressed: window.tabWalk(false)
    }

    StackView {
        id: pageStack
        objectName: "pageStack"
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: 36
        anchors.rightMargin: 36
        anchors.topMargin: 32
        anchors.bottomMargin: 28
        initialItem: flashPage
        Keys.onTabPressed: window.tabWalk(true)
        Keys.onBacktabPressed: window.tabWalk(false)

        // Incoming page slides in from 2.5 % of the width at the right (decelerating); the outgoing one
        // drifts the same distance to the right while it fades (accelerating).
        replaceEnter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: pageStack.width * 0.025; to: 0; duration: 380; easing.type: Easing.OutCubic }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 380; easing.type: Easing.OutCubic }
            }
        }
        replaceExit: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: 0; to: pageStack.width * 0.025; duration: 380; easing.type: Easing.InCubic }
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 380; easing.type: Easing.InCubic }
            }
        }
    }

    // ---- saving: the controller asks for a location, the dialog answers ----
    // The platform's dialog where there is one; otherwise Qt's own, drawn with the window's palette and
    // translated with Qt's texts. The program asks itself before a file is replaced, the same everywhere.
    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        fileMode: FileDialog.SaveFile
        title: Theme.tr("common.saveAs")
        acceptLabel: Theme.tr("common.save")
        rejectLabel: Theme.tr("btn.cancel")
        options: FileDialog.DontConfirmOverwrite
        property string proposedName
        property string kind: "backups"
        onAccepted: {
            var file = selectedFile
            ctl.rememberFolder(kind, file)
            if (ctl.fileExists(file)) {
                overwriteAsk.file = file
                overwriteAsk.open()
                return
            }
            ctl.answerSave(file.toString())
        }
        onRejected: ctl.answerSave("")
    }

    AskDialog {
        id: overwriteAsk
        objectName: "overwriteAsk"
        property url file
        title: Theme.tr("ask.replaceTitle")
        text: Theme.tr("ask.replaceText", { name: decodeURIComponent(file.toString().replace(/^.*\//, "")) })
        confirmText: Theme.tr("ask.replaceYes")
        confirmIcon: "save"
        onConfirmed: ctl.answerSave(file.toString())
        // Declined: the dialog comes back to choose another name.
        onDeclined: saveDialog.open()
    }

    Connections {
        target: ctl
        function onSaveRequested(proposedName) {
            // Propose the name in the folder last used for this kind of file (or the home folder).
            saveDialog.kind = ctl.saveKind() || "backups"
            var folder = ctl.lastFolder(saveDialog.kind).toString()
            if (folder.length > 0) {
                saveDialog.currentFolder = folder
                saveDialog.selectedFile = folder.replace(/\/$/, "") + "/" + encodeURIComponent(proposedName)
            }
            saveDialog.proposedName = proposedName
            saveDialog.open()
        }
    }

    // ---- closing while an operation runs ----
    // Set once the user chose to close: the window closes as soon as the controller is idle.
    property bool closeWhenIdle: false
    readonly property bool controllerBusy: ctl.busy

    onControllerBusyChanged: {
        if (!controllerBusy && closeWhenIdle)
            Qt.callLater(window.close)
    }

    onClosing: close => {
        if (!ctl.busy)
            return
        close.accepted = false
        if (ctl.writing) {
            closeDialog.open()
        } else {
            closeWhenIdle = true
            ctl.cancel()
        }
    }

    CloseDialog {
        id: closeDialog
        onWaitChosen: {
            window.closeWhenIdle = true
            if (!ctl.busy)
                Qt.callLater(window.close)
        }
        onCancelChosen: {
            window.closeWhenIdle = true
            ctl.cancel()
            if (!ctl.busy)
                Qt.callLater(window.close)
        }
    }

    // ---- update check: each offer and notice is taken from the update check once and shown after the frame ----
    UpdateDialog { id: updateDialog }
    UpdateNoticeDialog { id: updateNoticeDialog }

    Connections {
        target: ctl.updates
        function onChanged() {
            var offer = ctl.updates.takePendingUpdate()
            if (Object.keys(offer).length > 0)
                Qt.callLater(function() { if (window.visible) updateDialog.show(offer) })
            var notice = ctl.updates.takePendingNotice()
            if (Object.keys(notice).length > 0)
                Qt.callLater(function() { if (window.visible) updateNoticeDialog.show(notice) })
        }
    }

    // Any text cut short with an ellipsis shows itself whole under the pointer.
    Tip {
        objectName: "elidedTip"
        parent: window.overlay
        text: ui.elidedTip
        visible: text.length > 0
        x: Math.max(8, Math.min(ui.elidedTipAt.x + 12, window.width - width - 8))
        y: ui.elidedTipAt.y + 22 + height < window.height ? ui.elidedTipAt.y + 22 : ui.elidedTipAt.y - height - 8
        width: Math.min(implicitWidth, 520)
    }

    // Shown while the window waits for the operation to end before closing.
    ClosingBanner {
        objectName: "closingBanner"
        anchors.horizontalCenter: pageStack.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        shown: window.closeWhenIdle && !closeDialog.visible
    }
}
