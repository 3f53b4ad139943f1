// The window's background: the window colour, four large soft colour blobs drifting on slow periodic paths,
// a faint 44-pixel grid that scrolls slowly and 42 small particles that rise and twinkle. One full cycle
// takes 60 s. Everything moves on the shared clock (ui.clock), so it pauses with it and is reproducible.
// Cheap by design: the blobs are soft gradients rendered once into cached textures and then only moved;
// grid lines and particles are plain rectangles whose positions change.
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: root
    clip: true

    // Position in the 60-second cycle, 0..1.
    readonly property real cycle: (ui.clock % 60000) / 60000
    readonly property real blobSize: Math.max(width, height) * 0.62

    // Small deterministic pseudo-random generator (mulberry32); particle i is seeded with i*7919+13.
    function generator(seed) {
        var s = seed >>> 0
        return function () {
            s = (s + 0x6D2B79F5) >>> 0
            var t = s
            t = Math.imul(t ^ (t >>> 15), t | 1)
            t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
            return ((t ^ (t >>> 14)) >>> 0) / 4294967296
        }
    }

    function particle(i) {
        var r = generator(i * 7919 + 13)
        return {
            bx: r(),
            by: r(),
            size: 1.2 + r() * 2.6,
            rise: 1 + Math.floor(r() * 3),        // whole screen heights per cycle
            twinkle: 5 + Math.floor(r() * 9),     // twinkles per cycle
            phase: r(),
            sway: 6 + r() * 22,
            swayTurns: 1 + Math.floor(r() * 3),
            tint: Math.floor(r() * 5),
            bright: 0.35 + r() * 0.5
        }
    }

    readonly property var tints: ["#22D3EE", "#A855F7", "#F472B6", "#3B82F6", "#E8EEF9"]

    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    // ---- blobs ----
    component Blob: RadialGradient {
        id: blob
        property color tint
        property real cx
        property real cy
        property real ax
        property real ay
        property int turns: 1
        property real phase: 0
        property real strength: 0.5
        readonly property real angle: 2 * Math.PI * (turns * root.cycle + phase)
        width: root.blobSize
        height: root.blobSize
        x: root.width * (cx + ax * Math.sin(angle)) - width / 2
        y: root.height * (cy + ay * Math.cos(angle)) - height / 2
        cached: true
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha(blob.tint, blob.strength) }
            GradientStop { position: 0.18; color: Theme.alpha(blob.tint, blob.strength * 0.62) }
            GradientStop { position: 0.34; color: Theme.alpha(blob.tint, blob.strength * 0.22) }
            GradientStop { position: 0.5; color: Theme.alpha(blob.tint, 0) }
        }
    }

    Blob { tint: "#22D3EE"; cx: 0.22; cy: 0.20; ax: 0.10; ay: 0.08; phase: 0.00; strength: 0.30 }
    Blob { tint: "#A855F7"; cx: 0.84; cy: 0.26; ax: 0.08; ay: 0.12; phase: 0.30; strength: 0.30 }
    Blob { tint: "#F472B6"; cx: 0.70; cy: 0.90; ax: 0.12; ay: 0.06; phase: 0.55; strength: 0.20; turns: 2 }
    Blob { tint: "#3B82F6"; cx: 0.24; cy: 0.84; ax: 0.09; ay: 0.10; phase: 0.80; strength: 0.26 }

    // ---- grid: lines 44 px apart, three cells per cycle diagonally ----
    Item {
        id: grid
        readonly property int step: 44
        readonly property real offset: Math.round((root.cycle * 3 % 1) * step)
        x: offset - step
        y: offset - step
        width: root.width + 2 * step
        height: root.height + 2 * step
        Repeater {
            model: Math.ceil(grid.width / grid.step) + 1
            Rectangle {
                x: index * grid.step
                width: 1
                height: grid.height
                color: Qt.rgba(0.6, 0.75, 1, 0.035)
            }
        }
        Repeater {
            model: Math.ceil(grid.height / grid.step) + 1
            Rectangle {
                y: index * grid.step
                height: 1
                width: grid.width
                color: Qt.rgba(0.6, 0.75, 1, 0.035)
            }
        }
    }

    // ---- particles ----
    Repeater {
        model: 42
        Rectangle {
            readonly property var p: root.particle(index)
            readonly property real rise: ((p.by - p.rise * root.cycle) % 1 + 1) % 1
            readonly property real tw: 0.5 + 0.5 * Math.sin(2 * Math.PI * (p.twinkle * root.cycle + p.phase))
            width: p.size
            height: p.size
            radius: p.size / 2
            color: root.tints[p.tint]
            x: p.bx * root.width + p.sway * Math.sin(2 * Math.PI * (p.swayTurns * root.cycle + p.phase))
            y: rise * (root.height + 20) - 10
            // Fade in near the bottom and out near the top, twinkle in between.
            opacity: p.bright * (0.25 + 0.75 * tw) * Math.min(1, rise * 6, (1 - rise) * 6)
        }
    }
}
