// Build folders of the common toolchains, laid out in a temporary folder as
// each toolchain lays them out, with real bootloaders, partition tables and
// applications from the fixtures: which files each layout puts into the flash
// list, at which addresses, switched on or off, and what it logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/build_folder.h"
#include "app/flash_plan.h"
#include "esp/chips.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using vyn::BuildLayout;
using vyn::ChipInfo;
using vyn::FileKind;
using vyn::FlashItem;
using vyn::FlashList;
using vyn::LogLevel;
using vyn::tr;
using vyn::TrArgs;

namespace {

using vyn::testing_support::fixturePath;
using vyn::testing_support::readFile;

std::vector<uint8_t> fixture(const std::string& rel) { return readFile(fixturePath(rel)); }

// Missing parent folders are created, so a row can name a deep path such as
// "proj/.pio/build/esp32dev/firmware.bin" without preparing it. An existing file is truncated and
// replaced, which the tests use to swap a build description in place, and an empty vector leaves a
// file of zero bytes, which the empty-file case needs.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode matters on Windows, where text mode would write every 0x0A as two bytes and so
    // change the images.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// These paths are relative to the fixture root. They and the JSON texts below have to be defined
// above kCases, which copies them while it is being initialised: within one source file, such
// constants are initialised in order of definition.
const std::string kIdfBoot = "firmware/esp32_idf522_bootloader.bin";
const std::string kIdfApp = "firmware/esp32_idf522_hello_world.bin";
const std::string kIdfTable = "partition_tables/pt_single_factory.bin";  // the ESP-IDF default table, byte for byte
const std::string kFsMixTable = "partition_tables/pt_fs_mix.bin";        // littlefs 0x290000, spiffs 0x2f0000 (256 KiB)
const std::string kLfs256K = "littlefs/lfs20_sizes_names_64.bin";        // 64 blocks: exactly the spiffs partition
const std::string kArduinoBoot = "firmware/esp32_arduino_idf447_bootloader.bin";
const std::string kArduinoTable = "firmware/esp32_arduino_partitions.bin";
const std::string kArduinoApp = "firmware/esp32_arduino_idf447_firmware.bin";
const std::string kFactory = "firmware/esp32_arduino3_factory.bin";
const std::string kEsp8266Sketch = "firmware/esp8266_arduino_ntp_blink_firmware.bin";

// The OTA data an ESP-IDF build writes before the first boot: two erased sectors.
std::vector<uint8_t> otaDataInitial() { return std::vector<uint8_t>(0x2000, 0xFF); }

// The merged image an Arduino IDE export holds, put together from the
// separate files at the offsets of the Arduino ESP32 layout: bootloader at
// 0x1000, table at 0x8000, the OTA data that selects app0 at 0xE000 (taken
// from the real merged image), the application at 0x10000.
std::vector<uint8_t> arduinoMerged() {
    const std::vector<uint8_t> app = fixture(kArduinoApp);
    // The buffer ends exactly where the application ends, and whatever no piece covers stays 0xFF,
    // the value of erased flash.
    std::vector<uint8_t> out(0x10000 + app.size(), 0xFF);
    // Copies over what is there and does not grow the buffer, so a piece has to end inside it. A
    // later piece would also overwrite the tail of an earlier one: the bootloader at 0x1000 has
    // 0x7000 bytes before the table at 0x8000.
    auto place = [&out](uint32_t at, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), out.begin() + at);
    };
    place(0x1000, fixture(kArduinoBoot));
    place(0x8000, fixture(kArduinoTable));
    const std::vector<uint8_t> factory = fixture(kFactory);
    // The range runs from 0xE000 up to the application at 0x10000, which is 0x2000 bytes or two 4
    // KiB sectors. The factory fixture has to be at least 0x10000 bytes long for these iterators
    // to be valid.
    place(0xE000, std::vector<uint8_t>(factory.begin() + 0xE000, factory.begin() + 0x10000));
    place(0x10000, app);
    return out;
}

// One file of a test folder: a fixture, a generated content ("@otadata",
// "@merged") or a text.
struct Put {
    // Path below the temporary folder, including the folder that is going to be added, with "/" as
    // separator.
    std::string rel;
    std::string fixture;
    // Used when `fixture` is empty. With both empty the result is a file of zero bytes, not a
    // missing one.
    std::string text;
};

