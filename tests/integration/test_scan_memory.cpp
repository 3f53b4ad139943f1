// Re-scans from what an earlier scan read: the memory of a board's runs, each
// taken again only when the device's MD5 of it matches, its file kept for the
// same board only and never with the private (NVS) runs.
#include <gtest/gtest.h>

#include <map>

#include "esp/device_scan.h"
#include "esp/flash_cache.h"
#include "esp/md5.h"
#include "esp/scan_memory.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;

// A board's flash in memory that counts what travels: sector reads, peeks at a
// few words (the revision counts of file-system blocks) and MD5 requests.
struct Board {
    // The functions below look at these bytes when they are called, so a change made between two
    // scans is seen by the next one.
    Bytes image;
    uint64_t bytesRead = 0;
    int reads = 0;
    uint64_t peekBytes = 0;
    int md5s = 0;

    // The returned function holds a pointer to this Board, which must stay where it is while a
    // cache reads through it.
    FlashCache::ReadFn reader() {
        return [this](uint32_t offset, uint32_t length) {
            // Short requests go into peekBytes alone, so reads and bytesRead stay at zero when a
            // scan does nothing but peek.
            if (length <= FlashCache::kPeekMax) {
                peekBytes += length;
            } else {
                ++reads;
                bytesRead += length;
            }
            return Bytes(image.begin() + offset, image.begin() + offset + length);
        };
    }
    // Plays the device's part: it hashes the image as it is now, so a run changed since the last
    // scan gives another digest than the remembered bytes.
    FlashCache::Md5Fn md5() {
        return [this](uint32_t offset, uint32_t length) {
            ++md5s;
            return toHexLower(vyn::md5(std::span<const uint8_t>(image.data() + offset, length)));
        };
    }
};

