/*
 * Reads the two selection entries to find the slot in force, and builds the sector that selects
 * another. Decoding puts both entries through one acceptance test and keeps the higher sequence.
 * Building starts from that result, so decode the present bytes first. Both directions share the
 * field offsets and the CRC function, so a built entry passes the acceptance test.
 */
#include "esp/ota_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vyn {

namespace {

// Byte offsets inside a selection entry.
constexpr size_t kSequenceAt = 0;
constexpr size_t kStateAt = 4 + kOtaEntryLabelSize;
constexpr size_t kCrcAt = kStateAt + 4;

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The sequence number of the entry starting at `at`, when that entry is one
// the bootloader accepts.
std::optional<uint32_t> acceptedSequence(std::span<const uint8_t> bytes, size_t at) {
    // Sector 1 needs 4096 + 32 = 4128 bytes; shorter data loses that entry alone, and the reads
    // below stay in range.
    if (bytes.size() < at + kOtaEntrySize) return std::nullopt;
    const std::span<const uint8_t> entry = bytes.subspan(at, kOtaEntrySize);
    const uint32_t sequence = le32(entry, kSequenceAt);
    const uint32_t state = le32(entry, kStateAt);
    if (sequence == kOtaSequenceUnwritten) return std::nullopt;
    if (le32(entry, kCrcAt) != otaEntryCrc(sequence)) return std::nullopt;
    if (state == uint32_t(OtaImageState::invalid) || state == uint32_t(OtaImageState::aborted)) return std::nullopt;
    return sequence;
}

}  // namespace

uint32_t otaEntryCrc(uint32_t sequence) {
    std::array<uint8_t, 4> bytes{};
    putLe32(bytes, 0, sequence);
    // zlib inverts the start value on entry, so 0xFFFFFFFF starts the register at 0; a start value
    // of 0 would give a different CRC.
    return uint32_t(crc32(0xFFFFFFFFul, bytes.data(), uInt(bytes.size())));
}

OtaSelection decodeOtaData(std::span<const uint8_t> bytes, size_t otaAppCount) {
    const std::span<const uint8_t> looked = bytes.first(std::min<size_t>(bytes.size(), kOtaDataSize));
    OtaSelection out;
    out.erased = std::all_of(looked.begin(), looked.end(), [](uint8_t b) { return b == 0xFF; });
    for (int s = 0; s < 2; ++s) {
        const std::optional<uint32_t> sequence = acceptedSequence(looked, size_t(s) * kOtaDataSectorSize);
        // Strictly higher: on equal sequences sector 0 stays in force.
        if (sequence && (!out.sequence || *sequence > *out.sequence)) {
            out.sector = s;
            out.sequence = sequence;
        }
    }
    if (out.sequence && otaAppCount > 0) out.slot = size_t(uint32_t(*out.sequence - 1u) % otaAppCount);
    return out;
}

std::optional<OtaDataWrite> makeOtaSelectSector(const OtaSelection& current, size_t otaAppCount, size_t slot) {
    // Also refuses a count of 0, which would be a zero divisor below.
    if (slot >= otaAppCount) return std::nullopt;
    // The sequences selecting `slot` are slot + 1 + k × N; take the first above
    // the one in force.
    const uint64_t n = otaAppCount;
    const uint64_t above = uint64_t(current.sequence.value_or(0)) + 1;
    // With N = 3, slot 0 and sequence 5 in force, above is 6 and the step (0 + 1 + 3 − 0) mod 3 =
    // 1, giving 7. Adding n keeps the unsigned difference from wrapping below zero.
    const uint64_t sequence = above + (slot + 1 + n - above % n) % n;
    if (sequence >= kOtaSequenceUnwritten) return std::nullopt;

    OtaDataWrite out;
    out.sequence = uint32_t(sequence);
    // An absent sector compares unequal to 0, so it leads to offset 0 just as sector 1 does.
    out.offset = current.sector == 0 ? kOtaDataSectorSize : 0;
    out.sector.assign(kOtaDataSectorSize, 0xFF);
    putLe32(out.sector, kSequenceAt, out.sequence);
    putLe32(out.sector, kStateAt, uint32_t(OtaImageState::undefined));
    putLe32(out.sector, kCrcAt, otaEntryCrc(out.sequence));
    return out;
}

}  // namespace vyn
