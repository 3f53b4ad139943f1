// The OTA data: which slot the bootloader starts, and the sector that selects
// another one. Every starting state of the two entries, with two and three OTA
// slots, is checked against an oracle written here from the bootloader's rule;
// then the sector selecting each slot is laid into the bytes and read back.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "esp/ota_data.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUnwritten = 0xFFFFFFFF;

uint32_t word(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putWord(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One sector's entry as a test writes it; sequence 0xFFFFFFFF with `written`
// false leaves the sector erased.
struct EntryPlan {
    uint32_t sequence = kUnwritten;
    OtaImageState state = OtaImageState::valid;
    bool goodCrc = true;
    bool written = false;
};

EntryPlan entry(uint32_t sequence, OtaImageState state = OtaImageState::valid, bool goodCrc = true) {
    return {sequence, state, goodCrc, true};
}

// The CRC straight from zlib, so that the oracle does not lean on otaEntryCrc.
uint32_t zlibCrc(uint32_t sequence) {
    uint8_t b[4] = {uint8_t(sequence), uint8_t(sequence >> 8), uint8_t(sequence >> 16), uint8_t(sequence >> 24)};
    return uint32_t(crc32(0xFFFFFFFFul, b, 4));
}

Bytes otaData(const EntryPlan (&sectors)[2], size_t length) {
    Bytes out(2 * kOtaDataSectorSize, 0xFF);
    for (size_t s = 0; s < 2; ++s) {
        const EntryPlan& e = sectors[s];
        if (!e.written) continue;
        const size_t at = s * kOtaDataSectorSize;
        putWord(out, at, e.sequence);
        putWord(out, at + 24, uint32_t(e.state));
        putWord(out, at + 28, e.goodCrc ? zlibCrc(e.sequence) : zlibCrc(e.sequence) ^ 0x00010000);
    }
    out.resize(length);
    return out;
}

// The bootloader's rule, read from the bytes: the accepted entries, the one
// with the highest sequence (the first on a tie) in force.
struct Oracle {
    std::optional<size_t> sector;
    std::optional<uint32_t> sequence;
    std::optional<size_t> slot;
};

Oracle oracle(const Bytes& bytes, size_t slots) {
    struct Accepted {
        size_t sector;
        uint32_t sequence;
    };
    std::vector<Accepted> accepted;
    for (size_t s = 0; s < 2; ++s) {
        const size_t at = s * kOtaDataSectorSize;
        if (bytes.size() < at + 32) continue;
        const uint32_t sequence = word(bytes, at);
        const uint32_t state = word(bytes, at + 24);
        if (sequence != kUnwritten && word(bytes, at + 28) == zlibCrc(sequence) && state != 3 && state != 4)
            accepted.push_back({s, sequence});
    }
    Oracle o;
    if (accepted.empty()) return o;
    const auto best = std::max_element(accepted.begin(), accepted.end(),
                                       [](const Accepted& a, const Accepted& b) { return a.sequence < b.sequence; });
    o.sector = best->sector;
    o.sequence = best->sequence;
    if (slots > 0) o.slot = (best->sequence - 1) % slots;
    return o;
}

struct StartCase {
    const char* name;
    EntryPlan sectors[2];
    size_t length = 2 * kOtaDataSectorSize;  // bytes read from the partition
};

const StartCase kStarts[] = {
    {"erased", {{}, {}}},
    {"one valid entry, in sector 1", {{}, entry(5, OtaImageState::undefined)}},
    {"two valid entries", {entry(4, OtaImageState::newImage), entry(7, OtaImageState::pendingVerify)}},
    {"equal sequences: sector 0 in force", {entry(6), entry(6)}},
    {"higher copy with a bad CRC", {entry(9, OtaImageState::valid, false), entry(4)}},
    {"higher copy invalid", {entry(6), entry(8, OtaImageState::invalid)}},
    {"higher copy aborted", {entry(10, OtaImageState::aborted), entry(3)}},
    {"sequence 0xFFFFFFFF with a matching CRC", {entry(kUnwritten), entry(2)}},
    {"second sector missing", {entry(11), entry(12)}, kOtaDataSectorSize},
    {"second sector shorter than an entry", {entry(11), entry(12)}, kOtaDataSectorSize + 31},
};

TEST(OtaEntryCrc, IsZlibCrc32FromAllOnesOverTheSequenceBytes) {
    EXPECT_EQ(otaEntryCrc(1), 0x4743989Au);
    EXPECT_EQ(otaEntryCrc(5), zlibCrc(5));
}

TEST(OtaData, EveryStartAndTargetSlot_MatchesTheOracleAndWritesTheSectorNotInForce) {
    for (const StartCase& c : kStarts) {
        for (const size_t slots : {size_t(2), size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(slots) + " slots");
            const Bytes start = otaData(c.sectors, c.length);
            const Oracle before = oracle(start, slots);
            const OtaSelection got = decodeOtaData(start, slots);
            EXPECT_EQ(got.erased, std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0xFF; }));
            EXPECT_EQ(got.sector, before.sector ? std::optional<int>(int(*before.sector)) : std::nullopt);
            EXPECT_EQ(got.sequence, before.sequence);
            EXPECT_EQ(got.slot, before.slot);

            for (size_t target = 0; target < slots; ++target) {
                SCOPED_TRACE("target slot " + std::to_string(target));
                const std::optional<OtaDataWrite> w = makeOtaSelectSector(got, slots, target);
                ASSERT_TRUE(w.has_value());
                // The smallest sequence above the one in force that selects the target.
                uint32_t want = before.sequence.value_or(0) + 1;
                while ((want - 1) % slots != target) ++want;
                EXPECT_EQ(w->sequence, want);
                // Never over the entry in force, so a cut write leaves it standing.
                EXPECT_EQ(w->offset, before.sector == size_t(0) ? kOtaDataSectorSize : 0u);

                ASSERT_EQ(w->sector.size(), kOtaDataSectorSize);
                EXPECT_EQ(word(w->sector, 0), want);
                EXPECT_TRUE(
                    std::all_of(w->sector.begin() + 4, w->sector.begin() + 24, [](uint8_t b) { return b == 0xFF; }));
                EXPECT_EQ(word(w->sector, 24), uint32_t(OtaImageState::undefined));
                EXPECT_EQ(word(w->sector, 28), zlibCrc(want));
                EXPECT_TRUE(std::all_of(w->sector.begin() + 32, w->sector.end(), [](uint8_t b) { return b == 0xFF; }));

                Bytes after = start;
                after.resize(2 * kOtaDataSectorSize, 0xFF);
                std::copy(w->sector.begin(), w->sector.end(), after.begin() + w->offset);
                const Oracle o = oracle(after, slots);
                EXPECT_EQ(o.slot, target);
                EXPECT_EQ(o.sector, size_t(w->offset / kOtaDataSectorSize));
                const OtaSelection read = decodeOtaData(after, slots);
                EXPECT_EQ(read.slot, target);
                EXPECT_EQ(read.sequence, want);
                EXPECT_FALSE(read.erased);
            }
        }
    }
}

