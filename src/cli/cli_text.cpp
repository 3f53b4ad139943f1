/*
 * Builds the pieces of text that the command line prints or names files with. A board's file name
 * is its port, reduced to letters, digits, dots, dashes and underscores, then its MAC with dashes
 * for colons. Table cells are padded by terminal columns rather than bytes, so cell() relies on
 * displayWidth(), which decodes the UTF-8 itself.
 */
#include "cli/cli_text.h"

#include <cstdint>
#include <string>

#include "l10n/l10n.h"

namespace vyn::cli {

namespace {

// The port as part of a file name: "/dev/ttyUSB0" → "ttyUSB0", "\\.\COM12" →
// "COM12", "rfc2217://rack:4000" → "rfc2217_rack_4000".
std::string portForFileName(std::string port) {
    for (const char* prefix : {"/dev/", "\\\\.\\"})
        if (port.rfind(prefix, 0) == 0) port.erase(0, std::char_traits<char>::length(prefix));
    std::string out;
    for (const char c : port) {
        const bool keep =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (keep)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    return out.empty() ? "port" : out;
}

}  // namespace

std::string boardFileName(const std::string& port, const std::string& mac) {
    std::string macPart = mac.empty() ? vyn::tr("common.unknown") : mac;
    for (char& c : macPart)
        if (c == ':') c = '-';
    return portForFileName(port) + "_" + macPart + ".bin";
}

const char* levelTag(LogLevel level) {
    switch (level) {
        case LogLevel::success:
            return "ok";
        case LogLevel::warn:
            return "warn";
        case LogLevel::error:
            return "error";
        case LogLevel::info:
            break;
    }
    return "info";
}

// Malformed input still advances: a stray continuation byte, or a lead byte whose sequence would
// run past the end, counts as one column and one byte.
size_t displayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const auto ch = static_cast<unsigned char>(text[i]);
        uint32_t cp = ch;
        size_t len = 1;
        if (ch >= 0xF0 && i + 3 < text.size()) {
            len = 4;
            cp = ((ch & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                 (text[i + 3] & 0x3Fu);
        } else if (ch >= 0xE0 && i + 2 < text.size()) {
            len = 3;
            cp = ((ch & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
        } else if (ch >= 0xC0 && i + 1 < text.size()) {
            len = 2;
            cp = ((ch & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
        }
        // Ranges drawn two columns wide: U+4E2D lies in 0x2E80 to 0xA4CF and adds 2, while "é"
        // adds 1.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF);
        width += wide ? 2 : 1;
        i += len;
    }
    return width;
}

std::string cell(std::string_view text, size_t width) {
    std::string out(text);
    const size_t w = displayWidth(text);
    // The test keeps the unsigned subtraction from wrapping; text wider than the column is kept
    // whole.
    out.append(w < width ? width - w : 0, ' ');
    return out + " ";
}

}  // namespace vyn::cli
