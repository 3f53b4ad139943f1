// File classification against real builds: partition tables, bootloaders and
// applications of several chips, a merged factory image, whole-flash dumps,
// LittleFS images, ESP8266 Arduino and NONOS images. Expected values come from
// the fixtures' ground truth.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/flash_item.h"
#include "app/models.h"
#include "esp/chip_info.h"
#include "esp/esp8266_image.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vyn::FileKind;
using vyn::FlashItem;

namespace {

using vyn::testing_support::fixturePath;

// Reads the whole fixture by its path below the fixtures folder and returns the bytes by value, so
// a case may cut or pad its copy without changing what another case sees.
std::vector<uint8_t> fixture(const std::string& rel) { return vyn::testing_support::readFile(fixturePath(rel)); }
// Parses the JSON that holds a fixture's expected values. It returns a temporary, so callers
// either use a member within the same expression or copy it into a json value; a reference kept
// into it would dangle.
json truth(const std::string& rel) { return vyn::testing_support::readJson(fixturePath(rel)); }

// Cuts or grows to n bytes. Added bytes are 0xFF, the value of erased flash, so a padded image
// looks like one followed by unwritten sectors. The parameter is taken by value, so the caller's
// bytes stay as they were.
std::vector<uint8_t> resized(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n, 0xFF);
    return bytes;
}

// Copies the half-open range [from, to). Nothing is checked here, so the caller must keep from <=
// to <= bytes.size(). Example: 0xE000 to 0x10000 gives 0x2000 = 8192 bytes, and 0x9000 to 0xE000
// gives 0x5000 = 20480.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Turns a JSON null into an empty string, which the description helpers then treat as an absent
// part. A value that is neither null nor a string makes get throw.
std::string str(const json& j) { return j.is_null() ? std::string() : j.get<std::string>(); }

// projectName · version · chip · IDF version · date from an image's ground truth.
std::string appDescription(const json& e) {
    // Gathers the non-empty parts first and joins them afterwards, so an absent field leaves no
    // stray separator. The keys themselves must exist in e, with null for no value, because
    // operator[] on a const json cannot insert a missing one.
    std::vector<std::string> parts;
    // The order of this list is the order in the text: project, version, chip. The IDF version and
    // the date follow below.
    for (const std::string& s : {str(e["projectName"]), str(e["version"]), str(e["chipName"])})
        if (!s.empty()) parts.push_back(s);
    // Tested before the prefix is added; otherwise an image without an IDF version would yield a
    // bare "IDF ".
    if (!str(e["idfVersion"]).empty()) parts.push_back("IDF " + str(e["idfVersion"]));
    if (!str(e["date"]).empty()) parts.push_back(str(e["date"]));
    std::string out;
    // The separator goes in front of the second and later parts. With the parts "demo" and "ESP32"
    // the result is "demo · ESP32"; with no parts it stays empty.
    for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
    return out;
}

// Builds the text through the same catalogue key the item is expected to use, so it comes out in
// whatever language is current at the call. It must therefore run after SetUp has chosen the
// language.
std::string bootloaderDescription(const json& e) {
    return vyn::tr("file.bootloaderInfo", {{"chip", str(e["chipName"])},
                                           {"mode", str(e["flashMode"])},
                                           {"freq", str(e["flashFreq"])},
                                           {"size", str(e["flashSize"])}});
}

// Lists the names in the order of the entries, joined by ", ", together with their number. A table
// with entries "nvs" and "app0" gives n = 2 and names = "nvs, app0".
std::string tableDescription(const json& entries) {
    std::string names;
    for (const auto& e : entries) names += (names.empty() ? "" : ", ") + str(e["name"]);
    return vyn::tr("file.partitions", {{"n", static_cast<long long>(entries.size())}, {"names", names}});
}

// n is the number of partition rows in the image's table. The " + project" tail appears only when
// an application was parsed. The factory image cut to 0x10000 bytes ends exactly where its
// application would begin, so its case passes an empty project.
std::string mergedDescription(size_t n, const std::string& project) {
    std::string s = vyn::tr("file.merged", {{"n", static_cast<long long>(n)}});
    return project.empty() ? s : s + " + " + project;
}

