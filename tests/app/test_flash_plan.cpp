// The flash list: adding files and build folders from disk, automatic
// addresses from the partition layout in force, warnings, and the write jobs.
// Files are real builds and tables from the fixtures, copied into temporary
// folders under the names a build folder gives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/flash_plan.h"
#include "app/op_progress.h"
#include "esp/chips.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vyn::AppLang;
using vyn::ChipInfo;
using vyn::DeviceReport;
using vyn::FileKind;
using vyn::FlashItem;
using vyn::FlashList;
using vyn::fmtDuration;
using vyn::L;
using vyn::LogLevel;
using vyn::parseAddress;
using vyn::tr;

namespace {

using vyn::testing_support::fixturePath;
using vyn::testing_support::readFile;

// Parses a fixture's ground truth and returns it by value; the tests copy what they need out of
// it.
json truth(const std::string& rel) { return vyn::testing_support::readJson(fixturePath(rel)); }

// Opened as binary so that no newline translation changes the bytes, and truncated if the file
// exists. The parent folder must already be there. An empty vector creates an empty file, which
// one of the tests relies on.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies [from, to) without any check, so from <= to <= bytes.size() is up to the caller; load
// passes the ranges given in a Source.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Where a file of the test comes from.
struct Source {
    std::string fixture;  // path below the fixtures folder
    size_t from = 0;      // byte range of it (to = 0: to the end)
    size_t to = 0;
};

// Reads the fixture and applies the byte range. Both limits at 0 mean the whole file, and to = 0
// with another start means up to the end.
std::vector<uint8_t> load(const Source& s) {
    std::vector<uint8_t> b = readFile(fixturePath(s.fixture));
    // kSketchOnly has from = 0x1000 and to = 0, so it yields everything after the first 4096
    // bytes. kBootApp0 runs from 0xE000 to 0x10000 and yields 8192 bytes.
    return s.from == 0 && s.to == 0 ? b : slice(b, s.from, s.to == 0 ? b.size() : s.to);
}

const Source kEsp32Boot{"firmware/esp32_arduino_idf447_bootloader.bin"};
const Source kEsp32App{"firmware/esp32_arduino_idf447_firmware.bin"};
const Source kEsp32Table{"firmware/esp32_arduino_partitions.bin"};
const Source kS3Boot{"firmware/esp32s3_idf511_bootloader.bin"};
const Source kS3App{"firmware/esp32s3_idf511_firmware.bin"};
const Source kAutoTable{"partition_tables/pt_auto_offsets.bin"};
const Source k16OtaTable{"partition_tables/pt_16_ota.bin"};
const Source kLfs1M5{"littlefs/mklittlefs_esp32s3_384.bin"};
const Source kLfs512K{"littlefs/lfs21_web_128.bin"};
const Source kSpiffs256K{"spiffs/spiffs_idf_www_256k.bin"};
const Source kFatWl1M{"fatfs/fat_wl_1m.bin"};
const Source kFactory{"firmware/esp32_arduino3_factory.bin"};
// The OTA data area cut out of the factory image. It is neither a table nor an image, so its kind
// depends on the name it is written under.
const Source kBootApp0{"firmware/esp32_arduino3_factory.bin", 0xE000, 0x10000};
// 0xE000 - 0x9000 = 20480 bytes of NVS data, which no reader recognises. It serves as an unknown
// file under names like blob.bin and as an unmounted file-system image under spiffs.bin.
const Source kNvsData{"flash_images/flash_esp32_4mb.bin", 0x9000, 0xE000};
const Source kSketchBuild{"firmware/esp8266_arduino_ntp_blink_firmware.bin"};
// The same build as above without its boot loader, so the sketch stands at the start of the file.
const Source kSketchOnly{"firmware/esp8266_arduino_ntp_blink_firmware.bin", 0x1000, 0};
const Source kNonosBoot{"firmware/esp8266_nonos_boot_v1.7.bin"};
const Source kNonosUser1{"firmware/esp8266_nonos_at_user1.2048.new.5.bin"};

// The entries of a fixture table in table order.
std::vector<vyn::Partition> tableOf(const Source& s) { return vyn::parsePartitionTable(load(s)); }

// Returns the offset of the first match in table order, which need not be the lowest offset.
// Without a match the test is marked as failed, since the returned 0 could otherwise pass for a
// real address.
uint32_t firstOffset(const std::vector<vyn::Partition>& parts, bool (*pred)(const vyn::Partition&)) {
    for (const auto& p : parts)
        if (pred(p)) return p.offset;
    ADD_FAILURE() << "no such partition";
    return 0;
}
bool isApp(const vyn::Partition& p) { return p.type == 0; }
// The three file-system subtypes of data partitions: 0x81 FAT, 0x82 SPIFFS and 0x83 LittleFS.
bool isFs(const vyn::Partition& p) { return p.type == 1 && p.subtype >= 0x81 && p.subtype <= 0x83; }
bool isOta(const vyn::Partition& p) { return p.type == 1 && p.subtype == 0x00; }

// Wraps a partition as a row of a device report. The other fields of the row keep their defaults,
// as these tests need only the layout.
vyn::PartitionReport rowOf(const vyn::Partition& p) {
    vyn::PartitionReport row;
    row.partition = p;
    return row;
}

// Builds the report of a board whose flash holds a partition table with these rows, in the given
// order. The order matters, because the first suitable partition is the one chosen.
DeviceReport reportWith(const std::vector<vyn::Partition>& parts, const ChipInfo& chip) {
    DeviceReport r;
    r.chip = chip;
    r.hasTable = true;
    for (const auto& p : parts) r.partitions.push_back(rowOf(p));
    return r;
}

// The layout an ESP8266 scan reports for the 4 MB ESP8266 flash fixture
// (boot loader at 0, firmware row at 0x1000).
DeviceReport esp8266Report() {
    const json t = truth("flash_images/flash_esp8266_4mb.json");
    DeviceReport r;
    // The chip is filled in by name only. hasTable is not set here, since the rows describe the
    // two images found in flash and not a partition table.
    r.chip.chip = "ESP8266";
    r.isEsp8266 = true;
    for (const auto& p : t["partitions"]) {
        vyn::Partition part;
        part.name = p["name"];
        part.type = p["type"];
        part.subtype = p["subtype"];
        part.offset = p["offset"];
        part.size = p["size"];
        r.partitions.push_back(rowOf(part));
    }
    return r;
}

// Takes the bootloader offset from the chip catalogue, so expected addresses follow the catalogue
// instead of being repeated. The flash size stays empty unless given, in which case the fit of a
// file can be checked. An unknown name fails the test and returns an empty ChipInfo.
ChipInfo chipNamed(const std::string& name, std::optional<uint32_t> flashSize = std::nullopt) {
    for (const vyn::ChipDef& d : vyn::kChips)
        if (d.name == name) {
            ChipInfo chip;
            chip.chip = name;
            chip.flashSize = flashSize;
            chip.bootOffset = d.bootOffset;
            return chip;
        }
    ADD_FAILURE() << "no catalogue row " << name;
    return {};
}

struct LogLine {
    std::string text;
    LogLevel level;
};

// Holds the list under test, a temporary folder for its files and the log lines it emits. A test
// usually writes files with put, adds them with add and looks them up by name with item.
class FlashPlanTest : public ::testing::Test {
protected:
    // The expected warnings and log texts come from the catalogue, so both sides need the same
    // language from the start.
    void SetUp() override { vyn::L.lang = vyn::AppLang::en; }