// The two generated names are tested first, since otherwise "@otadata" would be looked up as a
// fixture path. After them a fixture wins over a text, so a row that sets both gets the fixture.
std::vector<uint8_t> contentOf(const Put& p) {
    if (p.fixture == "@otadata") return otaDataInitial();
    if (p.fixture == "@merged") return arduinoMerged();
    if (!p.fixture.empty()) return fixture(p.fixture);
    return std::vector<uint8_t>(p.text.begin(), p.text.end());
}

// The offsets stand here in text order, 0x1000, 0x10000, 0x8000, while the cases expect the items
// by rising address, 0x1000, 0x8000, 0x10000. The "bootloader", "app" and "partition-table"
// objects name the same three files again and must not add further items. The chip under
// "extra_esptool_args" is what makes the expected log line the one that names a chip.
const std::string kFlasherArgs = R"({
    "write_flash_args" : [ "--flash_mode", "dio", "--flash_size", "2MB", "--flash_freq", "40m" ],
    "flash_settings" : { "flash_mode": "dio", "flash_size": "2MB", "flash_freq": "40m" },
    "flash_files" : {
        "0x1000" : "bootloader/bootloader.bin",
        "0x10000" : "hello_world.bin",
        "0x8000" : "partition_table/partition-table.bin"
    },
    "bootloader" : { "offset" : "0x1000", "file" : "bootloader/bootloader.bin", "encrypted" : "false" },
    "app" : { "offset" : "0x10000", "file" : "hello_world.bin", "encrypted" : "false" },
    "partition-table" : { "offset" : "0x8000", "file" : "partition_table/partition-table.bin", "encrypted" : "false" },
    "extra_esptool_args" : { "after" : "hard_reset", "before" : "default_reset", "stub" : true, "chip" : "esp32" }
})";

// States the same three files and offsets as the JSON. Its first line holds options and yields no
// item, and no chip is named, so the expected log line is the one without a chip.
const std::string kFlashArgs =
    "--flash_mode dio --flash_freq 40m --flash_size 2MB\n"
    "0x1000 bootloader/bootloader.bin\n"
    "0x10000 hello_world.bin\n"
    "0x8000 partition_table/partition-table.bin\n";

// An OTA project with a LittleFS image made by the build for the partition
// named spiffs (not the first file-system partition of its table).
const std::string kFlasherArgsFs = R"({
    "flash_files" : {
        "0x1000" : "bootloader/bootloader.bin",
        "0x8000" : "partition_table/partition-table.bin",
        "0xe000" : "ota_data_initial.bin",
        "0x10000" : "hello_world.bin",
        "0x2f0000" : "storage.bin"
    },
    "extra_esptool_args" : { "after" : "hard_reset", "before" : "default_reset", "stub" : true, "chip" : "esp32" }
})";

// The files of a plain ESP-IDF hello_world build folder, besides its description.
std::vector<Put> idfBuild(std::vector<Put> more) {
    // The map file and the project description are there to be ignored: no case expects either in
    // the flash list. Every path starts with "build/", so a case using these files has to add the
    // folder "build".
    std::vector<Put> files{{"build/bootloader/bootloader.bin", kIdfBoot, ""},
                           {"build/partition_table/partition-table.bin", kIdfTable, ""},
                           {"build/hello_world.bin", kIdfApp, ""},
                           {"build/hello_world.map", "", "not flashed"},
                           {"build/project_description.json", "", "{}"}};
    // The extra files are written after the standard ones, so one with the same path would replace
    // the standard file.
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// What one item of the flash list must be.
struct Want {
    std::string name;
    uint32_t address;
    // True when the build's own description stated the address, false when the list worked it out
    // itself. A reset turns the first into the second.
    bool manual;
    // A file that is switched off stays in the list with its address but gives no flash job.
    bool enabled;
};

// An expected log line other than "Added …": its key, level and arguments;
// "{dir}" in an argument stands for the test's temporary folder.
struct WantLog {
    std::string key;
    LogLevel level;
    // A value that starts with "@" is not literal text but the key of another catalogue entry,
    // such as the reason a description was refused; the test resolves it before comparing.
    std::vector<std::pair<std::string, std::string>> args;
};

// One row of the table: what to lay out, which folder to add, and the items and log lines that
// must come of it.
struct FolderCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<Put> files;
    std::string folder;  // the folder added, below the temporary folder
    // Compared with the layout recorded on each item. A row that expects no items therefore shows
    // which layout was recognised through its log lines.
    std::optional<BuildLayout> layout;
    std::vector<Want> items;  // in list order
    // The complete log in order, leaving out the "Added" lines; an extra line fails the case just
    // as a missing one does.
    std::vector<WantLog> log;
    // When set, the test sorts the items by name before comparing, so `items` has to be written in
    // name order: bootloader.bin, firmware.bin, partitions.bin.
    bool listingOrder = false;  // the items come in the folder listing's order, which the system decides
};

