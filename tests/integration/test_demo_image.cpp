// The demo board's composed flash, read back with the program's own decoders:
// the device scan's report of every partition, the bootloader and both
// application descriptions, every NVS key, and the LittleFS tree with the
// contents of its files. The decoders' own tests use real images; this one
// checks that the composer writes what the decoders (and so every page of the
// program) will show.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "esp/app_image.h"
#include "esp/device_scan.h"
#include "esp/flash_cache.h"
#include "esp/partitions.h"
#include "fs/littlefs.h"
#include "fs/littlefs_format.h"
#include "fs/nvs.h"
#include "l10n/l10n.h"
#include "sim/demo_image.h"
#include "sim/lfs_writer.h"
#include "sim/nvs_writer.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;

// The static local is composed on the first call and kept until the program ends, so iterators and
// pointers into it stay valid in every test. It is const because the report and the tests that
// read the bytes directly must see the same image.
const Bytes& demoFlash() {
    static const Bytes flash = sim::composeDemoFlash();
    return flash;
}

// The language set here stays set afterwards. The partition test sets none of its own and status()
// is worded when it is called, so its English texts rely on this assignment.
DeviceReport demoReport() {
    L.lang = AppLang::en;
    ChipInfo chip;
    chip.chip = "ESP32";
    chip.description = "ESP32-D0WD-V3";
    chip.flashSize = uint32_t(sim::kDemoFlashSize);
    chip.bootOffset = 0x1000;
    FlashCache cache(
        [](uint32_t offset, uint32_t length) {
            // Offsets are absolute flash addresses and the range is half-open: offset 0x8000 with
            // length 0x1000 copies 0x8000 to 0x8FFF. The range must lie inside the image.
            const Bytes& f = demoFlash();
            return Bytes(f.begin() + offset, f.begin() + offset + length);
        },
        chip.flashSize);
    return scanDevice(
        chip, cache, [](const std::string&) {}, [](const std::string&, double) {});
}

// One scan serves all tests that use the report. If that scan throws, the static stays unset and
// the next call scans again, so each of those tests fails with the cause.
const DeviceReport& report() {
    static const DeviceReport r = demoReport();
    return r;
}

// Throwing on an unknown name lets callers use the result without a check: GoogleTest turns the
// exception into a failure of the running test. The reference points into the static report and
// outlives the test.
const PartitionReport& part(const std::string& name) {
    const auto& ps = report().partitions;
    auto it = std::find_if(ps.begin(), ps.end(), [&](const PartitionReport& p) { return p.partition.name == name; });
    if (it == ps.end()) throw std::runtime_error("no partition " + name);
    return *it;
}

TEST(DemoImage, IsFourMebibytesAndTheSameOnEveryCall) {
    EXPECT_EQ(demoFlash().size(), 4u << 20);
    // demoFlash() hands out its first result, so this call composes a second image. Content that
    // depended on the clock, on random numbers or on leftover state would differ here.
    EXPECT_TRUE(sim::composeDemoFlash() == demoFlash());
}

// ---------------------------------------------------------------- partitions

struct PartitionCase {
    const char* name;
    uint8_t type, subtype;
    uint32_t offset, size;
    const char* status;  // as the scan words it in English
    bool boot;
    // -2 is a second marker, used for the two application rows: the expected use is then the size
    // measured from the image. Values from 0 up are compared exactly.
    int64_t used;  // -1: not known
};

// The numbers hang together and must change together. The NVS partition has 4 pages of 126
// entries, 504 in all, and 0x4000 * 187 / 504 = 6078.98 gives the 6079 bytes. The storage row
// counts 19 used blocks of 4096 bytes, the same 19 the LittleFS test expects.
const PartitionCase kPartitions[] = {
    {"nvs", 1, 0x02, 0x9000, 0x4000, "keys: 16, entries 187/504", false, 6079},
    {"otadata", 1, 0x00, 0xD000, 0x2000, "boots from ota_1", false, 0x2000},
    {"phy_init", 1, 0x01, 0xF000, 0x1000, "data/phy", false, -1},
    {"ota_0", 0, 0x10, 0x10000, 0x180000, "vyn-demo 1.3.2", false, -2},
    {"ota_1", 0, 0x11, 0x190000, 0x180000, "vyn-demo 1.4.0", true, -2},
    {"storage", 1, 0x83, 0x310000, 0xE0000, "LittleFS v2.1, files: 6", false, 19 * 4096},
    {"coredump", 1, 0x03, 0x3F0000, 0x10000, "core dump: task `main` crashed at 0x400D2F1C (StoreProhibited)", false, 7216},
};

