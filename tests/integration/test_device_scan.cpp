// Device scan over whole-flash images: every fixture image is scanned through a
// flash cache over the image in memory and the report is compared with the
// image's ground truth; changed copies of the images provoke the cases the
// images cannot show (other OTA data, other ESP8266 layouts, failing reads).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/esp8266_layout.h"
#include "esp/esp_error.h"
#include "esp/flash_cache.h"
#include "esp/ota_data.h"
#include "l10n/l10n.h"
#include "serial/serial_exception.h"
#include "support/fixtures.h"
#include "support/lfs_image.h"
#include "support/read_since_truth.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;

const fs::path kImages = testing_support::fixturePath("flash_images");
// File system images on their own, which the tests below lay over parts of a whole-flash image
// with place().
const fs::path kLittleFs = testing_support::fixturePath("littlefs");
constexpr uint32_t kSector = FlashCache::kSectorSize;

// The flash of a simulated chip: the image in memory. It counts how often each
// sector was fetched whole, and each word looked at by a peek, and can be told
// to fail when a given sector is touched.
struct MemoryFlash {
    explicit MemoryFlash(Bytes bytes) : image(std::move(bytes)) {}

    Bytes image;
    // Keyed by sector number, whereas peeks is keyed by the byte offset at which the read starts.
    std::map<uint32_t, int> sectorFetches;
    std::map<uint32_t, int> peeks;
    // Each request in order, entered before it is checked, so a read that fails is listed too.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    // May be empty. It runs for peeks as well as for whole sectors, and an exception thrown from
    // it leaves the read function like a device failure.
    std::function<void(uint32_t sector)> onSector;

    // The returned function holds a pointer to this object. Take it only once the object has
    // reached its final place, and keep the object alive and unmoved as long as the cache uses it.
    FlashCache::ReadFn reader() {
        return [this](uint32_t offset, uint32_t length) {
            reads.emplace_back(offset, length);
            // The sum is formed in 64 bits so that a range near the top of the 32-bit space cannot
            // wrap around and pass the check.
            if (uint64_t(offset) + length > image.size()) throw std::out_of_range("beyond the image");
            const bool peek = length <= FlashCache::kPeekMax;
            if (peek) ++peeks[offset];
            // Visits each sector the range touches, rounding the end up. With 4096-byte sectors,
            // offset 0x1000 and length 0x2000 give sectors 1 and 2, and a 4-byte peek at 0x1FFC
            // gives sector 1.
            for (uint32_t s = offset / kSector; s < (uint64_t(offset) + length + kSector - 1) / kSector; ++s) {
                if (onSector) onSector(s);
                // Counted after the hook has run, so a sector whose hook throws is not recorded as
                // fetched.
                if (!peek) ++sectorFetches[s];
            }
            return Bytes(image.begin() + offset, image.begin() + offset + length);
        };
    }
};

// at() throws on a missing field, so an incomplete ground truth fails the test instead of
// supplying defaults.
ChipInfo chipFrom(const json& truth) {
    ChipInfo chip;
    chip.chip = truth.at("chip").get<std::string>();
    chip.description = chip.chip;
    chip.flashSize = truth.at("flashSize").get<uint32_t>();
    chip.bootOffset = truth.at("bootOffset").get<uint32_t>();
    return chip;
}

struct ScanRun {
    DeviceReport report;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, double>> stages;
};

// Gathers the log lines and progress steps in the order the scan reports them. An exception from
// the scan passes through to the caller, which the tests of aborted scans rely on. The cache
// belongs to the caller, who can look at its counters afterwards.
ScanRun scan(const ChipInfo& chip, FlashCache& cache) {
    ScanRun run;
    run.report = scanDevice(
        chip, cache, [&](const std::string& t) { run.log.push_back(t); },
        [&](const std::string& s, double f) { run.stages.emplace_back(s, f); });
    return run;
}

// Keeps "absent" apart from "empty": null becomes nullopt, an empty string stays a string, and any
// other JSON type throws.
std::optional<std::string> optText(const json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<std::string>();
}

void expectImage(const std::optional<AppImageInfo>& got, const json& want, const std::string& where) {
    SCOPED_TRACE(where);
    // A null ground truth is a demand of its own: no image may be reported here.
    if (want.is_null()) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    // A failed assertion leaves this helper only. The calling test goes on with its remaining
    // checks.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chipId, want.at("chipId").get<int>());
    EXPECT_EQ(got->chipName(), want.at("chipName").get<std::string>());
    EXPECT_EQ(got->segments, want.at("segments").get<int>());
    EXPECT_EQ(got->imageSize, want.at("imageSize").get<uint64_t>());
    EXPECT_EQ(got->flashMode, want.at("flashMode").get<std::string>());
    EXPECT_EQ(got->flashSize, want.at("flashSize").get<std::string>());
    EXPECT_EQ(got->flashFreq, want.at("flashFreq").get<std::string>());
    EXPECT_EQ(got->projectName, optText(want.at("projectName")));
    EXPECT_EQ(got->version, optText(want.at("version")));
    EXPECT_EQ(got->idfVersion, optText(want.at("idfVersion")));
    EXPECT_EQ(got->date, optText(want.at("date")));
    EXPECT_EQ(got->time, optText(want.at("time")));
}

// The status placeholders of the ground truth as catalogue arguments.
TrArgs argsFrom(const json& args) {
    TrArgs out;
    // The JSON object yields its members sorted by name, which need not be the order of the
    // report's arguments. The catalogue text picks its placeholders by name, so this does no harm.
    for (const auto& [name, value] : args.items()) {
        if (value.is_string()) {
            out.emplace_back(name, value.get<std::string>());
        } else {
            out.emplace_back(name, value.get<long long>());
        }
    }
    return out;
}

