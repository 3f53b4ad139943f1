// The window's Tab order: every visible, enabled item that takes the focus by Tab, in the order of the
// item tree, with the controls marked `destructive` (remove, clear, erase) after all the others, so that
// walking with Tab and Space cannot reach one before every harmless control of the page.
.pragma library

function takesTab(item) {
    return item.visible && item.enabled && item.activeFocusOnTab === true && item.opacity > 0.05
}

function collect(item, normal, last) {
    if (!item || !item.visible || !item.enabled)
        return
    if (takesTab(item)) {
        (item.destructive === true ? last : normal).push(item)
        // A control's own parts (a field's text input) are reached through the control.
        return
    }
    var kids = item.children
    for (var i = 0; i < kids.length; ++i)
        collect(kids[i], normal, last)
}

function chain(roots) {
    var normal = [], last = []
    for (var i = 0; i < roots.length; ++i)
        collect(roots[i], normal, last)
    return normal.concat(last)
}

// Scrolls the nearest scrolling ancestor so that `item` is in view.
function reveal(item) {
    for (var p = item.parent; p; p = p.parent) {
        if (p.contentItem !== undefined && p.contentY !== undefined && p.flickableDirection !== undefined) {
            var pos = item.mapToItem(p.contentItem, 0, 0)
            var margin = 24
            if (pos.y - margin < p.contentY)
                p.contentY = Math.max(0, pos.y - margin)
            else if (pos.y + item.height + margin > p.contentY + p.height)
                p.contentY = Math.min(Math.max(0, p.contentHeight - p.height), pos.y + item.height + margin - p.height)
            return
        }
    }
}