class DemoPartitions : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(DemoPartitions, ScanShowsTheEntryItsStatusAndUse) {
    const PartitionCase& c = GetParam();
    const PartitionReport& p = part(c.name);
    EXPECT_EQ(p.partition.type, c.type);
    EXPECT_EQ(p.partition.subtype, c.subtype);
    EXPECT_EQ(p.partition.offset, c.offset);
    EXPECT_EQ(p.partition.size, c.size);
    EXPECT_EQ(p.status(), c.status);
    EXPECT_EQ(p.boot, c.boot);
    // The streamed message is evaluated only when the check fails, which is just when an error is
    // present, so the optional is not dereferenced while empty.
    EXPECT_FALSE(p.error.has_value()) << *p.error;
    EXPECT_FALSE(p.erased);
    if (c.used == -1) {
        EXPECT_FALSE(p.used.has_value());
    } else if (c.used >= 0) {
        // Comparing optional with optional makes a missing value an ordinary mismatch instead of
        // an access to an empty optional.
        EXPECT_EQ(p.used, std::optional<uint64_t>(uint64_t(c.used)));
    }
    if (c.used == -2) {
        // An application uses what its image measures.
        ASSERT_TRUE(p.app.has_value());
        EXPECT_EQ(p.used, std::optional<uint64_t>(p.app->imageSize));
    }
}

// The partition name becomes the test name, so a failing row can be picked by a filter. GoogleTest
// accepts only letters, digits and underscores there, and no duplicates.
INSTANTIATE_TEST_SUITE_P(Demo, DemoPartitions, ::testing::ValuesIn(kPartitions),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DemoImage, TableListsSevenPartitionsInFlashOrderWithinTheFlash) {
    const auto& ps = report().partitions;
    ASSERT_TRUE(report().hasTable);
    ASSERT_EQ(ps.size(), 7u);
    // Each partition must start where the one before it ends, which rules out gaps, overlaps and a
    // wrong order at once: 0x9000 + 0x4000 = 0xD000, then 0xD000 + 0x2000 = 0xF000.
    for (size_t i = 1; i < ps.size(); ++i)
        EXPECT_EQ(ps[i - 1].partition.offset + ps[i - 1].partition.size, ps[i].partition.offset) << i;
    // The coredump partition closes the flash: 0x3F0000 + 0x10000 = 0x400000, which is 4 MiB.
    EXPECT_EQ(ps.back().partition.offset + ps.back().partition.size, sim::kDemoFlashSize);
}

// ---------------------------------------------------------------- images

TEST(DemoImage, BootloaderIsAnEsp32ImageWithoutDescription) {
    const auto& b = report().bootloader;
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->chipName(), "ESP32");
    EXPECT_EQ(b->flashMode, "DIO");
    EXPECT_EQ(b->flashSize, "4MB");
    EXPECT_EQ(b->flashFreq, "40m");
    EXPECT_EQ(b->segments, 3);
    EXPECT_FALSE(b->projectName.has_value());
    // The partition table sits at 0x8000, so a bootloader starting at 0x1000 may measure at most
    // 0x7000 bytes before it would run into the table.
    EXPECT_LE(0x1000 + b->imageSize, 0x8000u);
}

struct AppCase {
    const char* slot;
    const char* version;
    const char* date;
    const char* time;
};

// The versions must agree with the status texts in kPartitions, and the newer build belongs in
// ota_1, the slot marked there as booting.
const AppCase kApps[] = {
    {"ota_0", "1.3.2", "Sep 30 2026", "09:41:27"},
    {"ota_1", "1.4.0", "Nov 12 2026", "16:05:52"},
};

class DemoApps : public ::testing::TestWithParam<AppCase> {};

