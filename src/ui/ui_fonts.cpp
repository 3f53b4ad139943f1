/*
 * Builds ordered font family lists for a language and the two fonts made from them. Qt takes a
 * character from the first family in the list that has it, so the order decides the look of mixed
 * Latin and East-Asian text. The East-Asian list is cut in two, and each part is placed at a
 * different position in the normal and the monospaced list.
 */
#include "ui/ui_fonts.h"

namespace vyn::ui {

// The order is a contract with the two helpers below, which cut after the third entry: three
// Windows families first, then the Noto ones. Adding a family means changing the cut as well. The
// language matters because Chinese and Japanese share code points that are drawn differently.
QStringList cjkFamilies(AppLang language) {
    if (language == AppLang::ja)
        return {QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"), QStringLiteral("Microsoft YaHei UI"),
                QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK SC")};
    return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK JP")};
}

namespace {

// The Windows East-Asian families come with the Windows ones; the Noto CJK
// families go after Debian's Latin font, so Latin text keeps Noto Sans.
QStringList windowsCjk(AppLang language) { return cjkFamilies(language).mid(0, 3); }
QStringList debianCjk(AppLang language) { return cjkFamilies(language).mid(3); }
// Last: colour emoji in names and NVS strings, instead of a missing-glyph box.
QStringList emojiFamilies() { return {QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")}; }

}  // namespace

// For Japanese this gives Segoe UI, Segoe UI Variable, Yu Gothic UI, Meiryo UI, Microsoft YaHei
// UI, Arial, Noto Sans, Noto Sans CJK JP, Noto Sans CJK SC and the emoji fonts.
QStringList normalFamilies(AppLang language) {
    QStringList families{QStringLiteral("Segoe UI"), QStringLiteral("Segoe UI Variable")};
    families << windowsCjk(language) << QStringLiteral("Arial") << QStringLiteral("Noto Sans") << debianCjk(language)
             << emojiFamilies();
    return families;
}

QStringList monoFamilies(AppLang language) {
    QStringList families{QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas")};
    families << windowsCjk(language) << QStringLiteral("Courier New") << QStringLiteral("JetBrains Mono")
             << QStringLiteral("DejaVu Sans Mono") << debianCjk(language) << emojiFamilies();
    return families;
}

QFont normalFont(AppLang language) {
    QFont font;
    const QStringList families = normalFamilies(language);
    font.setFamilies(families);
    font.setPixelSize(kFontPixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont monoFont(AppLang language) {
    QFont font;
    const QStringList families = monoFamilies(language);
    font.setFamilies(families);
    font.setPixelSize(kMonoPixelSize);
    font.setWeight(QFont::Medium);
    // The hint guides Qt's choice when none of the listed families is installed.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

}  // namespace vyn::ui
