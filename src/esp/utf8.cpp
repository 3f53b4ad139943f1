/*
 * Converts between code points and UTF-8 and escapes text for display. Decoding rests on
 * decodeUtf8Char, which takes one character and reports how many bytes it used; decodeUtf8 and
 * printable call it repeatedly and advance by that count, so it must never return 0. No state is
 * kept between calls.
 */
#include "esp/utf8.h"

#include <cstdio>

namespace vyn {

// The lead byte holds the top bits and each following byte six more: U+20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Precondition: `bytes` is not empty, since the first byte is read unchecked.
size_t decodeUtf8Char(std::span<const uint8_t> bytes, char32_t& cp) {
    const size_t n = bytes.size();
    const uint8_t b0 = bytes[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // A stray continuation byte, C0, C1 or F5 and above cannot start a character, so it is
        // consumed alone.
        cp = 0xFFFD;
        return 1;
    }
    char32_t v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) {
        const uint8_t lower = i == 1 ? lo : 0x80;
        const uint8_t upper = i == 1 ? hi : 0xBF;
        if (i >= n || bytes[i] < lower || bytes[i] > upper) {
            // The breaking byte is left for the next call: E2 82 41 fails at i = 2, returns 2, and
            // 41 is then decoded as "A".
            cp = 0xFFFD;
            return i;
        }
        v = (v << 6) | (bytes[i] & 0x3F);
    }
    cp = v;
    return len;
}

std::vector<char32_t> decodeUtf8(std::span<const uint8_t> bytes) {
    std::vector<char32_t> out;
    while (!bytes.empty()) {
        char32_t cp;
        bytes = bytes.subspan(decodeUtf8Char(bytes, cp));
        out.push_back(cp);
    }
    return out;
}

std::string latin1ToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    // Bytes from 0x80 up become two bytes each: E9 gives C3 A9.
    for (const uint8_t b : bytes) appendUtf8(out, b);
    return out;
}

namespace {

bool isBidiControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    char buf[12];
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t len = decodeUtf8Char(bytes.subspan(i), cp);
        // Tests the decoded character, not the raw byte, so C2 9B becomes \x9B while the 9B inside
        // a longer valid character is untouched.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
            out += buf;
        } else if (isBidiControl(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            // Copies the source bytes rather than re-encoding `cp`, which is how ill-formed bytes
            // survive although they decoded to U+FFFD.
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace vyn