// The MAC bytes are those written as text in the key of Rescan, and the size is that of the loaded
// image.
ChipInfo chipOf(const Board& board) {
    ChipInfo chip;
    chip.chip = "ESP32";
    chip.description = "ESP32";
    chip.flashSize = uint32_t(board.image.size());
    chip.mac = {0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
    return chip;
}

// Each call builds a new cache, so nothing but memory carries over from one scan to the next. The
// static pointer keeps the cache alive after the return for a caller that passed keep; the next
// call destroys it, and the earlier pointer must not be used after that.
DeviceReport scanWith(Board& board, ScanMemory* memory, FlashCache** keep = nullptr) {
    static std::unique_ptr<FlashCache> last;
    last = std::make_unique<FlashCache>(board.reader(), uint32_t(board.image.size()));
    // The memory is attached before the scan starts; with a null memory the scan reads without MD5
    // requests.
    if (memory) last->useMemory(memory, board.md5());
    if (keep) *keep = last.get();
    return scanDevice(chipOf(board), *last, [](const std::string&) {}, nullptr);
}

const PartitionReport& row(const DeviceReport& r, const std::string& name) {
    for (const auto& p : r.partitions)
        if (p.partition.name == name) return p;
    throw std::runtime_error("no partition " + name);
}

// Every test gets its own fixture object, so the image is loaded afresh and the counters start at
// zero.
class Rescan : public ::testing::Test {
protected:
    void SetUp() override {
        L.lang = AppLang::en;
        board.image = readFileOrThrow(testing_support::fixturePath("flash_images/flash_esp32_4mb.bin"));
    }
    Board board;
    BoardKey key{"24:0a:c4:12:34:56", 4u << 20};
};

TEST_F(Rescan, AnUnchangedBoardIsConfirmedWithoutReadingAnyFlash) {
    ScanMemory memory(key);
    const DeviceReport first = scanWith(board, &memory);
    const uint64_t firstBytes = board.bytesRead;
    ASSERT_GT(firstBytes, 0u);
    // Equal totals mean that the sector reads were all remembered, none of them counted twice.
    EXPECT_EQ(memory.byteCount(), firstBytes);

    const uint64_t firstPeeks = board.peekBytes;
    // The counters restart so that the checks below see the second scan alone.
    board.bytesRead = 0;
    board.reads = 0;
    board.peekBytes = 0;
    FlashCache* cache = nullptr;
    const DeviceReport again = scanWith(board, &memory, &cache);
    // No sector travels again; only the few peeked words do, as cheap as an MD5 request.
    EXPECT_EQ(board.reads, 0);
    EXPECT_LE(board.peekBytes, firstPeeks);
    EXPECT_EQ(cache->bytesConfirmed(), firstBytes);
    // md5s was not reset, so this total covers both scans and leaves one request for each
    // remembered run.
    EXPECT_EQ(board.md5s, int(memory.runCount()));
    EXPECT_EQ(again.partitions.size(), first.partitions.size());
    for (size_t i = 0; i < first.partitions.size(); ++i) {
        EXPECT_EQ(again.partitions[i].status(), first.partitions[i].status());
        EXPECT_EQ(again.partitions[i].used, first.partitions[i].used);
    }
}

TEST_F(Rescan, OnlyTheRunsThatChangedAreReadAgainAndAnErasedPartitionShowsErased) {
    ScanMemory memory(key);
    const DeviceReport first = scanWith(board, &memory);
    const uint64_t firstBytes = board.bytesRead;
    const Partition& nvs = row(first, "nvs").partition;
    // The NVS partition was erased by another tool since.
    std::fill(board.image.begin() + nvs.offset, board.image.begin() + nvs.offset + nvs.size, 0xFF);
    board.bytesRead = 0;
    FlashCache* cache = nullptr;
    const DeviceReport again = scanWith(board, &memory, &cache);
    EXPECT_GT(board.bytesRead, 0u);
    // The allowance of 256 KiB (262144 bytes) leaves room for bytes outside the partition that are
    // read again along with it.
    EXPECT_LE(board.bytesRead, uint64_t(nvs.size) + 256 * 1024);
    EXPECT_LT(board.bytesRead, firstBytes / 2);
    const PartitionReport& now = row(again, "nvs");
    EXPECT_TRUE(now.erased);
    EXPECT_NE(now.status(), row(first, "nvs").status());
}

TEST_F(Rescan, TheFileIsForTheSameBoardOnlyWholeAndWithoutPrivateRuns) {
    ScanMemory memory(key);
    scanWith(board, &memory);
    // The partition is copied because the report is a temporary that ends with this statement.
    // Scanning with a null memory leaves the remembered runs alone.
    const Partition nvs = row(scanWith(board, nullptr), "nvs").partition;
    const Bytes all = memory.serialize();
    const auto back = ScanMemory::parse(all, key);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->byteCount(), memory.byteCount());
    EXPECT_EQ(back->runCount(), memory.runCount());

    // The NVS runs stay out of the file.
    const Bytes kept = memory.serialize({{nvs.offset, uint64_t(nvs.offset) + nvs.size}});
    // The excluded range was given as start and end, not start and length.
    const auto withoutNvs = ScanMemory::parse(kept, key);
    ASSERT_TRUE(withoutNvs.has_value());
    EXPECT_FALSE(withoutNvs->runAt(nvs.offset).has_value());
    // Leaving runs out of the file does not remove them from the memory itself.
    EXPECT_TRUE(memory.runAt(nvs.offset).has_value());

    struct Case {
        const char* name;
        Bytes file;
        BoardKey board;
    } cases[] = {
        {"same MAC, another flash size", all, {key.mac, 8u << 20}},
        {"another MAC", all, {"24:0a:c4:00:00:01", key.flashSize}},
        {"truncated", Bytes(all.begin(), all.begin() + ptrdiff_t(all.size() / 2)), key},
        {"one byte changed", [&] { Bytes b = all; b[b.size() / 3] ^= 0x40; return b; }(), key},
        {"empty", {}, key},
    };
    // Each case spoils one thing, the file or the key, and parse must answer with an empty result.
    for (const Case& c : cases) EXPECT_FALSE(ScanMemory::parse(c.file, c.board).has_value()) << c.name;
}

TEST_F(Rescan, AWriteForgetsTheRunsItOverlaps) {
    ScanMemory memory(key);
    memory.remember(0x1000, Bytes(0x3000, 1));
    memory.remember(0x8000, Bytes(0x1000, 2));
    memory.remember(0x10000, Bytes(0x4000, 3));
    // The end of a run is exclusive. The second run covers 0x8000 to 0x8FFF and merely touches the
    // range at 0x9000, so it stays; the third starts at 0x10000, inside the range, and goes.
    memory.forget(0x9000, 0x11000);
    EXPECT_TRUE(memory.runAt(0x1000).has_value());
    EXPECT_TRUE(memory.runAt(0x8FFF).has_value());
    EXPECT_FALSE(memory.runAt(0x10000).has_value());
    // A run kept again replaces what it overlaps.
    memory.remember(0x2000, Bytes(0x1000, 4));
    // The old run covered 0x1000 to 0x3FFF. It is dropped whole, so even 0x1000, which the new run
    // does not cover, is forgotten.
    EXPECT_FALSE(memory.runAt(0x1000).has_value());
    ASSERT_TRUE(memory.runAt(0x2000).has_value());
    EXPECT_EQ(memory.runAt(0x2000)->second[0], 4);
    // The name is the MAC without colons, a hyphen and the flash size in decimal: 4 << 20 is
    // 4194304.
    EXPECT_EQ(key.fileStem(), "240ac4123456-4194304");
}

}  // namespace
}  // namespace vyn