// The files of a PlatformIO build of the Arduino fixtures: the automatic addresses of the Arduino table.
const std::vector<Want> kPlatformioItems{{"bootloader.bin", 0x1000, false, true},
                                         {"firmware.bin", 0x10000, false, true},
                                         {"partitions.bin", 0x8000, false, true}};

// ESP-IDF rows expect stated addresses (manual), the Arduino and PlatformIO rows automatic ones.
// An empty item list means the folder adds nothing at all, even when some of its files are usable.
// Two details are easy to miss: "partition_table/../partition_table/partition-table.bin" climbs
// but ends inside the folder, so it is accepted, and the line number of a broken flash_args counts
// from 1 and includes the options line, so "zzz hello_world.bin" after two good lines is reported
// as 3.
const FolderCase kCases[] = {
    {"EspIdfFlasherArgsJsonPutsEveryFileAtItsOffset",
     idfBuild({{"build/flasher_args.json", "", kFlasherArgs}, {"build/flash_args", "", kFlashArgs}}),
     "build",
     BuildLayout::espIdf,
     {{"bootloader.bin", 0x1000, true, true},
      {"partition-table.bin", 0x8000, true, true},
      {"hello_world.bin", 0x10000, true, true}},
     {{"log.folderIdfChip", LogLevel::info, {{"path", "{dir}/build"}, {"chip", "esp32"}}}}},
    {"EspIdfOlderFlashArgsTextFile",
     idfBuild({{"build/flash_args", "", kFlashArgs}}),
     "build",
     BuildLayout::espIdf,
     {{"bootloader.bin", 0x1000, true, true},
      {"partition-table.bin", 0x8000, true, true},
      {"hello_world.bin", 0x10000, true, true}},
     {{"log.folderIdf", LogLevel::info, {{"path", "{dir}/build"}}}}},
    {"EspIdfOtaDataAndExtraImage",
     {{"build/bootloader/bootloader.bin", kIdfBoot, ""},
      {"build/partition_table/partition-table.bin", kFsMixTable, ""},
      {"build/ota_data_initial.bin", "@otadata", ""},
      {"build/hello_world.bin", kIdfApp, ""},
      {"build/storage.bin", kLfs256K, ""},
      {"build/flasher_args.json", "", kFlasherArgsFs}},
     "build",
     BuildLayout::espIdf,
     {{"bootloader.bin", 0x1000, true, true},
      {"partition-table.bin", 0x8000, true, true},
      {"ota_data_initial.bin", 0xE000, true, true},
      {"hello_world.bin", 0x10000, true, true},
      {"storage.bin", 0x2F0000, true, true}},
     {{"log.folderIdfChip", LogLevel::info, {{"path", "{dir}/build"}, {"chip", "esp32"}}}}},
    {"EspIdfPathsLeavingTheFolderAreRefused",
     idfBuild(
         {{"outside.bin", kIdfApp, ""},
          {"build/flasher_args.json", "",
           R"({"flash_files": {"0x1000": "bootloader/bootloader.bin", "0x8000": "partition_table/../partition_table/partition-table.bin",
                    "0x10000": "hello_world.bin", "0x110000": "../outside.bin", "0x210000": "bootloader/../../outside.bin",
                    "0x310000": "/etc/hostname", "0x380000": "C:\\esp\\outside.bin"}})"}}),
     "build",
     BuildLayout::espIdf,
     {{"bootloader.bin", 0x1000, true, true},
      {"partition-table.bin", 0x8000, true, true},
      {"hello_world.bin", 0x10000, true, true}},
     {{"log.folderIdf", LogLevel::info, {{"path", "{dir}/build"}}},
      {"log.folderOutside", LogLevel::warn, {{"file", "../outside.bin"}, {"path", "{dir}/build"}}},
      {"log.folderOutside", LogLevel::warn, {{"file", "bootloader/../../outside.bin"}, {"path", "{dir}/build"}}},
      {"log.folderOutside", LogLevel::warn, {{"file", "/etc/hostname"}, {"path", "{dir}/build"}}},
      {"log.folderOutside", LogLevel::warn, {{"file", "C:\\esp\\outside.bin"}, {"path", "{dir}/build"}}}}},
    // A build whose stated file is missing or empty is not flashed in part.
    {"EspIdfMissingFileFailsTheFolder",
     idfBuild(
         {{"build/flasher_args.json", "",
           R"({"flash_files": {"0x1000": "bootloader/bootloader.bin", "0x8000": "partition_table/partition-table.bin",
                    "0xd000": "ota_data_initial.bin", "0x10000": "hello_world.bin"},
                    "extra_esptool_args": {"chip": "esp32"}})"}}),
     "build",
     BuildLayout::espIdf,
     {},
     {{"log.folderIdfChip", LogLevel::info, {{"path", "{dir}/build"}, {"chip", "esp32"}}},
      {"log.folderMissing", LogLevel::error, {{"file", "ota_data_initial.bin"}, {"path", "{dir}/build"}}}}},
    {"EspIdfEmptyStatedFileFailsTheFolder",
     idfBuild({{"build/ota_data_initial.bin", "", ""},
               {"build/flasher_args.json", "",
                R"({"flash_files": {"0x1000": "bootloader/bootloader.bin", "0xd000": "ota_data_initial.bin",
                    "0x10000": "hello_world.bin"}})"}}),
     "build",
     BuildLayout::espIdf,
     {},
     {{"log.folderIdf", LogLevel::info, {{"path", "{dir}/build"}}},
      {"log.folderEmptyFile", LogLevel::error, {{"file", "ota_data_initial.bin"}, {"path", "{dir}/build"}}}}},
    // A description that is there but broken fails the folder with its reason; the file names
    // of another layout do not take over.
    {"MalformedFlasherArgsFailsTheFolder",
     {{"env/flasher_args.json", "", R"({"flash_files": {"0x1000": "bootloader.bin", )"},
      {"env/bootloader.bin", kArduinoBoot, ""},
      {"env/partitions.bin", kArduinoTable, ""},
      {"env/firmware.bin", kArduinoApp, ""}},
     "env",
     BuildLayout::espIdf,
     {},
     {{"log.folderBadArgs", LogLevel::warn, {{"file", "{dir}/env/flasher_args.json"}, {"reason", "@args.notJson"}}},
      {"log.folderNoArgs", LogLevel::error, {{"path", "{dir}/env"}}}}},
    {"MalformedFlasherArgsFallsBackToFlashArgs",
     idfBuild({{"build/flasher_args.json", "", R"({"flash_files": {"boot": "bootloader/bootloader.bin"}})"},
               {"build/flash_args", "", kFlashArgs}}),
     "build",
     BuildLayout::espIdf,
     {{"bootloader.bin", 0x1000, true, true},
      {"partition-table.bin", 0x8000, true, true},
      {"hello_world.bin", 0x10000, true, true}},
     {{"log.folderBadArgs",
       LogLevel::warn,
       {{"file", "{dir}/build/flasher_args.json"}, {"reason", "@args.badEntry"}, {"key", "boot"}}},
      {"log.folderIdf", LogLevel::info, {{"path", "{dir}/build"}}}}},
    {"BrokenFlashArgsNamesItsLine",
     idfBuild({{"build/flash_args", "", "--flash_mode dio\n0x1000 bootloader/bootloader.bin\nzzz hello_world.bin\n"}}),
     "build",
     BuildLayout::espIdf,
     {},
     {{"log.folderBadArgs",
       LogLevel::warn,
       {{"file", "{dir}/build/flash_args"}, {"reason", "@args.badLine"}, {"n", "3"}}},
      {"log.folderNoArgs", LogLevel::error, {{"path", "{dir}/build"}}}}},
    {"ArduinoExportWithMergedImageWritesOnlyTheMergedImage",
     {{"export/Blink.ino.bootloader.bin", kArduinoBoot, ""},
      {"export/Blink.ino.partitions.bin", kArduinoTable, ""},
      {"export/Blink.ino.bin", kArduinoApp, ""},
      {"export/Blink.ino.merged.bin", "@merged", ""},
      {"export/Blink.ino.elf", "", "ELF"},
      {"export/Blink.ino.map", "", "map"}},
     "export",
     BuildLayout::arduino,
     {{"Blink.ino.bootloader.bin", 0x1000, false, false},
      {"Blink.ino.partitions.bin", 0x8000, false, false},
      {"Blink.ino.bin", 0x10000, false, false},
      {"Blink.ino.merged.bin", 0x0, false, true}},
     {{"log.folderArduino", LogLevel::info, {{"path", "{dir}/export"}, {"sketch", "Blink"}}},
      {"log.folderMerged", LogLevel::info, {{"name", "Blink.ino.merged.bin"}}}}},
    {"ArduinoExportWithoutMergedImageWritesTheThreeFiles",
     {{"export/Blink.ino.bootloader.bin", kArduinoBoot, ""},
      {"export/Blink.ino.partitions.bin", kArduinoTable, ""},
      {"export/Blink.ino.bin", kArduinoApp, ""}},
     "export",
     BuildLayout::arduino,
     {{"Blink.ino.bootloader.bin", 0x1000, false, true},
      {"Blink.ino.partitions.bin", 0x8000, false, true},
      {"Blink.ino.bin", 0x10000, false, true}},
     {{"log.folderArduino", LogLevel::info, {{"path", "{dir}/export"}, {"sketch", "Blink"}}}}},
    {"ArduinoEsp8266ExportIsTheWholeFirmwareAtZero",
     {{"export/NTP_blink.ino.bin", kEsp8266Sketch, ""}},
     "export",
     BuildLayout::arduino,
     {{"NTP_blink.ino.bin", 0x0, false, true}},
     {{"log.folderArduino", LogLevel::info, {{"path", "{dir}/export"}, {"sketch", "NTP_blink"}}}}},
    {"ArduinoFolderOfSeveralSketchesAddsNothing",
     {{"export/Blink.ino.bin", kArduinoApp, ""}, {"export/Other.ino.bin", kArduinoApp, ""}},
     "export",
     BuildLayout::arduino,
     {},
     {{"log.folderSketches", LogLevel::warn, {{"path", "{dir}/export"}, {"names", "Blink, Other"}}}}},
    {"PlatformioBuildFolderAsBefore",
     {{"esp32dev/bootloader.bin", kArduinoBoot, ""},
      {"esp32dev/partitions.bin", kArduinoTable, ""},
      {"esp32dev/firmware.bin", kArduinoApp, ""},
      {"esp32dev/firmware.elf", "", "ELF"}},
     "esp32dev",
     BuildLayout::platformio,
     kPlatformioItems,
     {},
     true},
    {"PlatformioProjectWithOneEnvironment",
     {{"proj/platformio.ini", "", "[env:esp32dev]\nplatform = espressif32\n"},
      {"proj/src/main.cpp", "", "void setup() {}\n"},
      {"proj/.pio/build/project.checksum", "", "0123"},
      {"proj/.pio/build/esp32dev/bootloader.bin", kArduinoBoot, ""},
      {"proj/.pio/build/esp32dev/partitions.bin", kArduinoTable, ""},
      {"proj/.pio/build/esp32dev/firmware.bin", kArduinoApp, ""}},
     "proj",
     BuildLayout::platformioProject,
     kPlatformioItems,
     {{"log.folderPioEnv", LogLevel::info, {{"path", "{dir}/proj"}, {"env", "esp32dev"}}}},
     true},
    {"PlatformioProjectWithTwoEnvironmentsAddsNothing",
     {{"proj/platformio.ini", "", "[env:esp32dev]\n[env:esp32-s3-devkitc-1]\n"},
      {"proj/.pio/build/esp32dev/firmware.bin", kArduinoApp, ""},
      {"proj/.pio/build/esp32-s3-devkitc-1/firmware.bin", "firmware/esp32s3_idf511_firmware.bin", ""}},
     "proj",
     BuildLayout::platformioProject,
     {},
     {{"log.folderPioEnvs", LogLevel::warn, {{"path", "{dir}/proj"}, {"envs", "esp32-s3-devkitc-1, esp32dev"}}}}},
    {"FolderOfNoToolchainAddsNothing",
     {{"misc/notes.txt", "", "hello"}, {"misc/app.bin.bak", kArduinoApp, ""}, {"misc/.pio/build/.keep", "", ""}},
     "misc",
     std::nullopt,
     {},
     {{"log.noBuildFiles", LogLevel::warn, {{"path", "{dir}/misc"}}}}},
};

