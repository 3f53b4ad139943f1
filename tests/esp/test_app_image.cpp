// ESP image headers against real builds (ESP32, ESP32-S3, ESP32-C3 bootloaders
// and applications, ESP8266 Arduino and NONOS images, a merged factory image,
// whole-flash images), plus hand-made images for the limits real builds never
// reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/app_image.h"
#include "support/fixtures.h"
#include "support/param_names.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vyn::AppImageInfo;

namespace {

using vyn::testing_support::filesIn;
using vyn::testing_support::readFile;
using vyn::testing_support::readJson;

const fs::path kFixtures = vyn::testing_support::fixturesDir();

// A read function over `bytes` from `base` on, failing with a range error past the end.
vyn::ImageReadFn readerAt(const std::vector<uint8_t>& bytes, uint64_t base = 0) {
    // The vector is captured by reference, so it must outlive the returned function; `base` is
    // copied. Tests therefore keep the image in a named local for as long as the reader is in use.
    return [&bytes, base](uint32_t offset, uint32_t length) {
        // Adding in 64 bits keeps a large `offset` from wrapping round to a small index that would
        // pass the check below.
        const uint64_t start = base + offset;
        // A read ending exactly at the last byte is allowed. The exception type matters: the tests
        // expect a range error to end in "no image", while other exceptions must reach the caller.
        if (start + length > bytes.size()) throw std::out_of_range("past the end");
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
    };
}

// A JSON null becomes an empty optional, but an absent key makes `at` throw, so a truth file has
// to state explicitly that a text is not there.
std::optional<std::string> optText(const json& j, const char* key) {
    if (j.at(key).is_null()) return std::nullopt;
    return j.at(key).get<std::string>();
}

// Builds the value that `expectImage` compares as a whole. Keys are mandatory here except
// `elfSha256`, which stays empty when the truth does not list it.
AppImageInfo infoFromJson(const json& j) {
    AppImageInfo info;
    info.segments = j.at("segments").get<int>();
    info.imageSize = j.at("imageSize").get<uint64_t>();
    info.chipId = j.at("chipId").get<int>();
    info.flashMode = j.at("flashMode").get<std::string>();
    info.flashSize = j.at("flashSize").get<std::string>();
    info.flashFreq = j.at("flashFreq").get<std::string>();
    info.projectName = optText(j, "projectName");
    info.version = optText(j, "version");
    info.idfVersion = optText(j, "idfVersion");
    info.date = optText(j, "date");
    info.time = optText(j, "time");
    if (j.contains("elfSha256")) info.elfSha256 = optText(j, "elfSha256");
    return info;
}

// Truths that do not list the application's ELF SHA-256 are compared without it.
void expectImage(const std::optional<AppImageInfo>& got, const json& truth) {
    // ASSERT_TRUE returns from this helper alone, not from the test that called it, so the caller
    // carries on after a failure here.
    ASSERT_TRUE(got.has_value());
    // The comparison works on a copy, so dropping the hash does not alter the caller's result.
    AppImageInfo shown = *got;
    if (!truth.contains("elfSha256")) shown.elfSha256.reset();
    EXPECT_EQ(shown, infoFromJson(truth));
    // `infoFromJson` does not carry the chip name, so it needs its own check against the truth.
    EXPECT_EQ(got->chipName(), truth.at("chipName").get<std::string>());
}

// Writes `v` in little-endian order whatever the host's byte order: 0x40080000 is stored as 00 00
// 08 40. There is no bounds check, so `b` must already hold at least `at + 4` bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An ESP32-family image: 24-byte header, then each segment's 8-byte header and
// data (filled with 0x11). `firstData` replaces the start of segment 0's data.
std::vector<uint8_t> esp32Image(const std::vector<uint32_t>& lengths, uint16_t chipId = 0, bool hash = false,
                                const std::vector<uint8_t>& firstData = {}, int count = -1) {
    // The result ends with the last segment's data: neither checksum nor hash bytes are appended.
    // Its size is thus the segment end, not the `imageSize` the parser reports. Lengths {100, 200}
    // put segment headers at 24 and 132 and give 24 + 108 + 208 = 340 bytes.
    std::vector<uint8_t> b(24, 0);
    b[0] = 0xE9;
    // A `count` of zero or more overrides the real number of segments, so a test can make the
    // header disagree with the data that follows. The default of -1 writes the true number.
    b[1] = static_cast<uint8_t>(count < 0 ? lengths.size() : count);
    b[2] = 2;     // DIO
    b[3] = 0x2F;  // 4MB, 80m
    put32(b, 4, 0x40080000);
    b[12] = static_cast<uint8_t>(chipId);
    b[13] = static_cast<uint8_t>(chipId >> 8);
    // Sets just the flag that announces a hash; the size tests rely on the parser adding the hash
    // length from this flag.
    b[23] = hash ? 1 : 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // The segment's start has to be taken before the resize, because afterwards `b.size()` is
        // already the start of the next segment.
        const size_t at = b.size();
        b.resize(at + 8 + lengths[i], 0x11);
        put32(b, at, 0x3F400020);
        put32(b, at + 4, lengths[i]);
        // The copy is clipped to the segment, so a 256-byte description placed in a 255-byte
        // segment loses its last byte instead of running past the data.
        if (i == 0) std::copy_n(firstData.begin(), std::min<size_t>(firstData.size(), lengths[i]), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    return b;
}

// A 256-byte application description with the given text fields.
std::vector<uint8_t> description(const std::string& version, const std::string& project, const std::string& time,
                                 const std::string& date, const std::string& idf) {
    // Zero filling ends every text shorter than its field with a NUL.
    std::vector<uint8_t> d(256, 0);
    // The magic word that marks an application description; the text fields start further on, at
    // byte 16.
    put32(d, 0, 0xABCD5432);
    auto field = [&d](size_t at, size_t width, const std::string& s) {
        // Text longer than the field is cut so that it cannot spill into the next one. Text of
        // exactly the field's width leaves no room for a NUL.
        std::copy_n(s.begin(), std::min(width, s.size()), d.begin() + static_cast<std::ptrdiff_t>(at));
    };
    field(16, 32, version);
    field(48, 32, project);
    field(80, 16, time);
    field(96, 16, date);
    field(112, 32, idf);
    return d;
}

// An ESP8266 version-1 header with the given size/frequency byte and segments.
std::vector<uint8_t> esp8266Image(const std::vector<uint32_t>& lengths, uint8_t sizeFreq = 0x40) {
    // This family's header is 8 bytes, without the extended part that holds chip id and hash flag
    // in `esp32Image`. Lengths {16} give 8 + 8 + 16 = 32 bytes.
    std::vector<uint8_t> b(8, 0);
    b[0] = 0xE9;
    b[1] = static_cast<uint8_t>(lengths.size());
    b[2] = 0;  // QIO
    // The high nibble is the flash size and the low nibble the frequency, so the default 0x40
    // selects size code 4, which is "4MB" for this family.
    b[3] = sizeFreq;
    put32(b, 4, 0x40100000);
    for (uint32_t len : lengths) {
        const size_t at = b.size();
        b.resize(at + 8 + len, 0x22);
        put32(b, at, 0x40100000);
        put32(b, at + 4, len);
    }
    return b;
}

}  // namespace

// ---- real builds -----------------------------------------------------------

class FirmwareFile : public ::testing::TestWithParam<std::string> {};

// Each single-image build parsed with its own family's parser gives the header facts.
TEST_P(FirmwareFile, ParsesTheImageAtOffsetZeroAsTheBuildDescribesIt) {
    // The parameter is a file stem shared by the binary and the JSON that describes it.
    const fs::path base = kFixtures / "firmware" / GetParam();
    const json truth = readJson(base.string() + ".json");
    const std::vector<uint8_t> bin = readFile(base.string() + ".bin");
    const json& expected = truth.at("expected");
    // Chip id -1 stands for the ESP8266, whose header has no chip id. The family is taken from the
    // truth and handed to `parseAppImage`, so this test does not depend on family detection.
    const bool esp8266 = expected.at("chipId").get<int>() == -1;
    expectImage(vyn::parseAppImage(readerAt(bin), bin.size(), esp8266), expected);
}

// Some stems contain dots, which GoogleTest does not accept in a parameter name, hence the name
// generator.
INSTANTIATE_TEST_SUITE_P(Builds, FirmwareFile,
                         ::testing::Values("esp32_arduino_idf447_bootloader", "esp32_arduino_idf447_firmware",
                                           "esp32_idf522_bootloader", "esp32_idf522_hello_world",
                                           "esp32c3_idf550_bootloader", "esp32c3_idf550_firmware",
                                           "esp32s3_idf511_bootloader", "esp32s3_idf511_firmware",
                                           "esp8266_nonos_at_user1.2048.new.5", "esp8266_nonos_boot_v1.7"),
                         vyn::testing_support::StringParamName());

// The whole-file parse over every file in the firmware folder, including the
// merged image, the ESP8266 Arduino two-image files and a partition table.
TEST(FirmwareFiles, WholeFileParseChoosesTheFamilyTheBuildsShow) {
    const std::vector<fs::path> jsons = filesIn(kFixtures / "firmware", ".json");
    // Without the count, an empty or incomplete folder would let the loop pass without testing
    // anything. Adding or removing a JSON file there means changing this number.
    EXPECT_EQ(jsons.size(), 14u);
    for (const fs::path& jsonPath : jsons) {
        SCOPED_TRACE(jsonPath.filename().string());
        const json truth = readJson(jsonPath);
        const std::vector<uint8_t> bin = readFile(kFixtures / "firmware" / truth.at("file").get<std::string>());
        const json& want = truth.at("specParseAppImageBytes").at("result");
        const std::optional<AppImageInfo> got = vyn::parseAppImageBytes(bin);
        // A null result in the truth means the file as a whole is not an image, so finding one is
        // the failure.
        if (want.is_null()) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->chipId, want.at("chipId").get<int>());
        EXPECT_EQ(got->imageSize, want.at("imageSize").get<uint64_t>());
        EXPECT_EQ(got->segments, want.at("segments").get<int>());
        // Truths without an "expected" object are held to the three fields above; the others are
        // compared in full.
        if (truth.contains("expected")) {
            // The description's ELF SHA-256 as the vendor's image tool read it.
            json expected = truth.at("expected");
            // When there is no description the default is an empty object, so the lookup below
            // finds no hash and `expected` stays as it was.
            const json& desc = truth.at("image").value("appDesc", json::object());
            if (desc.contains("elfSha256")) expected["elfSha256"] = desc.at("elfSha256");
            EXPECT_EQ(*got, infoFromJson(expected));
        }
    }
}