TEST_P(DemoApps, CarryTheirDescription) {
    const AppCase& c = GetParam();
    const auto& app = part(c.slot).app;
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->projectName, "vyn-demo");
    EXPECT_EQ(app->version, c.version);
    EXPECT_EQ(app->idfVersion, "v5.2.1");
    EXPECT_EQ(app->date, c.date);
    EXPECT_EQ(app->time, c.time);
    EXPECT_EQ(app->chipName(), "ESP32");
    EXPECT_EQ(app->segments, 4);
    EXPECT_GT(app->imageSize, 0x30000u);  // a believable application, well inside its slot
    // The same image as a file (a backup of the slot) is recognised alone.
    const Bytes& f = demoFlash();
    const uint32_t at = part(c.slot).partition.offset;
    const Bytes file(f.begin() + at, f.begin() + at + static_cast<std::ptrdiff_t>(app->imageSize));
    // The copy ends exactly at the measured size, without the rest of the slot. The parser must
    // reach the same result from these bytes alone as the scan did through the cache, so a wrong
    // imageSize shows up here too.
    EXPECT_EQ(parseAppImageBytes(file), app);
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoApps, ::testing::ValuesIn(kApps),
                         [](const auto& row) { return std::string(row.param.slot); });

// ---------------------------------------------------------------- NVS

struct NvsCase {
    const char* ns;
    const char* key;
    const char* type;
    const char* value;  // as the storage page shows it in English
};

// Sorted by namespace, then by key. With 32-byte entries the contents add up to the 187 used
// entries of the status: 3 for the namespaces, 9 for the numbers, 11 for the five strings, 160 for
// adc_curve (157 of data, 2 chunk headers, 1 index) and 4 for mac_salt.
const NvsCase kNvs[] = {
    {"app", "boot_count", "u32", "27"},
    {"app", "brightness", "u8", "200"},
    {"app", "clock_drift_ns", "i64", "-9876543210"},
    {"app", "device_name", "str", "\"VYN Demo Board\""},
    {"app", "greeting", "str", "\"Привет, мир! Grüße aus Köln 👋\""},
    {"app", "http_port", "u16", "8080"},
    {"app", "temp_offset_uv", "i32", "-250000"},
    {"app", "tz_offset_min", "i16", "-300"},
    {"app", "uptime_total_ms", "u64", "123456789012"},
    {"app", "volume_db", "i8", "-12"},
    {"calib", "adc_curve", "blob_idx", "<5000 bytes, chunks: 2>"},
    {"calib", "mac_salt", "blob_idx", "<48 bytes, chunks: 1>"},
    {"wifi", "channel", "u8", "6"},
    {"wifi", "country", "str", "\"DE\""},
    {"wifi", "password", "str", "\"correct-horse-battery\""},
    {"wifi", "ssid", "str", "\"VYN-Lab\""},
};

TEST(DemoImage, NvsHoldsEveryKeyInOrderWithItsValue) {
    // Set again because report() sets the language only when it first scans, while value() words
    // the blob summaries at the time of the call.
    L.lang = AppLang::en;
    const auto& nvs = part("nvs").nvs;
    ASSERT_TRUE(nvs.has_value());
    // An assertion, not an expectation: the loop indexes both lists with the same counter and
    // needs equal lengths.
    ASSERT_EQ(nvs->entries.size(), std::size(kNvs));
    for (size_t i = 0; i < std::size(kNvs); ++i) {
        const NvsEntry& e = nvs->entries[i];
        SCOPED_TRACE(std::string(kNvs[i].ns) + "/" + kNvs[i].key);
        EXPECT_EQ(e.ns, kNvs[i].ns);
        EXPECT_EQ(e.key, kNvs[i].key);
        EXPECT_EQ(e.type, kNvs[i].type);
        EXPECT_EQ(e.value(), kNvs[i].value);
    }
}

TEST(DemoImage, NvsFillsOnePageAndContinuesOnTheNext) {
    const auto& nvs = part("nvs").nvs;
    ASSERT_TRUE(nvs.has_value());
    // 187 entries exceed the 126 of one page, so the first page is full, 61 entries go to the
    // active second one and two of the four pages stay empty.
    EXPECT_EQ(nvs->pages, 4);
    EXPECT_EQ(nvs->fullPages, 1);
    EXPECT_EQ(nvs->activePages, 1);
    EXPECT_EQ(nvs->emptyPages, 2);
    EXPECT_EQ(nvs->erasedEntries, 0);
    // The first blob's two chunks lie on both pages.
    const Bytes& f = demoFlash();
    auto chunksOnPage = [&](int page) {
        int n = 0;
        for (int slot = 0; slot < 126; ++slot) {
            // A page opens with a 32-byte header and a 32-byte entry state table, then come 126
            // entries of 32 bytes. Page 1, slot 0 is thus at 0x9000 + 0x1000 + 0x40 = 0xA040. Byte
            // 1 is the type, 0x42 being a blob's data chunk, and the key starts at byte 8. The
            // loop also steps over slots holding raw blob data, so the type alone would not be
            // enough.
            const uint8_t* e = f.data() + 0x9000 + 4096 * page + 64 + 32 * slot;
            if (e[1] == 0x42 && std::string(reinterpret_cast<const char*>(e + 8)) == "adc_curve") ++n;
        }
        return n;
    };
    EXPECT_EQ(chunksOnPage(0), 1);
    EXPECT_EQ(chunksOnPage(1), 1);
}