// Lets other tests lay out the files of a row, so renaming a row means changing the tests that ask
// for it by name.
const FolderCase& caseNamed(const std::string& name) {
    for (const FolderCase& c : kCases)
        if (c.name == name) return c;
    // Throwing ends the test at once with the wrong name in the message, instead of going on with
    // a folder that was not laid out.
    throw std::runtime_error("no case " + name);
}

// Replaces the first "{dir}" and leaves a text without one as it is: with the folder "/tmp/x",
// "{dir}/build" becomes "/tmp/x/build".
std::string expand(const std::string& s, const std::string& dir) {
    const std::string mark = "{dir}";
    const size_t at = s.find(mark);
    return at == std::string::npos ? s : s.substr(0, at) + dir + s.substr(at + mark.size());
}

// Shared by the table test and the single tests below. GoogleTest builds a new object for each
// test, so the list and the log start empty every time. The tests declared with TEST_F have no
// parameter and must not call GetParam().
class BuildFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    // The language is state of the whole process, so each test sets it rather than taking over
    // what an earlier test left.
    void SetUp() override { vyn::L.lang = vyn::AppLang::en; }

    void layOut(const std::vector<Put>& files) {
        // The paths have to be relative: joining an absolute one would discard the temporary
        // folder and write outside it.
        for (const Put& p : files) writeBytes(dir_ / p.rel, contentOf(p));
    }

    // Returns the count that addFiles reports, which includes items that took the place of earlier
    // ones. Log lines from repeated calls pile up in `log_`. Without a chip the folder is added as
    // if none were known.
    int add(const std::string& path, const std::optional<ChipInfo>& chip = std::nullopt) {
        return list_.addFiles(
            {path},
            [this](const std::string& text, LogLevel level) {
                log_.push_back({text, level});
            },
            chip, std::nullopt);
    }

    // Finds the first item of that name in list order; where a file is listed twice, the second is
    // not reachable this way. The reference points into the list, so ask again after a call that
    // changes the list rather than keeping it.
    const FlashItem& item(const std::string& name) const {
        for (const FlashItem& i : list_.items())
            if (i.name == name) return i;
        throw std::runtime_error("no item " + name);
    }

    // The log without the "Added …" line of each item.
    std::vector<std::pair<std::string, LogLevel>> otherLog() const {
        // Builds the "Added" text each listed item should have produced and drops the log lines
        // equal to one of them. The whole text has to match, so a line with a wrong name, kind or
        // size stays in the result and fails the comparison. This needs the items to be in the
        // list still: after clearing it, their lines would no longer be filtered out.
        std::vector<std::pair<std::string, LogLevel>> out;
        for (const auto& [text, level] : log_) {
            bool added = false;
            for (const FlashItem& i : list_.items())
                added =
                    added ||
                    text == tr("log.added",
                               {{"name", i.name}, {"kind", i.kindLabel()}, {"size", vyn::formatSize(i.data.size())}});
            if (!added) out.emplace_back(text, level);
        }
        return out;
    }

    vyn::testing_support::TempDir tmp_{"vyn_build_folder_"};
    // Initialised from `tmp_`, so it has to stay declared after it: members are initialised in
    // order of declaration.
    const fs::path dir_ = tmp_.path();
    FlashList list_;
    std::vector<std::pair<std::string, LogLevel>> log_;
};

