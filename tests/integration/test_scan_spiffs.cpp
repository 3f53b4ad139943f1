// Device scans of boards holding SPIFFS. ESP8266 boards as the Arduino core
// lays them out: the sketch build at 0 and the file system in the region
// before the system areas, with 8192-byte blocks on boards of 2 MB and more
// and 4096-byte blocks on smaller ones; the search must find it through the
// registry, give the "fs" row its extent and read its files back. And the
// ESP32 storage board, whose spiffs partition holds the ESP-IDF fixture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/esp8266_layout.h"
#include "esp/flash_cache.h"
#include "esp/partition_kinds.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "support/spiffs_image.h"

using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::fixturePath;
using testing_support::readFileOrThrow;
using testing_support::sha256Hex;
using testing_support::SpiffsImage;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The file system a board holds: its image and each file's SHA-256 by path.
struct FileSystem {
    Bytes image;
    std::map<std::string, std::string> sha;
};

// The ESP8266 fixture: 61 blocks of 8192 bytes, made with the core's settings.
FileSystem esp8266Fixture() {
    FileSystem out{readFileOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.bin")), {}};
    const nlohmann::json truth = testing_support::readJsonOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.json"));
    for (const auto& f : truth["files"]) out.sha[f["path"]] = f["sha256"];
    return out;
}

// A 1 MB board's "FS:64KB" file system: 15 blocks of 4096 bytes, the core's
// settings otherwise (meta length 0, aligned tables, magic without the length).
FileSystem smallBoardFs() {
    SpiffsImage img({4096, 0, true, SpiffsImage::Magic::plain}, 0xF000);
    const std::map<std::string, Bytes> files = {
        {"/index.html", text("<html><body>ESP8266 SPIFFS</body></html>\n")},
        {"/data/log.bin", testing_support::pattern(20000, 11)},
        {"/cfg/wifi.json", text("{\"ssid\":\"lab\"}\n")},
    };
    FileSystem out;
    for (const auto& [path, data] : files) {
        img.add(path, data);
        out.sha[path] = sha256Hex(data);
    }
    out.image = std::move(img.bytes);
    return out;
}

struct BoardCase {
    const char* name;
    uint32_t flashSize;
    uint32_t fsAt;
    FileSystem (*fileSystem)();
    uint32_t blockSize;
    uint32_t blocks;
};

class Esp8266Spiffs : public ::testing::TestWithParam<BoardCase> {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

TEST_P(Esp8266Spiffs, TheScanFindsTheFileSystemAndReadsItsFiles) {
    const BoardCase& c = GetParam();
    const FileSystem fs = c.fileSystem();
    Bytes flash(c.flashSize, 0xFF);
    const Bytes sketch = readFileOrThrow(fixturePath("firmware/esp8266_arduino_ntp_blink_firmware.bin"));
    std::copy(sketch.begin(), sketch.end(), flash.begin());
    std::copy(fs.image.begin(), fs.image.end(), flash.begin() + c.fsAt);

    uint64_t bytesRead = 0;
    FlashCache cache(
        [&](uint32_t offset, uint32_t length) {
            bytesRead += length;
            return Bytes(flash.begin() + offset, flash.begin() + offset + length);
        },
        c.flashSize);
    ChipInfo chip;
    chip.chip = "ESP8266";
    chip.description = "ESP8266EX";
    chip.flashSize = c.flashSize;
    std::vector<std::string> log;
    const DeviceReport report = scanDevice(
        chip, cache, [&](const std::string& t) { log.push_back(t); }, nullptr);

    std::vector<std::string> rows;
    for (const auto& r : report.partitions) rows.push_back(r.partition.name);
    ASSERT_EQ(rows, (std::vector<std::string>{"firmware", "fs", "eeprom", "rf_cal", "sdk_params"}));
    const PartitionReport& row = report.partitions[1];
    const uint32_t span = c.blocks * c.blockSize;
    EXPECT_EQ(row.partition.offset, c.fsAt);
    EXPECT_EQ(row.partition.size, span);
    EXPECT_EQ(row.partition.subtype, dataSubtype::spiffs);
    EXPECT_EQ(row.status(), "SPIFFS, files: " + std::to_string(fs.sha.size()));
    EXPECT_EQ(log, std::vector<std::string>{tr("scan.fsFound", {{"addr",
                                                                 [&] {
                                                                     char text[16];
                                                                     std::snprintf(text, sizeof text, "0x%x", c.fsAt);
                                                                     return std::string(text);
                                                                 }()},
                                                                {"size", formatSize(span)}})});
    ASSERT_TRUE(row.fs.has_value());
    EXPECT_EQ(row.fs->type, "spiffs");
    EXPECT_EQ(row.fs->blockSize, c.blockSize);
    EXPECT_EQ(row.fs->blockCount, c.blocks);
    std::cout << "[ esp8266  ] " << c.name << ": the whole scan read " << bytesRead << " bytes\n";

    std::map<std::string, std::string> read;
    for (const FsEntry& f : row.fs->root.allFiles()) read[f.path] = sha256Hex(readListedFile(cache, c.fsAt, f));
    EXPECT_EQ(read, fs.sha);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Esp8266Spiffs,
    ::testing::Values(BoardCase{"board_2mb_fs_512kb", 0x200000, 0x180000, esp8266Fixture, 8192, 61},
                      // The same image in a 1 MB region of a 4 MB board: the file
                      // system ends where its blocks end.
                      BoardCase{"board_4mb_fs_1mb", 0x400000, 0x300000, esp8266Fixture, 8192, 61},
                      BoardCase{"board_1mb_fs_64kb", 0x100000, 0xEB000, smallBoardFs, 4096, 15}),
    [](const ::testing::TestParamInfo<BoardCase>& param) { return std::string(param.param.name); });

TEST(StorageBoardSpiffs, TheSpiffsPartitionIsListedAsItsTruthSays) {
    L.lang = AppLang::en;
    const nlohmann::json truth =
        testing_support::readJsonOrThrow(fixturePath("storage_board/flash_esp32_4mb_storage.json"));
    const Bytes flash = readFileOrThrow(fixturePath("storage_board/flash_esp32_4mb_storage.bin"));
    FlashCache cache([&](uint32_t offset,
                         uint32_t length) { return Bytes(flash.begin() + offset, flash.begin() + offset + length); },
                     truth["flashSize"].get<uint32_t>());
    ChipInfo chip;
    chip.chip = truth["chip"].get<std::string>();
    chip.description = chip.chip;
    chip.flashSize = truth["flashSize"].get<uint32_t>();
    chip.bootOffset = truth["bootOffset"].get<uint32_t>();
    const DeviceReport report = scanDevice(chip, cache, nullptr, nullptr);

    const auto row = std::find_if(report.partitions.begin(), report.partitions.end(),
                                  [](const PartitionReport& r) { return r.partition.name == "spiffs"; });
    ASSERT_NE(row, report.partitions.end());
    const nlohmann::json* want = nullptr;
    for (const auto& p : truth["partitions"])
        if (p["name"] == "spiffs") want = &p["spiffs"];
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(row->error, std::nullopt);
    EXPECT_EQ(row->status(), "SPIFFS, files: " + std::to_string((*want)["fileCount"].get<int>()));
    ASSERT_TRUE(row->fs.has_value());
    EXPECT_EQ(row->fs->blockSize, (*want)["blockSize"].get<uint32_t>());
    EXPECT_EQ(row->fs->root.fileCount(), (*want)["fileCount"].get<uint64_t>());
    EXPECT_EQ(row->fs->root.totalSize(), (*want)["totalSize"].get<uint64_t>());
    const uint64_t used = (*want)["usedPages"], usable = (*want)["totalUsablePages"];
    EXPECT_EQ(row->used, (uint64_t(row->partition.size) * used + usable - 1) / usable);
}

}  // namespace
}  // namespace vyn
