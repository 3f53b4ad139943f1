// Texts read from the chip and numbers shown from it: any bytes decode as
// UTF-8 without crashing, every decoded character is a valid code point, the
// re-encoding of what was decoded decodes to the same characters, and Latin-1
// text is always valid UTF-8. The first eight bytes, as a number, go through
// the hexadecimal formatter at every width.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "esp/hex_text.h"
#include "esp/utf8.h"

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);

    const std::vector<char32_t> chars = vyn::decodeUtf8(in);
    if (chars.size() > size) __builtin_trap();
    std::string encoded;
    for (char32_t c : chars) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) __builtin_trap();
        vyn::appendUtf8(encoded, c);
    }
    if (vyn::decodeUtf8(bytesOf(encoded)) != chars) __builtin_trap();

    // One character at a time walks the same characters.
    size_t at = 0, n = 0;
    while (at < size) {
        char32_t c = 0;
        const size_t took = vyn::decodeUtf8Char(in.subspan(at), c);
        if (took == 0 || took > size - at || n >= chars.size() || chars[n] != c) __builtin_trap();
        at += took;
        ++n;
    }
    if (n != chars.size()) __builtin_trap();

    const std::string latin = vyn::latin1ToUtf8(in);
    const std::vector<char32_t> back = vyn::decodeUtf8(bytesOf(latin));
    if (back.size() != size) __builtin_trap();
    for (size_t i = 0; i < size; ++i)
        if (back[i] != data[i]) __builtin_trap();

    uint64_t value = 0;
    std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
    for (int digits = 0; digits <= 17; ++digits) {
        const std::string hex = vyn::hexText(value, digits);
        if (hex.size() < 3 || hex[0] != '0' || hex[1] != 'x') __builtin_trap();
        if (std::stoull(hex.substr(2), nullptr, 16) != value) __builtin_trap();
    }
    return 0;
}