TEST_P(BuildFolderTest, YieldsTheFilesAddressesAndLogOfItsLayout) {
    const FolderCase& c = GetParam();
    layOut(c.files);
    const std::string folder = (dir_ / c.folder).string();
    const int added = add(folder);

    // The list was empty before, so the reported count has to equal its size, also when both are
    // zero.
    ASSERT_EQ(added, static_cast<int>(list_.items().size()));
    // Pointers are collected so that sorting for the comparison leaves the list's own order
    // untouched.
    std::vector<const FlashItem*> items;
    for (const FlashItem& i : list_.items()) items.push_back(&i);
    if (c.listingOrder)
        std::sort(items.begin(), items.end(), [](const FlashItem* a, const FlashItem* b) { return a->name < b->name; });
    // An assertion that stops the test, because the loop below indexes `items` by the expected
    // count and would read past the end if fewer came.
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
        const Want& want = c.items[i];
        EXPECT_EQ(items[i]->name, want.name) << i;
        EXPECT_EQ(items[i]->address, want.address) << want.name;
        EXPECT_EQ(items[i]->manualAddress, want.manual) << want.name;
        EXPECT_EQ(items[i]->enabled, want.enabled) << want.name;
    }
    // Covers items that are switched off too: the separate files beside a merged image must also
    // be free of warnings.
    for (const FlashItem& i : list_.items()) {
        EXPECT_EQ(i.layout, c.layout) << i.name;
        EXPECT_EQ(i.folder, folder) << i.name;
        // Calling front() is fine here although the vector is normally empty: GoogleTest evaluates
        // the streamed message only when the expectation fails.
        EXPECT_TRUE(list_.warnings(i, std::nullopt, std::nullopt).empty())
            << i.name << ": " << list_.warnings(i, std::nullopt, std::nullopt).front();
    }

    std::vector<std::pair<std::string, LogLevel>> want;
    for (const WantLog& l : c.log) {
        // A value "@key" is that catalogue text, filled with the line's other arguments.
        TrArgs inner;
        // The plain arguments are collected in a pass of their own, because a "@" value may need
        // one that is listed after it: "@args.badEntry" stands before the "key" argument, "boot",
        // that goes with it.
        for (const auto& [k, v] : l.args)
            if (v.empty() || v[0] != '@') inner.emplace_back(k, expand(v, dir_.string()));
        TrArgs args;
        // The leading "@" is cut off to get the catalogue key, so "@args.badLine" becomes the text
        // of args.badLine filled with n = 3.
        for (const auto& [k, v] : l.args)
            args.emplace_back(k, !v.empty() && v[0] == '@' ? tr(v.substr(1), inner) : expand(v, dir_.string()));
        want.emplace_back(tr(l.key, args), l.level);
    }
    EXPECT_EQ(otherLog(), want);
}