// Derives both sizes from block counts: used = used blocks × block size, total = block count ×
// block size. With 8192-byte blocks, 16 of them give a total of 131072 bytes.
std::string lfsDescription(const json& t) {
    // Held in 64 bits so that the products below are computed in 64 bits too.
    const uint64_t bs = t["blockSize"];
    return vyn::tr("file.fs", {{"fs", "LittleFS v" + str(t["diskVersion"])},
                               {"n", t["specVisibleFileCount"].get<long long>()},
                               {"used", vyn::formatSize(t["usedBlocksReference"].get<uint64_t>() * bs)},
                               {"total", vyn::formatSize(bs * t["blockCount"].get<uint64_t>())}});
}

// Fixes the language for the tests of this suite. Item descriptions are produced when info() is
// called and depend on the global vyn::L.
class FlashItemTest : public ::testing::Test {
protected:
    // Runs before each test, so a language switched by one test cannot leak into the next one's
    // expected texts.
    void SetUp() override { vyn::L.lang = vyn::AppLang::en; }
};

// One row of the classification table. The bytes and the expected text are functions, so a fixture
// is loaded only when its row runs, the large dumps are not held together in memory, and the text
// is built under that row's trace.
struct Case {
    // Shown by SCOPED_TRACE when the row fails, so it should state the rule that the row checks.
    const char* what;
    std::string name;  // the file name the item gets
    std::function<std::vector<uint8_t>()> bytes;
    FileKind kind;
    std::function<std::string()> info;  // the expected description
};