TEST(FirmwareFiles, MergedFactoryImageHoldsBootloaderAndAppAtTheirOffsets) {
    // The readers below start at 0x1000 and 0x10000, so the parser sees each image at offset 0,
    // while the second argument limits it to the room that image has: 0x7000 bytes for the
    // bootloader and 0x140000 for the application.
    const std::vector<uint8_t> bin = readFile(kFixtures / "firmware" / "esp32_arduino3_factory.bin");
    const json layout = readJson(kFixtures / "firmware" / "esp32_arduino3_factory.json").at("layout");
    // The bootloader may use the room up to the table at 0x8000; the app its 1280K partition.
    expectImage(vyn::parseAppImage(readerAt(bin, 0x1000), 0x8000 - 0x1000), layout.at("0x1000 bootloader"));
    expectImage(vyn::parseAppImage(readerAt(bin, 0x10000), 1280 * 1024), layout.at("0x10000 app"));
    // The computed size, with checksum and hash included, has to match the number of bytes the
    // file holds from 0x10000 on.
    EXPECT_EQ(vyn::parseAppImage(readerAt(bin, 0x10000), 1280 * 1024)->imageSize,
              layout.at("0x10000 app").at("fileLengthFrom0x10000").get<uint64_t>());
}

TEST(FirmwareFiles, Esp8266ArduinoFirmwareHoldsEbootAndTheSketch) {
    for (const char* name : {"esp8266_arduino_ds18b20_firmware", "esp8266_arduino_ntp_blink_firmware"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bin = readFile(kFixtures / "firmware" / (std::string(name) + ".bin"));
        const json layout = readJson(kFixtures / "firmware" / (std::string(name) + ".json")).at("layout");
        // Two images share the file: eboot gets the first 0x1000 bytes as its limit, and the
        // sketch is read from 0x1000 with the rest of the file as its limit.
        expectImage(vyn::parseAppImage(readerAt(bin), 0x1000, true), layout.at("eboot_at_0"));
        expectImage(vyn::parseAppImage(readerAt(bin, 0x1000), bin.size() - 0x1000, true),
                    layout.at("sketch_at_0x1000"));
    }
}

// Whole-flash images: the bootloader at the chip's boot offset and the
// application in each partition that the scan describes with one.
TEST(FlashImages, BootloaderAndPartitionImagesMatchWhatWasPlaced) {
    // Counts the applications found over all flash images and is checked at the end, so truths
    // that stop listing any cannot pass unnoticed.
    int apps = 0;
    for (const fs::path& jsonPath : filesIn(kFixtures / "flash_images", ".json")) {
        SCOPED_TRACE(jsonPath.filename().string());
        const json truth = readJson(jsonPath);
        const std::vector<uint8_t> flash = readFile(kFixtures / "flash_images" / truth.at("file").get<std::string>());
        const bool esp8266 = truth.at("isEsp8266").get<bool>();
        const uint64_t boot = truth.at("bootOffset").get<uint64_t>();
        // On the ESP32 family the bootloader must end before the partition table at 0x8000, so a
        // boot offset of 0x1000 leaves 0x7000 bytes. For an ESP8266 the limit is the rest of the
        // flash.
        const uint64_t bootRoom = esp8266 ? flash.size() - boot : 0x8000 - boot;
        const std::optional<AppImageInfo> bootloader = vyn::parseAppImage(readerAt(flash, boot), bootRoom, esp8266);
        if (truth.at("bootloader").is_null()) {
            EXPECT_FALSE(bootloader.has_value());
        } else {
            expectImage(bootloader, truth.at("bootloader"));
        }
        for (const json& part : truth.at("partitions")) {
            // Type 0 marks an application partition; data partitions are not parsed.
            if (part.at("type").get<int>() != 0) continue;
            SCOPED_TRACE(part.at("name").get<std::string>());
            // The limit is the partition's size, not what the flash really holds. For a partition
            // beyond the flash end the reader throws its range error, which must come out as an
            // empty result.
            const std::optional<AppImageInfo> app = vyn::parseAppImage(
                readerAt(flash, part.at("offset").get<uint64_t>()), part.at("size").get<uint64_t>(), esp8266);
            if (part.contains("app")) {
                ++apps;
                expectImage(app, part.at("app"));
            } else {
                EXPECT_FALSE(app.has_value());  // erased slot, or a partition beyond the flash end
            }
        }
    }
    EXPECT_EQ(apps, 5);
}

// ---- hand-made images --------------------------------------------------------

struct CountCase {
    // The value put in the header's count byte, whatever number of segments the image really has.
    int count;
    bool image;
};

class SegmentCount : public ::testing::TestWithParam<CountCase> {};

// With a count of 1 the other fifteen segments are just trailing data within the limit, and the
// image is still accepted.
TEST_P(SegmentCount, AcceptsOneToSixteenSegments) {
    // The header's count byte is what is tested; the image holds 16 segments either way.
    const std::vector<uint8_t> b = esp32Image(std::vector<uint32_t>(16, 4), 0, false, {}, GetParam().count);
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(b), b.size());
    EXPECT_EQ(got.has_value(), GetParam().image);
    if (got) {
        EXPECT_EQ(got->segments, GetParam().count);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, SegmentCount,
                         ::testing::Values(CountCase{0, false}, CountCase{1, true}, CountCase{16, true},
                                           CountCase{17, false}, CountCase{255, false}),
                         [](const auto& p) { return "count_" + std::to_string(p.param.count); });

// The segments end at 24 + 108 + 208 = 340. That limit is enough although the reported `imageSize`
// would be 352, after rounding down to 336 and adding 16, so the limit applies to the segments and
// not to the checksum block.
TEST(AppImage, SegmentsEndingExactlyAtTheLimitAreAnImageAndOneByteMoreIsNot) {
    std::vector<uint8_t> b = esp32Image({100, 200});
    const uint64_t end = b.size();
    b.resize(b.size() + 64, 0xFF);  // bytes exist past the limit; the limit alone decides
    ASSERT_TRUE(vyn::parseAppImage(readerAt(b), end).has_value());
    EXPECT_FALSE(vyn::parseAppImage(readerAt(b), end - 1).has_value());
}

// `firstSegment` is written as the wanted end minus 32, the 24-byte header plus the 8-byte segment
// header, so 0x1230 - 32 ends the data at 0x1230.
struct SizeCase {
    const char* what;
    uint32_t firstSegment;
    bool hash;
    uint64_t imageSize;
};

class ImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSize, EndsAfterTheChecksumBlockAndTheHash) {
    const std::vector<uint8_t> b = esp32Image({GetParam().firstSegment}, 0, GetParam().hash);
    // The buffer stops at the end of the segment, so the size has to be worked out from the
    // headers and not from checksum or hash bytes. The limit is far beyond every case.
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(b), 0x10000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->imageSize, GetParam().imageSize);
}