// Without the name function the cases would be numbered by position, and adding a row in the
// middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Layouts, BuildFolderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FolderCase>& p) { return std::string(p.param.name); });

// Fills in just the name and the boot loader offset from the catalogue row; everything else in the
// ChipInfo keeps its default. The offset is what the automatic address of a bootloader depends on
// in the test below.
ChipInfo chipNamed(const std::string& name) {
    for (const vyn::ChipDef& d : vyn::kChips)
        if (d.name == name) {
            ChipInfo chip;
            chip.chip = name;
            chip.bootOffset = d.bootOffset;
            return chip;
        }
    // A plain failure is recorded because GoogleTest's fatal assertions can be used only in
    // functions returning void. The test therefore runs on with an empty ChipInfo and is still
    // reported as failed.
    ADD_FAILURE() << "no catalogue row " << name;
    return {};
}

// The stated offsets stay where the build put them whatever the chip and the
// table say; "auto" gives the automatic address back; a file that does not
// fit where it is stated is still warned about.
TEST_F(BuildFolderTest, StatedOffsetsWinUntilResetAndWrongFilesAreStillWarned) {
    layOut(caseNamed("EspIdfOtaDataAndExtraImage").files);     // its LittleFS image is for the partition named spiffs
    const std::optional<ChipInfo> s3 = chipNamed("ESP32-S3");  // boot loader at 0x0 on this chip
    ASSERT_EQ(add((dir_ / "build").string(), s3), 5);

    EXPECT_EQ(item("bootloader.bin").address, 0x1000u);
    // The whole vector is compared, so the chip mismatch has to be the single warning: the stated
    // 0x1000 is not complained about although this chip boots from 0x0.
    EXPECT_EQ(list_.warnings(item("bootloader.bin"), s3, std::nullopt),
              std::vector<std::string>{tr("warn.chipMismatch", {{"built", "ESP32"}, {"chip", "ESP32-S3"}})});
    EXPECT_EQ(item("storage.bin").address, 0x2F0000u);  // the table's first file system is at 0x290000
    EXPECT_TRUE(list_.warnings(item("storage.bin"), s3, std::nullopt).empty());

    // Resetting drops the stated offset, and the automatic choice takes the first file-system
    // partition, 0x290000, instead of the one the build meant.
    list_.resetAddress(item("storage.bin").id, s3, std::nullopt);
    EXPECT_EQ(item("storage.bin").address, 0x290000u);
    EXPECT_FALSE(item("storage.bin").manualAddress);
    list_.resetAddress(item("bootloader.bin").id, s3, std::nullopt);
    EXPECT_EQ(item("bootloader.bin").address, 0x0u);
    EXPECT_EQ(item("hello_world.bin").address, 0x10000u);  // the others keep their stated offsets
    EXPECT_TRUE(item("hello_world.bin").manualAddress);

    // The application stated where no partition starts: warned about, not moved.
    std::string shifted = kFlasherArgsFs;
    // Searching with the quotes finds the JSON key itself: seven characters and two quotes make
    // the 9 that are replaced.
    shifted.replace(shifted.find("\"0x10000\""), 9, "\"0x20000\"");
    writeBytes(dir_ / "build" / "flasher_args.json", std::vector<uint8_t>{shifted.begin(), shifted.end()});
    list_.clearFiles();
    // No chip is passed this time, nor to warnings() below, so no chip mismatch can stand beside
    // the partition warning.
    add((dir_ / "build").string());
    EXPECT_EQ(item("hello_world.bin").address, 0x20000u);
    EXPECT_EQ(list_.warnings(item("hello_world.bin"), std::nullopt, std::nullopt),
              std::vector<std::string>{tr("warn.noPartition")});
}

