/*
 * Turns icon names into glyph text for the embedded icon font and loads that font. Both the name
 * table and the font family are built on first use and kept for the rest of the run.
 */
#include "ui/icon_font.h"

#include <QFontDatabase>
#include <QHash>
#include <QStringList>

namespace vyn::ui {

namespace {

struct IconEntry {
    const char* name;
    char32_t codepoint;
};

// Generated at configure time from the package's SCSS code point map.
constexpr IconEntry kIcons[] = {
#include "material_icons.inc"
};

// Built by the first caller, later calls share it. A name listed twice keeps its last code point
// and counts once in iconCount().
const QHash<QString, char32_t>& table() {
    static const QHash<QString, char32_t> map = [] {
        QHash<QString, char32_t> m;
        m.reserve(static_cast<qsizetype>(std::size(kIcons)));
        for (const IconEntry& e : kIcons) m.insert(QString::fromLatin1(e.name), e.codepoint);
        return m;
    }();
    return map;
}

}  // namespace

std::optional<char32_t> iconCodepoint(const QString& name) {
    const auto& map = table();
    auto it = map.constFind(name);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

QString iconText(const QString& name) {
    const auto cp = iconCodepoint(name);
    if (!cp) return {};
    const char32_t ucs4[] = {*cp};
    // Goes through UCS-4 because a code point above U+FFFF needs two UTF-16 units.
    return QString::fromUcs4(ucs4, 1);
}

int iconCount() { return static_cast<int>(table().size()); }

QString loadIconFont() {
    // A failed load is remembered too: later calls return "" without trying again.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontResource));
        if (id < 0) return QString();
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

}  // namespace vyn::ui