// The end is rounded down to 16 and one block is added, with the checksum in its last byte: 0x1231
// and 0x123F both go to 0x1230 and then 0x1240. An aligned 0x1230 has no byte left for the
// checksum, so it also grows to 0x1240. A hash adds 32 bytes more, giving 0x1260.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSize,
    ::testing::Values(SizeCase{"aligned end gains a block", 0x1230 - 32, false, 0x1240},
                      SizeCase{"aligned end with hash", 0x1230 - 32, true, 0x1260},
                      SizeCase{"unaligned end rounds down then gains a block", 0x1231 - 32, false, 0x1240},
                      SizeCase{"last byte of a block", 0x123F - 32, false, 0x1240}),
    [](const ::testing::TestParamInfo<SizeCase>& p) {
        std::string n = p.param.what;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(AppImage, DescriptionIsReadOnlyFromAFirstSegmentOfAtLeast256Bytes) {
    const std::vector<uint8_t> desc = description("1.2.3", "blink", "12:00:01", "Jan  1 2025", "v5.1");
    // The second segment matters: the image runs to byte 311, so the 256 bytes from offset 32
    // could be read. It is the segment's length of 255 that has to rule the description out.
    const std::vector<uint8_t> short255 = esp32Image({255, 16}, 0, false, desc);
    const std::optional<AppImageInfo> a = vyn::parseAppImage(readerAt(short255), short255.size());
    ASSERT_TRUE(a.has_value());
    // An undersized first segment costs the texts alone; the image itself is still valid.
    EXPECT_FALSE(a->projectName || a->version || a->idfVersion || a->date || a->time);

    const std::vector<uint8_t> full256 = esp32Image({256, 16}, 0, false, desc);
    const std::optional<AppImageInfo> b = vyn::parseAppImage(readerAt(full256), full256.size());
    ASSERT_TRUE(b.has_value());
    // These compare an optional with a string, so an absent text fails the check instead of
    // throwing.
    EXPECT_EQ(b->version, "1.2.3");
    EXPECT_EQ(b->projectName, "blink");
    EXPECT_EQ(b->time, "12:00:01");
    EXPECT_EQ(b->date, "Jan  1 2025");
    EXPECT_EQ(b->idfVersion, "v5.1");
}

TEST(AppImage, DescriptionOnlyInALaterSegmentIsIgnored) {
    const std::vector<uint8_t> b = esp32Image({300, 300}, 0, false, {});
    std::vector<uint8_t> withSecond = b;
    const std::vector<uint8_t> desc = description("9", "late", "", "", "");
    // Byte 340 is where segment 1's data begins: 24 for the header, 8 + 300 for segment 0 and 8
    // for the second segment header. Segment 0 is long enough for a description but holds filler
    // without the magic word.
    std::copy(desc.begin(), desc.end(), withSecond.begin() + 24 + 8 + 300 + 8);
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(withSecond), withSecond.size());
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->projectName.has_value());
}

