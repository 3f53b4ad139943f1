/*
 * Holds the translated texts to the English ones, pins chosen rows word for word, and checks
 * placeholder replacement, number formatting, kept texts and the mapping from codes and locales to
 * languages. Some functions take the language as an argument; others, such as tr and formatSize,
 * read the global L.lang, so a test sets that before calling them. L is shared by the tests of one
 * process: the Tr test restores it through LangGuard, and the size and decimal test ends by
 * setting English.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "l10n/l10n.h"

using namespace vyn;

namespace {

// Returns a multiset because a translation may move its placeholders but must use each as often as
// English does: "{s} {m}" equals "{m} {s}", while "{s} {s}" differs from "{s}". Only letters count
// between the braces.
std::multiset<std::string> placeholders(std::string_view text) {
    static const std::regex re(R"(\{[a-zA-Z]+\})");
    std::multiset<std::string> out;
    // The regex iterator and its matches point into this string, so it has to outlive the loop.
    std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

// Saves the language when constructed and puts it back on every way out of the scope, including
// the early return of a failed ASSERT.
struct LangGuard {
    AppLang saved = L.lang;
    ~LangGuard() { L.lang = saved; }
};

}  // namespace

TEST(Catalogue, EveryLanguageHasTheEnglishKeysInOrderWithTheSamePlaceholders) {
    const auto en = catalogueKeys(AppLang::en);
    // The set drops repeats, so the sizes differ as soon as one key occurs twice. The other
    // languages are covered by the comparison with this list below.
    ASSERT_EQ(en.size(), std::set<std::string_view>(en.begin(), en.end()).size()) << "duplicate English key";
    for (AppLang lang : AppLang::all()) {
        SCOPED_TRACE(std::string(lang.code()));
        const auto keys = catalogueKeys(lang);
        // Compares whole lists, so a missing, extra or moved key fails. The ASSERT ends the test
        // there, leaving the languages after it unchecked.
        ASSERT_EQ(keys, en);
        for (std::string_view key : keys) {
            auto text = catalogueText(lang, key);
            ASSERT_TRUE(text.has_value());
            EXPECT_FALSE(text->empty()) << key;
            EXPECT_EQ(placeholders(*text), placeholders(*catalogueText(AppLang::en, key))) << key;
        }
    }
}

TEST(Catalogue, TellingRowsAreExact) {
    struct Row {
        const char* key;
        AppLang lang;
        const char* text;
    };
    const Row rows[] = {
        {"unit.baud", AppLang::ru, "{v} бод"},
        {"unit.baud", AppLang::ja, "{v} ボー"},
        {"unit.baud", AppLang::zh, "{v} 波特"},
        {"unit.baud", AppLang::fr, "{v} bauds"},
        {"unit.baud", AppLang::de, "{v} Baud"},
        {"log.connecting", AppLang::ru, "Подключение к {port} на {baud} бод…"},
        {"log.connecting", AppLang::ja, "{port} に {baud} ボーで接続中…"},
        {"log.connecting", AppLang::zh, "正在以 {baud} 波特连接 {port}…"},
        {"log.connecting", AppLang::fr, "Connexion à {port} à {baud} bauds…"},
        {"log.connecting", AppLang::de, "Verbindung mit {port} bei {baud} Baud…"},
        {"op.md5ok", AppLang::ru, ", MD5 совпадает"},
        {"op.md5ok", AppLang::ja, "、MD5 一致"},
        {"op.md5ok", AppLang::zh, "，MD5 一致"},
        {"op.md5ok", AppLang::fr, ", MD5 correct"},
        {"op.md5ok", AppLang::de, ", MD5 stimmt"},
        {"result.md5", AppLang::ru, " · MD5 проверена"},
        {"result.md5", AppLang::ja, " · MD5 検証済み"},
        {"result.md5", AppLang::zh, " · MD5 已校验"},
        {"result.md5", AppLang::fr, " · MD5 vérifié"},
        {"result.md5", AppLang::de, " · MD5 geprüft"},
        {"status.lastChip", AppLang::ru, "последний: {chip}"},
        {"status.lastChip", AppLang::ja, "前回：{chip}"},
        {"status.lastChip", AppLang::zh, "上次：{chip}"},
        {"status.lastChip", AppLang::fr, "dernier : {chip}"},
        {"status.lastChip", AppLang::de, "zuletzt: {chip}"},
        {"warn.align", AppLang::ru, "Адрес не кратен 4 КБ: остальные байты его секторов сохраняются"},
        {"warn.align", AppLang::ja, "アドレスが 4 KB の倍数ではありません：そのセクターの他のバイトはそのまま残ります"},
        {"warn.align", AppLang::zh, "地址不是 4 KB 的整数倍：其扇区中的其他字节保持不变"},
        {"warn.align", AppLang::fr,
         "L'adresse n'est pas un multiple de 4 Ko : les autres octets de ses secteurs sont conservés"},
        {"warn.align", AppLang::de,
         "Adresse ist kein Vielfaches von 4 KB: die übrigen Bytes ihrer Sektoren bleiben erhalten"},
    };
    // An empty optional equals no string_view, so a lookup without a result fails here and is
    // never dereferenced.
    for (const Row& r : rows) EXPECT_EQ(catalogueText(r.lang, r.key), std::string_view(r.text)) << r.key;
}

TEST(Catalogue, TextsAppendedToOthersKeepTheirLeadingSeparator) {
    for (const char* key : {"op.md5ok", "result.md5", "result.rebooted", "st.stale"}) {
        const char lead = catalogueText(AppLang::en, key)->front();
        for (AppLang lang : AppLang::all()) {
            // Only the first char is compared. The Japanese "、" takes several bytes in UTF-8, so
            // its first byte could not equal the English comma.
            if (lang == AppLang::ja || lang == AppLang::zh) continue;  // full-width separators
            EXPECT_EQ(catalogueText(lang, key)->front(), lead) << key << " " << lang.code();
        }
    }
}

// Values are put in one after another, in list order. With m = "{s}", "{m} min {s} s" becomes "{s}
// min {s} s", and s = 5 then fills both places. A placeholder without a value stays as written, a
// value without a placeholder is ignored, and an unknown key comes back as its own text.
TEST(Tr, FallsBackAndReplacesPlaceholders) {
    LangGuard g;
    L.lang = AppLang::en;
    EXPECT_EQ(tr("no.such.key"), "no.such.key");
    EXPECT_EQ(tr("log.connecting", {{"port", "COM3"}, {"baud", 921600}}), "Connecting to COM3 at 921600 baud…");
    EXPECT_EQ(tr("unit.min", {{"m", 2}}), "2 min {s} s");
    EXPECT_EQ(tr("unit.sec", {{"s", 1234567}}), "1234567 s");
    EXPECT_EQ(tr("unit.sec", {{"s", std::nullopt}}), "null s");
    EXPECT_EQ(tr("unit.sec", {{"unused", 1}}), "{s} s");
    // A value that contains a later placeholder is itself subject to the later replacement.
    EXPECT_EQ(tr("unit.min", {{"m", "{s}"}, {"s", 5}}), "5 min 5 s");
    L.lang = AppLang::de;
    EXPECT_EQ(tr("unit.baud", {{"v", 115200}}), "115200 Baud");
}

// Sizes, decimals, frequencies and durations as each language writes them:
// its decimal separator, its unit symbols, one space before the unit.
TEST(Numbers, EachLanguageWritesThemItsWay) {
    // Units step by 1024: 1536 / 1024 gives "1.5 KB" with one decimal, and 1572864 / 1048576 gives
    // "1.50 MB" with two. Whole results such as 65536 / 1024 = 64 carry no decimals, and 1023 is
    // still written in bytes.
    struct Case {
        AppLang lang;
        uint64_t bytes;
        const char* size;
    } sizes[] = {
        {AppLang::en, 4194304, "4 MB"},    {AppLang::en, 1572864, "1.50 MB"}, {AppLang::en, 1536, "1.5 KB"},
        {AppLang::en, 65536, "64 KB"},     {AppLang::en, 1023, "1023 B"},     {AppLang::en, 0, "0 B"},
        {AppLang::de, 1572864, "1,50 MB"}, {AppLang::de, 1536, "1,5 KB"},     {AppLang::fr, 1572864, "1,50 Mo"},
        {AppLang::fr, 512, "512 o"},       {AppLang::ru, 1572864, "1,50 МБ"}, {AppLang::ru, 4096, "4 КБ"},
        {AppLang::it, 1536, "1,5 KB"},     {AppLang::es, 1536, "1,5 KB"},     {AppLang::pt, 1536, "1,5 KB"},
        {AppLang::zh, 1572864, "1.50 MB"}, {AppLang::ja, 1536, "1.5 KB"},
    };
    for (const Case& c : sizes) {
        EXPECT_EQ(formatSizeIn(c.lang, c.bytes), c.size) << c.lang.code() << " " << c.bytes;
        // The next two checks pass no language, so they follow this global; all three ways must
        // give the same text.
        L.lang = c.lang;
        EXPECT_EQ(formatSize(c.bytes), c.size);
        EXPECT_EQ(TrValue(ByteCount{c.bytes}).text(), c.size);
    }
    L.lang = AppLang::de;
    EXPECT_EQ(formatMhz(40), "40 MHz");
    EXPECT_EQ(formatDuration(42), "42 s");
    // 185 seconds are 3 * 60 + 5; below a minute, as with 42, the minutes are left out.
    EXPECT_EQ(formatDuration(185), "3 min 5 s");
    EXPECT_EQ(formatDecimal(12.345, 1), "12,3");
    L.lang = AppLang::ru;
    EXPECT_EQ(formatMhz(40), "40 МГц");
    // The separator never comes from the process locale, and odd values do not break the text.
    EXPECT_EQ(formatDecimalIn(AppLang::en, 2.5, 2), "2.50");
    // Not-a-number is written as zero with the requested decimals.
    EXPECT_EQ(formatDecimalIn(AppLang::en, std::nan(""), 1), "0.0");
    L.lang = AppLang::en;
}

TEST(Numbers, SecondsHaveOneDecimal) {
    const std::pair<int64_t, const char*> cases[] = {{12345, "12.3"}, {0, "0.0"}, {999, "1.0"}, {60000, "60.0"}};
    // Milliseconds are rounded, not cut off: 999 ms is 0.999 s and shows as "1.0", while 12345 ms
    // shows as "12.3".
    for (const auto& [ms, text] : cases) EXPECT_EQ(TrValue(secondsValue(ms)).text(AppLang::en), text) << ms;
}

// A kept text is made again in the language current when it is shown; the
// numbers in it follow, a text made elsewhere stays as it was.
TEST(TrText, FollowsTheLanguageItIsShownIn) {
    // The size and the seconds go in as typed values rather than finished strings, which lets each
    // call of text() write them with another decimal separator.
    TrText said("result.flashed", {{"size", ByteCount{1572864}}, {"sec", secondsValue(3250)}});
    said += TrText::verbatim(" [device: 0x13]");
    // 3250 ms is 3.25 s, a tie that rounds up to 3.3.
    EXPECT_EQ(said.text(AppLang::en), "Flashing complete: 1.50 MB in 3.3 s [device: 0x13]");
    // trIn without values leaves "{size}" in the German text, so its position there is where the
    // formatted size must begin.
    EXPECT_EQ(said.text(AppLang::de).find("1,50 MB"), trIn(AppLang::de, "result.flashed").find("{size}"));
    EXPECT_NE(said.text(AppLang::de).find("3,3"), std::string::npos);
    EXPECT_NE(said.text(AppLang::de).find(" [device: 0x13]"), std::string::npos);
    EXPECT_TRUE(TrText().empty());
}

// byCode wants the exact lower-case code, while fromLocale is lenient: it goes by the language
// part, ignores case and drops region, script and charset, so "RU_ru.UTF-8" gives Russian. Locales
// without a catalogue language, such as "sv_SE", "C" or an empty one, give English.
TEST(AppLang, CodesAndLocales) {
    EXPECT_EQ(AppLang::byCode("en"), AppLang(AppLang::en));
    EXPECT_FALSE(AppLang::byCode("EN").has_value());
    EXPECT_FALSE(AppLang::byCode("").has_value());
    struct Row {
        const char* locale;
        AppLang expected;
    };
    for (const Row& r : {Row{"de_DE", AppLang::de}, Row{"pt-BR", AppLang::pt}, Row{"zh-Hans-CN", AppLang::zh},
                         Row{"sv_SE", AppLang::en}, Row{"", AppLang::en}, Row{"RU_ru.UTF-8", AppLang::ru},
                         Row{"ja.UTF-8", AppLang::ja}, Row{"C", AppLang::en}}) {
        EXPECT_EQ(AppLang::fromLocale(r.locale), r.expected) << r.locale;
    }
    EXPECT_EQ(AppLang(AppLang::zh).nativeName(), "中文");
    EXPECT_EQ(AppLang(AppLang::fr).code(), "fr");
}
