// Helpers shared by the window's QML tests.
.pragma library

// Whether an item is drawn: visible (which includes its parents) and not faded out.
function shown(item) {
    if (!item || !item.visible)
        return false
    for (var p = item; p; p = p.parent) {
        if (p.opacity !== undefined && p.opacity < 0.01)
            return false
    }
    return true
}

// A Popup is no item: it has a content item but no visual children of its own.
function isPopup(o) {
    return o && o.children === undefined && o.contentItem !== undefined
}

// Every text drawn inside an item (or inside a popup's content): texts of
// Text, Label, TextEdit and TextField items that are shown.
function texts(item) {
    var out = []
    visit(item, function (o) {
        if (!o.visible || (o.opacity !== undefined && o.opacity < 0.01))
            return false
        if (o.textFormat !== undefined && typeof o.text === "string" && o.text.length > 0)
            out.push(o.text)
        return true
    })
    return out
}

// Walks the visual tree below `item` (into shown popups too); `enter(o)` says
// whether to go on below o.
function visit(item, enter) {
    function walk(o) {
        if (!o)
            return
        if (isPopup(o)) {
            if (o.visible)
                walk(o.contentItem)
            return
        }
        if (!enter(o))
            return
        var kids = o.children
        if (kids)
            for (var i = 0; i < kids.length; ++i)
                walk(kids[i])
    }
    walk(item)
}

function hasText(item, text) {
    return texts(item).indexOf(text) >= 0
}

// Items below `item` (visual children) for which `pred` holds.
function collect(item, pred) {
    var out = []
    visit(item, function (o) {
        if (pred(o))
            out.push(o)
        return true
    })
    return out
}

function simPort(name, description, hardwareId) {
    return { name: name, description: description || "Serial port", hardwareId: hardwareId || "" }
}
