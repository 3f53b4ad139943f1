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

// A placeholder value: an integer (plain decimal), a text, or absent ("null").
class TrValue {
public:
    TrValue() = default;
    TrValue(std::nullopt_t) {}
    TrValue(const char* s) : v_(std::string(s)) {}
    TrValue(std::string s) : v_(std::move(s)) {}
    TrValue(std::string_view s) : v_(std::string(s)) {}
    template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    TrValue(I i) : v_(static_cast<long long>(i)) {}
    std::string text() const;
    // The value as given: absent, an integer or a text.
    const std::variant<std::monostate, long long, std::string>& raw() const { return v_; }
    bool operator==(const TrValue&) const = default;

private:
    std::variant<std::monostate, long long, std::string> v_;
};

using TrArgs = std::vector<std::pair<std::string, TrValue>>;

// The text of `key` in the current language (falling back to English, then
// Russian, then the key itself) with the placeholders of `args` replaced in order.
std::string tr(std::string_view key, const TrArgs& args = {});
// The same in an explicit language, for code that must not depend on the thread.
std::string trIn(AppLang lang, std::string_view key, const TrArgs& args = {});

// Catalogue introspection for tests and tools: keys of a language in catalogue
// order, and the raw text of one key (none when the language lacks it).
std::vector<std::string_view> catalogueKeys(AppLang lang);
std::optional<std::string_view> catalogueText(AppLang lang, std::string_view key);

}  // namespace vyn
