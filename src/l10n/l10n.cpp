/*
 * Turns message keys and typed values into text in one of nine languages. Each language's
 * catalogue is compiled in as a plain table, and the first lookup builds a hash index over all of
 * them. trIn finds the message, has each argument format itself and fills the placeholders; sizes
 * are messages too, so trIn and formatSizeIn call each other. tr, formatSize and the other
 * shorthands take the language from the calling thread's L.lang.
 */
#include "l10n/l10n.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace vyn {

// A thread starts with its own copy, set to Russian, so a language chosen on one thread has to be
// set again on any other that calls tr().
thread_local LangHolder L;

namespace {

struct Entry {
    std::string_view key;
    std::string_view text;
};

// Makes one table element, comma included, of each M(key, text) in the included catalogues.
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

// A value outside the enum gets the English table.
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
            // The enum value is the array index. emplace keeps the first text if a key occurs
            // twice. The views point into the static tables, so they stay valid for the whole run.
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
    // An empty pattern matches at every position, so the loop would never end.
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text: a value that contains its own placeholder is put in
        // once and not expanded again.
        pos += to.size();
    }
}

}  // namespace

std::string_view AppLang::code() const {
    // Indexed by the enum value, so the order must be that of AppLang::Value; the same holds for
    // the names in nativeName().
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
    // Cuts at the first separator, so "de_DE.UTF-8" gives "de". Without one, end is npos and the
    // whole name is taken: "C" becomes "c", which is no code and yields English.
    size_t end = name.find_first_of("_.-");
    std::string first(name.substr(0, end));
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return byCode(first).value_or(AppLang::en);
}

std::string TrValue::text() const { return text(L.lang); }

std::string TrValue::text(AppLang lang) const {
    if (std::holds_alternative<long long>(v_)) return std::to_string(std::get<long long>(v_));
    if (std::holds_alternative<std::string>(v_)) return std::get<std::string>(v_);
    if (const auto* b = std::get_if<ByteCount>(&v_)) return formatSizeIn(lang, b->bytes);
    if (const auto* d = std::get_if<DecimalValue>(&v_)) return formatDecimalIn(lang, d->value, d->places);
    return "null";
}

// Negative times count as zero. Adding 50 before the integer division rounds to the nearest tenth:
// 1960 ms gives 2010 / 100 = 20 tenths, shown as 2.0.
DecimalValue secondsValue(int64_t ms) {
    // Rounded to tenths first, so 1250 ms reads 1.3 and not the binary neighbour's 1.2.
    const int64_t tenths = (std::max<int64_t>(ms, 0) + 50) / 100;
    return {static_cast<double>(tenths) / 10.0, 1};
}

TrText TrText::verbatim(std::string text) {
    TrText t;
    // The empty key marks a kept text, which text() returns without lookup or placeholder
    // replacement.
    t.parts_.push_back({{}, {}, std::move(text)});
    return t;
}

TrText& TrText::add(std::string key, TrArgs args) {
    parts_.push_back({std::move(key), std::move(args), {}});
    return *this;
}

TrText& TrText::operator+=(const TrText& more) {
    parts_.insert(parts_.end(), more.parts_.begin(), more.parts_.end());
    return *this;
}

std::string TrText::text() const { return text(L.lang); }

// Parts are joined with nothing between them, so any space must come from the messages or the kept
// texts.
std::string TrText::text(AppLang lang) const {
    std::string out;
    for (const Part& p : parts_) out += p.key.empty() ? p.kept : trIn(lang, p.key, p.args);
    return out;
}

// to_chars ignores the process locale and writes a point, which is then swapped where the language
// uses a comma. NaN and infinities count as 0, and a number too long for the buffer, such as
// 1e100, gives "0".
std::string formatDecimalIn(AppLang lang, double value, int places) {
    if (!std::isfinite(value)) value = 0;
    places = std::clamp(places, 0, 6);
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
    std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
    switch (lang) {
        case AppLang::de:
        case AppLang::fr:
        case AppLang::it:
        case AppLang::es:
        case AppLang::pt:
        case AppLang::ru:
            std::replace(s.begin(), s.end(), '.', ',');
            break;
        default:
            break;
    }
    return s;
}

std::string formatDecimal(double value, int places) { return formatDecimalIn(L.lang, value, places); }

// Exact multiples are passed as integers and show no decimals: 4194304 gives 4, but 1572864 gives
// 1.50. The arguments are plain integers or finished strings, which ends the recursion with trIn.
std::string formatSizeIn(AppLang lang, uint64_t bytes) {
    constexpr uint64_t kMiB = 1048576;
    if (bytes >= kMiB && bytes % kMiB == 0) return trIn(lang, "unit.mb", {{"v", bytes / kMiB}});
    if (bytes >= kMiB)
        return trIn(lang, "unit.mb", {{"v", formatDecimalIn(lang, static_cast<double>(bytes) / kMiB, 2)}});
    if (bytes >= 1024 && bytes % 1024 == 0) return trIn(lang, "unit.kb", {{"v", bytes / 1024}});
    if (bytes >= 1024)
        return trIn(lang, "unit.kb", {{"v", formatDecimalIn(lang, static_cast<double>(bytes) / 1024, 1)}});
    return trIn(lang, "unit.b", {{"v", bytes}});
}

std::string formatSize(uint64_t bytes) { return formatSizeIn(L.lang, bytes); }

std::string formatMhz(int mhz) { return tr("unit.mhz", {{"v", mhz}}); }

// Minutes are the largest unit, so 3600 reads 60 min 0 s. Negative durations count as zero.
std::string formatDuration(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    if (seconds < 60) return tr("unit.sec", {{"s", seconds}});
    return tr("unit.min", {{"m", seconds / 60}, {"s", seconds % 60}});
}

std::string trIn(AppLang lang, std::string_view key, const TrArgs& args) {
    std::optional<std::string_view> found = lookup(lang, key);
    if (!found) found = lookup(AppLang::en, key);
    if (!found) found = lookup(AppLang::ru, key);
    std::string text(found ? *found : key);
    // Values are formatted in the requested language even when the text is a fallback. Arguments
    // apply one after another, so a placeholder inside an earlier value is filled by a later
    // argument of that name. One without an argument stays as written.
    for (const auto& [name, value] : args) replaceAll(text, "{" + name + "}", value.text(lang));
    return text;
}

std::string tr(std::string_view key, const TrArgs& args) { return trIn(L.lang, key, args); }

// Reads the table and not the index, which keeps the order and shows a repeated key each time it
// occurs.
std::vector<std::string_view> catalogueKeys(AppLang lang) {
    LangTable t = tableOf(lang);
    std::vector<std::string_view> keys;
    keys.reserve(t.size);
    for (size_t i = 0; i < t.size; ++i) keys.push_back(t.begin[i].key);
    return keys;
}

// No fallback here, unlike trIn, so a missing translation can be told from a present one.
std::optional<std::string_view> catalogueText(AppLang lang, std::string_view key) { return lookup(lang, key); }

}  // namespace vyn
