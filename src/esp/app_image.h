#pragma once
// ESP images (bootloaders and applications) for the ESP32 family and the
// ESP8266: recognising an image, measuring its length, reading the flash
// settings from its header and, for ESP32-family applications, the
// application description record. Malformed or truncated input gives no image.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vyn {

// Reads `length` bytes at `offset` relative to the image start and returns
// exactly that many, or throws std::out_of_range (or a type derived from it)
// when the bytes are not there. Any other exception passes through the parsers
// to their caller unchanged.
using ImageReadFn = std::function<std::vector<uint8_t>(uint32_t offset, uint32_t length)>;

struct AppImageInfo {
    int segments = 0;        // ESP8266 version-2 images count the IROM segment too
    uint64_t imageSize = 0;  // whole image incl. checksum padding and an appended SHA-256
    int chipId = -1;         // from the extended header; -1 for ESP8266 images
    std::string flashMode;   // "QIO", "QOUT", "DIO", "DOUT" or "?"
    std::string flashSize;   // e.g. "4MB", "2MB-c1", "?"
    std::string flashFreq;   // "40m", "26m", "20m", "80m" or "?"
    // The application description; all absent unless the record was found.
    std::optional<std::string> projectName;
    std::optional<std::string> version;
    std::optional<std::string> idfVersion;
    std::optional<std::string> date;
    std::optional<std::string> time;
    // The SHA-256 of the application's ELF file as lower-case hex, when the
    // description holds one (a core dump names its build by a prefix of it).
    std::optional<std::string> elfSha256;

    // "ESP32", "ESP32-S3", ..., "ESP8266" for -1, else "chip id " + the number.
    std::string chipName() const;

    bool operator==(const AppImageInfo&) const = default;
};

// Parses the image that `read` gives access to. `limit` is the number of bytes
// that may belong to the image (partition size, room before the partition
// table, flash size); the parser never asks `read` for bytes at or beyond it.
// With `esp8266` the ESP8266 variants (version 1 and 2) are parsed instead of
// the ESP32 family. A range error from `read` means no image.
std::optional<AppImageInfo> parseAppImage(const ImageReadFn& read, uint64_t limit, bool esp8266 = false);

// Parses an image that is a whole byte array (a file), trying both families:
// an ESP32-family result is taken when its chip id is at most 25 and its size
// is within 4096 bytes below the array length; then an ESP8266 result under
// the same size rule; otherwise whichever parsed, ESP32 family first.
std::optional<AppImageInfo> parseAppImageBytes(std::span<const uint8_t> bytes);

}  // namespace vyn
