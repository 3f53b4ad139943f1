// The program's one dark look: palette, sizes, durations, kind/partition/log-level colours and icons,
// and small colour helpers shared by every view. Registered as a singleton.
pragma Singleton
import QtQuick
import Vyn.Types

QtObject {
    // ---- palette ----
    readonly property color accent: "#22D3EE"
    readonly property color secondary: "#A855F7"
    readonly property color pink: "#F472B6"
    readonly property color success: "#34D399"
    readonly property color warning: "#FBBF24"
    readonly property color error: "#F87171"
    readonly property color neutral: "#94A3B8"
    readonly property color text: "#E8EEF9"
    readonly property color textSecondary: "#8B97AF"
    readonly property color textDim: "#5B6680"
    readonly property color window: "#050811"
    readonly property color surface: "#0C1224"
    readonly property color overlay: "#131C36"
    readonly property color blue: "#3B82F6"
    readonly property color lightBlue: "#60A5FA"
    readonly property color titleEnd: "#A5D8FF"
    readonly property color hairline: Qt.rgba(1, 1, 1, 0.08)
    readonly property color hairlineStrong: Qt.rgba(1, 1, 1, 0.14)

    // ---- text sizes (logical pixels) ----
    readonly property int bodySize: 14
    readonly property int smallSize: 12
    readonly property int tinySize: 11
    readonly property int monoSize: 13
    readonly property int titleSize: 30

    // ---- shapes ----
    readonly property int cardRadius: 20
    readonly property int menuRadius: 14
    readonly property int dialogRadius: 20
    readonly property int fieldRadius: 12
    readonly property int scrollBarWidth: 6

    // ---- durations of finite changes (ms) ----
    readonly property int fast: 140
    readonly property int medium: 220
    readonly property int colorChange: 300
    readonly property int slow: 380
    readonly property int tooltipDelay: 300

    // The shared clock as the idle decoration reads it (backdrop, pulses, chip glyph): every frame on a
    // graphics card; in 250 ms steps when a software rasteriser (Mesa llvmpipe) draws the window, so that a
    // window where nothing else moves is redrawn four times a second there: every frame redraws the whole
    // window, and a 1600x1000 frame costs tens of milliseconds of CPU; this keeps the idle window under a
    // quarter of one core. Busy indicators (spinner, progress sweep and shimmer) read ui.clock directly and
    // move at its full rate.
    readonly property int ambientStep: ui.ambientStepMs > 0 ? ui.ambientStepMs : 250
    readonly property real ambientClock: Math.floor(ui.clock / ambientStep) * ambientStep

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // Linear mix of two colours, t in 0..1.
    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }

    // The catalogue text of `key` in the current language. Reading ctl.language here makes every binding
    // that shows a text follow a language switch at once.
    function tr(key, args) {
        var language = ctl.language
        return args === undefined ? ctl.text(key) : ctl.text(key, args)
    }

    // Flash address text: "0x" and at least six upper-case hex digits.
    function hex6(value) {
        return ctl.hex6(value)
    }

    // File kinds as the flash-list model names them.
    function kindColor(kind) {
        switch (kind) {
        case "bootloader": return lightBlue
        case "partitions": return neutral
        case "otaData": return pink
        case "app": return accent
        case "littlefs": return success
        case "spiffs": return success
        case "fat": return success
        case "fsImage": return success
        case "merged": return secondary
        default: return warning
        }
    }

    function kindIcon(kind) {
        switch (kind) {
        case "bootloader": return "rocket_launch"
        case "partitions": return "table_rows"
        case "otaData": return "swap_horiz"
        case "app": return "memory"
        case "littlefs": return "folder_zip"
        case "spiffs": return "folder_zip"
        case "fat": return "folder_zip"
        case "fsImage": return "folder_zip"
        case "merged": return "layers"
        default: return "help_outline"
        }
    }

    // Colour of a partition from its kind ("app", "otadata", "nvs", "filesystem",
    // "coredump", "other") and the number of application partitions before it in
    // the table (alternating cyan/purple for applications).
    function partitionColor(kind, appIndexBefore) {
        switch (kind) {
        case "app": return (appIndexBefore % 2 === 0) ? accent : secondary
        case "otadata": return pink
        case "nvs": return warning
        case "filesystem": return success
        case "coredump": return error
        default: return neutral
        }
    }

    // Log levels (LogStore.Level).
    function levelColor(level) {
        switch (level) {
        case LogStore.Success: return success
        case LogStore.Warn: return warning
        case LogStore.Error: return error
        default: return textSecondary
        }
    }

    function levelTextColor(level) {
        return level === LogStore.Info ? text : levelColor(level)
    }

    function levelIcon(level) {
        switch (level) {
        case LogStore.Success: return "check"
        case LogStore.Warn: return "warning"
        case LogStore.Error: return "close"
        default: return "chevron_right"
        }
    }

    // Phase 0..1 of a periodic motion with the given period on the shared clock.
    function phase(clock, period) {
        return (clock % period) / period
    }
}
