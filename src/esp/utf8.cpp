#include "esp/utf8.h"

namespace vyn {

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
        cp = 0xFFFD;
        return 1;
    }
    char32_t v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) {
        const uint8_t lower = i == 1 ? lo : 0x80;
        const uint8_t upper = i == 1 ? hi : 0xBF;
        if (i >= n || bytes[i] < lower || bytes[i] > upper) {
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
    for (const uint8_t b : bytes) appendUtf8(out, b);
    return out;
}

}  // namespace vyn
