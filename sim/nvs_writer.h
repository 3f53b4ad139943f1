#pragma once
// Writes an ESP-IDF NVS partition (page format version 2) as the firmware
// leaves it after setting keys one after another: pages filled in order, the
// filled ones marked full and the last one active, entry and data CRCs as the
// firmware computes them, blobs stored as data chunks (split where a page
// ends) followed by their index entry. Unused pages stay erased.
//
//   NvsWriter nvs(4);
//   uint8_t wifi = nvs.addNamespace("wifi");
//   nvs.putString(wifi, "ssid", "Lab");
//   std::vector<uint8_t> part = nvs.image();

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sim {

class NvsWriter {
public:
    // Type codes of the entries.
    enum Type : uint8_t {
        u8 = 0x01, u16 = 0x02, u32 = 0x04, u64 = 0x08,
        i8 = 0x11, i16 = 0x12, i32 = 0x14, i64 = 0x18,
        str = 0x21, blobData = 0x42, blobIndex = 0x48
    };

    explicit NvsWriter(size_t pages);

    // Defines a namespace and returns its index (1, 2, ...).
    uint8_t addNamespace(std::string_view name);
    // An integer of one of the eight integer types; `bits` is the value's
    // two's-complement bit pattern, cut to the type's width.
    void putInt(uint8_t ns, std::string_view key, Type type, uint64_t bits);
    // A string, stored with its terminating NUL.
    void putString(uint8_t ns, std::string_view key, std::string_view value);
    // A blob in as many chunks as the pages need, then its index entry.
    // Returns the number of chunks.
    unsigned putBlob(uint8_t ns, std::string_view key, const std::vector<uint8_t>& value);

    // The partition: pages × 4096 bytes. Throws std::length_error when the
    // entries did not fit.
    std::vector<uint8_t> image() const;
    // Entry slots written so far (every entry with all the slots it spans).
    int usedEntries() const { return used_; }

private:
    std::vector<std::vector<uint8_t>> pages_;
    size_t page_ = 0;  // the page being filled
    int slot_ = 0;     // its next free entry slot
    int used_ = 0;
    uint8_t nextNs_ = 1;
    bool overflow_ = false;

    void startPage(size_t index);
    // Moves to the next page when fewer than `slots` are free here.
    bool ensureRoom(int slots);
    void writeEntry(uint8_t ns, uint8_t type, uint8_t chunk, std::string_view key, const uint8_t data[8],
                    const uint8_t* payload, size_t payloadSize);
};

}  // namespace vyn::sim