struct TextCase {
    const char* what;
    std::vector<uint8_t> field;  // raw bytes of the 32-byte project name field
    std::string text;
};

class DescriptionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DescriptionText, DecodesTheProjectNameField) {
    std::vector<uint8_t> desc = description("", "", "", "", "");
    // Byte 48 is the project name field. A case may give up to 32 bytes; more would run into the
    // time field at 80. Shorter cases are followed by the zeros already there.
    std::copy(GetParam().field.begin(), GetParam().field.end(), desc.begin() + 48);
    const std::vector<uint8_t> b = esp32Image({256}, 0, false, desc);
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(b), b.size());
    ASSERT_TRUE(got.has_value());
    // An empty expected text still requires the optional to hold a value: a field of spaces is an
    // empty name, not an absent one.
    EXPECT_EQ(got->projectName, GetParam().text);
}

namespace {
// Copies by length, not up to a NUL, so embedded zeros survive into the field.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

// Replacement works per broken sequence, not per field: E2 82 is a valid beginning cut short and
// gives one U+FFFD, whereas none of the five bytes C0 AF ED A0 80 can be joined to a neighbour, so
// they give five. The explicit length 5 keeps the bytes behind the NUL in the string. The literals
// are split before "b" and "c" because a hex escape would otherwise swallow those letters as
// digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, DescriptionText,
    ::testing::Values(
        TextCase{"all spaces", std::vector<uint8_t>(32, ' '), ""},
        TextCase{"no NUL uses the whole width", bytesOf(std::string(32, 'x')), std::string(32, 'x')},
        TextCase{"surrounding white space trimmed", bytesOf(" \t my app \r\n"), "my app"},
        TextCase{"bytes after the NUL ignored", bytesOf(std::string("ab\0cd", 5)), "ab"},
        TextCase{"valid UTF-8 kept", bytesOf("caf\xC3\xA9"), "caf\xC3\xA9"},
        // A lone continuation byte and a Latin-1 byte are not UTF-8.
        TextCase{"invalid bytes become U+FFFD", {'a', 0x80, 'b', 0xE9, 'c'}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"},
        // A three-byte sequence cut short by the field's NUL is one replacement.
        TextCase{"truncated sequence is one U+FFFD", {'a', 0xE2, 0x82}, "a\xEF\xBF\xBD"},
        // Overlong and surrogate encodings are invalid.
        TextCase{"overlong and surrogate rejected", {0xC0, 0xAF, 0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"no-break space trimmed", bytesOf("\xC2\xA0v1\xC2\xA0"), "v1"}),
    [](const ::testing::TestParamInfo<TextCase>& p) {
        std::string n = p.param.what;
        // GoogleTest parameter names may hold only letters, digits and underscores. The cast is
        // needed because `isalnum` is undefined for negative `char` values.
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

struct ChipCase {
    int id;
    const char* name;
};

class ChipName : public ::testing::TestWithParam<ChipCase> {};

// Setting nothing but the id shows that the name depends on no other field.
TEST_P(ChipName, NamesTheChipId) {
    AppImageInfo info;
    info.chipId = GetParam().id;
    EXPECT_EQ(info.chipName(), GetParam().name);
}

// Ids without a name, such as 1 and 7, fall back to the number itself. 65535 is the largest value
// the 16-bit header word can hold, and -1 cannot come from that word.
INSTANTIATE_TEST_SUITE_P(Chips, ChipName,
                         ::testing::Values(ChipCase{0, "ESP32"}, ChipCase{2, "ESP32-S2"}, ChipCase{5, "ESP32-C3"},
                                           ChipCase{9, "ESP32-S3"}, ChipCase{12, "ESP32-C2"},
                                           ChipCase{13, "ESP32-C6"}, ChipCase{16, "ESP32-H2"},
                                           ChipCase{18, "ESP32-P4"}, ChipCase{20, "ESP32-C61"},
                                           ChipCase{23, "ESP32-C5"}, ChipCase{-1, "ESP8266"},
                                           ChipCase{7, "chip id 7"}, ChipCase{1, "chip id 1"},
                                           ChipCase{65535, "chip id 65535"}),
                         [](const auto& p) { return vyn::testing_support::caseName({p.param.name}); });

// Two mirrored values catch both mistakes: reading the bytes in the wrong order swaps the results,
// and reading just the low byte turns 0x0900 into 0. Correctly read it is 9 * 256 = 2304.
TEST(AppImage, ChipIdIsTheLittleEndianHeaderWord) {
    const std::vector<uint8_t> b = esp32Image({16}, 0x0009);
    EXPECT_EQ(vyn::parseAppImage(readerAt(b), b.size())->chipName(), "ESP32-S3");
    const std::vector<uint8_t> c = esp32Image({16}, 0x0900);
    EXPECT_EQ(vyn::parseAppImage(readerAt(c), c.size())->chipName(), "chip id 2304");
}

TEST(AppImage, Esp8266Version2CountsTheIromSegmentAndUsesTheInnerHeader) {
    const std::vector<uint8_t> inner = esp8266Image({40, 24, 8}, 0x6F);  // 4MB-c1, 80m
    // Layout: a 16-byte outer header, 1000 bytes of irom data, then a complete version-1 image at
    // 1016.
    std::vector<uint8_t> b(16 + 1000 + inner.size(), 0x33);
    std::copy(inner.begin(), inner.end(), b.begin() + 1016);
    b[0] = 0xEA;
    b[1] = 4;
    b[2] = 2;
    b[3] = 0x01;  // outer size/frequency differs from the inner one, as real builds do
    // The length at byte 12 is what leads the parser to the inner header at 16 + 1000.
    put32(b, 12, 1000);
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(b), b.size(), true);
    ASSERT_TRUE(got.has_value());
    // Three inner segments plus the irom segment.
    EXPECT_EQ(got->segments, 4);
    EXPECT_EQ(got->chipName(), "ESP8266");
    // The outer mode byte is 2, which would read as DIO, so QIO proves that the inner header was
    // used.
    EXPECT_EQ(got->flashMode, "QIO");
    EXPECT_EQ(got->flashSize, "4MB-c1");
    EXPECT_EQ(got->flashFreq, "80m");
    // The inner header and three segments end at 1016 + 8 + 48 + 32 + 16 = 1120. That is already a
    // multiple of 16, so a whole block is added for the checksum: 1136.
    EXPECT_EQ(got->imageSize, ((1016 + 8 + 48 + 32 + 16) & ~15ULL) + 16);

    std::vector<uint8_t> broken = b;
    broken[1016] = 0xEA;  // the inner header must be a version-1 header
    EXPECT_FALSE(vyn::parseAppImage(readerAt(broken), broken.size(), true).has_value());
}

struct Esp8266SizeCase {
    uint8_t code;
    const char* size;
};

class Esp8266FlashSize : public ::testing::TestWithParam<Esp8266SizeCase> {};

// The code is shifted into the high nibble, leaving frequency code 0. This family has its own size
// table: code 4 is 4MB here but 16MB in an ESP32 header.
TEST_P(Esp8266FlashSize, NamesTheSizeNibble) {
    const std::vector<uint8_t> b = esp8266Image({16}, static_cast<uint8_t>(GetParam().code << 4));
    EXPECT_EQ(vyn::parseAppImage(readerAt(b), b.size(), true)->flashSize, GetParam().size);
}

// The codes do not follow size order: 0 is 512KB and 1 is 256KB. Codes 7, 10 and 15 have no size
// and must give "?" without the image being refused.
INSTANTIATE_TEST_SUITE_P(Sizes, Esp8266FlashSize,
                         ::testing::Values(Esp8266SizeCase{0, "512KB"}, Esp8266SizeCase{1, "256KB"},
                                           Esp8266SizeCase{2, "1MB"}, Esp8266SizeCase{3, "2MB"},
                                           Esp8266SizeCase{4, "4MB"}, Esp8266SizeCase{5, "2MB-c1"},
                                           Esp8266SizeCase{6, "4MB-c1"}, Esp8266SizeCase{7, "?"},
                                           Esp8266SizeCase{8, "8MB"}, Esp8266SizeCase{9, "16MB"},
                                           Esp8266SizeCase{10, "?"}, Esp8266SizeCase{15, "?"}),
                         [](const auto& p) { return vyn::testing_support::hexName(p.param.code); });

// `sizeFreq` holds the size in its high nibble and the frequency in its low one: 0x3F is size 3,
// "8MB", with frequency 0xF, "80m".
struct HeaderCase {
    uint8_t mode;
    uint8_t sizeFreq;
    const char* flashMode;
    const char* flashSize;
    const char* flashFreq;
};

class Esp32Header : public ::testing::TestWithParam<HeaderCase> {};

// Patches the two header bytes of a valid image. Unknown codes must show as "?" and still leave an
// image, as with mode 0xFF or size nibble 8.
TEST_P(Esp32Header, NamesModeSizeAndFrequency) {
    std::vector<uint8_t> b = esp32Image({16});
    b[2] = GetParam().mode;
    b[3] = GetParam().sizeFreq;
    const std::optional<AppImageInfo> got = vyn::parseAppImage(readerAt(b), b.size());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->flashMode, GetParam().flashMode);
    EXPECT_EQ(got->flashSize, GetParam().flashSize);
    EXPECT_EQ(got->flashFreq, GetParam().flashFreq);
}

INSTANTIATE_TEST_SUITE_P(Headers, Esp32Header,
                         ::testing::Values(HeaderCase{0, 0x00, "QIO", "1MB", "40m"},
                                           HeaderCase{1, 0x11, "QOUT", "2MB", "26m"},
                                           HeaderCase{2, 0x22, "DIO", "4MB", "20m"},
                                           HeaderCase{3, 0x3F, "DOUT", "8MB", "80m"},
                                           HeaderCase{4, 0x43, "?", "16MB", "?"},
                                           HeaderCase{0xFF, 0x5E, "?", "32MB", "?"},
                                           HeaderCase{0, 0x60, "QIO", "64MB", "40m"},
                                           HeaderCase{0, 0x70, "QIO", "128MB", "40m"},
                                           HeaderCase{0, 0x80, "QIO", "?", "40m"},
                                           HeaderCase{0, 0xF0, "QIO", "?", "40m"}),
                         [](const auto& p) {
                             using namespace vyn::testing_support;
                             // Both bytes go into the name because mode 0 occurs several times and
                             // GoogleTest requires unique names.
                             return caseName({hexName(p.param.mode), hexName(p.param.sizeFreq)});
                         });

TEST(AppImageBytes, Esp32AppFollowedByOtherDataIsStillReturned) {
    std::vector<uint8_t> b = esp32Image({1000, 2000});
    // Taken before the padding is added, as the reference: the segments end at 3040, a multiple of
    // 16, so the size is 3056. The trailing bytes must not change it.
    const uint64_t imageSize = vyn::parseAppImage(readerAt(b), b.size())->imageSize;
    b.resize(b.size() + 5000, 0xFF);  // more than 4096 bytes of something else after the image
    const std::optional<AppImageInfo> got = vyn::parseAppImageBytes(b);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->chipId, 0);
    EXPECT_EQ(got->imageSize, imageSize);
}

TEST(AppImageBytes, TruncatedImageIsNothing) {
    const std::vector<uint8_t> whole = readFile(kFixtures / "firmware" / "esp32_idf522_hello_world.bin");
    // The cuts sit at boundaries: 23 is one short of the header and 24 leaves no segment header,
    // 31 is one short of the first segment header's end, and 287 is one short of a 256-byte
    // description starting at 32. The `size_t{}` forms give the list a single element type, which
    // the loop needs.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{23}, size_t{24}, size_t{31}, size_t{287}, whole.size() / 2,
                       whole.size() - 37}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(vyn::parseAppImageBytes(part).has_value());
    }
}