// ---------------------------------------------------------------- LittleFS

struct LfsCase {
    const char* path;
    bool isDir;
    // 0 means the size is not checked, so that texts may be reworded without touching the table.
    uint32_t size;
    // An inlined file lives in its directory's metadata and takes no block of its own. The others
    // have a block list.
    bool inlined;
};

// Depth-first, directories before files, by lower-cased name.
const LfsCase kTree[] = {
    {"/config", true, 0, false},
    {"/config/settings.json", false, 0, true},
    {"/logs", true, 0, false},
    {"/logs/boot.log", false, 0, false},
    {"/www", true, 0, false},
    {"/www/css", true, 0, false},
    {"/www/css/style.css", false, 0, true},
    {"/www/img", true, 0, false},
    {"/www/img/logo.bmp", false, 18486, false},
    {"/www/index.html", false, 0, false},
    {"/readme.txt", false, 0, true},
};

// Appends in pre-order, a folder just before its contents, and leaves out the starting folder
// itself. The pointers lead into the tree, which must outlive the list and stay unchanged.
template <typename Entry>
void flatten(const Entry& dir, std::vector<const Entry*>& out) {
    for (const Entry& c : dir.children) {
        out.push_back(&c);
        if (c.isDir) flatten(c, out);
    }
}

TEST(DemoImage, LittleFsTreeHasSeveralFoldersInlineAndBlockFiles) {
    const auto& fs = part("storage").fs;
    ASSERT_TRUE(fs.has_value());
    EXPECT_EQ(fs->type, "littlefs");
    EXPECT_EQ(fs->version, "2.1");
    EXPECT_EQ(fs->blockSize, 4096u);
    // 0xE0000 bytes of partition divided by 4096 give 224 blocks.
    EXPECT_EQ(fs->blockCount, 224u);
    std::vector<const FsEntry*> all;
    flatten(fs->root, all);
    ASSERT_EQ(all.size(), std::size(kTree));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(kTree[i].path);
        EXPECT_EQ(all[i]->path, kTree[i].path);
        EXPECT_EQ(all[i]->isDir, kTree[i].isDir);
        if (kTree[i].size) {
            EXPECT_EQ(all[i]->size, kTree[i].size);
        }
        if (!kTree[i].isDir) {
            const LfsEntry stored = LittleFsFormat::lfsEntry(*all[i]);
            EXPECT_EQ(stored.inlineData.has_value(), kTree[i].inlined);
            // Together with the line above this demands exactly one of the two storage forms for
            // each file.
            EXPECT_EQ(stored.ctzHead.has_value(), !kTree[i].inlined);
        }
    }
    // Six directory pairs, one block for the page, five for the bitmap, one for the log.
    EXPECT_EQ(fs->usedBlocks, 19u);
}

