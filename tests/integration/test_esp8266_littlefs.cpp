// A 4 MB ESP8266 as the Arduino core lays it out for a 2 MB file system: the
// sketch build at 0 and a LittleFS with 8192-byte blocks from 0x200000 up to
// the EEPROM sector. The file system is written by the tests' own LittleFS
// writer, so what the scan and a download must show is what was written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/esp8266_layout.h"
#include "esp/flash_cache.h"
#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/lfs_image.h"
#include "support/stubs.h"
#include "support/worker_rig.h"
#include "worker/esp_device.h"
#include "worker/worker.h"

using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::LfsImage;
using testing_support::MetaBlock;
using testing_support::readFileOrThrow;
using testing_support::text;

constexpr uint32_t kFlash = 0x400000;
constexpr uint32_t kFsAt = 0x200000;
constexpr uint32_t kEepromAt = kFlash - kEsp8266SystemAreas;  // 0x3FA000
constexpr uint32_t kBlock = 8192;
constexpr uint32_t kFsBlocks = (kEepromAt - kFsAt) / kBlock;  // 253
constexpr uint32_t kSector = FlashCache::kSectorSize;

Bytes numbered(size_t n, uint32_t seed) {
    Bytes b;
    for (uint32_t w = 0; b.size() < n; ++w) testing_support::putLe(b, w * 2654435761u + seed);
    b.resize(n);
    return b;
}

// The file system: /index.html inline in the root, /data/log.bin and
// /data/big.bin in skip-lists (3 and 13 blocks), and /data's pair threaded
// from the root by a soft tail, as LittleFS keeps every pair on one list.
struct Esp8266Board {
    std::map<std::string, Bytes> files;
    uint64_t usedBlocks = 0;
    Bytes flash = Bytes(kFlash, 0xFF);

    explicit Esp8266Board(bool withFs = true) {
        const Bytes sketch =
            readFileOrThrow(testing_support::fixturePath("firmware") / "esp8266_arduino_ntp_blink_firmware.bin");
        std::copy(sketch.begin(), sketch.end(), flash.begin());
        if (!withFs) return;

        files["/index.html"] = text("<html><body>ESP8266</body></html>\n");
        files["/data/log.bin"] = numbered(20000, 7);
        files["/data/big.bin"] = numbered(100000, 9);
        LfsImage fs(kBlock, kFsBlocks);
        const LfsImage::Ctz log = fs.ctzFile(files["/data/log.bin"], 4);
        const LfsImage::Ctz big = fs.ctzFile(files["/data/big.bin"], 4 + log.blocks);
        fs.put(0, MetaBlock(1)
                      .superblock(kBlock, kFsBlocks)
                      .inlineFile(1, text("index.html"), files["/index.html"])
                      .dir(2, "data", 2, 3)
                      .tail(2, 3, false)
                      .commit()
                      .block(kBlock));
        fs.put(2, MetaBlock(1)
                      .blockFile(0, "log.bin", log.head, uint32_t(files["/data/log.bin"].size()))
                      .blockFile(1, "big.bin", big.head, uint32_t(files["/data/big.bin"].size()))
                      .commit()
                      .block(kBlock));
        usedBlocks = 2 * 2 + log.blocks + big.blocks;
        std::copy(fs.bytes.begin(), fs.bytes.end(), flash.begin() + kFsAt);
    }

    ChipInfo chip() const {
        ChipInfo c;
        c.chip = "ESP8266";
        c.description = "ESP8266EX";
        c.flashSize = kFlash;
        return c;
    }
};

// Flash reads as they reach the device: whole sectors, how often each, or a
// peek at a few whole words.
struct CountingFlash {
    const Bytes& image;
    std::map<uint32_t, int> sectorFetches;
    uint64_t bytes = 0;

    FlashCache::ReadFn reader() {
        return [this](uint32_t offset, uint32_t length) {
            bytes += length;
            if (length <= FlashCache::kPeekMax) {
                EXPECT_EQ(offset % 4, 0u);
                EXPECT_EQ(length % 4, 0u);
                return Bytes(image.begin() + offset, image.begin() + offset + length);
            }
            EXPECT_EQ(offset % kSector, 0u);
            EXPECT_EQ(length % kSector, 0u);
            for (uint32_t s = offset / kSector; s < (offset + length) / kSector; ++s) ++sectorFetches[s];
            return Bytes(image.begin() + offset, image.begin() + offset + length);
        };
    }
};

struct Scanned {
    DeviceReport report;
    std::vector<std::string> log;
    uint64_t bytesRead = 0;
};

Scanned scanFlash(const ChipInfo& chip, const Bytes& image) {
    CountingFlash flash{image, {}};
    FlashCache cache(flash.reader(), kFlash);
    Scanned out;
    out.report = scanDevice(
        chip, cache, [&](const std::string& t) { out.log.push_back(t); }, nullptr);
    for (const auto& [s, n] : flash.sectorFetches) EXPECT_EQ(n, 1) << "sector " << s;
    out.bytesRead = flash.bytes;
    return out;
}

Scanned scanBoard(const Esp8266Board& board) { return scanFlash(board.chip(), board.flash); }