// ---- the read function's contract --------------------------------------------

TEST(AppImageRead, FailuresOtherThanRangeErrorsReachTheCaller) {
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    const vyn::ImageReadFn failing = [](uint32_t, uint32_t) -> std::vector<uint8_t> {
        throw std::runtime_error("serial port lost");
    };
    EXPECT_THROW(vyn::parseAppImage(failing, 0x100000), std::runtime_error);
    EXPECT_THROW(vyn::parseAppImage(failing, 0x100000, true), std::runtime_error);
}

TEST(AppImageRead, NeverAsksForBytesPastTheLimit) {
    // The segment table claims more than the partition holds while the backing
    // flash goes on: the parser must not read into the next partition.
    std::vector<uint8_t> b = esp32Image({600, 600, 600});
    b.resize(b.size() + 8192, 0x00);
    // 24 + 3 * 608 = 1848. Limit 20 cuts the header, 100 and 500 fall inside segment 0, 1300 falls
    // inside segment 2, and the last is one byte short of the end. At 500 a description would fit
    // although its segment does not.
    const uint64_t imageEnd = 24 + 3 * (8 + 600);
    for (uint64_t limit : {uint64_t{20}, uint64_t{100}, uint64_t{500}, uint64_t{1300}, imageEnd - 1}) {
        SCOPED_TRACE(limit);
        uint64_t furthest = 0;
        const vyn::ImageReadFn tracked = [&](uint32_t offset, uint32_t length) {
            // Recorded before the read, so a request that then throws still counts. The sum is
            // made in 64 bits so that it cannot wrap and look small.
            furthest = std::max<uint64_t>(furthest, uint64_t{offset} + length);
            return readerAt(b)(offset, length);
        };
        EXPECT_FALSE(vyn::parseAppImage(tracked, limit).has_value());
        EXPECT_LE(furthest, limit);
        // The same bytes read as an ESP8266 image may or may not fit; either way
        // nothing past the limit is read.
        furthest = 0;
        (void)vyn::parseAppImage(tracked, limit, true);
        EXPECT_LE(furthest, limit);
    }
}

