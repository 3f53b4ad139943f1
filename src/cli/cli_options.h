#pragma once
// The command line of vyn-esp: subcommands and their options, parsed without
// touching anything, so that a usage error is found before a port is opened.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn::cli {

enum class Command { ports, info, scan, analyze, flash, read, erase, fsGet };

struct Item {
    std::string path;
    std::optional<uint32_t> address;  // FILE@ADDRESS
};

struct Options {
    Command command = Command::ports;
    // The boards to work on, in the order named. Several (flash, read, erase,
    // info) run one session each, side by side.
    std::vector<std::string> ports;
    std::optional<int> baud;
    std::optional<std::string> lang;
    bool json = false;
    bool quiet = false;
    // Every scan reads the whole board: nothing remembered is used or kept.
    bool noCache = false;
    bool showSecrets = false;
    // flash
    bool eraseAll = false;
    bool verify = true;
    bool reset = true;
    bool force = false;      // write every byte, even where the flash already holds it
    bool bootSwitch = true;  // make the flashed application the one that boots
    // flash, erase: go ahead on a board with flash encryption or secure boot
    bool allowProtected = false;
    std::vector<Item> items;
    // read (erase: partition, or offset and size)
    bool all = false;
    std::optional<std::string> partition;
    std::optional<uint32_t> offset;
    std::optional<uint32_t> size;
    std::optional<std::string> output;  // read with several ports: a folder
    // fs-get
    std::optional<std::string> fsPath;
};

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // translated; set when options is none and help was not asked
    bool help = false;
    bool version = false;  // --version: print the program's version and stop
    // One-line notes for standard error (translated), such as an unusual baud rate.
    std::vector<std::string> notes;
};

// The baud rates the command line takes: any from kMinBaud to kMaxBaud, with a
// note for one that is not among the common rates.
inline constexpr uint32_t kMinBaud = 9600;
inline constexpr uint32_t kMaxBaud = 5000000;
bool isCommonBaud(uint32_t baud);

// Whether the command can run on several boards in one run.
bool takesSeveralPorts(Command command);

ParseResult parseArgs(const std::vector<std::string>& args);

// A hexadecimal number with or without "0x".
std::optional<uint32_t> parseHex(const std::string& text);
// A size: decimal, "0x" hexadecimal, or with a K/M suffix (KiB, MiB); none
// when the value, suffix applied, is beyond 0xFFFFFFFF.
std::optional<uint32_t> parseSize(const std::string& text);
// Why `text` is no flash address, or none when it is one: hexadecimal with
// 0x and at most 0xFFFFFFFF, or 0. A bare decimal number is refused with its
// hexadecimal spelling as the likely meaning.
std::optional<std::string> addressProblem(const std::string& text);

std::string usageText();

}  // namespace vyn::cli
