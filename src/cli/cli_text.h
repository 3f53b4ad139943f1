#pragma once
// Text on a terminal: device-supplied strings made harmless, and columns that
// line up whatever the language.

#include <cstddef>
#include <string>
#include <string_view>

#include "esp/utf8.h"
#include "worker/log_level.h"

namespace vyn::cli {

// Device-supplied text as the terminal may show it: the core's rule, the same
// as the log's and the window's.
using vyn::printable;

// Terminal columns of UTF-8 text: one per character, two for East Asian wide ones.
size_t displayWidth(std::string_view text);

// A log line's level as the command line tags it: ok, warn, error, info.
const char* levelTag(LogLevel level);

// The text padded with blanks to `width` columns, then one blank.
std::string cell(std::string_view text, size_t width);

}  // namespace vyn::cli