// The row's status as shown to a user of `lang`; the thread's language is put back after.
std::string statusIn(const PartitionReport& r, AppLang lang) {
    const AppLang saved = L.lang;
    // status() looks at the language when it is called, so the switch has to surround the call.
    L.lang = lang;
    std::string text = r.status();
    L.lang = saved;
    return text;
}

void expectStatus(const PartitionReport& r, const json& want) {
    const std::string key = want.at("statusKey").get<std::string>();
    EXPECT_EQ(r.statusKey, key);
    const json& args = want.at("statusArgs");
    // Equal counts, plus the lookup of each name below, make the two sets of arguments match in
    // any order.
    ASSERT_EQ(r.statusArgs.size(), args.size());
    for (const auto& [name, value] : r.statusArgs) {
        ASSERT_TRUE(args.contains(name)) << name;
        // The ground truth holds either text or a number. Both are brought to text before the
        // comparison with the argument's English form.
        const json& w = args.at(name);
        EXPECT_EQ(value.text(AppLang::en),
                  testing_support::sizesAsShownIn(
                      AppLang::en, w.is_string() ? w.get<std::string>() : std::to_string(w.get<long long>())))
            << name;
    }
    // The status is translated when shown, in the language of the moment.
    for (AppLang lang : {AppLang::en, AppLang::de}) {
        // The expected text is built from the ground truth's key and arguments, not from the
        // report's, so a status() that ignored either would be caught. German shows that nothing
        // was fixed in English during the scan.
        EXPECT_EQ(statusIn(r, lang), testing_support::sizesAsShownIn(lang, trIn(lang, key, argsFrom(args))))
            << lang.code();
    }
}

void expectNvs(const std::optional<NvsInfo>& got, const json& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->pages, want.at("pages").get<int>());
    EXPECT_EQ(got->activePages, want.at("activePages").get<int>());
    EXPECT_EQ(got->fullPages, want.at("fullPages").get<int>());
    EXPECT_EQ(got->emptyPages, want.at("emptyPages").get<int>());
    EXPECT_EQ(got->usedEntries, want.at("usedEntries").get<int>());
    EXPECT_EQ(got->erasedEntries, want.at("erasedEntries").get<int>());
    EXPECT_EQ(got->entries.size(), want.at("keys").get<size_t>());
    // The keys themselves, from the partition's full decoded content.
    const json full = readJsonOrThrow(kImages / want.at("truthFile").get<std::string>());
    // Compared as lists of "namespace/key:type", so the order of the entries and any duplicates
    // count, unlike the file paths in expectFs.
    std::vector<std::string> wantKeys, gotKeys;
    for (const json& e : full.at("entries")) {
        wantKeys.push_back(e.at("ns").get<std::string>() + "/" + e.at("key").get<std::string>() + ":" +
                           e.at("type").get<std::string>());
    }
    for (const NvsEntry& e : got->entries) gotKeys.push_back(e.ns + "/" + e.key + ":" + e.type);
    EXPECT_EQ(gotKeys, wantKeys);
}

// Returns the number of metadata pairs the file system's ground truth counts.
uint64_t expectFs(const std::optional<FsInfo>& got, const json& want) {
    // An ASSERT macro returns without a value and cannot be used in a function with a result,
    // hence the expectation and the separate return. The 0 then leaves the caller's limit on
    // fetched sectors at zero.
    EXPECT_TRUE(got.has_value());
    if (!got) return 0;
    EXPECT_EQ(got->type, "littlefs");
    const uint32_t version = want.at("version").get<uint32_t>();
    // The major version is in the upper 16 bits and the minor in the lower: 0x00020001 gives
    // "2.1".
    EXPECT_EQ(got->version, std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF));
    EXPECT_EQ(got->version, want.at("versionString").get<std::string>());
    EXPECT_EQ(got->blockSize, want.at("blockSize").get<uint32_t>());
    EXPECT_EQ(got->blockCount, want.at("blockCount").get<uint32_t>());
    EXPECT_EQ(got->usedBlocks, want.at("usedBlocks").get<uint64_t>());
    EXPECT_EQ(got->root.fileCount(), want.at("rootFileCount").get<uint64_t>());
    const json full = readJsonOrThrow(kImages / want.at("truthFile").get<std::string>());
    std::set<std::string> wantFiles, gotFiles;
    for (const json& e : full.at("entries")) {
        // Entries marked specListed: false are left out of the expected listing. Without the mark
        // an entry counts as listed.
        if (!e.at("isDir").get<bool>() && e.value("specListed", true))
            wantFiles.insert(e.at("path").get<std::string>());
    }
    for (const FsEntry& f : got->root.allFiles()) gotFiles.insert(f.path);
    EXPECT_EQ(gotFiles, wantFiles);
    return full.at("metadataPairsReference").get<uint64_t>();
}

// ---------------------------------------------------------------------------
// Every whole-flash fixture against its ground truth.

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kImages)) {
        // An image counts only together with its ground truth of the same name, so adding such a
        // pair to the folder adds a test without a change here.
        if (e.path().extension() == ".bin" && fs::exists(fs::path(e.path()).replace_extension(".json"))) {
            names.push_back(e.path().stem().string());
        }
    }
    // The order of a directory listing is unspecified. Sorting keeps the order of the tests the
    // same everywhere.
    std::sort(names.begin(), names.end());
    return names;
}