TEST(AppImageRead, ShortAnswerFromTheReadFunctionIsNoImage) {
    // A reader that hands back fewer bytes than asked must not make the parser
    // read past the answer.
    const std::vector<uint8_t> b = esp32Image({300});
    // The image is valid when read in full, so the halved answers alone must cause the rejection:
    // an 8-byte request gets 4 bytes back.
    const vyn::ImageReadFn shortReads = [&](uint32_t offset, uint32_t length) {
        std::vector<uint8_t> v = readerAt(b)(offset, length);
        v.resize(length / 2);
        return v;
    };
    EXPECT_FALSE(vyn::parseAppImage(shortReads, b.size()).has_value());
    EXPECT_FALSE(vyn::parseAppImage(shortReads, b.size(), true).has_value());
}

TEST(AppImageRead, SegmentLengthsThatWrapA32BitCounterAreNoImage) {
    // Sixteen segments of 256 MiB each: the end lies past 4 GiB. Summed in 32
    // bits it would wrap to 0x18 and pass for a tiny image.
    std::vector<uint8_t> header = esp32Image({}, 0, false, {}, 16);
    // Simulates a 4 GiB image without allocating it. Any 8-byte read away from offset 0 is
    // answered as a segment header of length 0x0FFFFFF8, which with its own 8 bytes makes
    // 0x10000000. Sixteen of them plus the 24-byte header end at 0x100000018.
    const vyn::ImageReadFn read = [&](uint32_t offset, uint32_t length) {
        // Reads at offset 0 come from the 24-byte header vector, so they must not ask for more
        // than that.
        if (offset == 0) return std::vector<uint8_t>(header.begin(), header.begin() + length);
        std::vector<uint8_t> v(length, 0);
        if (length == 8) put32(v, 4, 0x0FFFFFF8);
        return v;
    };
    EXPECT_FALSE(vyn::parseAppImage(read, 0xFFFFFFFFull).has_value());
    // With the 8-byte header the same segments end at 0x100000008, again beyond the largest 32-bit
    // limit.
    EXPECT_FALSE(vyn::parseAppImage(read, 0xFFFFFFFFull, true).has_value());
}
