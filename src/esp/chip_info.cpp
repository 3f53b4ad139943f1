/*
 * Turns chip details into display text, and finds the chip's family by looking its name up in the
 * chip table.
 */
#include "esp/chip_info.h"

#include <charconv>
#include <cstdio>

#include "esp/md5.h"
#include "l10n/l10n.h"

namespace vyn {

std::string ChipInfo::flashSizeString() const { return flashSize ? formatSize(*flashSize) : tr("common.unknown"); }

std::optional<ChipFamily> ChipInfo::family() const {
    const ChipDef* def = chipByName(chip);
    return def ? std::optional<ChipFamily>(def->family) : std::nullopt;
}

std::string ChipInfo::macString() const {
    std::string s;
    for (uint8_t b : mac) {
        if (!s.empty()) s += ':';
        s += toHexLower(std::span<const uint8_t>(&b, 1));
    }
    return s;
}

// Six is a minimum: 0x1000 gives "0x001000", and larger values keep all their digits, at most 16,
// which the buffer holds.
std::string hex6(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%06llX", static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace vyn