TEST(DemoImage, LittleFsFilesReadBackWhole) {
    const Bytes& f = demoFlash();
    const uint32_t base = part("storage").partition.offset;
    // Block numbers count from the start of the partition, so block 1 is at 0x311000 of the flash.
    // The function refers to the local variables, which must live as long as the reader.
    LittleFsReader reader(
        [&](uint32_t b) { return Bytes(f.begin() + base + 4096 * b, f.begin() + base + 4096 * (b + 1)); });
    const LittleFsInfo info = reader.mount();
    std::vector<const LfsEntry*> all;
    flatten(info.root, all);
    // Finds a file by its full path, reads it and checks the length against the directory entry,
    // so each caller below gets that check as well.
    auto file = [&](const std::string& path) {
        auto it = std::find_if(all.begin(), all.end(), [&](const LfsEntry* e) { return e->path == path; });
        if (it == all.end()) throw std::runtime_error("no file " + path);
        const Bytes data = reader.readFile(**it);
        EXPECT_EQ(data.size(), (*it)->size) << path;
        return data;
    };

    const Bytes html = file("/www/index.html");
    const std::string page(html.begin(), html.end());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>"), std::string::npos);

    const Bytes json = file("/config/settings.json");
    const auto config = nlohmann::json::parse(json.begin(), json.end());
    EXPECT_EQ(config.at("device"), "vyn-demo");
    EXPECT_EQ(config.at("wifi").at("ssid"), "VYN-Lab");

    // The bitmap runs over five blocks; a wrong skip-list pointer or a wrong
    // data offset in any of them would break its size fields or its pixels.
    const Bytes bmp = file("/www/img/logo.bmp");
    ASSERT_EQ(bmp.size(), 18486u);
    // From block 1 on, block n starts with ctz(n) + 1 pointers of 4 bytes. The first four blocks
    // therefore hold 4096 + 4092 + 4088 + 4092 = 16368 bytes, which leaves 2118 for the fifth.
    EXPECT_EQ(LittleFsReader::ctzBlockCount(18486), 5u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // The header states the file size in little-endian order. The top byte is widened to unsigned
    // before the shift, as shifting an int by 24 could reach the sign bit.
    const uint32_t declared = bmp[2] | bmp[3] << 8 | bmp[4] << 16 | uint32_t(bmp[5]) << 24;
    EXPECT_EQ(declared, bmp.size());
    // Row 0 (the bottom row) outside the band: pixel x has blue 120 + x.
    for (uint32_t x = 0; x < 96; ++x) EXPECT_EQ(bmp[54 + 3 * x], uint8_t(120 + x)) << x;
    // The last row, read from the last block.
    const size_t last = 54 + 63 * 288;
    // A row takes 96 * 3 = 288 bytes, a multiple of 4, so it has no padding. The last one starts
    // at byte 18198, beyond the 16368 bytes of the first four blocks. Pixels are stored blue,
    // green, red, hence the + 2 for red.
    for (uint32_t x = 0; x < 96; ++x) EXPECT_EQ(bmp[last + 3 * x + 2], uint8_t(40 + x + 63)) << x;

    const Bytes log = file("/logs/boot.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12);
}

// ---------------------------------------------------------------- writers

TEST(DemoWriters, CtzBlockCountsMatchTheReader) {
    // The sizes sit on both sides of the block limits: 4096 fills the first block and 4097 needs a
    // second, 4096 + 4092 = 8188 fills two and 8189 needs a third.
    for (uint32_t size : {1u, 4096u, 4097u, 8188u, 8189u, 18486u, 100000u})
        EXPECT_EQ(sim::LfsWriter::ctzBlocks(size), LittleFsReader::ctzBlockCount(size)) << size;
}

TEST(DemoWriters, LittleFsFileOfManyBlocksReadsBackByteForByte) {
    // 100000 bytes need 25 blocks, so pointers of up to ctz(16) + 1 = 5 words are written.
    sim::LfsWriter w(64);
    Bytes data(100000);
    // i * 7 alone repeats every 256 bytes and would look alike in each 4096-byte stretch. Adding i
    // / 4096 makes the stretches differ, so blocks read in the wrong order are noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 4096);
    w.addDir("/d");
    w.addFile("/d/big.bin", data);
    const Bytes img = w.image();
    LittleFsReader reader([&](uint32_t b) { return Bytes(img.begin() + 4096 * b, img.begin() + 4096 * (b + 1)); });
    const LittleFsInfo info = reader.mount();
    ASSERT_EQ(info.root.children.size(), 1u);
    ASSERT_EQ(info.root.children[0].children.size(), 1u);
    EXPECT_EQ(reader.readFile(info.root.children[0].children[0]), data);
    EXPECT_EQ(info.usedBlocks, w.usedBlocks());
    // Two metadata pairs, for the root and /d, take 4 blocks, and the file's data takes 25.
    EXPECT_EQ(w.usedBlocks(), 4u + 25u);
}

TEST(DemoWriters, ContentsThatDoNotFitAreRefused) {
    sim::LfsWriter small(4);
    small.addFile("/big", Bytes(3 * 4096, 1));
    // The metadata pair leaves 2 of the 4 blocks, while 12288 bytes need 4 of their own, since
    // three hold only 12276. The refusal is expected from image(); adding the file must still
    // succeed.
    EXPECT_THROW(small.image(), std::length_error);
    sim::NvsWriter nvs(1);
    const uint8_t ns = nvs.addNamespace("n");
    nvs.putBlob(ns, "blob", Bytes(5000, 2));
    // One page has 126 * 32 = 4032 bytes for entries, less than the blob alone.
    EXPECT_THROW(nvs.image(), std::length_error);
}

}  // namespace
}  // namespace vyn