class FixtureScan : public ::testing::TestWithParam<std::string> {
protected:
    // Log lines and stage names are compared in English, and another test may have left a
    // different language set.
    void SetUp() override { L.lang = AppLang::en; }
};

TEST_P(FixtureScan, ReportMatchesGroundTruth) {
    const json truth = readJsonOrThrow(kImages / (GetParam() + ".json"));
    MemoryFlash flash(readFileOrThrow(kImages / (GetParam() + ".bin")));
    ASSERT_EQ(flash.image.size(), truth.at("flashSize").get<size_t>());
    const ChipInfo chip = chipFrom(truth);
    // A new cache for each image, so that its counters and the flash's describe this one scan.
    FlashCache cache(flash.reader(), chip.flashSize);

    const ScanRun run = scan(chip, cache);
    const DeviceReport& report = run.report;

    // The scan has to hand the chip data back as it got them.
    EXPECT_EQ(report.chip, chip);
    EXPECT_EQ(report.hasTable, truth.at("hasTable").get<bool>());
    EXPECT_EQ(report.isEsp8266, truth.at("isEsp8266").get<bool>());
    expectImage(report.bootloader, truth.at("bootloader"), "bootloader");
    std::vector<std::string> wantLog;
    for (const json& line : truth.at("expectedLog"))
        wantLog.push_back(testing_support::sizesAsShownIn(AppLang::en, line.get<std::string>()));
    EXPECT_EQ(run.log, wantLog);

    const json& parts = truth.at("partitions");
    ASSERT_EQ(report.partitions.size(), parts.size());
    std::vector<std::string> booting;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartitionReport& r = report.partitions[i];
        // Expected values go through currentTruth(), which takes the image's name and the
        // partition's entry, before anything is compared.
        const json want = testing_support::currentTruth(GetParam(), parts[i]);
        SCOPED_TRACE(want.at("name").get<std::string>());
        // A non-null result replaces the fixture's own file system expectations for this
        // partition. Type and file paths are checked here, and the fs branch further down is
        // skipped.
        const testing_support::ReadSinceTruth* since =
            testing_support::readSinceTruth(GetParam(), want.at("name").get<std::string>());
        if (since) {
            ASSERT_TRUE(r.fs.has_value());
            EXPECT_EQ(r.fs->type, since->fsType);
            std::set<std::string> paths;
            for (const FsEntry& f : r.fs->root.allFiles()) paths.insert(f.path);
            EXPECT_EQ(paths, since->paths);
        }
        EXPECT_EQ(r.partition.name, want.at("name").get<std::string>());
        EXPECT_EQ(r.partition.type, want.at("type").get<int>());
        EXPECT_EQ(r.partition.subtype, want.at("subtype").get<int>());
        EXPECT_EQ(r.partition.offset, want.at("offset").get<uint32_t>());
        EXPECT_EQ(r.partition.size, want.at("size").get<uint32_t>());
        if (want.at("used").is_null()) {
            EXPECT_FALSE(r.used.has_value());
        } else {
            // An empty optional differs from any number, so a missing value fails here without
            // being dereferenced.
            EXPECT_EQ(r.used, want.at("used").get<uint64_t>());
        }
        EXPECT_EQ(r.erased, want.at("erased").get<bool>());
        EXPECT_EQ(r.boot, want.at("boot").get<bool>());
        EXPECT_EQ(r.error, optText(want.at("error")));
        expectStatus(r, want);
        // A partition without an "app" member gets a null JSON value, which expectImage takes to
        // mean that no application may be reported.
        expectImage(r.app, want.value("app", json()), "app");
        if (want.contains("nvs")) {
            expectNvs(r.nvs, want.at("nvs"));
        } else {
            EXPECT_FALSE(r.nvs.has_value());
        }
        if (since) {
            // Checked above.
        } else if (want.contains("fs")) {
            const uint64_t pairs = expectFs(r.fs, want.at("fs"));
            // Counting the used blocks reads the metadata pairs only, never a
            // file's data blocks: only those sectors of the partition travel.
            size_t fetched = 0;
            // Only whole-sector fetches count; peeks are kept in a separate map. The range is
            // taken in sectors, from the partition's first to just before its end.
            for (const auto& [s, n] : flash.sectorFetches) {
                if (s >= r.partition.offset / kSector &&
                    s < (uint64_t(r.partition.offset) + r.partition.size) / kSector) {
                    fetched += size_t(n);
                }
            }
            // A metadata pair is two blocks, one sector each at 4096 bytes, so three pairs allow
            // six fetches. The limit breaks as soon as the count of used blocks starts to read
            // file contents.
            EXPECT_LE(fetched, 2 * pairs);
        } else {
            EXPECT_FALSE(r.fs.has_value());
        }
        if (r.boot) booting.push_back(r.partition.name);
    }
    // The ESP8266 images give the booting row only per partition.
    if (truth.contains("bootingPartitions")) {
        // The list holds the rows flagged during the loop in table order, so a second flagged row
        // fails as well as a wrong one.
        EXPECT_EQ(booting, truth.at("bootingPartitions").get<std::vector<std::string>>());
    }

    // Stages: rising fractions within 0..1, ending with "Done" at 1.
    ASSERT_FALSE(run.stages.empty());
    // Strictly rising: a stage that repeats the fraction of the one before it fails too.
    for (size_t i = 1; i < run.stages.size(); ++i) EXPECT_GT(run.stages[i].second, run.stages[i - 1].second);
    EXPECT_GT(run.stages.front().second, 0.0);
    EXPECT_EQ(run.stages.back(), std::make_pair(trIn(AppLang::en, "stage.done"), 1.0));
    if (!report.isEsp8266) {
        // With a partition table there is one stage for each partition and three besides, the
        // final "Done" among them.
        EXPECT_EQ(run.stages.size(), report.partitions.size() + 3);
    }

    // Whole sectors in runs of at most 64, or peeks at a few whole words; no
    // sector fetched twice, no word looked at twice.
    uint64_t peeked = 0;
    // Goes through the raw requests the cache made. A read no longer than kPeekMax must be made of
    // aligned words and skips the sector rules; a longer one must start and end on a sector
    // border.
    for (const auto& [offset, length] : flash.reads) {
        if (length <= FlashCache::kPeekMax) {
            EXPECT_EQ(offset % 4, 0u);
            EXPECT_EQ(length % 4, 0u);
            peeked += length;
            continue;
        }
        EXPECT_EQ(offset % kSector, 0u);
        EXPECT_EQ(length % kSector, 0u);
        EXPECT_LE(length, FlashCache::kMaxRunSectors * kSector);
    }
    // A second look at the same sector has to be served from the cache, however many decoders ask
    // for it.
    for (const auto& [s, n] : flash.sectorFetches) EXPECT_EQ(n, 1) << "sector " << s;
    for (const auto& [at, n] : flash.peeks) EXPECT_EQ(n, 1) << "word " << at;
    // The cache's own counters must agree with what the simulated flash saw: each stored sector
    // once, plus the bytes of the peeks.
    EXPECT_EQ(cache.bytesRead(), cache.sectorCount() * kSector + peeked);
    EXPECT_EQ(cache.readCount(), flash.reads.size());
}

