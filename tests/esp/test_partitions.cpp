// Partition table decoding against tables made by the vendor's generator, the
// tables inside real builds and whole-flash images, plus hand-made slots for
// the cases real tables never show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "esp/partitions.h"
#include "support/fixtures.h"
#include "support/param_names.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vyn::Partition;

namespace {

using vyn::testing_support::filesIn;
using vyn::testing_support::readFile;
using vyn::testing_support::readJson;

const fs::path kFixtures = vyn::testing_support::fixturesDir();

// Compares decoded partitions with ground-truth entries (name, type, subtype,
// offset, size, and the type/subtype names where the truth gives them).
void expectEntries(const std::vector<Partition>& got, const json& entries) {
    // Stops the helper before entries[i] could run past the end. A fatal failure returns only from
    // this function, so the calling test carries on with its next statement.
    ASSERT_EQ(got.size(), entries.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const json& e = entries[i];
        EXPECT_EQ(got[i].name, e.at("name").get<std::string>());
        EXPECT_EQ(got[i].type, e.at("type").get<int>());
        EXPECT_EQ(got[i].subtype, e.at("subtype").get<int>());
        EXPECT_EQ(got[i].offset, e.at("offset").get<uint32_t>());
        EXPECT_EQ(got[i].size, e.at("size").get<uint32_t>());
        // The key is tested first because operator[] on a const json must not be given a missing
        // key. The required fields use at(), which throws instead.
        if (e.contains("typeName")) {
            EXPECT_EQ(got[i].typeName(), e["typeName"].get<std::string>());
        }
        if (e.contains("subtypeName")) {
            EXPECT_EQ(got[i].subtypeName(), e["subtypeName"].get<std::string>());
        }
    }
}

// A 32-byte entry slot as the generator writes it.
std::vector<uint8_t> entrySlot(uint8_t type, uint8_t subtype, uint32_t offset, uint32_t size,
                               const std::vector<uint8_t>& label) {
    // Layout: magic in bytes 0 and 1, type, subtype, offset from byte 4, size from byte 8, label
    // from byte 12. Starting from zeros ends a short label and leaves the last four bytes clear.
    std::vector<uint8_t> s(32, 0);
    s[0] = 0xAA;
    s[1] = 0x50;
    s[2] = type;
    s[3] = subtype;
    // Lowest byte first: offset 0x9000 becomes 00 90 00 00.
    for (int i = 0; i < 4; ++i) {
        s[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
        s[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    // A label of 16 bytes or more fills the field to its end and leaves no terminating zero; what
    // goes beyond is dropped.
    for (size_t i = 0; i < label.size() && i < 16; ++i) s[12 + i] = label[i];
    return s;
}

// Iterators can't convert to bytes, so the braces choose the range constructor and copy the
// characters.
std::vector<uint8_t> label(const std::string& s) { return {s.begin(), s.end()}; }

// Two 0xEB marker bytes, fourteen 0xFF, then sixteen bytes in the digest's place. It is as long as
// an entry, so it takes up one slot of the table.
std::vector<uint8_t> md5Slot() {
    std::vector<uint8_t> s(32, 0x5A);  // digest bytes are never checked
    s[0] = s[1] = 0xEB;
    for (int i = 2; i < 16; ++i) s[i] = 0xFF;
    return s;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& slot) { to.insert(to.end(), slot.begin(), slot.end()); }

}  // namespace

// The parameter is the base name shared by a .bin table and the .json file holding its expected
// entries.
class GeneratorTable : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratorTable, DecodesEveryEntryOfTheGeneratorsOutput) {
    const fs::path base = kFixtures / "partition_tables" / GetParam();
    const std::vector<uint8_t> bin = readFile(base.string() + ".bin");
    const json truth = readJson(base.string() + ".json");

    EXPECT_TRUE(vyn::looksLikePartitionTable(bin));
    const std::vector<Partition> got = vyn::parsePartitionTable(bin);
    EXPECT_EQ(got.size(), truth.at("expectedCount").get<size_t>());
    expectEntries(got, truth.at("entries"));
}

// A table placed in the directory isn't picked up by itself: its name has to be added here, and
// the count in EveryGeneratorFixtureIsCovered keeps the two in step.
INSTANTIATE_TEST_SUITE_P(PartitionTables, GeneratorTable,
                         ::testing::Values("pt_16_ota", "pt_auto_offsets", "pt_fs_mix", "pt_long_names",
                                           "pt_single_factory", "pt_two_ota", "pt_two_ota_nomd5"),
                         vyn::testing_support::StringParamName());

// Seven files for the seven names above. Adding or removing a .bin fails here until the list and
// the number are both brought up to date.
TEST(PartitionTable, EveryGeneratorFixtureIsCovered) {
    EXPECT_EQ(filesIn(kFixtures / "partition_tables", ".bin").size(), 7u);
}

TEST(PartitionTable, DecodesTheTableOfARealArduinoBuild) {
    const std::vector<uint8_t> bin = readFile(kFixtures / "firmware" / "esp32_arduino_partitions.bin");
    const json truth = readJson(kFixtures / "firmware" / "esp32_arduino_partitions.json");
    EXPECT_TRUE(vyn::looksLikePartitionTable(bin));
    expectEntries(vyn::parsePartitionTable(bin), truth.at("entries"));
}

// The merged factory image's ground truth is the generator's CSV rendering of
// the table at 0x8000; sizes there carry K suffixes.
TEST(PartitionTable, DecodesTheTableSliceOfAMergedFactoryImage) {
    const std::vector<uint8_t> image = readFile(kFixtures / "firmware" / "esp32_arduino3_factory.bin");
    const json truth = readJson(kFixtures / "firmware" / "esp32_arduino3_factory.json");
    // The span below does no bounds check of its own, so the image must reach 0x8000 + 0xC00 =
    // 0x8C00 first.
    ASSERT_GE(image.size(), 0x8C00u);
    const std::span<const uint8_t> slice(image.data() + 0x8000, 0xC00);
    const std::vector<Partition> got = vyn::parsePartitionTable(slice);

    std::vector<std::string> csv;
    // Searching backwards from position 0 can match only at the start of the line, so comment
    // lines are left out while a '#' further on would not matter.
    for (const auto& line : truth.at("layout").at("0x8000 partition table (gen_esp32part binary->CSV)"))
        if (line.get<std::string>().rfind('#', 0) != 0) csv.push_back(line.get<std::string>());
    ASSERT_EQ(got.size(), csv.size());
    for (size_t i = 0; i < csv.size(); ++i) {
        std::vector<std::string> f;
        std::string cell;
        // The extra comma flushes the last cell, which would otherwise stay in the buffer.
        // "a,data,nvs,0x9000,20K" yields five cells, the last being "20K"; a line already ending
        // in a comma gains an empty sixth, which nothing reads.
        for (char c : csv[i] + ",") {
            if (c == ',') {
                f.push_back(cell);
                cell.clear();
            } else {
                cell.push_back(c);
            }
        }
        SCOPED_TRACE(csv[i]);
        // stoul stops at the first non-digit, so "20K" gives 20 and the suffix then makes it
        // 20480. A size without a suffix is taken as bytes.
        uint32_t size = static_cast<uint32_t>(std::stoul(f[4]));
        if (f[4].back() == 'K') size *= 1024;
        if (f[4].back() == 'M') size *= 1024 * 1024;
        EXPECT_EQ(got[i].name, f[0]);
        EXPECT_EQ(got[i].typeName(), f[1]);
        EXPECT_EQ(got[i].subtypeName(), f[2]);
        // With base 16, stoul accepts the 0x prefix of the CSV offsets.
        EXPECT_EQ(got[i].offset, std::stoul(f[3], nullptr, 16));
        EXPECT_EQ(got[i].size, size);
    }
}

// Whole-flash images: the 3072 bytes read at 0x8000 give the scan's partition rows.
TEST(PartitionTable, DecodesTheTableAt0x8000OfWholeFlashImages) {
    // Counts the images that do hold a table, so that an empty directory, or one with only
    // tableless images, can't pass by checking nothing.
    int withTable = 0;
    for (const fs::path& jsonPath : filesIn(kFixtures / "flash_images", ".json")) {
        SCOPED_TRACE(jsonPath.filename().string());
        const json truth = readJson(jsonPath);
        std::ifstream in(kFixtures / "flash_images" / truth.at("file").get<std::string>(), std::ios::binary);
        ASSERT_TRUE(in);
        std::vector<uint8_t> slot(3072);
        in.seekg(0x8000);
        in.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        // A read that comes up short sets the fail state. Without this check, an image ending
        // before 0x8C00 would be judged on the zeros left in the buffer.
        ASSERT_TRUE(in);

        const bool hasTable = truth.at("hasTable").get<bool>();
        EXPECT_EQ(vyn::looksLikePartitionTable(slot), hasTable);
        if (hasTable) {
            ++withTable;
            expectEntries(vyn::parsePartitionTable(slot), truth.at("partitions"));
        } else {
            // Both functions must agree: where the check finds no table, the parser returns
            // nothing instead of a partial list.
            EXPECT_TRUE(vyn::parsePartitionTable(slot).empty());
        }
    }
    EXPECT_EQ(withTable, 3);
}

// The text in what also becomes the test's name, so two cases must still differ once their
// punctuation is replaced by underscores.
struct SlotCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;  // expected labels in order
};

class HandMadeTable : public ::testing::TestWithParam<SlotCase> {};

// Comparing the whole list of labels catches missing, extra and reordered entries at once. The
// other fields are left to the tests that use expectEntries.
TEST_P(HandMadeTable, ReturnsExactlyTheEntriesInTableOrder) {
    const SlotCase& c = GetParam();
    std::vector<std::string> names;
    for (const Partition& p : vyn::parsePartitionTable(c.bytes)) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
}

namespace {

std::vector<SlotCase> handMadeCases() {
    std::vector<SlotCase> cases;
    {
        // The MD5 slot in the middle: entries after it must still be read.
        std::vector<uint8_t> b;
        append(b, entrySlot(1, 2, 0x9000, 0x5000, label("a")));
        append(b, entrySlot(1, 0, 0xE000, 0x2000, label("b")));
        append(b, md5Slot());
        append(b, entrySlot(0, 0x10, 0x10000, 0x100000, label("c")));
        append(b, entrySlot(0, 0x11, 0x110000, 0x100000, label("d")));
        append(b, std::vector<uint8_t>(32, 0xFF));
        cases.push_back({"md5 in third slot then more entries", b, {"a", "b", "c", "d"}});
    }
    {
        // 3072 bytes of entries and no end marker: the buffer end stops the walk.
        std::vector<uint8_t> b;
        std::vector<std::string> names;
        // 96 slots of 32 bytes are exactly 3072. Offsets climb by 0x1000 from 0x9000 to 0x68000,
        // and the labels p0 to p95 show which slot went astray.
        for (int i = 0; i < 96; ++i) {
            names.push_back("p" + std::to_string(i));
            append(b, entrySlot(1, 2, 0x9000u + 0x1000u * i, 0x1000, label(names.back())));
        }
        cases.push_back({"3072 bytes full of entries", b, names});
    }
    {
        // One entry plus 8 bytes: the partial slot is never read.
        std::vector<uint8_t> b = entrySlot(1, 2, 0x9000, 0x5000, label("only"));
        // The tail begins with the entry magic on purpose: only its length, 8 bytes instead of 32,
        // tells the parser to leave it alone.
        b.insert(b.end(), {0xAA, 0x50, 1, 2, 3, 4, 5, 6});
        cases.push_back({"40 bytes hold one entry", b, {"only"}});
    }
    // With no label bytes the field is all zeros. The entry still counts and has an empty name; an
    // empty label does not end the table.
    cases.push_back({"empty label", entrySlot(1, 2, 0x9000, 0x5000, {}), {""}});
    // Bytes above 0x7F are Latin-1 characters (é, ÿ), stored as UTF-8.
    cases.push_back({"latin-1 label", entrySlot(1, 2, 0x9000, 0x5000, {'c', 'a', 'f', 0xE9, 0xFF}), {"caf\xC3\xA9\xC3\xBF"}});
    // One byte short of a slot, so the walk has nothing whole to look at.
    cases.push_back({"31 bytes are no table", std::vector<uint8_t>(31, 0xAA), {}});
    cases.push_back({"empty buffer", {}, {}});
    cases.push_back({"erased flash", std::vector<uint8_t>(3072, 0xFF), {}});
    {
        // An MD5 slot where the first entry belongs: there is no table here.
        std::vector<uint8_t> b = md5Slot();
        // A well-formed entry follows, so an empty result shows that the parser gave up at the
        // first slot. In the earlier case the same MD5 slot is stepped over, because entries came
        // before it.
        append(b, entrySlot(1, 2, 0x9000, 0x5000, label("late")));
        cases.push_back({"md5 slot first", b, {}});
    }
    {
        // Garbage after a valid entry ends the table without reading further.
        std::vector<uint8_t> b = entrySlot(1, 2, 0x9000, 0x5000, label("one"));
        // The slot after the zeros is valid and would show up as "never" if the parser skipped bad
        // slots instead of stopping.
        append(b, std::vector<uint8_t>(32, 0x00));
        append(b, entrySlot(1, 2, 0xE000, 0x1000, label("never")));
        cases.push_back({"zero slot ends the table", b, {"one"}});
    }
    return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Slots, HandMadeTable, ::testing::ValuesIn(handMadeCases()),
                         [](const ::testing::TestParamInfo<SlotCase>& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "latin-1 label" becomes "latin_1_label". The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string n = p.param.what;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Neither function judges whether the fields make sense. The type here comes out as 0xFF, and the
// offset and size are arbitrary numbers, yet the entry is returned.
TEST(PartitionTable, GarbageAfterTheMagicStillMakesOneEntry) {
    // 32 bytes that start AA 50 and are otherwise noise: both operations take
    // them at face value.
    std::vector<uint8_t> b(32);
    // The formula wraps at 256, giving a fixed noise pattern that is the same on each run, so the
    // label bytes can be written out in the last check.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x37 * i + 0x91);
    b[0] = 0xAA;
    b[1] = 0x50;
    b[12 + 5] = 0;  // label of five noise bytes
    EXPECT_TRUE(vyn::looksLikePartitionTable(b));
    const std::vector<Partition> got = vyn::parsePartitionTable(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, b[2]);
    EXPECT_EQ(got[0].subtype, b[3]);
    // The top byte is widened to unsigned before the shift, since moving a set high bit into an
    // int's sign would spoil the value. The bytes 6D A4 DB 12 give 0x12DBA46D; the size on the
    // next line is 0xEEB78049, which does have that high bit.
    EXPECT_EQ(got[0].offset, b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24);
    EXPECT_EQ(got[0].size, b[8] | b[9] << 8 | b[10] << 16 | static_cast<uint32_t>(b[11]) << 24);
    // Label bytes 25 5C 93 CA 01: the two above 0x7F become two-byte UTF-8 characters.
    EXPECT_EQ(got[0].name, "\x25\x5C\xC2\x93\xC3\x8A\x01");
}

// The zeros after the magic are accepted, so only the two magic bytes and the length decide. Each
// rejection below breaks just one of these.
TEST(PartitionTable, LooksLikeATableOnlyWithTheEntryMagicAndAWholeSlot) {
    std::vector<uint8_t> b(32, 0);
    b[0] = 0xAA;
    b[1] = 0x50;
    EXPECT_TRUE(vyn::looksLikePartitionTable(b));
    // The magic is intact here; only the 32nd byte is lacking.
    EXPECT_FALSE(vyn::looksLikePartitionTable(std::span(b).first(31)));
    b[1] = 0x51;
    EXPECT_FALSE(vyn::looksLikePartitionTable(b));
    // The right two bytes in swapped order, which a check reading the magic with the wrong byte
    // order would accept.
    b[0] = 0x50;
    b[1] = 0xAA;
    EXPECT_FALSE(vyn::looksLikePartitionTable(b));
}

// The numbers are ints so that the rows can use plain literals; the test narrows them to the
// partition's byte fields.
struct NameCase {
    int type;
    int subtype;
    const char* typeName;
    const char* subtypeName;
};

class PartitionNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PartitionNames, NamesTypeAndSubtype) {
    Partition p;
    p.type = static_cast<uint8_t>(GetParam().type);
    p.subtype = static_cast<uint8_t>(GetParam().subtype);
    EXPECT_EQ(p.typeName(), GetParam().typeName);
    EXPECT_EQ(p.subtypeName(), GetParam().subtypeName);
}

// Rows sit on both sides of the named ranges: 0x0F before ota_0, 0x21 after test, 0x84 after
// littlefs. Unknown subtypes are padded to two digits, as in "0x07", but unknown types are not, as
// in "0x5". Type 0x05 with subtype 0x83 shows that a subtype's name depends on its type.
INSTANTIATE_TEST_SUITE_P(
    Names, PartitionNames,
    ::testing::Values(NameCase{0, 0x00, "app", "factory"}, NameCase{0, 0x10, "app", "ota_0"},
                      NameCase{0, 0x1F, "app", "ota_15"}, NameCase{0, 0x20, "app", "test"},
                      NameCase{0, 0x21, "app", "0x21"}, NameCase{0, 0x0F, "app", "0x0f"},
                      NameCase{0, 0x01, "app", "0x01"}, NameCase{1, 0x00, "data", "ota"},
                      NameCase{1, 0x01, "data", "phy"}, NameCase{1, 0x02, "data", "nvs"},
                      NameCase{1, 0x03, "data", "coredump"}, NameCase{1, 0x04, "data", "nvs_keys"},
                      NameCase{1, 0x05, "data", "efuse"}, NameCase{1, 0x06, "data", "undefined"},
                      NameCase{1, 0x07, "data", "0x07"}, NameCase{1, 0x80, "data", "esphttpd"},
                      NameCase{1, 0x81, "data", "fat"}, NameCase{1, 0x82, "data", "spiffs"},
                      NameCase{1, 0x83, "data", "littlefs"}, NameCase{1, 0x84, "data", "0x84"},
                      NameCase{1, 0x10, "data", "0x10"}, NameCase{2, 0x00, "bootloader", "0x00"},
                      NameCase{2, 0x02, "bootloader", "0x02"}, NameCase{3, 0x00, "partition_table", "0x00"},
                      NameCase{3, 0x01, "partition_table", "0x01"}, NameCase{0x40, 0x00, "0x40", "0x00"},
                      NameCase{0x05, 0x83, "0x5", "0x83"}, NameCase{0xFE, 0xFE, "0xfe", "0xfe"}),
    [](const auto& p) {
        using namespace vyn::testing_support;
        // The type name alone repeats across rows, so the subtype is added to tell the tests
        // apart.
        return caseName({p.param.typeName, hexName(static_cast<uint32_t>(p.param.subtype))});
    });