    // Writes `bytes` under `rel` in the temporary folder and returns the full path.
    std::string put(const std::string& rel, const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / rel;
        // Needed because an output stream does not create folders. It is not an error if the
        // folder exists already.
        fs::create_directories(p.parent_path());
        writeFile(p, bytes);
        return p.string();
    }
    // Lets a test name a fixture range instead of bytes. Tests that pass raw bytes spell out the
    // vector type to select the other overload.
    std::string put(const std::string& rel, const Source& s) { return put(rel, load(s)); }

    // Adds paths as the application would and returns the number of files taken. Chip and report
    // default to none, which stands for working without a board.
    int add(const std::vector<std::string>& paths, const std::optional<ChipInfo>& chip = std::nullopt,
            const std::optional<DeviceReport>& report = std::nullopt) {
        return list_.addFiles(
            paths,
            [this](const std::string& text, LogLevel level) {
                // Lines are appended and not cleared between calls, so tests that count them look
                // at the whole run of the test.
                log_.push_back({text, level});
            },
            chip, report);
    }

    // Finds the first item of that name and throws if there is none, which ends the test with a
    // failure. Files of the same name in different folders have to be reached by index instead.
    const FlashItem& item(const std::string& name) const {
        for (const FlashItem& i : list_.items())
            if (i.name == name) return i;
        throw std::runtime_error("no item " + name);
    }

