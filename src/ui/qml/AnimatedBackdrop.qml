// The window's background: the window colour, four large soft colour blobs drifting on slow periodic paths,
// a faint 44-pixel grid that scrolls slowly and 42 small particles that rise and twinkle. One full cycle
// takes 60 s. Everything moves on the shared clock (ui.clock), so it pauses with it and is reproducible.
// Cheap by design, because software rendering (Mesa llvmpipe) pays for every pixel of every frame: the blobs
// are soft gradients rendered once into cached textures of moderate size that then only move; grid lines and
// particles are plain rectangles. Motion follows the idle clock (Theme.ambientClock, 250 ms steps).
import QtQuick
import Qt5Compat.GraphicalEffects

Item {
    id: root
    clip: true

    // Position in the 60-second cycle, 0..1.
    readonly property real cycle: (Theme.ambientClock % 60000) / 60000
    // Blob radius: the soft gradient reaches zero there. Kept moderate because every blob pixel is a
    // textured pixel on every frame.
    readonly property real blobRadius: Math.max(width, height) * 0.16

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
            rise: 1 + Math.floor(r() * 2),        // whole screen heights per cycle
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

    // ---- blobs: centre and amplitude of the periodic path as fractions of the window ----
    Repeater {
        model: [
            { tint: "#22D3EE", cx: 0.16, cy: 0.12, ax: 0.08, ay: 0.07, turns: 1, phase: 0.00, strength: 0.34, scale: 1.10 },
            { tint: "#A855F7", cx: 0.90, cy: 0.16, ax: 0.06, ay: 0.10, turns: 1, phase: 0.30, strength: 0.36, scale: 1.00 },
            { tint: "#F472B6", cx: 0.72, cy: 0.96, ax: 0.12, ay: 0.05, turns: 2, phase: 0.55, strength: 0.28, scale: 0.95 },
            { tint: "#3B82F6", cx: 0.20, cy: 0.90, ax: 0.08, ay: 0.08, turns: 1, phase: 0.80, strength: 0.32, scale: 1.00 }
        ]
        Item {
            id: blob
            required property var modelData
            readonly property color tint: modelData.tint
            readonly property real angle: 2 * Math.PI * (modelData.turns * root.cycle + modelData.phase)
            readonly property real radius: root.blobRadius * modelData.scale
            x: Math.round(root.width * (modelData.cx + modelData.ax * Math.sin(angle)))
            y: Math.round(root.height * (modelData.cy + modelData.ay * Math.cos(angle)))

            RadialGradient {
                x: -blob.radius
                y: -blob.radius
                width: 2 * blob.radius
                height: 2 * blob.radius
                cached: true
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Theme.alpha(blob.tint, blob.modelData.strength) }
                    GradientStop { position: 0.16; color: Theme.alpha(blob.tint, blob.modelData.strength * 0.7) }
                    GradientStop { position: 0.32; color: Theme.alpha(blob.tint, blob.modelData.strength * 0.28) }
                    GradientStop { position: 0.44; color: Theme.alpha(blob.tint, blob.modelData.strength * 0.07) }
                    GradientStop { position: 0.5; color: Theme.alpha(blob.tint, 0) }
                }
            }
        }
    }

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
