// UTF-8 encoding and decoding of texts read from the chip.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esp/utf8.h"

using namespace vyn;

namespace {

// Each char is converted to uint8_t, so bytes above 0x7F keep their bit pattern even where char is
// signed.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string encoded(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

}  // namespace

// The values sit on the edges of the encoded lengths: 0x7F is the last one-byte character, 0x7FF
// the last of two bytes and 0x800 the first of three.
TEST(Utf8, EncodesEachLength) {
    struct Case {
        char32_t cp;
        const char* text;
    } cases[] = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.cp), c.text) << static_cast<uint32_t>(c.cp);
}

// A well-formed prefix that is cut short gives one U+FFFD, so E2 82 at the end gives one. A byte
// that cannot continue the sequence starts afresh: 90 may not follow F4, so F4 90 80 80 gives
// four.
TEST(Utf8, DecodesAndReplacesEachIllFormedSequenceOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<char32_t> chars;
    } cases[] = {
        {"ascii", "ab", {U'a', U'b'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"lone continuation", "\x80x", {0xFFFD, U'x'}},
        {"overlong two bytes", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"overlong three bytes", "\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut short at the end", "a\xE2\x82", {U'a', 0xFFFD}},
        {"cut short by a letter", "\xE2\x82z", {0xFFFD, U'z'}},
        {"invalid lead byte", "\xFF\xF5", {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUtf8(bytesOf(c.bytes)), c.chars) << c.name;
}

TEST(Utf8, OneCharacterReportsTheBytesItTook) {
    char32_t cp = 0;
    // The x after \x98 is no hex digit, so it ends the escape and stays a separate byte, which the
    // count of 3 leaves for the next call.
    const std::vector<uint8_t> broken = bytesOf("\xF0\x9F\x98x");
    EXPECT_EQ(decodeUtf8Char(broken, cp), 3u);  // the well-formed prefix
    EXPECT_EQ(cp, char32_t{0xFFFD});
    const std::vector<uint8_t> euro = bytesOf("\xE2\x82\xAC!");
    EXPECT_EQ(decodeUtf8Char(euro, cp), 3u);
    EXPECT_EQ(cp, char32_t{0x20AC});
}

// A Latin-1 byte's value is its code point, so E9 becomes C3 A9 and bytes below 0x80 stay as they
// are.
TEST(Utf8, Latin1BytesBecomeTheirCharacters) {
    EXPECT_EQ(latin1ToUtf8(bytesOf("nvs")), "nvs");
    EXPECT_EQ(latin1ToUtf8(bytesOf("caf\xE9\xFF")), "caf\xC3\xA9\xC3\xBF");
    EXPECT_EQ(latin1ToUtf8({}), "");
}
