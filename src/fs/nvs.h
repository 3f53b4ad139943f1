#pragma once
// Reader of ESP-IDF non-volatile storage (NVS) partitions: page statistics and
// the sorted list of keys with printable values. Read-only: no CRC is checked,
// no blob is reassembled. Never fails: damaged content is skipped or shown as is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vyn {

// One key of an NVS partition.
struct NvsEntry {
    std::string ns;                        // namespace name (UTF-8)
    std::string key;                       // key name (UTF-8, from Latin-1 bytes)
    std::string type;                      // "u8" … "i64", "str", "blob", "blob_idx", or "0x…" for unknown codes
    std::optional<std::string> valueText;  // printable value of scalars, strings and unknown types
    std::optional<uint32_t> size;          // blob length in bytes (blob and blob_idx)
    std::optional<uint32_t> chunks;        // chunk count (blob_idx)

    // valueText when present, else the translated blob description
    // (nvs.blob, or nvs.blobIdx when the chunk count is known).
    std::string value() const;

    bool operator==(const NvsEntry&) const = default;
};

// Result of one parse.
struct NvsInfo {
    int pages = 0;                  // whole 4096-byte pages in the input
    int activePages = 0;            // pages in the active state
    int fullPages = 0;              // pages in the full state
    int emptyPages = 0;             // pages never initialised
    int usedEntries = 0;            // entry slots in use, each counted once (out of pages × 126)
    int erasedEntries = 0;          // entry slots marked erased
    std::vector<NvsEntry> entries;  // sorted by namespace name, then key
};

inline constexpr size_t kNvsPageSize = 4096;
inline constexpr int kNvsEntriesPerPage = 126;

// Decodes an NVS partition of any length; a trailing piece shorter than a page
// is ignored.
NvsInfo parseNvs(std::span<const uint8_t> bytes);

}  // namespace vyn
