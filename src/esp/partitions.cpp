#include "esp/partitions.h"

#include <cstdio>

#include "esp/utf8.h"

namespace vyn {

namespace {

constexpr size_t kSlotSize = 32;
constexpr size_t kLabelOffset = 12;
constexpr size_t kLabelSize = 16;
constexpr uint16_t kEntryMagic = 0x50AA;
constexpr uint16_t kMd5Magic = 0xEBEB;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Each label byte is the Latin-1 character of the same code; kept as UTF-8 so
// that labels with bytes above 0x7F display as the characters they stand for.
std::string latin1Label(const uint8_t* p) {
    size_t n = 0;
    while (n < kLabelSize && p[n] != 0) ++n;
    return latin1ToUtf8(std::span<const uint8_t>(p, n));
}

std::string hexName(unsigned value, bool twoDigits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, twoDigits ? "0x%02x" : "0x%x", value);
    return buf;
}

}  // namespace

std::string Partition::typeName() const {
    for (const PartitionCodeName& n : kPartitionTypeNames)
        if (n.code == type) return std::string(n.name);
    return hexName(type, false);
}

std::string Partition::subtypeName() const {
    if (const std::optional<int> slot = otaIndex()) return "ota_" + std::to_string(*slot);
    if (type == partType::app) {
        for (const PartitionCodeName& n : kAppSubtypeNames)
            if (n.code == subtype) return std::string(n.name);
    } else if (type == partType::data) {
        for (const PartitionCodeName& n : kDataSubtypeNames)
            if (n.code == subtype) return std::string(n.name);
    }
    return hexName(subtype, true);
}

bool looksLikePartitionTable(std::span<const uint8_t> bytes) {
    return bytes.size() >= kSlotSize && bytes[0] == 0xAA && bytes[1] == 0x50;
}

std::vector<Partition> parsePartitionTable(std::span<const uint8_t> bytes) {
    std::vector<Partition> out;
    // A table starts with an entry; an MD5 slot or anything else in the first
    // slot means there is no table here.
    if (!looksLikePartitionTable(bytes)) return out;
    for (size_t pos = 0; bytes.size() - pos >= kSlotSize; pos += kSlotSize) {
        const uint8_t* slot = bytes.data() + pos;
        const uint16_t magic = le16(slot);
        if (magic == kMd5Magic) continue;  // digest of the entries before it; not checked
        if (magic != kEntryMagic) break;   // erased 0xFFFF after the last entry, or garbage
        Partition p;
        p.type = slot[2];
        p.subtype = slot[3];
        p.offset = le32(slot + 4);
        p.size = le32(slot + 8);
        p.name = latin1Label(slot + kLabelOffset);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vyn
