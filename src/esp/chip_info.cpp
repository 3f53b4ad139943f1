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

// Fixed decimals independent of the process locale (a GUI toolkit may switch
// the C locale to one with a decimal comma).
static std::string fixed(double value, int decimals) {
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string formatSize(uint64_t bytes) {
    constexpr uint64_t kMiB = 1048576;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "MB";
    if (bytes >= kMiB) return fixed(static_cast<double>(bytes) / kMiB, 2) + "MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + "KB";
    if (bytes >= 1024) return fixed(static_cast<double>(bytes) / 1024, 1) + "KB";
    return std::to_string(bytes) + " B";
}

std::string hex6(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%06llX", static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace vyn
