#pragma once
// The Material Design icon font embedded in the program (Debian's
// fonts-material-design-icons-iconfont, copied in at build time) and the
// name → code point table generated from the same package.

#include <QString>
#include <optional>

namespace vyn::ui {

// The code point of a Material icon name ("bolt", "usb"), or none.
std::optional<char32_t> iconCodepoint(const QString& name);
// The glyph text of a Material icon name, "" when the name is unknown.
QString iconText(const QString& name);
// How many names the table holds.
int iconCount();

// Adds the embedded font to the application's font database (once) and
// returns its family name; "" when it could not be loaded. Needs a
// QGuiApplication.
QString loadIconFont();

// The resource path of the embedded font.
inline constexpr const char* kIconFontResource = ":/vyn/fonts/MaterialIcons-Regular.ttf";

}  // namespace vyn::ui
