// A test case with the real window (Main.qml of the module) shown, the
// controller's worker started, and lookups by object name.
import QtQuick
import QtTest
import Vyn

TestCase {
    id: tc
    when: windowShown
    property var win: null

    Component {
        id: mainComponent
        Main {}
    }

    function openWindow() {
        if (win)
            return
        win = mainComponent.createObject(null)
        verify(win !== null, "the window was made")
        win.visible = true
        tryVerify(function() { return ctl.workerReady }, 15000, "the worker started")
        waitForRendering(win.contentItem)
    }

    // By object name: first the visual tree (which holds the rows that views and
    // repeaters make, and open popups in the overlay), then the object tree.
    function lookup(name) {
        var o = findChild(win.contentItem, name)
        if (!o && win.overlay)
            o = findChild(win.overlay, name)
        if (!o)
            o = findChild(win, name)
        return o === undefined ? null : o
    }

    function find(name) {
        var o = lookup(name)
        verify(o !== null && o !== undefined, "object " + name + " exists")
        return o
    }

    function initTestCase() {
        openWindow()
    }

    function cleanupTestCase() {
        if (win)
            win.destroy()
        win = null
    }
}
