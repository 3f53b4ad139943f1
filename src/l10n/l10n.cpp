#include "l10n/l10n.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace vyn {

thread_local LangHolder L;

namespace {

struct Entry {
    std::string_view key;
    std::string_view text;
};

#define M(k, t) Entry{k, t},
constexpr Entry kRu[] = {
#include "l10n/lang/ru.inc"
};
constexpr Entry kEn[] = {
#include "l10n/lang/en.inc"
};
constexpr Entry kDe[] = {
#include "l10n/lang/de.inc"
};
constexpr Entry kFr[] = {
#include "l10n/lang/fr.inc"
};
constexpr Entry kIt[] = {
#include "l10n/lang/it.inc"
};
constexpr Entry kEs[] = {
#include "l10n/lang/es.inc"
};
constexpr Entry kPt[] = {
#include "l10n/lang/pt.inc"
};
constexpr Entry kZh[] = {
#include "l10n/lang/zh.inc"
};
constexpr Entry kJa[] = {
#include "l10n/lang/ja.inc"
};
#undef M

struct LangTable {
    const Entry* begin;
    size_t size;
};

LangTable tableOf(AppLang lang) {
    switch (lang) {
        case AppLang::ru: return {kRu, std::size(kRu)};
        case AppLang::en: return {kEn, std::size(kEn)};
        case AppLang::de: return {kDe, std::size(kDe)};
        case AppLang::fr: return {kFr, std::size(kFr)};
        case AppLang::it: return {kIt, std::size(kIt)};
        case AppLang::es: return {kEs, std::size(kEs)};
        case AppLang::pt: return {kPt, std::size(kPt)};
        case AppLang::zh: return {kZh, std::size(kZh)};
        case AppLang::ja: return {kJa, std::size(kJa)};
    }
    return {kEn, std::size(kEn)};
}

using Index = std::unordered_map<std::string_view, std::string_view>;

// Built once, read-only afterwards: safe to read from any thread.
const std::array<Index, 9>& indexes() {
    static const std::array<Index, 9> all = [] {
        std::array<Index, 9> out;
        for (AppLang lang : AppLang::all()) {
            LangTable t = tableOf(lang);
            for (size_t i = 0; i < t.size; ++i) out[lang].emplace(t.begin[i].key, t.begin[i].text);
        }
        return out;
    }();
    return all;
}

std::optional<std::string_view> lookup(AppLang lang, std::string_view key) {
    const Index& idx = indexes()[lang];
    auto it = idx.find(key);
    if (it == idx.end()) return std::nullopt;
    return it->second;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::string_view AppLang::code() const {
    static constexpr std::string_view codes[] = {"ru", "en", "de", "fr", "it", "es", "pt", "zh", "ja"};
    return codes[v_];
}

std::string_view AppLang::nativeName() const {
    static constexpr std::string_view names[] = {"Русский",  "English", "Deutsch",   "Français", "Italiano",
                                                 "Español", "Português", "中文", "日本語"};
    return names[v_];
}

std::optional<AppLang> AppLang::byCode(std::string_view c) {
    for (AppLang lang : all())
        if (lang.code() == c) return lang;
    return std::nullopt;
}

AppLang AppLang::fromLocale(std::string_view name) {
    size_t end = name.find_first_of("_.-");
    std::string first(name.substr(0, end));
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return byCode(first).value_or(AppLang::en);
}

std::string TrValue::text() const {
    if (std::holds_alternative<long long>(v_)) return std::to_string(std::get<long long>(v_));
    if (std::holds_alternative<std::string>(v_)) return std::get<std::string>(v_);
    return "null";
}

std::string trIn(AppLang lang, std::string_view key, const TrArgs& args) {
    std::optional<std::string_view> found = lookup(lang, key);
    if (!found) found = lookup(AppLang::en, key);
    if (!found) found = lookup(AppLang::ru, key);
    std::string text(found ? *found : key);
    for (const auto& [name, value] : args) replaceAll(text, "{" + name + "}", value.text());
    return text;
}

std::string tr(std::string_view key, const TrArgs& args) { return trIn(L.lang, key, args); }

std::vector<std::string_view> catalogueKeys(AppLang lang) {
    LangTable t = tableOf(lang);
    std::vector<std::string_view> keys;
    keys.reserve(t.size);
    for (size_t i = 0; i < t.size; ++i) keys.push_back(t.begin[i].key);
    return keys;
}

std::optional<std::string_view> catalogueText(AppLang lang, std::string_view key) { return lookup(lang, key); }

}  // namespace vyn
