#pragma once
// The font family lists of the window, per interface language. Qt 6.4's QML
// font has no family list, so the fonts are built here (QFont::setFamilies)
// and handed to QML. The Windows families come first (they exist there), then
// the ones Debian provides: Noto Sans, the Noto CJK fonts, JetBrains Mono and
// DejaVu Sans Mono.

#include <QFont>
#include <QStringList>

#include "l10n/l10n.h"

namespace vyn::ui {

// East-Asian fallback: Japanese fonts first for Japanese, Chinese first otherwise.
QStringList cjkFamilies(AppLang language);
// Normal text: Segoe UI, Segoe UI Variable, the East-Asian fallback, Arial, then Debian's fonts.
QStringList normalFamilies(AppLang language);
// Monospaced text: Cascadia Mono, Consolas, the East-Asian fallback, Courier New, then Debian's fonts.
QStringList monoFamilies(AppLang language);

// The fonts as QML gets them.
QFont normalFont(AppLang language);
QFont monoFont(AppLang language);

constexpr int kFontPixelSize = 14;
constexpr int kMonoPixelSize = 13;

}  // namespace vyn::ui
