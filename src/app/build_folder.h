#pragma once
// Build folders: which toolchain laid a folder out, and from that which of its
// files go into the flash list, where (when the build states the offsets) and
// whether they start enabled. The layouts are tried in a fixed order and the
// first that matches decides:
//   1. ESP-IDF build folder: flasher_args.json ("flash_files": offset → path
//      relative to the folder), or the older flash_args text file (an option
//      line, then "offset path" lines). Every stated file at its offset.
//   2. Arduino IDE export: <sketch>.ino.bootloader.bin, .ino.partitions.bin,
//      .ino.bin and .ino.merged.bin. With the merged image only it is enabled.
//   3. PlatformIO build folder: bootloader.bin, partitions.bin, firmware.bin,
//      littlefs.bin, spiffs.bin, boot_app0.bin (any case).
//   4. PlatformIO project folder: .pio/build/<env>/ with exactly one
//      environment, read as that environment's folder.
// Reads no file contents beyond the build's own description files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "worker/log_level.h"

namespace vyn {

enum class BuildLayout { espIdf, arduino, platformio, platformioProject };

// "esp-idf", "arduino", "platformio", "platformio-project".
const char* layoutName(BuildLayout layout);

struct BuildFile {
    std::filesystem::path path;
    // The offset the build states for the file; it becomes a manual address.
    std::optional<uint32_t> address;
    bool enabled = true;
};

struct BuildFolder {
    std::optional<BuildLayout> layout;  // none: the folder is no build folder
    std::vector<BuildFile> files;       // in the order they are to be added
    struct Line {
        std::string text;  // translated
        LogLevel level;
    };
    std::vector<Line> log;  // what the recognition has to say, in order
};

// Recognises `folder`; `shown` is the folder's path as the user gave it, used
// in the log lines.
BuildFolder readBuildFolder(const std::filesystem::path& folder, const std::string& shown);

// One file an ESP-IDF build states, with its offset and its path as written.
struct StatedFile {
    uint32_t offset;
    std::string path;
};

// What an ESP-IDF build description states: its files and, when named, the chip.
struct BuildDescription {
    std::vector<StatedFile> files;
    std::optional<std::string> chip;
};

// flasher_args.json: "flash_files" maps offsets to paths relative to the build
// folder; "extra_esptool_args.chip" names the chip. Every stated entry is kept,
// also two keys that name one offset. None when the document or its file map
// is not what a build writes; `why` then says what is wrong.
std::optional<BuildDescription> parseFlasherArgs(const std::string& text, std::string& why);
// flash_args: option lines ("--flash_mode dio ..."), then one "offset path"
// line per file. None when a line is neither or no file is stated.
std::optional<BuildDescription> parseFlashArgs(const std::string& text, std::string& why);

// An offset as a build states it: "0x" and hexadecimal digits, or decimal
// digits, within 32 bits. None otherwise.
std::optional<uint32_t> parseBuildOffset(const std::string& text);

}  // namespace vyn