// Two keys naming one offset and one file named twice: every entry is an item,
// none replaces another, and the plan refuses the overlap before any write.
TEST_F(BuildFolderTest, EveryStatedEntryIsKeptAndTheOverlapBlocksThePlan) {
    // "65536" is 0x10000 in decimal, so two differently written keys name one offset, and
    // bootloader.bin is also stated at 0x1000.
    layOut(idfBuild({{"build/flasher_args.json", "",
                      R"({"flash_files": {"0x10000": "hello_world.bin", "65536": "bootloader/bootloader.bin",
                          "0x1000": "bootloader/bootloader.bin"}})"}}));
    ASSERT_EQ(add((dir_ / "build").string()), 3);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const FlashItem& i : list_.items()) got.emplace_back(i.name, i.address);
    // Sorted by address, and the two entries at 0x10000 keep the order they have in the
    // description.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {"bootloader.bin", 0x1000}, {"hello_world.bin", 0x10000}, {"bootloader.bin", 0x10000}}));
    EXPECT_EQ(list_.planErrors(std::nullopt, std::nullopt).size(), 2u);

    // Adding the folder again replaces its items rather than doubling them.
    ASSERT_EQ(add((dir_ / "build").string()), 3);
    // The second call reports 3 again while the list stays at 3, so the count speaks of items
    // taken in, not of growth.
    EXPECT_EQ(list_.items().size(), 3u);
}