    // Must be declared before dir_: members are initialised in declaration order, and dir_ reads
    // the path from it.
    vyn::testing_support::TempDir tmp_{"vyn_flash_plan_"};
    const fs::path dir_ = tmp_.path();
    FlashList list_;
    std::vector<LogLine> log_;
};

// ---- automatic addresses ---------------------------------------------------

struct AddressCase {
    // One row: files and circumstances on one side, expected addresses on the other.
    const char* what;
    std::vector<std::pair<std::string, Source>> files;  // file name → content, added in this order
    std::optional<ChipInfo> chip;
    std::optional<DeviceReport> report;
    // Toggled with the same chip and report as the adding, so the layout is worked out again under
    // equal conditions.
    std::vector<std::string> disabled;         // toggled off after adding
    // Only the names listed here are compared; other files of the row may be present just to
    // supply a table.
    std::map<std::string, uint32_t> expected;  // file name → address
};

// An address follows from the file's kind, then from the layout in force, which is an enabled
// table in the list before the device's, and finally from the chip or fixed defaults. Each row
// varies one of these.
TEST_F(FlashPlanTest, AutomaticAddressesFollowKindLayoutAndChip) {
    const auto autoTable = tableOf(kAutoTable);
    const auto esp32Table = tableOf(kEsp32Table);
    const auto otaTable = tableOf(k16OtaTable);
    const DeviceReport esp8266 = esp8266Report();
    // Read from the report, so the row for the plain sketch follows the fixture's layout.
    const uint32_t esp8266FirmwareRow = esp8266.partitions[0].partition.offset;

    // A board with one partition of each file-system subtype, LittleFS first.
    auto part = [](const char* name, uint8_t subtype, uint32_t offset, uint32_t size) {
        vyn::Partition p;
        p.name = name;
        // Type 1 is a data partition; together with the subtype it makes the row one that isFs
        // accepts.
        p.type = 1;
        p.subtype = subtype;
        p.offset = offset;
        p.size = size;
        return p;
    };
    // LittleFS stands first on purpose: taking the first file-system partition for every image
    // would send all three to 0x200000. The ranges adjoin, 0x200000 + 0x80000 = 0x280000 and
    // 0x280000 + 0x40000 = 0x2C0000, the latter below 0x300000.
    const DeviceReport everyFs =
        reportWith({part("storage", 0x83, 0x200000, 0x80000), part("spiffs", 0x82, 0x280000, 0x40000),
                    part("ffat", 0x81, 0x300000, 0x100000)},
                   chipNamed("ESP32"));

    // Unknown files such as nvs.bin share the application's rule: 0x10000 by default, the first
    // application partition with a table. A complete ESP8266 build goes to 0x0 whatever the
    // layout, as it brings its own boot loader, while a sketch alone follows the device's firmware
    // row.
    const std::vector<AddressCase> cases = {
        {"each recognised file-system image goes to the partition of its own format",
         {{"a.bin", kSpiffs256K}, {"b.bin", kFatWl1M}, {"c.bin", kLfs512K}},
         std::nullopt,
         everyFs,
         {},
         {{"a.bin", 0x280000}, {"b.bin", 0x300000}, {"c.bin", 0x200000}}},
        {"ESP32 build folder without a device: bootloader 0x1000, table 0x8000, app and FS from the table",
         {{"bootloader.bin", kEsp32Boot},
          {"partitions.bin", kAutoTable},
          {"firmware.bin", kEsp32App},
          {"littlefs.bin", kLfs1M5},
          {"boot_app0.bin", kBootApp0}},
         std::nullopt,
         std::nullopt,
         {},
         {{"bootloader.bin", 0x1000},
          {"partitions.bin", 0x8000},
          {"firmware.bin", firstOffset(autoTable, isApp)},
          {"littlefs.bin", firstOffset(autoTable, isFs)},
          {"boot_app0.bin", firstOffset(autoTable, isOta)}}},
        {"OTA data follows the table's otadata partition",
         {{"partitions.bin", k16OtaTable}, {"boot_app0.bin", kBootApp0}},
         std::nullopt,
         std::nullopt,
         {},
         {{"boot_app0.bin", firstOffset(otaTable, isOta)}}},
        {"ESP32-S3 build without a device puts its bootloader at 0x0",
         {{"bootloader.bin", kS3Boot}, {"partitions.bin", kAutoTable}, {"firmware.bin", kS3App}},
         std::nullopt,
         std::nullopt,
         {},
         {{"bootloader.bin", 0x0}, {"firmware.bin", firstOffset(autoTable, isApp)}}},
        {"a connected ESP32-C3 moves the ESP32 bootloader to the chip's bootloader offset",
         {{"bootloader.bin", kEsp32Boot}, {"firmware.bin", kEsp32App}},
         chipNamed("ESP32-C3"),
         std::nullopt,
         {},
         {{"bootloader.bin", chipNamed("ESP32-C3").bootOffset}, {"firmware.bin", 0x10000}}},
        {"no table and no device: the fixed defaults",
         {{"firmware.bin", kEsp32App}, {"littlefs.bin", kLfs512K}, {"boot_app0.bin", kBootApp0}, {"nvs.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {},
         {{"firmware.bin", 0x10000}, {"littlefs.bin", 0x290000}, {"boot_app0.bin", 0xE000}, {"nvs.bin", 0x10000}}},
        {"a table in the list overrides the device's table",
         {{"partitions.bin", kEsp32Table}, {"firmware.bin", kEsp32App}, {"littlefs.bin", kLfs512K}},
         std::nullopt,
         reportWith(autoTable, chipNamed("ESP32")),
         {},
         {{"firmware.bin", firstOffset(esp32Table, isApp)}, {"littlefs.bin", firstOffset(esp32Table, isFs)}}},
        {"disabling the list's table brings the device's table back",
         {{"partitions.bin", kEsp32Table},
          {"firmware.bin", kEsp32App},
          {"littlefs.bin", kLfs512K},
          {"x.bin", kNvsData}},
         std::nullopt,
         reportWith(autoTable, chipNamed("ESP32")),
         {"partitions.bin"},
         {{"firmware.bin", firstOffset(autoTable, isApp)},
          {"littlefs.bin", firstOffset(autoTable, isFs)},
          {"x.bin", firstOffset(autoTable, isApp)}}},
        {"a full image sits at 0x0 and its table lays out the other files",
         {{"factory.bin", kFactory}, {"littlefs.bin", kLfs512K}},
         std::nullopt,
         reportWith(autoTable, chipNamed("ESP32")),
         {},
         {{"factory.bin", 0x0}, {"littlefs.bin", firstOffset(esp32Table, isFs)}}},
        {"ESP8266 sketch build (boot loader + sketch) goes to 0x0 without a device",
         {{"firmware.bin", kSketchBuild}},
         std::nullopt,
         std::nullopt,
         {},
         {{"firmware.bin", 0x0}}},
        {"ESP8266 sketch build goes to 0x0 even where the device's firmware row starts at 0x1000",
         {{"firmware.bin", kSketchBuild}},
         chipNamed("ESP8266"),
         esp8266,
         {},
         {{"firmware.bin", 0x0}}},
        {"ESP8266 sketch build goes to 0x0 whatever table the list holds",
         {{"partitions.bin", kAutoTable}, {"firmware.bin", kSketchBuild}},
         std::nullopt,
         std::nullopt,
         {},
         {{"firmware.bin", 0x0}}},
        {"a plain ESP8266 sketch image goes to 0x0 when no layout applies",
         {{"sketch.bin", kSketchOnly}},
         std::nullopt,
         std::nullopt,
         {},
         {{"sketch.bin", 0x0}}},
        {"a plain ESP8266 sketch image follows the device's firmware row",
         {{"sketch.bin", kSketchOnly}},
         chipNamed("ESP8266"),
         esp8266,
         {},
         {{"sketch.bin", esp8266FirmwareRow}}},
        {"a version-2 ESP8266 image keeps the rule of its kind (unknown)",
         {{"user1.2048.new.5.bin", kNonosUser1}},
         std::nullopt,
         std::nullopt,
         {},
         {{"user1.2048.new.5.bin", 0x10000}}},
        {"the NONOS boot loader goes to the ESP8266's bootloader offset",
         {{"boot_v1.7.bin", kNonosBoot}},
         chipNamed("ESP8266"),
         std::nullopt,
         {},
         {{"boot_v1.7.bin", chipNamed("ESP8266").bootOffset}}},
    };

    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows reuse names such as firmware.bin, and item returns the first match, so the previous
        // row's items have to go.
        list_.clearFiles();
        std::vector<std::string> paths;
        // The first twelve characters of the title serve as the folder. Rows whose titles begin
        // alike, such as the ESP8266 sketch rows, share one; their files are simply overwritten.
        for (const auto& [name, src] : c.files)
            paths.push_back(put(std::string(c.what).substr(0, 12) + "/" + name, src));
        add(paths, c.chip, c.report);
        // Switching a table off makes the list lay out the remaining files again, which is what
        // brings the device's table back.
        for (const std::string& name : c.disabled) list_.toggleFile(item(name).id, false, c.chip, c.report);
        for (const auto& [name, address] : c.expected) EXPECT_EQ(item(name).address, address) << name;
    }
}

// Without a connected chip the offset comes from the chip id in the image's header. Ids 0 and 2
// give 0x1000, 18 and 23 give 0x2000, the others here 0x0, including ids such as 77 and -1. With
// no parsed image the answer is 0x1000.
TEST_F(FlashPlanTest, BootloaderOffsetWithoutChipFollowsTheImagesChip) {
    const std::vector<std::pair<std::optional<int>, uint32_t>> rows = {
        {0, 0x1000},
        {2, 0x1000},
        {18, 0x2000},
        {23, 0x2000},
        {5, 0x0},
        {9, 0x0},
        {12, 0x0},
        {13, 0x0},
        {16, 0x0},
        {20, 0x0},
        {-1, 0x0},
        {77, 0x0},
        {std::nullopt, 0x1000},
    };
    for (const auto& [chipId, offset] : rows) {
        // A bare item with just kind and chip id is enough; no file has to be read.
        FlashItem item;
        item.kind = FileKind::bootloader;
        if (chipId) {
            // Creates the optional image header first, since chipId can be set only on an existing
            // one. Rows without an id leave it empty.
            item.app.emplace();
            item.app->chipId = *chipId;
        }
        EXPECT_EQ(vyn::_bootloaderOffset(item), offset) << (chipId ? std::to_string(*chipId) : "no image");
    }
}

TEST_F(FlashPlanTest, ManualAddressSurvivesLayoutChangesUntilReset) {
    add({put("partitions.bin", kEsp32Table), put("firmware.bin", kEsp32App)});
    const int fw = item("firmware.bin").id;
    // Setting an address also marks it as manual, which is what protects it from the automatic
    // layout.
    ASSERT_TRUE(list_.setAddress(fw, 0x123000));
    // Disabling the table lays the files out again. An automatic address would change here; the
    // manual one must not.
    list_.toggleFile(item("partitions.bin").id, false, std::nullopt, std::nullopt);
    EXPECT_EQ(item("firmware.bin").address, 0x123000u);
    EXPECT_TRUE(item("firmware.bin").manualAddress);
    // Resetting clears the mark and computes the address at once. The table is off and no device
    // is given, so the default 0x10000 applies.
    ASSERT_TRUE(list_.resetAddress(fw, std::nullopt, std::nullopt));
    EXPECT_FALSE(item("firmware.bin").manualAddress);
    EXPECT_EQ(item("firmware.bin").address, 0x10000u);
}

TEST_F(FlashPlanTest, RemovingTheTableMovesFilesBackToTheDefaults) {
    add({put("partitions.bin", kAutoTable), put("firmware.bin", kEsp32App)});
    // Makes sure that the table really moved the application; otherwise the final check would hold
    // even if removing the table did nothing.
    ASSERT_NE(item("firmware.bin").address, 0x10000u);
    ASSERT_TRUE(list_.removeFile(item("partitions.bin").id, std::nullopt, std::nullopt));
    EXPECT_EQ(list_.items().size(), 1u);
    EXPECT_EQ(item("firmware.bin").address, 0x10000u);
}

TEST_F(FlashPlanTest, OperationsOnUnknownIdsChangeNothing) {
    add({put("firmware.bin", kEsp32App)});
    // The list holds a single item, so an id 1000 higher belongs to none.
    const int missing = item("firmware.bin").id + 1000;
    EXPECT_FALSE(list_.removeFile(missing, std::nullopt, std::nullopt));
    EXPECT_FALSE(list_.toggleFile(missing, false, std::nullopt, std::nullopt));
    EXPECT_FALSE(list_.setAddress(missing, 0));
    EXPECT_FALSE(list_.resetAddress(missing, std::nullopt, std::nullopt));
    // An unknown id gives nullptr, so callers of find have to test the result.
    EXPECT_EQ(list_.find(missing), nullptr);
    EXPECT_EQ(list_.items().size(), 1u);
    EXPECT_TRUE(item("firmware.bin").enabled);
}

// ---- effective partitions ---------------------------------------------------

TEST_F(FlashPlanTest, EffectivePartitionsPreferTheFirstEnabledTableThenTheDevice) {
    const auto autoTable = tableOf(kAutoTable);
    const auto esp32Table = tableOf(kEsp32Table);
    const auto otaTable = tableOf(k16OtaTable);
    const std::optional<DeviceReport> report = reportWith(autoTable, chipNamed("ESP32"));

    // With neither a table in the list nor a device there is no layout at all, which differs from
    // an empty one.
    EXPECT_FALSE(list_.effectivePartitions(std::nullopt));
    EXPECT_EQ(list_.effectivePartitions(report), autoTable);

    // Different folders make two distinct paths, so both files stay although their names are
    // equal. For the same reason they are addressed by index below.
    add({put("a/partitions.bin", kEsp32Table), put("b/partitions.bin", k16OtaTable)});
    EXPECT_EQ(list_.effectivePartitions(report), esp32Table);
    // With the first table off the second takes over. Toggling does not reorder the items, so
    // index 1 still means the second table below.
    list_.toggleFile(list_.items()[0].id, false, std::nullopt, report);
    EXPECT_EQ(list_.effectivePartitions(report), otaTable);
    list_.toggleFile(list_.items()[1].id, false, std::nullopt, report);
    EXPECT_EQ(list_.effectivePartitions(report), autoTable);
    EXPECT_FALSE(list_.effectivePartitions(std::nullopt));

    // The table inside a full image counts like a separate one. Both partition files are off by
    // now and no device is given, so it is the only source left.
    add({put("factory.bin", kFactory)});
    EXPECT_EQ(list_.effectivePartitions(std::nullopt), esp32Table);
}

// ---- warnings -------------------------------------------------------------

struct WarningCase {
    const char* what;
    std::vector<std::pair<std::string, Source>> files;
    std::optional<ChipInfo> chip;
    std::optional<DeviceReport> report;
    // Applied after adding, over the automatic address. Files not listed keep theirs.
    std::map<std::string, uint32_t> manual;  // file name → address the user typed
    std::vector<std::string> disabled;
    std::string subject;  // the file whose warnings are checked
    // Runs only when its row is checked. Some of these functions capture locals of the test by
    // reference, which works because the rows are used within that same test.
    std::function<std::vector<std::string>()> expected;
};

// Compares the whole list of texts, so a missing, extra or reordered warning fails. Where several
// apply, the order is size against the partition, wrong kind, different file-system size, and
// overlaps at the end.
TEST_F(FlashPlanTest, WarningsComeInTheirFixedOrder) {
    const auto esp32Table = tableOf(kEsp32Table);
    // The rows are picked by their index in the fixture's table: 4 is the file-system partition, 2
    // the first application and 0 the NVS data.
    const auto spiffs = esp32Table[4];
    const auto app0 = esp32Table[2];
    const auto nvs = esp32Table[0];
    const json lfs512 = truth("littlefs/lfs21_web_128.json");
    const json lfs1m5 = truth("littlefs/mklittlefs_esp32s3_384.json");
    // The image's size is computed from its block size and count, in 64 bits, and not read from
    // the file.
    const uint64_t lfs512Size = lfs512["blockSize"].get<uint64_t>() * lfs512["blockCount"].get<uint64_t>();
    const uint64_t lfs1m5Size = lfs1m5["blockSize"].get<uint64_t>() * lfs1m5["blockCount"].get<uint64_t>();
    const uint32_t lfsAt = 0x290000;  // the default FS address without a layout

    // The rows without a table rely on the defaults: an application and an unknown file both land
    // at 0x10000 and so overlap. The misaligned address 0x10800 lies 0x800 = 2048 bytes past a
    // sector boundary.
    const std::vector<WarningCase> cases = {
        {"an unknown file 2 KB past a 4 KB boundary is only misaligned",
         {{"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {{"blob.bin", 0x10800}},
         {},
         "blob.bin",
         [] { return std::vector{tr("warn.align")}; }},
        {"a LittleFS image smaller than the partition at its offset differs only in size",
         {{"partitions.bin", kEsp32Table}, {"littlefs.bin", kLfs512K}},
         std::nullopt,
         std::nullopt,
         {},
         {},
         "littlefs.bin",
         [&] {
             // A smaller image still fits, so only the difference in size is reported and not that
             // it is too big.
             return std::vector{
                 tr("warn.fsSize", {{"fs", vyn::formatSize(lfs512Size)}, {"part", vyn::formatSize(spiffs.size)}})};
         }},
        {"a LittleFS image larger than its partition is too big and differs in size",
         {{"partitions.bin", kEsp32Table}, {"littlefs.bin", kLfs1M5}},
         std::nullopt,
         std::nullopt,
         {},
         {},
         "littlefs.bin",
         [&] {
             // Two separate findings: the image runs past the partition's end, and its size
             // differs from the partition's. The first comes first.
             return std::vector{
                 tr("warn.biggerThan", {{"name", spiffs.name}, {"size", vyn::formatSize(spiffs.size)}}),
                 tr("warn.fsSize", {{"fs", vyn::formatSize(lfs1m5Size)}, {"part", vyn::formatSize(spiffs.size)}})};
         }},
        {"an application at a data partition is too big for it and not an application",
         {{"partitions.bin", kEsp32Table}, {"firmware.bin", kEsp32App}},
         std::nullopt,
         std::nullopt,
         {{"firmware.bin", nvs.offset}},
         {},
         "firmware.bin",
         [&] {
             return std::vector{tr("warn.biggerThan", {{"name", nvs.name}, {"size", vyn::formatSize(nvs.size)}}),
                                tr("warn.notApp", {{"name", nvs.name}})};
         }},
        {"a LittleFS image at an application partition is not a file system",
         {{"partitions.bin", kEsp32Table}, {"littlefs.bin", kLfs512K}},
         std::nullopt,
         std::nullopt,
         {{"littlefs.bin", app0.offset}},
         {},
         "littlefs.bin",
         [&] {
             // The image fits into the application partition, so there is no warning about being
             // too big. The wrong kind is named before the size difference.
             return std::vector{
                 tr("warn.notFs", {{"name", app0.name}}),
                 tr("warn.fsSize", {{"fs", vyn::formatSize(lfs512Size)}, {"part", vyn::formatSize(app0.size)}})};
         }},
        {"an application where no partition starts",
         {{"partitions.bin", kEsp32Table}, {"firmware.bin", kEsp32App}},
         std::nullopt,
         std::nullopt,
         {{"firmware.bin", 0x20000}},
         {},
         "firmware.bin",
         [] { return std::vector{tr("warn.noPartition")}; }},
        {"a file-system image without any layout has an unknown address",
         {{"spiffs.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {},
         {},
         "spiffs.bin",
         [] { return std::vector{tr("warn.fsUnknown")}; }},
        {"an application ending past the chip's flash does not fit",
         {{"firmware.bin", kEsp32App}},
         chipNamed("ESP32", 0x200000),
         std::nullopt,
         {{"firmware.bin", 0x1F0000}},
         {},
         "firmware.bin",
         [] {
             // At 0x1F0000 only 0x200000 - 0x1F0000 = 0x10000 = 65536 bytes are left, fewer than
             // the application needs. The text names the flash size, not the remainder.
             return std::vector{tr("warn.tooBig", {{"size", vyn::formatSize(0x200000)}})};
         }},
        {"an ESP32 bootloader with an ESP32-C3 connected was built for another chip",
         {{"bootloader.bin", kEsp32Boot}, {"firmware.bin", kEsp32App}},
         chipNamed("ESP32-C3"),
         std::nullopt,
         {},
         {},
         "bootloader.bin",
         [] {
             return std::vector{tr("warn.chipMismatch", {{"built", "ESP32"}, {"chip", "ESP32-C3"}})};
         }},
        {"an ESP32 application with an ESP32-C3 connected was built for another chip",
         {{"bootloader.bin", kEsp32Boot}, {"firmware.bin", kEsp32App}},
         chipNamed("ESP32-C3"),
         std::nullopt,
         {},
         {},
         "firmware.bin",
         [] {
             return std::vector{tr("warn.chipMismatch", {{"built", "ESP32"}, {"chip", "ESP32-C3"}})};
         }},
        {"the same chip gives no mismatch",
         {{"bootloader.bin", kEsp32Boot}, {"firmware.bin", kEsp32App}},
         chipNamed("ESP32"),
         std::nullopt,
         {},
         {},
         "firmware.bin",
         [] { return std::vector<std::string>{}; }},
        {"two enabled files at one address overlap",
         {{"firmware.bin", kEsp32App}, {"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {},
         {},
         "firmware.bin",
         [] {
             // Both files have the automatic address 0x10000, and the warning names the other
             // file, not the one it is shown for.
             return std::vector{tr("warn.overlap", {{"name", "blob.bin"}})};
         }},
        {"a disabled file overlapping an enabled one is not named by it",
         {{"firmware.bin", kEsp32App}, {"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {},
         {"blob.bin"},
         "firmware.bin",
         [] { return std::vector<std::string>{}; }},
        {"a disabled file shows no overlaps of its own",
         {{"firmware.bin", kEsp32App}, {"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {},
         {"blob.bin"},
         "blob.bin",
         [] { return std::vector<std::string>{}; }},
        {"a file ending exactly where the next starts does not overlap it",
         {{"littlefs.bin", kLfs512K}, {"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {{"blob.bin", lfsAt + static_cast<uint32_t>(lfs512Size)}},
         {},
         "littlefs.bin",
         [] { return std::vector{tr("warn.fsUnknown")}; }},
        {"one sector earlier it does",
         {{"littlefs.bin", kLfs512K}, {"blob.bin", kNvsData}},
         std::nullopt,
         std::nullopt,
         {{"blob.bin", lfsAt + static_cast<uint32_t>(lfs512Size) - 0x1000}},
         {},
         "littlefs.bin",
         [] {
             // One sector of 0x1000 bytes is shared now. For an image of 0x80000 bytes at
             // 0x290000, ending at 0x310000, the blob begins at 0x30F000. The row before begins
             // exactly at the end and gets no overlap, so the end counts as exclusive.
             return std::vector{tr("warn.fsUnknown"), tr("warn.overlap", {{"name", "blob.bin"}})};
         }},
        {"an ESP8266 sketch build on an ESP8266 is not checked against the layout's rows",
         {{"firmware.bin", kSketchBuild}},
         chipNamed("ESP8266", 0x400000),
         esp8266Report(),
         {},
         {},
         "firmware.bin",
         [] { return std::vector<std::string>{}; }},
        {"a plain ESP8266 sketch image lands on the device's firmware row",
         {{"sketch.bin", kSketchOnly}},
         chipNamed("ESP8266", 0x400000),
         esp8266Report(),
         {},
         {},
         "sketch.bin",
         [] { return std::vector<std::string>{}; }},
    };

    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row with an empty list, so files of the row before cannot cause overlaps.
        list_.clearFiles();
        std::vector<std::string> paths;
        for (const auto& [name, src] : c.files) paths.push_back(put(name, src));
        add(paths, c.chip, c.report);
        // Must come after the adding, which creates the items. The addresses are marked as manual,
        // so the toggling below leaves them alone.
        for (const auto& [name, address] : c.manual) list_.setAddress(item(name).id, address);
        for (const std::string& name : c.disabled) list_.toggleFile(item(name).id, false, c.chip, c.report);
        // Warnings are computed for one file but look at the whole list, since overlaps and the
        // table in force come from the other items.
        EXPECT_EQ(list_.warnings(item(c.subject), c.chip, c.report), c.expected());
    }
}

TEST_F(FlashPlanTest, MisalignedUnknownFileGetsItsAutomaticAddressBackAfterReset) {
    add({put("blob.bin", kNvsData)});
    const int id = item("blob.bin").id;
    list_.setAddress(id, 0x10800);
    // An unknown file without a layout has no other complaint, so the alignment stands alone.
    EXPECT_EQ(list_.warnings(item("blob.bin"), std::nullopt, std::nullopt), std::vector{tr("warn.align")});
    list_.resetAddress(id, std::nullopt, std::nullopt);
    // The automatic default for an unknown file without any layout, and a multiple of 4096, so the
    // warning disappears with it.
    EXPECT_EQ(item("blob.bin").address, 0x10000u);
    EXPECT_TRUE(list_.warnings(item("blob.bin"), std::nullopt, std::nullopt).empty());
}

// ---- adding files and folders -----------------------------------------------

TEST_F(FlashPlanTest, FolderContributesOnlyItsOwnBuildFiles) {
    put("build/firmware.bin", kEsp32App);
    // Carries the name of a build file with another extension and must be left out.
    put("build/FIRMWARE.BAK", kEsp32App);
    // Names are matched without regard to case, and the item keeps the spelling found on disk.
    put("build/BOOTLOADER.BIN", kEsp32Boot);
    put("build/notes.txt", std::vector<uint8_t>{'h', 'i'});
    put("build/sub/partitions.bin", kEsp32Table);             // a subfolder's files are not taken
    fs::create_directories(dir_ / "build" / "littlefs.bin");  // a folder with a build file's name
    // A link that stays inside the folder is followed.
    fs::create_symlink(fs::path("sub") / "partitions.bin", dir_ / "build" / "partitions.bin");

    // Three files are taken: the application, the bootloader and the table reached through the
    // link. The text file, the .BAK file, the subfolder and the folder named littlefs.bin are not.
    EXPECT_EQ(add({(dir_ / "build").string()}), 3);
    std::set<std::string> names;
    for (const FlashItem& i : list_.items()) names.insert(i.name);
    // Compared as a set, because the order in which a folder's files are added is not part of this
    // check.
    EXPECT_EQ(names, (std::set<std::string>{"firmware.bin", "BOOTLOADER.BIN", "partitions.bin"}));
    EXPECT_EQ(item("partitions.bin").kind, FileKind::partitions);
    // The linked table was not just added but also used to place the application.
    EXPECT_EQ(item("firmware.bin").address, firstOffset(tableOf(kEsp32Table), isApp));
    // One line for each added file; entries that were passed over leave no line.
    ASSERT_EQ(log_.size(), 3u);
    for (const LogLine& l : log_) EXPECT_EQ(l.level, LogLevel::info) << l.text;
}

TEST_F(FlashPlanTest, FolderWithoutBuildFilesWarnsOnceAndAddsNothing) {
    // The folder is not empty, but its one file has the wrong extension, so there is nothing to
    // take.
    put("empty_build/FIRMWARE.BAK", kEsp32App);
    const std::string folder = (dir_ / "empty_build").string();
    EXPECT_EQ(add({folder}), 0);
    EXPECT_TRUE(list_.items().empty());
    ASSERT_EQ(log_.size(), 1u);
    // The message contains the folder exactly as it was passed in, so the test keeps that string.
    EXPECT_EQ(log_[0].text, tr("log.noBuildFiles", {{"path", folder}}));
    EXPECT_EQ(log_[0].level, LogLevel::warn);
}

TEST_F(FlashPlanTest, EachAddedFileIsLoggedWithKindAndSize) {
    const std::vector<uint8_t> bytes = load(kEsp32App);
    add({put("firmware.bin", bytes)});
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].text, tr("log.added", {{"name", "firmware.bin"},
                                             {"kind", vyn::kindLabel(FileKind::app)},
                                             {"size", vyn::formatSize(bytes.size())}}));
    EXPECT_EQ(log_[0].level, LogLevel::info);
    // The item holds the file's complete content, so later steps work on these bytes.
    EXPECT_EQ(item("firmware.bin").data, bytes);
}

// The path identifies a file: adding it again drops the old item and appends a new one. Whoever
// held the old id or a typed address loses both.
TEST_F(FlashPlanTest, AddingAFileAgainReplacesItAtTheEndWithANewId) {
    const std::string fw = put("firmware.bin", kEsp32App);
    add({fw, put("bootloader.bin", kEsp32Boot)});
    const int oldId = item("firmware.bin").id;
    // Gives the old item a manual address, so the last check below can show that the new one does
    // not inherit it.
    list_.setAddress(oldId, 0x20000);
    add({fw});
    ASSERT_EQ(list_.items().size(), 2u);
    EXPECT_EQ(list_.items()[0].name, "bootloader.bin");
    EXPECT_EQ(list_.items()[1].name, "firmware.bin");
    EXPECT_NE(list_.items()[1].id, oldId);
    EXPECT_FALSE(list_.items()[1].manualAddress);

    // The same rule applies inside one call: the path occurs twice and one item remains.
    add({fw, fw});
    EXPECT_EQ(list_.items().size(), 2u);
}

TEST_F(FlashPlanTest, EmptyFileIsSkippedWithAWarningThatSaysWhy) {
    // A file without content gives no item and does not count as added, though the name is one
    // that a build folder would have.
    EXPECT_EQ(add({put("firmware.bin", std::vector<uint8_t>{})}), 0);
    EXPECT_TRUE(list_.items().empty());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].text, tr("log.emptySkipped", {{"name", "firmware.bin"}}));
    EXPECT_EQ(log_[0].level, LogLevel::warn);
}

// Without a board, an address near the top of the 32-bit range is still a plan
// error: no ESP flash reaches there.
TEST_F(FlashPlanTest, AnAddressBeyondAnyFlashBlocksEvenWithoutABoard) {
    const std::string app = put("app.bin", kEsp32App);
    // The first address plus 0x10000 already reaches 2^32, so a 32-bit end would wrap around and
    // look small. The second lies 0x1000 bytes below 256 MB = 0x10000000: its start is in range
    // and only the end of the file is beyond.
    for (uint32_t address : {0xFFFF0000u, 0x0FFFF000u}) {
        list_.clearFiles();
        // Requests with an address go through the other overload of addFiles. The log callback may
        // be null, as here.
        ASSERT_EQ(
            list_.addFiles(std::vector<FlashList::FileRequest>{{app, address}}, nullptr, std::nullopt, std::nullopt),
            1);
        const std::vector<std::string> errors = list_.planErrors(std::nullopt, std::nullopt);
        ASSERT_EQ(errors.size(), 1u) << address;
        // Looks for the reason inside the message, which also contains the file and its address.
        EXPECT_NE(errors[0].find(tr("warn.beyondAnyFlash", {{"size", "256 MB"}})), std::string::npos) << errors[0];
    }
    list_.clearFiles();
    // The counterpart: the same file at an ordinary address must give no error, so the limit is
    // what blocked it above.
    list_.addFiles(std::vector<FlashList::FileRequest>{{app, 0x10000}}, nullptr, std::nullopt, std::nullopt);
    EXPECT_TRUE(list_.planErrors(std::nullopt, std::nullopt).empty());
}

// The same file given with two addresses is two jobs; given twice at the same
// address, one. A later call with the same path replaces it.
TEST_F(FlashPlanTest, OneFileAtTwoAddressesIsTwoJobs) {
    const std::string app = put("app.bin", kEsp32App);
    // Three requests, two items: path and address together tell requests of one call apart, so the
    // repeated 0x190000 is dropped.
    ASSERT_EQ(list_.addFiles(std::vector<FlashList::FileRequest>{{app, 0x10000}, {app, 0x190000}, {app, 0x190000}},
                             nullptr, std::nullopt, std::nullopt),
              2);
    std::vector<uint32_t> at;
    for (const vyn::FlashJob& j : list_.flashJobs()) at.push_back(j.address);
    EXPECT_EQ(at, (std::vector<uint32_t>{0x10000, 0x190000}));
    // Adding the path without an address replaces both items of that path by one.
    EXPECT_EQ(add({app}), 1);
    EXPECT_EQ(list_.items().size(), 1u);
}

TEST_F(FlashPlanTest, UnreadableFileIsLoggedAndTheOthersStay) {
    const std::string a = put("bootloader.bin", kEsp32Boot);
    // The folder is never created, so the file cannot be opened.
    const std::string missing = (dir_ / "vanished" / "firmware.bin").string();
    const std::string b = put("partitions.bin", kEsp32Table);
    // The unreadable file stands in the middle, which shows that reading goes on after the failure
    // and that it is not counted.
    EXPECT_EQ(add({a, missing, b}), 2);
    ASSERT_EQ(list_.items().size(), 2u);
    EXPECT_EQ(list_.items()[0].path, a);
    EXPECT_EQ(list_.items()[1].path, b);
    // Picks out the error lines, since the log also holds the lines of the two added files.
    const std::vector<LogLine> errors = [&] {
        std::vector<LogLine> out;
        for (const LogLine& l : log_)
            if (l.level == LogLevel::error) out.push_back(l);
        return out;
    }();
    ASSERT_EQ(errors.size(), 1u);
    // Rendering the message with an empty reason gives the part that does not depend on the
    // system. The actual reason differs between platforms, so only its presence is checked below.
    const std::string prefix = tr("err.readFile", {{"path", missing}, {"err", ""}});
    EXPECT_EQ(errors[0].text.substr(0, prefix.size()), prefix);
    EXPECT_GT(errors[0].text.size(), prefix.size());  // the reason follows
}

// ---- jobs and results ---------------------------------------------------------

TEST_F(FlashPlanTest, JobsAreTheEnabledFilesInAddressOrder) {
    // Added in an order that differs from the addresses, so the result must have been sorted.
    add({put("firmware.bin", kEsp32App), put("partitions.bin", kEsp32Table), put("bootloader.bin", kEsp32Boot),
         put("littlefs.bin", kLfs512K), put("blob.bin", kNvsData)});
    list_.toggleFile(item("littlefs.bin").id, false, std::nullopt, std::nullopt);
    // blob.bin, unknown, gets the same address as firmware.bin and comes later in the list.
    ASSERT_EQ(item("blob.bin").address, item("firmware.bin").address);

    const std::vector<vyn::FlashJob> jobs = list_.flashJobs();
    std::vector<std::string> names;
    for (const auto& j : jobs) names.push_back(j.name);
    // firmware.bin and blob.bin share an address and keep their order from the list, so the sort
    // has to be stable. littlefs.bin is switched off and does not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"bootloader.bin", "partitions.bin", "firmware.bin", "blob.bin"}));
    for (const auto& j : jobs) {
        EXPECT_EQ(j.address, item(j.name).address) << j.name;
        // Each job carries the full content of its file, so the plan can be written from the jobs
        // alone.
        EXPECT_EQ(j.data, item(j.name).data) << j.name;
    }
    // Five files were added and one is disabled. Count and bytes must describe the same selection
    // as the jobs.
    EXPECT_EQ(list_.enabledCount(), 4);
    uint64_t total = 0;
    for (const auto& j : jobs) total += j.data.size();
    EXPECT_EQ(list_.enabledBytes(), total);
}

TEST_F(FlashPlanTest, WhatWouldFailOrDestroyBlocksThePlanAndNamesTheFile) {
    ChipInfo chip;
    chip.chip = "ESP32";
    // 4 MiB. The size has to be known for the check against the flash's end below.
    chip.flashSize = 0x400000;
    add({put("firmware.bin", kEsp32App), put("bootloader.bin", kEsp32Boot)});
    // A valid starting point, so every error further down comes from the change made just before
    // it.
    EXPECT_TRUE(list_.planErrors(chip, std::nullopt).empty());
    const int fw = item("firmware.bin").id, boot = item("bootloader.bin").id;

    // A misaligned address only warns: the neighbours of the file are kept.
    list_.setAddress(fw, 0x10100);
    // 0x10100 lies inside a sector. The warnings report that, but the plan is still accepted.
    EXPECT_TRUE(list_.planErrors(chip, std::nullopt).empty());
    // Past the flash's end.
    list_.setAddress(fw, 0x3F0000);
    // From 0x3F0000 only 0x10000 = 65536 bytes remain up to 0x400000, and the application is
    // larger.
    std::vector<std::string> errors = list_.planErrors(chip, std::nullopt);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], tr("err.planBlocked", {{"name", std::string("firmware.bin")},
                                                {"addr", std::string("0x3F0000")},
                                                {"why", tr("warn.tooBig", {{"size", std::string("4 MB")}})}}));
    // Two files over the same bytes: each names the other; switched off, the other one no longer counts.
    list_.setAddress(fw, 0x10000);
    list_.setAddress(boot, 0x10000);
    // An overlap concerns both files, so one pair gives two errors.
    EXPECT_EQ(list_.planErrors(chip, std::nullopt).size(), 2u);
    // firmware.bin keeps its manual address 0x10000; with the other file off, nothing shares its
    // bytes.
    list_.toggleFile(boot, false, chip, std::nullopt);
    EXPECT_TRUE(list_.planErrors(chip, std::nullopt).empty());
    // Built for another chip.
    chip.chip = "ESP32-S3";
    errors = list_.planErrors(chip, std::nullopt);
    // Only firmware.bin is reported. The bootloader was built for the ESP32 too, but it is still
    // switched off and takes no part in the plan.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ESP32-S3"), std::string::npos) << errors[0];
}

TEST_F(FlashPlanTest, EverythingDisabledGivesNoJobs) {
    add({put("firmware.bin", kEsp32App)});
    list_.toggleFile(item("firmware.bin").id, false, std::nullopt, std::nullopt);
    EXPECT_EQ(list_.enabledCount(), 0);
    // An empty plan is an empty list of jobs and not an error.
    EXPECT_TRUE(list_.flashJobs().empty());
}

TEST_F(FlashPlanTest, ResultTextShowsSizeSecondsAndTheOptionsThatApplied) {
    struct Row {
        const char* what;
        // Elapsed time in milliseconds, shown as seconds with one decimal.
        int64_t ms;
        uint64_t bytes;
        bool verify, reboot;
        // The expected number as text, so the rounding is compared exactly.
        const char* sec;
    };
    // 1250 ms is the telling row: 1.25 must become 1.3, whereas formatting the double with one
    // decimal usually gives 1.2, as exact ties go to the even digit. 49 ms is 0.049 s and gives
    // 0.0; 123456 ms gives 123.5.
    const std::vector<Row> rows = {
        {"whole seconds keep one decimal", 3000, 1048576, false, false, "3.0"},
        {"tenths are rounded half up", 1250, 4194304, true, false, "1.3"},
        {"below a twentieth of a second is zero", 49, 512, false, true, "0.0"},
        {"long runs", 123456, 3 * 1048576 / 2, true, true, "123.5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string expected = tr("result.flashed", {{"size", vyn::formatSize(r.bytes)}, {"sec", r.sec}});
        // Each option adds its own piece to the end, the verification before the reboot. An option
        // that was not used leaves no trace.
        if (r.verify) expected += tr("result.md5");
        if (r.reboot) expected += tr("result.rebooted");
        EXPECT_EQ(vyn::flashResultText(r.ms, r.bytes, r.verify, r.reboot).text(), expected);
    }
}

}  // namespace

// A plain TEST without the fixture's SetUp. That is enough here, as both sides of the comparison
// are rendered in whatever language is current.
TEST(FlashPlan, TypedAddressesAreHexUpTo32BitsAndInsideTheChipsFlashOrSayWhyNot) {
    // A row expects either an address or a catalogue key, never both: reason is null exactly where
    // expected is set.
    struct Case {
        const char* name;
        const char* text;
        std::optional<uint32_t> flashSize;
        std::optional<uint32_t> expected;
        const char* reason;  // catalogue key of the refusal
    };
    // 100010000 has nine hex digits and cut to 32 bits would become 0x10000, so it must be refused
    // and not shortened. With a 0x400000-byte flash the last valid address is 0x3FFFFF, so
    // 0x400000 itself is already beyond.
    const Case cases[] = {
        {"plain hex", "8000", std::nullopt, 0x8000, nullptr},
        {"with 0x and blanks", "  0x1000 ", std::nullopt, 0x1000, nullptr},
        {"upper case 0X", "0X10000", std::nullopt, 0x10000, nullptr},
        {"leading zeros", "00010000", std::nullopt, 0x10000, nullptr},
        {"past 32 bits would wrap onto the application", "100010000", std::nullopt, std::nullopt, "file.addrTooHigh"},
        {"only x", "x", std::nullopt, std::nullopt, "file.addrNotHex"},
        {"empty", "", std::nullopt, std::nullopt, "file.addrNotHex"},
        {"not hex", "0x12g4", std::nullopt, std::nullopt, "file.addrNotHex"},
        {"inside a 4 MiB flash", "3ff000", 0x400000u, 0x3ff000, nullptr},
        {"at the end of a 4 MiB flash", "400000", 0x400000u, std::nullopt, "file.addrBeyond"},
        {"beyond a 4 MiB flash", "0x800000", 0x400000u, std::nullopt, "file.addrBeyond"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(parseAddress(k.text, k.flashSize), k.expected);
        // The same input through the variant form: it holds the address on success and the text of
        // the refusal otherwise. parseAddress gives just an empty optional in that case.
        const auto read = vyn::readAddress(k.text, k.flashSize);
        if (k.expected)
            EXPECT_EQ(std::get<uint32_t>(read), *k.expected);
        else
            EXPECT_EQ(std::get<std::string>(read), tr(k.reason, {{"size", vyn::ByteCount{0x400000}}}));
    }
}

TEST(FlashPlan, DurationsAreSecondsThenMinutesWithTwoDigitSeconds) {
    // Set here because no SetUp runs for this test and the expected texts are written out in
    // English.
    L.lang = AppLang::en;
    EXPECT_EQ(fmtDuration(9), "9 s");
    // The fraction is cut off and not rounded, so 59.9 does not turn into 60 s.
    EXPECT_EQ(fmtDuration(59.9), "59 s");
    // 60 is the first value shown with minutes, and the seconds stay visible even when they are
    // zero.
    EXPECT_EQ(fmtDuration(60), "1 min 00 s");
    // 65 - 60 = 5 is padded to two digits.
    EXPECT_EQ(fmtDuration(65), "1 min 05 s");
    EXPECT_EQ(fmtDuration(600), "10 min 00 s");
}