// The file name without its extension becomes the test name, so fixtures may use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FlashImages, FixtureScan, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(FixtureScanSet, AllWholeFlashImagesAreCovered) {
    // ESP32-family images with and without a table and both ESP8266 layouts.
    EXPECT_GE(fixtureNames().size(), 6u);
}

// ---------------------------------------------------------------------------
// Changed copies of the images.

struct Loaded {
    json truth;
    MemoryFlash flash;
    ChipInfo chip;
};

Loaded load(const std::string& name) {
    // Reads the files anew on each call, so a test can change its image without affecting the
    // others.
    Loaded l{readJsonOrThrow(kImages / (name + ".json")), MemoryFlash{readFileOrThrow(kImages / (name + ".bin"))}, {}};
    l.chip = chipFrom(l.truth);
    return l;
}

// The result refers into the JSON passed in, which must therefore outlive it. A temporary would
// leave it dangling.
const json& truthPartition(const json& truth, const std::string& name) {
    for (const json& p : truth.at("partitions")) {
        if (p.at("name") == name) return p;
    }
    throw std::runtime_error("no partition " + name);
}

const PartitionReport& row(const DeviceReport& r, const std::string& name) {
    for (const PartitionReport& p : r.partitions) {
        if (p.partition.name == name) return p;
    }
    throw std::runtime_error("no row " + name);
}

// Little-endian, as the chip stores it: 0x01020304 is written as 04 03 02 01.
void putWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void place(Bytes& image, size_t at, const Bytes& piece) {
    // If the piece does not fit, the image stays unchanged and only this helper returns; the test
    // goes on with its failure recorded.
    ASSERT_LE(at + piece.size(), image.size());
    std::copy(piece.begin(), piece.end(), image.begin() + ptrdiff_t(at));
}

std::vector<std::string> bootingRows(const DeviceReport& r) {
    std::vector<std::string> out;
    for (const PartitionReport& p : r.partitions) {
        if (p.boot) out.push_back(p.partition.name);
    }
    return out;
}