TEST_F(BuildFolderTest, ArduinoMergedImageIsTheOnlyJobAndSwitchingItOffBringsTheTableBack) {
    layOut(caseNamed("ArduinoExportWithMergedImageWritesOnlyTheMergedImage").files);
    add((dir_ / "export").string());
    // The merged image starts at 0x0 and already contains the bootloader, the table and the
    // application, so a job for any separate file as well would write the same flash range twice.
    const std::vector<vyn::FlashJob> jobs = list_.flashJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "Blink.ino.merged.bin");
    EXPECT_EQ(jobs[0].address, 0x0u);
    EXPECT_EQ(item("Blink.ino.merged.bin").kind, FileKind::merged);

    // Writing the separate files instead: switched on, they get the same places.
    list_.toggleFile(item("Blink.ino.merged.bin").id, false, std::nullopt, std::nullopt);
    for (const char* name : {"Blink.ino.bootloader.bin", "Blink.ino.partitions.bin", "Blink.ino.bin"})
        list_.toggleFile(item(name).id, true, std::nullopt, std::nullopt);
    // The expected addresses are the offsets at which arduinoMerged() placed the same three files,
    // so either way of flashing puts them in the same places.
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const vyn::FlashJob& j : list_.flashJobs()) got.emplace_back(j.name, j.address);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"Blink.ino.bootloader.bin", 0x1000},
                                                                  {"Blink.ino.partitions.bin", 0x8000},
                                                                  {"Blink.ino.bin", 0x10000}}));
}

// The limit is tested from both sides: 0xFFFFFFFF is the largest value accepted, and 0x100000000,
// or 4294967296 in decimal, has to give no value rather than wrap round to 0. The whole text has
// to be a number, so "0x10 00" and "1000h" are refused instead of being read up to the first odd
// character, and "ff" is refused because hex needs its prefix.
TEST(BuildFolder, OffsetsAreHexWithPrefixOrDecimalWithin32Bits) {
    const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases{
        {"0x1000", 0x1000},           {"0X10000", 0x10000},
        {"0xd000", 0xD000},           {"4096", 4096},
        {"0xFFFFFFFF", 0xFFFFFFFFu},  {"0x100000000", std::nullopt},
        {"4294967296", std::nullopt}, {"0x", std::nullopt},
        {"", std::nullopt},           {"1000h", std::nullopt},
        {"-1", std::nullopt},         {"0x10 00", std::nullopt},
        {"ff", std::nullopt}};
    for (const auto& [text, want] : cases) EXPECT_EQ(vyn::parseBuildOffset(text), want) << text;
}

}  // namespace