class Esp8266EightKiB : public ::testing::Test {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

TEST_F(Esp8266EightKiB, ScanFindsTheFileSystemWithItsUsageAndTree) {
    const Esp8266Board board;
    const Scanned s = scanBoard(board);
    std::vector<std::string> rows;
    for (const auto& r : s.report.partitions) rows.push_back(r.partition.name);
    ASSERT_EQ(rows, (std::vector<std::string>{"firmware", "fs", "eeprom", "rf_cal", "sdk_params"}));

    const PartitionReport& fs = s.report.partitions[1];
    EXPECT_EQ(fs.partition.offset, kFsAt);
    EXPECT_EQ(fs.partition.size, kEepromAt - kFsAt);
    EXPECT_EQ(fs.used, board.usedBlocks * kBlock);
    EXPECT_EQ(fs.statusKey, "part.lfsStatus");
    EXPECT_EQ(fs.status(), "LittleFS v2.1, files: 3");
    ASSERT_TRUE(fs.fs.has_value());
    EXPECT_EQ(fs.fs->blockSize, kBlock);
    EXPECT_EQ(fs.fs->blockCount, kFsBlocks);
    EXPECT_EQ(fs.fs->usedBlocks, board.usedBlocks);
    std::map<std::string, uint64_t> listed;
    for (const FsEntry& f : fs.fs->root.allFiles()) listed[f.path] = f.size;
    std::map<std::string, uint64_t> written;
    for (const auto& [path, data] : board.files) written[path] = data.size();
    EXPECT_EQ(listed, written);
    EXPECT_EQ(s.log, std::vector<std::string>{trIn(AppLang::en, "scan.fsFound",
                                                   {{"addr", "0x200000"}, {"size", formatSize(kEepromAt - kFsAt)}})});
    EXPECT_EQ(s.report.partitions[2].partition.offset, kEepromAt);
}

TEST_F(Esp8266EightKiB, ScanFindsItWhenBlockZeroIsErased) {
    // The superblock pair's block 0 erased mid-compaction: only block 1, at
    // 0x202000, holds the superblock.
    Esp8266Board board;
    std::copy(board.flash.begin() + kFsAt, board.flash.begin() + kFsAt + kBlock, board.flash.begin() + kFsAt + kBlock);
    std::fill_n(board.flash.begin() + kFsAt, kBlock, 0xFF);
    const Scanned s = scanBoard(board);
    ASSERT_EQ(s.report.partitions.size(), 5u);
    EXPECT_EQ(s.report.partitions[1].partition.offset, kFsAt);
    ASSERT_TRUE(s.report.partitions[1].fs.has_value());
    EXPECT_EQ(s.report.partitions[1].fs->root.fileCount(), 3u);
}

// What the search costs on the wire: bytes read by the whole scan of a 4 MB
// board whose flash beyond the sketch is erased, with and without the file
// system (and, for comparison, the 4 MB fixture whose file system at 0x200000
// has 4096-byte blocks). The figures go to bench/README.md.
TEST_F(Esp8266EightKiB, ScanCostWithAndWithoutAFileSystem) {
    const Scanned with = scanBoard(Esp8266Board(true));
    const Scanned without = scanBoard(Esp8266Board(false));
    const Scanned fixture =
        scanFlash(Esp8266Board(false).chip(),
                  readFileOrThrow(testing_support::fixturePath("flash_images") / "flash_esp8266_4mb.bin"));
    EXPECT_EQ(without.report.partitions.size(), 4u);
    EXPECT_EQ(without.log, std::vector<std::string>{trIn(AppLang::en, "part.fsNotFound")});
    // Below the file system the search is the same; beyond it only the one
    // without goes on looking.
    EXPECT_LT(with.bytesRead, without.bytesRead);
    RecordProperty("bytes_with_fs", std::to_string(with.bytesRead));
    RecordProperty("bytes_without_fs", std::to_string(without.bytesRead));
    RecordProperty("bytes_fixture_4096_blocks", std::to_string(fixture.bytesRead));
    std::cout << "ESP8266 4 MB scan reads " << with.bytesRead << " bytes with the 8 KiB-block file system at 0x200000, "
              << without.bytesRead << " bytes without a file system, " << fixture.bytesRead
              << " bytes on the fixture with a 4 KiB-block file system at 0x200000\n";
}

// A worker whose device is one simulated ESP8266 holding the board's flash.
struct Rig : testing_support::WorkerRig {
    std::shared_ptr<sim::SimEsp> board;

    explicit Rig(const Esp8266Board& b)
        : WorkerRig([this](const std::string&) { return std::make_unique<InProcessDevice>(board); }) {
        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp8266;
        cfg.flashImage = b.flash;
        board = std::make_shared<sim::SimEsp>(std::move(cfg));
    }
};

TEST_F(Esp8266EightKiB, FilesDownloadedThroughTheSimulatedBoardEqualTheOriginals) {
    const Esp8266Board board;
    Rig rig(board);
    rig.run(CmdConnect{"SIM1", 460800});
    ASSERT_TRUE(rig.done()) << rig.failureText();
    const auto reports = rig.all<EvReport>();
    ASSERT_EQ(reports.size(), 1u);
    const DeviceReport& report = reports[0].report;
    ASSERT_TRUE(report.isEsp8266);
    const auto fsRow = std::find_if(report.partitions.begin(), report.partitions.end(),
                                    [](const PartitionReport& r) { return r.partition.name == "fs"; });
    ASSERT_NE(fsRow, report.partitions.end());
    ASSERT_TRUE(fsRow->fs.has_value());

    const std::vector<FsEntry> files = fsRow->fs->root.allFiles();
    ASSERT_EQ(files.size(), board.files.size());
    for (const FsEntry& f : files) {
        SCOPED_TRACE(f.path);
        rig.run(CmdReadFile{fsRow->partition.offset, f});
        ASSERT_TRUE(rig.done()) << rig.failureText();
        EXPECT_EQ(std::get<Bytes>(rig.done()->result), board.files.at(f.path));
    }
}

}  // namespace
}  // namespace vyn
