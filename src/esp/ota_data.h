#pragma once
// The OTA data partition, which tells the ESP32-family bootloader which OTA
// application slot starts: reading its two selection entries the way the
// bootloader does, and making the sector that selects another slot.
//
// The partition holds two 4096-byte sectors, each starting with a 32-byte
// selection entry: sequence number (uint32 LE), 20 label bytes, state (uint32
// LE) and the CRC of the sequence number (uint32 LE). An entry counts when its
// sequence is not 0xFFFFFFFF, its CRC matches and its state is neither invalid
// nor aborted; of those, the one with the highest sequence is in force and
// selects OTA slot (sequence − 1) mod N, where N is the number of OTA
// application partitions (type app, subtype 0x10..0x1F) in table order.
// Without an entry in force the factory application starts, or ota_0 when the
// table has no factory application.
// Pure computation on bytes; never fails on any input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vyn {

constexpr uint32_t kOtaDataSectorSize = 4096;
constexpr uint32_t kOtaDataSize = 2 * kOtaDataSectorSize;  // the two sectors the bootloader reads
constexpr uint32_t kOtaEntrySize = 32;
constexpr uint32_t kOtaEntryLabelSize = 20;
constexpr uint32_t kOtaSequenceUnwritten = 0xFFFFFFFFu;

// The state word of a selection entry, as the application's rollback logic sets it.
enum class OtaImageState : uint32_t {
    newImage = 0,
    pendingVerify = 1,
    valid = 2,
    invalid = 3,  // the bootloader skips the entry
    aborted = 4,  // the bootloader skips the entry
    undefined = 0xFFFFFFFFu,
};

// The CRC a selection entry carries: zlib's CRC-32 with initial value
// 0xFFFFFFFF over the four little-endian bytes of the sequence number.
uint32_t otaEntryCrc(uint32_t sequence);

// What the OTA data says about the booting slot.
struct OtaSelection {
    bool erased = false;               // every byte looked at was 0xFF (also when there were none)
    std::optional<int> sector;         // 0 or 1: the sector whose entry is in force; absent without one
    std::optional<uint32_t> sequence;  // the sequence number of the entry in force
    std::optional<size_t> slot;        // index among the OTA applications in table order; absent
                                       // without an entry in force or without OTA applications
};

// Reads the OTA data: `bytes` starts at the partition's first byte; only its
// first kOtaDataSize bytes are looked at, and either sector may be missing or
// too short to hold its entry (that entry then does not count). `otaAppCount`
// is the number of OTA application partitions. With equal sequences in both
// sectors the entry of sector 0 is in force. The slot is computed in 32-bit
// unsigned arithmetic as the bootloader does, so an entry with sequence 0
// selects slot 0xFFFFFFFF mod N.
OtaSelection decodeOtaData(std::span<const uint8_t> bytes, size_t otaAppCount);

// A sector to write into the OTA data partition.
struct OtaDataWrite {
    uint32_t offset = 0;          // within the partition: 0 or kOtaDataSectorSize
    uint32_t sequence = 0;        // the sequence number of the new entry
    std::vector<uint8_t> sector;  // kOtaDataSectorSize bytes, to be written into the erased sector
};

// The sector whose entry makes the bootloader start OTA slot `slot` of
// `otaAppCount`, given the selection now in force (decodeOtaData of the
// partition's present bytes). The new sequence number is the smallest one
// above the sequence in force (above 0 when there is none) that selects
// `slot`; label bytes 0xFF, state undefined, the CRC, and the rest of the
// sector 0xFF. It goes into the sector that does not hold the entry in force,
// so that an interrupted write leaves the previous choice standing; sector 0
// when no entry is in force. Absent when `slot` is not below `otaAppCount` or
// no sequence number below 0xFFFFFFFF is left.
std::optional<OtaDataWrite> makeOtaSelectSector(const OtaSelection& current, size_t otaAppCount, size_t slot);

}  // namespace vyn
