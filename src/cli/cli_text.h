#pragma once
// Text on a terminal: device-supplied strings made harmless, columns that
// line up whatever the language, and names of the files a batch writes.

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

// The file a board's backup gets in a batch's output folder: its port and MAC,
// with what a file name cannot hold replaced ("ttyUSB0_24-0a-c4-12-34-56.bin").
std::string boardFileName(const std::string& port, const std::string& mac);

// The text padded with blanks to `width` columns, then one blank.
std::string cell(std::string_view text, size_t width);

}  // namespace vyn::cli