// Content decides first. The name matters for data that no reader recognises, and it also turns an
// image that would count as an application into a bootloader when it contains "bootloader".
// Several rows therefore use the same bytes under different names, or the same name with different
// bytes.
TEST_F(FlashItemTest, ClassifiesFilesByContentThenName) {
    // Two rows bracket the 0x7000 = 28672 byte limit with the same bootloader image under the name
    // firmware.bin. Padded to 20 × 1024 = 20480 bytes it stays a bootloader; padded to 40 × 1024 =
    // 40960 it becomes an application. The padding leaves the header alone, so size is the sole
    // difference.
    const std::vector<Case> cases = {
        {"3072-byte partitions.bin is a table listing every entry name", "partitions.bin",
         [] { return fixture("firmware/esp32_arduino_partitions.bin"); }, FileKind::partitions,
         [] { return tableDescription(truth("firmware/esp32_arduino_partitions.json")["entries"]); }},
        {"a table is recognised whatever its name", "pt.dat", [] { return fixture("partition_tables/pt_16_ota.bin"); },
         FileKind::partitions, [] { return tableDescription(truth("partition_tables/pt_16_ota.json")["entries"]); }},
        {"merged factory image with erased first sector is a full image through the byte at 0x1000",
         "firmware.factory.bin", [] { return fixture("firmware/esp32_arduino3_factory.bin"); }, FileKind::merged,
         [] {
             // Copied into a json value because the parsed document is a temporary that ends with
             // this statement.
             const json t = truth("firmware/esp32_arduino3_factory.json")["layout"];
             // The 6 is the number of rows in the table inside the factory image. The project
             // comes from the application at 0x10000.
             return mergedDescription(6, str(t["0x10000 app"]["projectName"]));
         }},
        {"4 MB ESP32 dump with erased first sector is a full image naming its first application", "dump.bin",
         [] { return fixture("flash_images/flash_esp32_4mb.bin"); }, FileKind::merged,
         [] {
             const json t = truth("flash_images/flash_esp32_4mb.json");
             // Row 2 of this dump's table is the one holding the first application. The index is
             // tied to the fixture and must change if its table does.
             return mergedDescription(t["partitions"].size(), str(t["partitions"][2]["app"]["projectName"]));
         }},
        {"ESP32-S3 dump with the bootloader at 0 is a full image through the byte at 0", "dump.bin",
         [] { return fixture("flash_images/flash_esp32s3_8mb.bin"); }, FileKind::merged,
         [] {
             const json t = truth("flash_images/flash_esp32s3_8mb.json");
             // As for the ESP32 dump, row 2 carries the first application; here the image is
             // recognised by the bootloader byte at 0 instead of 0x1000.
             return mergedDescription(t["partitions"].size(), str(t["partitions"][2]["app"]["projectName"]));
         }},
        {"full image of exactly 0x10000 bytes parses no application", "firmware.factory.bin",
         [] { return resized(fixture("firmware/esp32_arduino3_factory.bin"), 0x10000); }, FileKind::merged,
         [] { return mergedDescription(6, ""); }},
        {"LittleFS 2.1 image mounts and is summarised", "data.bin",
         [] { return fixture("littlefs/lfs21_web_128.bin"); }, FileKind::fileSystem,
         [] { return lfsDescription(truth("littlefs/lfs21_web_128.json")); }},
        {"PlatformIO littlefs.bin mounts and is summarised", "littlefs.bin",
         [] { return fixture("littlefs/mklittlefs_esp32s3_384.bin"); }, FileKind::fileSystem,
         [] { return lfsDescription(truth("littlefs/mklittlefs_esp32s3_384.json")); }},
        {"LittleFS with 8 KiB blocks (ESP8266 core) mounts and is summarised", "littlefs.bin",
         [] { return fixture("littlefs/lfs20_esp8266style_bs8192_16.bin"); }, FileKind::fileSystem,
         [] {
             // Two files (/data/settings.txt and a 20000-byte /log.bin); seven blocks in use:
             // the superblock pair, the /data pair and the three blocks /log.bin spans.
             return vyn::tr("file.fs", {{"fs", "LittleFS v2.0"},
                                        {"n", 2},
                                        {"used", vyn::formatSize(7 * 8192)},
                                        {"total", vyn::formatSize(16 * 8192)}});
         }},
        {"LittleFS whose length is not a multiple of 4096 named littlefs is a file-system image", "littlefs.bin",
         [] {
             auto b = fixture("littlefs/lfs21_web_128.bin");
             // Drops the last 100 bytes, so the length is no longer a multiple of 4096 while the
             // start of the file system is intact. The file is then not mounted, and its name
             // leads to the generic file-system kind without file counts.
             return resized(b, b.size() - 100);
         },
         FileKind::fsImage, [] { return vyn::tr("file.fsImage"); }},
        {"LittleFS whose length is not a multiple of 4096 with another name is unknown", "data.bin",
         [] {
             auto b = fixture("littlefs/lfs21_web_128.bin");
             // The same shortened bytes as in the row before. Under a neutral name the result is
             // unknown, which shows that the name alone decided there.
             return resized(b, b.size() - 100);
         },
         FileKind::unknown, [] { return vyn::tr("file.unknown"); }},
        {"ESP32 application with a description names project, version, chip, IDF and date", "firmware.bin",
         [] { return fixture("firmware/esp32_arduino_idf447_firmware.bin"); }, FileKind::app,
         [] { return appDescription(truth("firmware/esp32_arduino_idf447_firmware.json")["expected"]); }},
        {"ESP32-C3 application", "firmware.bin", [] { return fixture("firmware/esp32c3_idf550_firmware.bin"); },
         FileKind::app, [] { return appDescription(truth("firmware/esp32c3_idf550_firmware.json")["expected"]); }},
        {"ESP32-S3 application", "firmware.bin", [] { return fixture("firmware/esp32s3_idf511_firmware.bin"); },
         FileKind::app, [] { return appDescription(truth("firmware/esp32s3_idf511_firmware.json")["expected"]); }},
        {"bootloader.bin is a bootloader with its header's flash settings", "bootloader.bin",
         [] { return fixture("firmware/esp32_idf522_bootloader.bin"); }, FileKind::bootloader,
         [] { return bootloaderDescription(truth("firmware/esp32_idf522_bootloader.json")["expected"]); }},
        {"an image below 0x7000 bytes without description is a bootloader whatever its name", "firmware.bin",
         [] { return fixture("firmware/esp32c3_idf550_bootloader.bin"); }, FileKind::bootloader,
         [] { return bootloaderDescription(truth("firmware/esp32c3_idf550_bootloader.json")["expected"]); }},
        {"a 20 KB image without description named firmware.bin is a bootloader", "firmware.bin",
         [] { return resized(fixture("firmware/esp32_arduino_idf447_bootloader.bin"), 20 * 1024); },
         FileKind::bootloader,
         [] { return bootloaderDescription(truth("firmware/esp32_arduino_idf447_bootloader.json")["expected"]); }},
        {"the same image at 40 KB is an application", "firmware.bin",
         [] { return resized(fixture("firmware/esp32_arduino_idf447_bootloader.bin"), 40 * 1024); }, FileKind::app,
         [] { return appDescription(truth("firmware/esp32_arduino_idf447_bootloader.json")["expected"]); }},
        {"a 300 KB image named bootloader.bin is a bootloader", "my_bootloader.bin",
         [] { return fixture("firmware/esp32_arduino_idf447_firmware.bin"); }, FileKind::bootloader,
         [] { return bootloaderDescription(truth("firmware/esp32_arduino_idf447_firmware.json")["expected"]); }},
        {"ESP8266 Arduino build is an application described by its sketch", "firmware.bin",
         [] { return fixture("firmware/esp8266_arduino_ds18b20_firmware.bin"); }, FileKind::app,
         [] {
             // The expected settings are those of the second image, at 0x1000, and not those of
             // the boot loader at the start of the file.
             const json s = truth("firmware/esp8266_arduino_ds18b20_firmware.json")["layout"]["sketch_at_0x1000"];
             // A complete build has its own sentence with mode, frequency and size. The sketch
             // alone, in the next row, is described by the general application text instead.
             return vyn::tr(
                 "file.esp8266Sketch",
                 {{"mode", str(s["flashMode"])}, {"freq", str(s["flashFreq"])}, {"size", str(s["flashSize"])}});
         }},
        {"ESP8266 sketch image alone is an application", "sketch.bin",
         [] {
             auto b = fixture("firmware/esp8266_arduino_ntp_blink_firmware.bin");
             // Skips the first 0x1000 bytes, the boot loader's area, so the sketch's header
             // becomes the first byte of the file.
             return slice(b, 0x1000, b.size());
         },
         FileKind::app,
         [] {
             // Fields that are null in the ground truth drop out of the text, so the row still
             // holds for an image that carries no project name or version.
             return appDescription(
                 truth("firmware/esp8266_arduino_ntp_blink_firmware.json")["layout"]["sketch_at_0x1000"]);
         }},
        {"NONOS boot loader is a bootloader by its size", "boot_v1.7.bin",
         [] { return fixture("firmware/esp8266_nonos_boot_v1.7.bin"); }, FileKind::bootloader,
         [] { return bootloaderDescription(truth("firmware/esp8266_nonos_boot_v1.7.json")["expected"]); }},
        {"version-2 (0xEA) NONOS image is not an 0xE9 image and falls to its name", "user1.2048.new.5.bin",
         [] { return fixture("firmware/esp8266_nonos_at_user1.2048.new.5.bin"); }, FileKind::unknown,
         [] { return vyn::tr("file.unknown"); }},
        {"boot_app0.bin of 8 KB OTA data is OTA data by name", "boot_app0.bin",
         [] { return slice(fixture("firmware/esp32_arduino3_factory.bin"), 0xE000, 0x10000); }, FileKind::otaData,
         [] { return vyn::tr("file.otaData"); }},
        {"otadata in the name is OTA data", "my_OTADATA.bin",
         [] { return slice(fixture("firmware/esp32_arduino3_factory.bin"), 0xE000, 0x10000); }, FileKind::otaData,
         [] { return vyn::tr("file.otaData"); }},
        {"spiffs in the name is a file-system image", "spiffs.bin",
         [] { return slice(fixture("flash_images/flash_esp32_4mb.bin"), 0x9000, 0xE000); }, FileKind::fsImage,
         [] { return vyn::tr("file.fsImage"); }},
        {"NVS data without a telling name is unknown", "nvs.bin",
         [] { return slice(fixture("flash_images/flash_esp32_4mb.bin"), 0x9000, 0xE000); }, FileKind::unknown,
         [] { return vyn::tr("file.unknown"); }},
        // An 0xE9 magic byte with no segments: neither image family can parse it.
        {"an 0xE9 file whose header cannot be parsed is a corrupted application", "firmware.bin",
         [] { return std::vector<uint8_t>{0xE9, 0x00, 0x02, 0x20, 0, 0, 0, 0}; }, FileKind::app,
         [] { return vyn::tr("file.appBroken"); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is made up and the bytes are handed over directly, so the result can depend
        // only on name and content and not on a file on disk.
        const FlashItem item = vyn::analyzeFile(c.name, "/some/folder/" + c.name, c.bytes());
        EXPECT_EQ(item.kind, c.kind);
        // Both sides are rendered now, in the language set by SetUp.
        EXPECT_EQ(item.info(), c.info());
    }
}

// The neutral name data.bin gives no hint, so the format has to be found from the bytes. The rows
// cover two SPIFFS images, a raw FAT image and one with a wear-levelling layer.
TEST_F(FlashItemTest, SpiffsAndFatImagesAreRecognisedByTheirReaders) {
    // Two members are named like the helpers fixture and truth. The calls in the loop still reach
    // the helpers, because the members are read through c.
    struct ImageCase {
        const char* fixture;
        const char* truth;
        const char* type;
        const char* label;
    };
    const ImageCase cases[] = {
        {"spiffs/spiffs_idf_www_256k.bin", "spiffs/spiffs_idf_www_256k.json", "spiffs", "SPIFFS"},
        {"spiffs/spiffs_esp8266_8k_488k.bin", "spiffs/spiffs_esp8266_8k_488k.json", "spiffs", "SPIFFS"},
        {"fatfs/fat_raw_1m.bin", "fatfs/fat_raw_1m.json", "fat", "FAT"},
        {"fatfs/fat_wl_1m.bin", "fatfs/fat_wl_1m.json", "fat", "FAT"},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const FlashItem item = vyn::analyzeFile("data.bin", "/x/data.bin", fixture(c.fixture));
        EXPECT_EQ(item.kind, FileKind::fileSystem);
        // Must be an ASSERT: the checks below dereference item.fs and may not run without it.
        ASSERT_TRUE(item.fs);
        EXPECT_EQ(item.fs->type, c.type);
        // For a mounted file system the label names the format, such as "FAT", and not a general
        // kind. kindName gives the lower-case type in the next check.
        EXPECT_EQ(item.kindLabel(), c.label);
        EXPECT_EQ(vyn::kindName(item), c.type);
        EXPECT_EQ(item.fs->root.fileCount(), truth(c.truth)["fileCount"].get<uint64_t>());
        // A starts-with test: rfind with position 0 can match only at the start and returns 0
        // then, npos otherwise. The rest of the text is left open.
        EXPECT_EQ(item.info().rfind(std::string(c.label), 0), 0u) << item.info();
    }
}

TEST_F(FlashItemTest, TableAndFullImageCarryTheirPartitions) {
    // The ground truth of the separate table serves for both files, so the factory image has to
    // contain the same table as partitions.bin.
    const json entries = truth("firmware/esp32_arduino_partitions.json")["entries"];
    // Both elements must have one type for the list to deduce. std::pair decays each string
    // literal to const char*, so names of different lengths still give the same pair type.
    for (const auto& [name, bytes] : {std::pair{"partitions.bin", fixture("firmware/esp32_arduino_partitions.bin")},
                                      std::pair{"factory.bin", fixture("firmware/esp32_arduino3_factory.bin")}}) {
        SCOPED_TRACE(name);
        const FlashItem item = vyn::analyzeFile(name, name, bytes);
        ASSERT_TRUE(item.parts);
        // Stops here on a different count, since the loop indexes item.parts by the number of
        // entries.
        ASSERT_EQ(item.parts->size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ((*item.parts)[i].name, str(entries[i]["name"]));
            EXPECT_EQ((*item.parts)[i].offset, entries[i]["offset"].get<uint32_t>());
            EXPECT_EQ((*item.parts)[i].size, entries[i]["size"].get<uint32_t>());
        }
    }
}

// A full image is described by its table but also carries the parsed application, so size, project
// and chip are available without slicing the file.
TEST_F(FlashItemTest, FullImageParsesTheApplicationAt0x10000) {
    const json app = truth("firmware/esp32_arduino3_factory.json")["layout"]["0x10000 app"];
    const FlashItem item = vyn::analyzeFile("f.bin", "f.bin", fixture("firmware/esp32_arduino3_factory.bin"));
    // The three checks below read through item.app, so the test ends here if nothing was parsed.
    ASSERT_TRUE(item.app);
    EXPECT_EQ(item.app->imageSize, app["imageSize"].get<uint64_t>());
    EXPECT_EQ(item.app->projectName, str(app["projectName"]));
    EXPECT_EQ(item.app->chipId, app["chipId"].get<int>());
}

TEST_F(FlashItemTest, MountedLittleFsKeepsItsSummary) {
    const json t = truth("littlefs/lfs20_sizes_names_64.json");
    const FlashItem item =
        vyn::analyzeFile("littlefs.bin", "littlefs.bin", fixture("littlefs/lfs20_sizes_names_64.bin"));
    ASSERT_TRUE(item.fs);
    EXPECT_EQ(item.fs->blockCount, t["blockCount"].get<uint32_t>());
    // Compared as a number of blocks. The description multiplies the same count by the block size,
    // so a wrong count would show up in both places.
    EXPECT_EQ(item.fs->usedBlocks, t["usedBlocksReference"].get<uint64_t>());
    EXPECT_EQ(item.fs->root.fileCount(), t["specVisibleFileCount"].get<uint64_t>());
}

// The file holds a boot loader at 0 and a sketch at 0x1000. The item must be flagged as a whole
// firmware while its app fields describe the sketch.
TEST_F(FlashItemTest, Esp8266ArduinoBuildIsAWholeFirmwareDescribedByItsSketch) {
    for (const char* file : {"esp8266_arduino_ds18b20_firmware", "esp8266_arduino_ntp_blink_firmware"}) {
        SCOPED_TRACE(file);
        // Starts from std::string because a literal and a const char* cannot be joined with +.
        const json sketch = truth(std::string("firmware/") + file + ".json")["layout"]["sketch_at_0x1000"];
        const FlashItem item =
            vyn::analyzeFile("firmware.bin", "firmware.bin", fixture(std::string("firmware/") + file + ".bin"));
        EXPECT_TRUE(item.esp8266Firmware);
        ASSERT_TRUE(item.app);
        // Size and segment count are those of the sketch; the values of the boot loader's header
        // at offset 0 would not match.
        EXPECT_EQ(item.app->imageSize, sketch["imageSize"].get<uint64_t>());
        EXPECT_EQ(item.app->segments, sketch["segments"].get<int>());
    }
}

// The flag needs a boot loader and a sketch in one file. The rows hold either half alone and
// images of other chips, among them a whole ESP32-C3 flash that also begins with a bootloader at
// 0.
TEST_F(FlashItemTest, OnlyTheTwoImageLayoutIsAWholeEsp8266Firmware) {
    struct Row {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
    };
    const std::vector<Row> rows = {
        {"NONOS boot loader alone", [] { return fixture("firmware/esp8266_nonos_boot_v1.7.bin"); }},
        {"sketch image without its boot loader",
         [] {
             auto b = fixture("firmware/esp8266_arduino_ds18b20_firmware.bin");
             return slice(b, 0x1000, b.size());
         }},
        {"ESP32 bootloader", [] { return fixture("firmware/esp32_arduino_idf447_bootloader.bin"); }},
        {"ESP32-C3 whole flash without a table (bootloader at 0)",
         [] { return fixture("flash_images/flash_esp32c3_4mb_notable.bin"); }},
        {"ESP32-C3 application", [] { return fixture("firmware/esp32c3_idf550_firmware.bin"); }},
        {"ESP32-S3 application", [] { return fixture("firmware/esp32s3_idf511_firmware.bin"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row gets the name firmware.bin, so a difference in the flag can come only from the
        // bytes.
        EXPECT_FALSE(vyn::analyzeFile("firmware.bin", "firmware.bin", r.bytes()).esp8266Firmware);
    }
}

TEST_F(FlashItemTest, TwoImageDetectionFindsBootLoaderAndFirmwareOfTheFlashDump) {
    const json t = truth("flash_images/flash_esp8266_4mb.json");
    // Calls the detection directly on a dump, without the classification around it, and gets both
    // images and the offset of the second.
    const vyn::Esp8266Firmware fw = vyn::findEsp8266Firmware(fixture("flash_images/flash_esp8266_4mb.bin"));
    ASSERT_TRUE(fw.bootLoader);
    EXPECT_EQ(fw.bootLoader->imageSize, t["bootloader"]["imageSize"].get<uint64_t>());
    // Row 0 of the ground truth is the firmware row, so its offset must equal the one found.
    EXPECT_EQ(fw.firmwareOffset, t["partitions"][0]["offset"].get<uint32_t>());
    ASSERT_TRUE(fw.firmware);
    // Rounds the image up to whole 4096-byte sectors, as the row's size is given. An image of 5000
    // bytes gives (5000 + 4095) / 4096 = 2 sectors, so 8192; one of exactly 4096 bytes stays at
    // 4096.
    EXPECT_EQ((fw.firmware->imageSize + 4095) / 4096 * 4096, t["partitions"][0]["size"].get<uint64_t>());
}

TEST_F(FlashItemTest, TwoImageDetectionOnErasedFlashFindsNothing) {
    const vyn::Esp8266Firmware fw = vyn::findEsp8266Firmware(fixture("flash_images/flash_esp8266_1mb_erased.bin"));
    EXPECT_FALSE(fw.bootLoader);
    EXPECT_FALSE(fw.firmware);
    // With nothing found the offset is 0, so callers have to test firmware before using it.
    EXPECT_EQ(fw.firmwareOffset, 0u);
}

// Analysing a file gives no address yet: it stays 0 and is not marked as manual. The flash list
// assigns it later, from kind and layout.
TEST_F(FlashItemTest, NewItemsStartEnabledAtAddressZeroWithFreshIds) {
    std::set<int> ids;
    for (int i = 0; i < 3; ++i) {
        const FlashItem item =
            vyn::analyzeFile("firmware.bin", "/a/firmware.bin", fixture("firmware/esp32_arduino_idf447_firmware.bin"));
        EXPECT_EQ(item.name, "firmware.bin");
        EXPECT_EQ(item.path, "/a/firmware.bin");
        EXPECT_EQ(item.address, 0u);
        EXPECT_FALSE(item.manualAddress);
        EXPECT_TRUE(item.enabled);
        // The same file is analysed three times. Three different ids in the set mean that identity
        // does not depend on path or content.
        ids.insert(item.id);
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(FlashItemTest, DescriptionAndKindLabelFollowTheCurrentLanguage) {
    const FlashItem item = vyn::analyzeFile("boot_app0.bin", "boot_app0.bin",
                                            slice(fixture("firmware/esp32_arduino3_factory.bin"), 0xE000, 0x10000));
    // The copy has to follow the language as well, which rules out a text stored once when the
    // file was analysed.
    const FlashItem copy = item;
    vyn::L.lang = vyn::AppLang::de;
    EXPECT_EQ(copy.info(), vyn::trIn(vyn::AppLang::de, "file.otaData"));
    EXPECT_EQ(copy.kindLabel(), vyn::trIn(vyn::AppLang::de, "kind.otaData"));
    // Switches back on the same object, so the text must be produced anew on each call.
    vyn::L.lang = vyn::AppLang::en;
    EXPECT_EQ(copy.info(), vyn::trIn(vyn::AppLang::en, "file.otaData"));
    // Guards the test itself: if both languages had the same text, the checks above would hold
    // without any switching.
    EXPECT_NE(vyn::trIn(vyn::AppLang::de, "file.otaData"), vyn::trIn(vyn::AppLang::en, "file.otaData"));
}

TEST_F(FlashItemTest, EveryKindHasItsOwnLabel) {
    // FileKind::fileSystem is not among the rows, because the label of a mounted image depends on
    // its format; the SPIFFS and FAT test checks that through the item.
    const std::vector<std::pair<FileKind, const char*>> rows = {
        {FileKind::bootloader, "kind.bootloader"}, {FileKind::partitions, "kind.partitions"},
        {FileKind::otaData, "kind.otaData"},       {FileKind::app, "kind.app"},
        {FileKind::fsImage, "kind.fsImage"},       {FileKind::merged, "kind.merged"},
        {FileKind::unknown, "kind.unknown"},
    };
    std::set<std::string> labels;
    for (const auto& [kind, key] : rows) {
        EXPECT_EQ(vyn::kindLabel(kind), vyn::tr(key)) << key;
        labels.insert(vyn::kindLabel(kind));
    }
    // A set drops duplicates, so equal sizes mean that no two of these kinds share a label.
    EXPECT_EQ(labels.size(), rows.size());
}

}  // namespace