class ChangedImages : public ::testing::Test {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

// OTA data: the accepted entry with the largest sequence number picks the slot
// among the OTA apps; without one the factory app, else ota_0, boots.
struct OtaEntryPlan {
    uint32_t sequence;  // 0xFFFFFFFF: an unwritten entry (all 32 bytes 0xFF)
    // The defaults let a case give just a number: {5} is an accepted entry with sequence 5 and a
    // matching CRC.
    OtaImageState state = OtaImageState::valid;
    bool goodCrc = true;
};

struct OtaCase {
    const char* name;
    OtaEntryPlan first, second;  // the entries of the two OTA data sectors
    bool app1IsFactory;          // app1 turned into the factory app, leaving one OTA slot
    const char* statusKey;
    // The slot number expected as the status's single argument. Empty means that the status must
    // have no arguments.
    std::optional<long long> bootN;
    bool erasedRest;  // whole partition erased
    // If false, the partition must report 0 bytes in use.
    bool usedIsSize;
    const char* booting;
};

constexpr OtaEntryPlan kUnwritten{0xFFFFFFFF};
constexpr OtaImageState kValid = OtaImageState::valid;
constexpr OtaImageState kInvalid = OtaImageState::invalid;

// The slot is (sequence - 1) modulo the number of OTA slots: 6 of 2 gives 1, while 5 and 3 of 2
// give 0, and 6 of 1 gives 0. In the two cases with a rejected entry, 6 would pick ota_1 and the
// remaining 5 picks ota_0, so the result shows which entry was used.
const OtaCase kOtaCases[] = {
    {"seq 5 and 6 of 2 slots boots ota_1", {5}, {6}, false, "part.bootFrom", 1, false, true, "app1"},
    {"seq 3 of 2 slots boots ota_0", {3}, kUnwritten, false, "part.bootFrom", 0, false, true, "app0"},
    {"higher entry with a bad CRC is skipped", {5}, {6, kValid, false}, false, "part.bootFrom", 0, false, true, "app0"},
    {"higher entry marked invalid is skipped", {5}, {6, kInvalid}, false, "part.bootFrom", 0, false, true, "app0"},
    {"no accepted entry: ota_0 boots", {0, kValid, false}, kUnwritten, false, "part.otaNone", {}, false, true, "app0"},
    {"erased: ota_0 boots", kUnwritten, kUnwritten, false, "part.otaEmpty", {}, true, false, "app0"},
    {"erased with a factory app: it boots", kUnwritten, kUnwritten, true, "part.otaEmpty", {}, true, false, "app1"},
    {"seq 6 of 1 slot beats the factory app", {6}, kUnwritten, true, "part.bootFrom", 0, false, true, "app0"},
};

void putEntry(Bytes& image, size_t at, const OtaEntryPlan& e) {
    // An unwritten entry has no CRC or state of its own, just erased bytes, so the other fields of
    // the plan are ignored.
    if (e.sequence == kUnwritten.sequence) {
        std::fill_n(image.begin() + ptrdiff_t(at), kOtaEntrySize, 0xFF);
        return;
    }
    putWord(image, at, e.sequence);
    std::fill_n(image.begin() + ptrdiff_t(at + 4), kOtaEntryLabelSize, 0xFF);
    putWord(image, at + 4 + kOtaEntryLabelSize, uint32_t(e.state));
    // The CRC is computed from the sequence number alone, so the state can be set freely without
    // spoiling it. The inverted value differs from the right one in every bit.
    const uint32_t crc = otaEntryCrc(e.sequence);
    putWord(image, at + 4 + kOtaEntryLabelSize + 4, e.goodCrc ? crc : ~crc);
}

// Changes the subtype of table entry `index` (the image's table at 0x8000; its MD5 is not checked).
void setSubtype(Bytes& image, size_t index, uint8_t subtype) { image.at(0x8000 + 32 * index + 3) = subtype; }

class OtaData : public ::testing::TestWithParam<OtaCase> {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

TEST_P(OtaData, SequencePicksTheBootSlot) {
    const OtaCase& c = GetParam();
    Loaded l = load("flash_esp32_4mb");
    const json& ota = truthPartition(l.truth, "otadata");
    const size_t at = ota.at("offset").get<size_t>();
    const size_t size = ota.at("size").get<size_t>();
    // putEntry touches only the 32 bytes at the start of each sector. The partition reads as
    // erased only when the rest is 0xFF too.
    if (c.erasedRest)
        std::fill(l.flash.image.begin() + ptrdiff_t(at), l.flash.image.begin() + ptrdiff_t(at + size), 0xFF);
    putEntry(l.flash.image, at, c.first);
    // The second entry is at the start of the partition's second sector, not directly behind the
    // first.
    putEntry(l.flash.image, at + kSector, c.second);
    if (c.app1IsFactory) {
        const json& parts = l.truth.at("partitions");
        const auto app1 =
            std::find_if(parts.begin(), parts.end(), [](const json& p) { return p.at("name") == "app1"; });
        ASSERT_NE(app1, parts.end());
        // The position in the ground truth's list serves as the index in the flash's table, so
        // both must have the same order. Subtype 0x00 of an application is the factory app, which
        // takes app1 out of the OTA slots.
        setSubtype(l.flash.image, size_t(app1 - parts.begin()), 0x00);
    }
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const DeviceReport report = scan(l.chip, cache).report;
    const PartitionReport& r = row(report, "otadata");
    EXPECT_EQ(r.statusKey, c.statusKey);
    if (c.bootN) {
        ASSERT_EQ(r.statusArgs.size(), 1u);
        EXPECT_EQ(r.statusArgs[0].second.text(), std::to_string(*c.bootN));
    } else {
        EXPECT_TRUE(r.statusArgs.empty());
    }
    EXPECT_EQ(r.erased, c.erasedRest);
    EXPECT_EQ(r.used, c.usedIsSize ? uint64_t(size) : 0u);
    // Comparing the whole list shows both that the right application boots and that no other row
    // is flagged.
    EXPECT_EQ(bootingRows(report), std::vector<std::string>{c.booting});
}

INSTANTIATE_TEST_SUITE_P(Cases, OtaData, ::testing::ValuesIn(kOtaCases),
                         [](const ::testing::TestParamInfo<OtaCase>& p) {
                             // The readable case names contain spaces and punctuation, which
                             // GoogleTest refuses: "seq 3 of 2 slots" becomes "seq_3_of_2_slots".
                             // The names must still differ after that. The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string n = p.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

TEST_F(ChangedImages, LittleFsMountFailure_ShowsAsReadErrorOfThatPartitionOnly) {
    // A LittleFS with 8192-byte blocks in the "storage" partition: the mount refuses it.
    Loaded l = load("flash_esp32s3_8mb");
    const json bs8192 = readJsonOrThrow(kLittleFs / "lfs20_esp8266style_bs8192_16.json");
    const json& storage = truthPartition(l.truth, "storage");
    // The ESP8266 test with this same file expects it to mount, so the refusal belongs to the way
    // a table partition is read.
    place(l.flash.image, storage.at("offset").get<size_t>(),
          readFileOrThrow(kLittleFs / "lfs20_esp8266style_bs8192_16.bin"));
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    const std::string text = bs8192.at("expectedMount").at("englishText").get<std::string>();
    const PartitionReport& r = row(run.report, "storage");
    EXPECT_EQ(r.error, text);
    EXPECT_EQ(r.statusKey, "part.readError");
    EXPECT_FALSE(r.used.has_value());
    EXPECT_FALSE(r.fs.has_value());
    // back() also requires that no partition after this one logs anything.
    EXPECT_EQ(run.log.back(), trIn(AppLang::en, "scan.partError", {{"name", "storage"}, {"err", text}}));
    // The other rows are still examined.
    EXPECT_EQ(row(run.report, "factory").statusKey, truthPartition(l.truth, "factory").at("statusKey"));
}

TEST_F(ChangedImages, DeviceFailureInsideAPartition_IsRecordedAndTheScanGoesOn) {
    Loaded l = load("flash_esp32_4mb");
    const uint32_t nvsSector = truthPartition(l.truth, "nvs").at("offset").get<uint32_t>() / kSector;
    // Fails as soon as the first sector of the partition is touched, by a peek or by a whole
    // fetch. The sector number is captured by value, so the hook does not depend on the local
    // variable.
    l.flash.onSector = [nvsSector](uint32_t s) {
        if (s == nvsSector) throw SerialException("cable pulled");
    };
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    const PartitionReport& r = row(run.report, "nvs");
    EXPECT_EQ(r.error, std::string("cable pulled"));
    EXPECT_EQ(r.statusKey, "part.readError");
    EXPECT_FALSE(r.nvs.has_value());
    // Searched in the whole log, since the partitions behind "nvs" may add lines of their own.
    EXPECT_NE(std::find(run.log.begin(), run.log.end(),
                        trIn(AppLang::en, "scan.partError", {{"name", "nvs"}, {"err", "cable pulled"}})),
              run.log.end());
    // The boot slot comes from other partitions and must not suffer from the failed one.
    EXPECT_EQ(bootingRows(run.report), l.truth.at("bootingPartitions").get<std::vector<std::string>>());
}

TEST_F(ChangedImages, FailureReadingTheTableOrBootloader_EndsTheScan) {
    // Sector 8 holds the partition table and sector 1 the bootloader. The exception is of the same
    // type as in the test above, but here no row exists to record it in, so it must reach the
    // caller.
    for (const uint32_t badSector : {0x8000u / kSector, 0x1000u / kSector}) {
        Loaded l = load("flash_esp32_4mb");
        l.flash.onSector = [badSector](uint32_t s) {
            if (s == badSector) throw SerialException("no reply");
        };
        FlashCache cache(l.flash.reader(), l.chip.flashSize);
        EXPECT_THROW(scan(l.chip, cache), SerialException) << badSector;
    }
}

TEST_F(ChangedImages, CancelInsideAPartition_EndsTheScan) {
    Loaded l = load("flash_esp32_4mb");
    const uint32_t appSector = truthPartition(l.truth, "app1").at("offset").get<uint32_t>() / kSector;
    l.flash.onSector = [appSector](uint32_t s) {
        // A cancel arrives in the same place as a read error, yet must not be recorded as one: the
        // scan would otherwise carry on with the next partition.
        if (s == appSector) throw EspCancelled();
    };
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    EXPECT_THROW(scan(l.chip, cache), EspCancelled);
}

// --- ESP8266 layouts --------------------------------------------------------

TEST_F(ChangedImages, Esp8266UnknownFlashSize_UsesTheOneMegabyteLayout) {
    Loaded l = load("flash_esp8266_4mb");
    l.chip.flashSize.reset();
    // The cache is not told a size either, so the limit has to come from the layout's default.
    FlashCache cache(l.flash.reader(), std::nullopt);
    const ScanRun run = scan(l.chip, cache);
    const uint32_t limit = kEsp8266DefaultFlash - kEsp8266SystemAreas;
    ASSERT_EQ(run.report.partitions.size(), 4u);  // the file system lies beyond 1 MiB
    const json& fw = truthPartition(l.truth, "firmware");
    EXPECT_EQ(run.report.partitions[0].partition.offset, fw.at("offset").get<uint32_t>());
    EXPECT_EQ(run.report.partitions[0].partition.size, fw.at("size").get<uint32_t>());
    const char* names[] = {"eeprom", "rf_cal", "sdk_params"};
    // The three areas must follow one another without a gap from the limit up: each offset is the
    // sum of the sizes before it, and the last one ends at the default flash size.
    uint32_t at = limit;
    for (int i = 0; i < 3; ++i) {
        // Row 0 is the firmware, hence the + 1.
        const PartitionReport& r = run.report.partitions[size_t(i) + 1];
        EXPECT_EQ(r.partition.name, names[i]);
        EXPECT_EQ(r.partition.offset, at);
        at += r.partition.size;
    }
    EXPECT_EQ(at, kEsp8266DefaultFlash);
    EXPECT_EQ(run.log, std::vector<std::string>{trIn(AppLang::en, "part.fsNotFound")});
}

TEST_F(ChangedImages, Esp8266BootLoaderWithoutFirmwareBehindIt_IsTheFirmware) {
    Loaded l = load("flash_esp8266_4mb");
    const json& fw = truthPartition(l.truth, "firmware");
    const size_t at = fw.at("offset").get<size_t>();
    // Erases the firmware region and leaves the image at offset 0 in place.
    std::fill(l.flash.image.begin() + ptrdiff_t(at),
              l.flash.image.begin() + ptrdiff_t(at + fw.at("size").get<size_t>()), 0xFF);
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const DeviceReport report = scan(l.chip, cache).report;
    // The image must appear once, as firmware, and not as a boot loader as well.
    EXPECT_FALSE(report.bootloader.has_value());
    const PartitionReport& r = report.partitions.front();
    EXPECT_EQ(r.partition.name, "firmware");
    EXPECT_EQ(r.partition.offset, 0u);
    expectImage(r.app, l.truth.at("bootloader"), "boot loader as firmware");
    const uint64_t bootSize = l.truth.at("bootloader").at("imageSize").get<uint64_t>();
    // The row covers whole sectors: with 4096-byte sectors an image of 5000 bytes gets (5000 +
    // 4095) / 4096 = 2 of them, 8192 bytes. The used value below remains the exact size.
    EXPECT_EQ(r.partition.size, (bootSize + kSector - 1) / kSector * kSector);
    EXPECT_EQ(r.used, bootSize);
    EXPECT_TRUE(r.boot);
    // The file system is still found where it was.
    EXPECT_EQ(row(report, "fs").partition.offset, truthPartition(l.truth, "fs").at("offset").get<uint32_t>());
}

TEST_F(ChangedImages, Esp8266MountFailure_IsLoggedAndTheSearchGoesOn) {
    // A superblock stating 16384-byte blocks at 0x100000, a candidate below the
    // real file system.
    Loaded l = load("flash_esp8266_4mb");
    place(l.flash.image, 0x100000, testing_support::MetaBlock(1).superblock(16384, 16).commit().block());
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    std::vector<std::string> want = {trIn(AppLang::en, "scan.partError",
                                          {{"name", "fs"}, {"err", "LittleFS: block size 16384, expected 4096/8192"}})};
    // The usual lines of the fixture must follow the mount error unchanged, which shows that the
    // search reached the real file system.
    for (const json& line : l.truth.at("expectedLog"))
        want.push_back(testing_support::sizesAsShownIn(AppLang::en, line.get<std::string>()));
    EXPECT_EQ(run.log, want);
    EXPECT_EQ(row(run.report, "fs").partition.offset, truthPartition(l.truth, "fs").at("offset").get<uint32_t>());
}

TEST_F(ChangedImages, Esp8266EightKiBBlockFixture_IsFoundBeforeTheLaterFileSystem) {
    // The fixture with 8192-byte blocks at 0x100000, where the Arduino core puts
    // a 3 MB file system: found there, the search ends.
    Loaded l = load("flash_esp8266_4mb");
    const json bs8192 = readJsonOrThrow(kLittleFs / "lfs20_esp8266style_bs8192_16.json");
    place(l.flash.image, 0x100000, readFileOrThrow(kLittleFs / "lfs20_esp8266style_bs8192_16.bin"));
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    const PartitionReport& fsRow = row(run.report, "fs");
    // The expected size counts in the image's own 8192-byte blocks, twice the flash's sector.
    const uint32_t span = bs8192.at("blockSize").get<uint32_t>() * bs8192.at("blockCount").get<uint32_t>();
    EXPECT_EQ(fsRow.partition.offset, 0x100000u);
    EXPECT_EQ(fsRow.partition.size, span);
    ASSERT_TRUE(fsRow.fs.has_value());
    EXPECT_EQ(fsRow.fs->blockSize, 8192u);
    EXPECT_EQ(fsRow.fs->root.fileCount(), 2u);
    EXPECT_EQ(fsRow.used, fsRow.fs->usedBlocks * 8192);
    // A single line: the fixture's own file system further up must not be reported as well.
    EXPECT_EQ(run.log, std::vector<std::string>{
                           trIn(AppLang::en, "scan.fsFound", {{"addr", "0x100000"}, {"size", formatSize(span)}})});
    // Trying candidates goes through the same cache as the rest of the scan, so even a long search
    // fetches no sector twice.
    for (const auto& [s, n] : l.flash.sectorFetches) EXPECT_EQ(n, 1) << "sector " << s;
}

// Builds an ESP8266 flash of `flashSize` bytes holding the 4 MiB fixture's
// firmware region and its file system at `fsAt`.
Loaded esp8266With(uint32_t flashSize, uint32_t fsAt) {
    Loaded src = load("flash_esp8266_4mb");
    // Starts as fully erased flash, so whatever is not copied below reads as empty.
    Loaded l{src.truth, MemoryFlash{Bytes(flashSize, 0xFF)}, src.chip};
    // The layout is worked out from the chip's flash size, which must match the new image.
    l.chip.flashSize = flashSize;
    const json& fw = truthPartition(src.truth, "firmware");
    const size_t fwEnd = fw.at("offset").get<size_t>() + fw.at("size").get<size_t>();
    std::copy(src.flash.image.begin(), src.flash.image.begin() + ptrdiff_t(fwEnd), l.flash.image.begin());
    const json& fsTruth = truthPartition(src.truth, "fs");
    const size_t fsFrom = fsTruth.at("offset").get<size_t>();
    const size_t fsLen = size_t(fsTruth.at("fs").at("blockCount").get<uint32_t>()) * kSector;
    // Cuts the copy at the end of the flash, which lets a test build a file system that claims
    // more than is there. fsAt must not exceed flashSize, as the subtraction is unsigned.
    const size_t n = std::min(fsLen, size_t(flashSize) - fsAt);
    std::copy(src.flash.image.begin() + ptrdiff_t(fsFrom), src.flash.image.begin() + ptrdiff_t(fsFrom + n),
              l.flash.image.begin() + fsAt);
    return l;
}

TEST_F(ChangedImages, Esp8266FileSystemReachingIntoSystemAreas_IsShortened) {
    // A copy of its own, because truthPartition returns a reference into it and the loaded set is
    // gone after this line.
    const json truth = load("flash_esp8266_4mb").truth;
    const json& fsTruth = truthPartition(truth, "fs");
    const uint32_t fsLen = fsTruth.at("fs").at("blockCount").get<uint32_t>() * kSector;
    const uint32_t fsAt = 0x300000;
    // The system areas start 0x3000 before the file system's end.
    const uint32_t flashSize = fsAt + fsLen - 0x3000 + kEsp8266SystemAreas;
    Loaded l = esp8266With(flashSize, fsAt);
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    // This equals fsAt + fsLen - 0x3000, so the row must come out 12288 bytes shorter than the
    // file system says of itself.
    const uint32_t limit = flashSize - kEsp8266SystemAreas;
    const PartitionReport& fsRow = row(run.report, "fs");
    EXPECT_EQ(fsRow.partition.offset, fsAt);
    EXPECT_EQ(fsRow.partition.size, limit - fsAt);
    EXPECT_EQ(row(run.report, "eeprom").partition.offset, limit);
    EXPECT_EQ(run.log, std::vector<std::string>{trIn(AppLang::en, "scan.fsFound",
                                                     {{"addr", "0x300000"}, {"size", formatSize(limit - fsAt)}})});
}

TEST_F(ChangedImages, Esp8266FileSystemEndingBeyondTheFlash_IsSkippedForALaterOne) {
    // The big file system at 0x200000 claims more than the flash holds; a small
    // one at 0x300000 fits.
    const uint32_t flashSize = 0x390000;
    Loaded l = esp8266With(flashSize, 0x200000);
    const json web = readJsonOrThrow(kLittleFs / "lfs21_web_128.json");
    // The small file system takes 0x80000 bytes and ends at 0x380000, within the flash of
    // 0x390000. It overwrites part of the big one's copy.
    place(l.flash.image, 0x300000, readFileOrThrow(kLittleFs / "lfs21_web_128.bin"));
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const ScanRun run = scan(l.chip, cache);
    const PartitionReport& fsRow = row(run.report, "fs");
    EXPECT_EQ(fsRow.partition.offset, 0x300000u);
    EXPECT_EQ(fsRow.partition.size, web.at("blockCount").get<uint32_t>() * kSector);
    ASSERT_TRUE(fsRow.fs.has_value());
    EXPECT_EQ(fsRow.fs->root.fileCount(), web.at("specVisibleFileCount").get<uint64_t>());
    EXPECT_EQ(fsRow.used, web.at("usedBlocksReference").get<uint64_t>() * kSector);
    // The skipped one mounted (its metadata lies in the flash), so only the find is logged.
    EXPECT_EQ(run.log, std::vector<std::string>{
                           trIn(AppLang::en, "scan.fsFound", {{"addr", "0x300000"}, {"size", formatSize(0x80000)}})});
}

TEST_F(ChangedImages, Esp8266SystemAreaReadFailure_IsRecordedInItsRow) {
    Loaded l = load("flash_esp8266_4mb");
    const uint32_t rfSector = truthPartition(l.truth, "rf_cal").at("offset").get<uint32_t>() / kSector;
    l.flash.onSector = [rfSector](uint32_t s) {
        if (s == rfSector) throw SerialException("no reply");
    };
    FlashCache cache(l.flash.reader(), l.chip.flashSize);
    const DeviceReport report = scan(l.chip, cache).report;
    const PartitionReport& r = row(report, "rf_cal");
    EXPECT_EQ(r.error, std::string("no reply"));
    EXPECT_FALSE(r.erased);
    EXPECT_FALSE(r.used.has_value());
    // Unlike a row from a partition table, a system area keeps its own status text after a read
    // error.
    EXPECT_EQ(r.statusKey, "part.rfcal");
    // The area behind the failing one is still examined, and a value of 0 differs from the missing
    // one above.
    EXPECT_EQ(row(report, "sdk_params").used, 0u);
}

TEST(Esp8266Candidates, FixedOffsetsPlus64KiBStepsBelowTheLimit_SortedOnce) {
    const uint32_t limit = 0x3FA000;
    const std::vector<uint32_t> c = esp8266FsCandidates(limit);
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
    // In a sorted list equal values are neighbours, so finding no equal pair means there are no
    // duplicates.
    EXPECT_EQ(std::adjacent_find(c.begin(), c.end()), c.end());
    for (uint32_t h : kEsp8266FsOffsets) EXPECT_TRUE(std::binary_search(c.begin(), c.end(), h)) << h;
    // The steps run from 0x40000 over 0x50000 and 0x60000 up to, but not including, the limit.
    for (uint32_t h = 0x40000; h < limit; h += 0x10000) EXPECT_TRUE(std::binary_search(c.begin(), c.end(), h)) << h;
    for (uint32_t h : c) {
        const bool fixed = std::find(kEsp8266FsOffsets.begin(), kEsp8266FsOffsets.end(), h) != kEsp8266FsOffsets.end();
        // The reverse of the two loops above: a candidate that is neither a fixed offset nor a 64
        // KiB step within the range would cost a needless probe.
        EXPECT_TRUE(fixed || (h >= 0x40000 && h < limit && h % 0x10000 == 0)) << h;
    }
}

}  // namespace
}  // namespace vyn
