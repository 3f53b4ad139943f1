#pragma once
// What is known about the connected chip. Byte counts are shown by formatSize
// (l10n), the one formatter of sizes in every text of the program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "esp/chips.h"
#include "esp/security.h"
#include "l10n/l10n.h"

namespace vyn {

struct ChipInfo {
    std::string chip;         // catalogue name, e.g. ESP32-C3
    std::string description;  // detailed name; the catalogue name for chips other than ESP32 and ESP8266
    std::vector<std::string> features;
    std::vector<uint8_t> mac;           // most significant byte first; empty when unknown
    std::optional<int> crystalMhz;      // 26, 40 or 48
    std::optional<uint32_t> flashId;    // JEDEC id: manufacturer bits 7..0, type 15..8, capacity 23..16
    std::optional<uint32_t> flashSize;  // bytes
    std::optional<std::string> flashVendor;
    uint32_t bootOffset = 0;  // flash offset of the second-stage bootloader
    // What the chip said of its security; nothing on the ESP8266, which has none.
    std::optional<SecurityState> security;

    // The catalogue family of `chip`; nothing for a name the catalogue does not list.
    std::optional<ChipFamily> family() const;
    // formatSize of the flash size, or the localised "unknown".
    std::string flashSizeString() const;
    // Lowercase hex bytes joined by ":" (24:0a:c4:12:34:56); empty for an empty MAC.
    std::string macString() const;

    bool operator==(const ChipInfo&) const = default;
};

// A flash address as the interface shows it: "0x" + upper-case hex, at least six digits, never truncated.
std::string hex6(uint64_t value);

}  // namespace vyn
