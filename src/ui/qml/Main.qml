// The main window: animated backdrop, the sidebar at the left and the current page at the right, switched
// with a 380 ms cross-fade. Also answers the controller's save question with a file dialog, shows the update
// check's offers and notices, and handles closing while an operation runs (ask during a write, otherwise
// cancel and close once idle).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs

ApplicationWindow {
    id: window
    title: "VYN ESP Programmer"
    width: 1600
    height: 1000
    minimumWidth: 1100
    minimumHeight: 700
    visible: true
    color: Theme.window
    font: ui.font

    // The position of the page shown in Pages.list.
    property int currentPage: 0
    readonly property var pageComponents: ({ flash: flashPage, device: devicePage, storage: storagePage, log: logPage })

    function showPage(index) {
        if (index < 0 || index >= Pages.count || index === currentPage)
            return
        currentPage = index
        pageStack.replace(null, pageComponents[Pages.list[index].name], {},
                          ui.tourRunning ? StackView.Immediate : StackView.Transition)
    }

    function showPageNamed(name) {
        showPage(Pages.indexOf(name))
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
    property url lastSaveFolder: (typeof ui.homeUrl !== "undefined" && ui.homeUrl) ? ui.homeUrl : ""

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        title: Theme.tr("common.saveAs")
        property string proposedName
        onAccepted: {
            var file = selectedFile.toString()
            var slash = file.lastIndexOf("/")
            if (slash > 0)
                window.lastSaveFolder = file.substring(0, slash)
            ctl.answerSave(file)
        }
        onRejected: ctl.answerSave("")
    }

    Connections {
        target: ctl
        function onSaveRequested(proposedName) {
            // Propose the name in the folder of the last save (or the home folder, or the dialog's own).
            var folder = window.lastSaveFolder.toString()
            if (folder.length === 0)
                folder = saveDialog.currentFolder.toString()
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

    // Shown while the window waits for the operation to end before closing.
    ClosingBanner {
        objectName: "closingBanner"
        anchors.horizontalCenter: pageStack.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        shown: window.closeWhenIdle && !closeDialog.visible
    }
}
