#pragma once
// Text on a terminal: device-supplied strings made harmless, and columns that
// line up whatever the language.

#include <cstddef>
#include <string>
#include <string_view>

namespace vyn::cli {

// Control characters (C0, DEL and C1) written as \xNN, so that bytes stored on
// the device cannot move the cursor, change colours or retitle the terminal.
std::string printable(std::string_view text);

// Terminal columns of UTF-8 text: one per character, two for East Asian wide ones.
size_t displayWidth(std::string_view text);

// The text padded with blanks to `width` columns, then one blank.
std::string cell(std::string_view text, size_t width);

}  // namespace vyn::cli
