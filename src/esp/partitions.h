#pragma once
// The partition table that ESP32-family firmware keeps in flash (at 0x8000):
// recognising it, decoding its entries, and naming partition types and subtypes.
// Pure computation on bytes; never fails on any input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "esp/partition_kinds.h"

namespace vyn {

// Where the partition table stands in the flash of an ESP32-family board.
inline constexpr uint32_t kPartitionTableOffset = 0x8000;

// One entry of the partition table. The entry flags (encrypted, read-only) are not kept.
struct Partition {
    std::string name;     // label, Latin-1 bytes up to the first NUL, stored as UTF-8
    uint8_t type = 0;     // 0 app, 1 data, 2 bootloader, 3 partition table, others as read
    uint8_t subtype = 0;  // meaning depends on type
    uint32_t offset = 0;  // start address in flash, bytes
    uint32_t size = 0;    // length, bytes

    // "app", "data", "bootloader", "partition_table", else "0x" + lowercase hex (0x40).
    std::string typeName() const;
    // "factory", "ota_0".."ota_15", "test", "nvs", "littlefs", ... else "0x" + two hex digits (0x07).
    std::string subtypeName() const;

    // The questions the rest of the program asks about a partition (partition_kinds.h).
    PartitionKind kind() const { return partitionKind(type, subtype); }
    bool isApp() const { return isAppPartition(type); }
    bool isFactoryApp() const { return isFactoryAppPartition(type, subtype); }
    bool isOtaApp() const { return isOtaAppPartition(type, subtype); }
    std::optional<int> otaIndex() const { return otaAppIndex(type, subtype); }
    bool isOtaData() const { return isOtaDataPartition(type, subtype); }
    bool isFileSystem() const { return isFileSystemPartition(type, subtype); }

    bool operator==(const Partition&) const = default;
};

// True when the buffer holds at least one 32-byte slot and starts with the entry
// magic bytes AA 50. Nothing else is checked.
bool looksLikePartitionTable(std::span<const uint8_t> bytes);

// The entries in table order. The MD5 slot is skipped; the first slot that is
// neither an entry nor the MD5 slot ends the table; a trailing partial slot is
// ignored. Empty when the first slot is not an entry.
std::vector<Partition> parsePartitionTable(std::span<const uint8_t> bytes);

}  // namespace vyn
