#pragma once
// The message catalogue: nine languages, the per-thread current language and tr().

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyn {

class AppLang {
public:
    // Order of the language menu.
    enum Value : uint8_t { ru, en, de, fr, it, es, pt, zh, ja };

    constexpr AppLang(Value v = ru) : v_(v) {}
    constexpr operator Value() const { return v_; }

    std::string_view code() const;
    std::string_view nativeName() const;

    // The member whose code is exactly `code` (case-sensitive), or none.
    static std::optional<AppLang> byCode(std::string_view code);
    // The member named by the first piece of an OS locale name; English when unknown.
    static AppLang fromLocale(std::string_view localeName);
    static constexpr std::array<AppLang, 9> all() { return {ru, en, de, fr, it, es, pt, zh, ja}; }

private:
    Value v_;
};

// Current language of the calling thread (`L.lang`).
struct LangHolder {
    AppLang lang = AppLang::ru;
};
extern thread_local LangHolder L;

// A byte count, shown by formatSize in the language of the text that holds it.
struct ByteCount {
    uint64_t bytes = 0;
    bool operator==(const ByteCount&) const = default;
};

// A number with a fixed count of decimals, shown with the decimal separator of
// the language of the text that holds it.
struct DecimalValue {
    double value = 0;
    int places = 1;
    bool operator==(const DecimalValue&) const = default;
};

// Milliseconds as seconds with one decimal (1234 -> 1.2).
DecimalValue secondsValue(int64_t ms);

// A placeholder value: an integer (plain decimal), a text, a byte count, a
// decimal number, or absent ("null"). Numbers stay numbers until the text is
// made, so a text made again after a language switch formats them anew.
class TrValue {
public:
    TrValue() = default;
    TrValue(std::nullopt_t) {}
    TrValue(const char* s) : v_(std::string(s)) {}
    TrValue(std::string s) : v_(std::move(s)) {}
    TrValue(std::string_view s) : v_(std::string(s)) {}
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    TrValue(I i) : v_(static_cast<long long>(i)) {}
    TrValue(ByteCount b) : v_(b) {}
    TrValue(DecimalValue d) : v_(d) {}
    // The value as shown in the current language, or in `lang`.
    std::string text() const;
    std::string text(AppLang lang) const;
    // The value as given.
    const std::variant<std::monostate, long long, std::string, ByteCount, DecimalValue>& raw() const { return v_; }
    bool operator==(const TrValue&) const = default;

private:
    std::variant<std::monostate, long long, std::string, ByteCount, DecimalValue> v_;
};

using TrArgs = std::vector<std::pair<std::string, TrValue>>;

// The text of `key` in the current language (falling back to English, then
// Russian, then the key itself) with the placeholders of `args` replaced in order.
std::string tr(std::string_view key, const TrArgs& args = {});
// The same in an explicit language, for code that must not depend on the thread.
std::string trIn(AppLang lang, std::string_view key, const TrArgs& args = {});

// A text kept as catalogue keys with their values, made when it is shown, so
// that it follows a language switch. A part may instead hold a text made
// elsewhere (a message of the device or of a worker), kept as it was.
class TrText {
public:
    TrText() = default;
    explicit TrText(std::string key, TrArgs args = {}) { add(std::move(key), std::move(args)); }
    static TrText verbatim(std::string text);

    TrText& add(std::string key, TrArgs args = {});
    TrText& operator+=(const TrText& more);
    bool empty() const { return parts_.empty(); }
    // The whole text in the current language, or in `lang`.
    std::string text() const;
    std::string text(AppLang lang) const;
    bool operator==(const TrText&) const = default;

private:
    struct Part {
        std::string key;  // empty for a kept text
        TrArgs args;
        std::string kept;
        bool operator==(const Part&) const = default;
    };
    std::vector<Part> parts_;
};

// Numbers as the language writes them: its decimal separator (a comma in de,
// fr, it, es, pt and ru, a point in en, zh and ja) and its unit symbols from the
// catalogue, one space between number and unit. Independent of the process locale.
std::string formatDecimal(double value, int places);
std::string formatDecimalIn(AppLang lang, double value, int places);
// 4 MB, 1.50 MB, 64 KB, 1.5 KB, 512 B (in English).
std::string formatSize(uint64_t bytes);
std::string formatSizeIn(AppLang lang, uint64_t bytes);
// 40 MHz.
std::string formatMhz(int mhz);
// 42 s, 3 min 5 s.
std::string formatDuration(int64_t seconds);

// Catalogue introspection for tests and tools: keys of a language in catalogue
// order, and the raw text of one key (none when the language lacks it).
std::vector<std::string_view> catalogueKeys(AppLang lang);
std::optional<std::string_view> catalogueText(AppLang lang, std::string_view key);

}  // namespace vyn