TEST(OtaData, WithoutOtaSlots_TheEntryIsInForceButSelectsNothing) {
    const OtaSelection got = decodeOtaData(otaData({entry(3), {}}, 2 * kOtaDataSectorSize), 0);
    EXPECT_EQ(got.sector, 0);
    EXPECT_EQ(got.sequence, 3u);
    EXPECT_FALSE(got.slot.has_value());
    EXPECT_FALSE(makeOtaSelectSector(got, 0, 0).has_value());
}

TEST(OtaData, NoSectorForASlotOutOfRangeOrWhenSequencesRunOut) {
    const OtaSelection none = decodeOtaData({}, 2);
    EXPECT_TRUE(none.erased);
    EXPECT_FALSE(makeOtaSelectSector(none, 2, 2).has_value());
    // In force 0xFFFFFFFE: slot 1 of 2 would need 0x100000000, slot 0 the unwritten 0xFFFFFFFF.
    const OtaSelection last = decodeOtaData(otaData({entry(0xFFFFFFFE), {}}, 2 * kOtaDataSectorSize), 2);
    ASSERT_EQ(last.slot, 1u);
    EXPECT_FALSE(makeOtaSelectSector(last, 2, 0).has_value());
    EXPECT_FALSE(makeOtaSelectSector(last, 2, 1).has_value());
    // In force 0xFFFFFFFD of 3 slots: slot 1 still gets 0xFFFFFFFE, slot 2 would need 0xFFFFFFFF.
    const OtaSelection near = decodeOtaData(otaData({entry(0xFFFFFFFD), {}}, 2 * kOtaDataSectorSize), 3);
    EXPECT_EQ(makeOtaSelectSector(near, 3, 1).value().sequence, 0xFFFFFFFEu);
    EXPECT_FALSE(makeOtaSelectSector(near, 3, 2).has_value());
}

}  // namespace
}  // namespace vyn
