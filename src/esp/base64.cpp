/*
 * Decodes base64 by collecting 6-bit symbols in an accumulator and writing three bytes for every
 * four symbols, then the one or two bytes left in a short last group.
 */
#include "esp/base64.h"

namespace vyn {

namespace {
int symbolValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
}  // namespace

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int count = 0;  // symbols in the current group of four
    bool padding = false;
    for (char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding) return std::nullopt;  // data after padding
        int v = symbolValue(c);
        if (v < 0) return std::nullopt;
        // Cleared after four symbols, so it holds at most 24 bits.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            count = 0;
        }
    }
    // One symbol carries 6 bits, too few for a byte.
    if (count == 1) return std::nullopt;
    // Two symbols hold 12 bits, and the low 4 are dropped: "TQ" gives 19 * 64 + 16 = 1232, shifted
    // to 77, "M".
    if (count == 2) out.push_back(static_cast<uint8_t>(acc >> 4));
    if (count == 3) {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return out;
}

}  // namespace vyn
