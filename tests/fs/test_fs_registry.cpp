// The registry of partition-contents readers: which reader it chooses for the
// start of a partition of each kind (real LittleFS, FAT, SPIFFS and core-dump images from
// the fixtures, erased and random bytes, a reader added by the test itself),
// and reading a listed file again through the reader that listed it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/fs_registry.h"
#include "fs/littlefs_format.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::fixturePath;
using testing_support::readFileOrThrow;

// Eight KiB cover the LittleFS magic of both superblock copies at 4096-byte blocks, bytes 8 and
// 4104. With 8192-byte blocks the second copy's magic sits at 8200, just outside, so such images
// are recognised here by their first copy.
constexpr size_t kHead = 8192;

// The minimum keeps the end iterator inside images shorter than kHead: a 5000-byte image gives
// 5000 bytes, an empty one gives none.
Bytes headOf(const Bytes& image) { return Bytes(image.begin(), image.begin() + std::min(image.size(), kHead)); }

// The returned function holds a reference, not a copy, so the image must outlive it. Passing a
// temporary would leave it dangling; the callers here all pass named vectors.
FsReadFn over(const Bytes& image) {
    return [&image](uint64_t offset, uint32_t length) {
        // The end of the range is checked before any iterator is formed. On an 8192-byte image,
        // offset 4096 with length 4096 ends exactly at the size and passes, while offset 4097
        // throws.
        if (offset + length > image.size()) throw std::out_of_range("read beyond the image");
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
}

// A format of the test's own: "TESTFS" at byte 0, summed up rather than listed.
class TestFormat : public FsReader {
public:
    std::string_view id() const override { return "testfs"; }
    std::string_view typeName() const override { return "TestFS"; }
    // Only a value to report: takes() does not compare it with the place, so this reader is also
    // tried in partitions of other subtypes.
    uint8_t subtype() const override { return 0x99; }
    // Any data partition is accepted whatever its subtype or region flag, which leaves the
    // decision to probe().
    bool takes(const FsPlace& place) const override { return place.type == partType::data; }
    bool probe(std::span<const uint8_t> head, const FsPlace&) const override {
        // The length test must come first: for a head of fewer than six bytes memcmp would read
        // past its end.
        return head.size() >= 6 && std::memcmp(head.data(), "TESTFS", 6) == 0;
    }
    // Builds its answer from the size alone, without calling the read function, and leaves the
    // file tree unset. The contents then carry a summary but no listing.
    PartitionContents mount(const FsReadFn&, uint64_t size, const FsPlace&) const override {
        PartitionContents out;
        out.summary = ContentSummary{"testfs", "Test", {{"st.size", std::to_string(size)}}, {"one", "two"}};
        // Half the size serves as a recognisable figure: the run-time test mounts with 4096 and
        // expects 2048.
        out.used = size / 2;
        out.statusKey = "part.dump";
        out.statusArgs = {{"size", "1KB"}};
        return out;
    }
    // mount() lists no files, so there is no entry whose bytes could be asked for; the empty
    // result only satisfies the interface.
    std::vector<uint8_t> readFile(const FsReadFn&, const FsEntry&) const override { return {}; }
};

// One row of the choice table: the bytes offered, the partition they are offered for, and the two
// results expected together.
struct ChoiceCase {
    const char* name;
    Bytes head;
    FsPlace place;
    const char* reader;  // id of the reader chosen, or null
    // Tells a blank partition from one with unrecognised bytes; in both cases the reader is null.
    bool erased;
};

// Offers the same bytes to several kinds of partition, because the choice depends on both.
// LittleFS bytes are accepted in littlefs, spiffs and fat partitions but not in nvs, while FAT
// bytes are accepted in fat alone.
TEST(FsRegistry, ChoosesTheReaderByPartitionKindAndBytes) {
    const Bytes lfs = headOf(readFileOrThrow(fixturePath("littlefs/lfs21_web_128.bin")));
    const Bytes lfs8192 = headOf(readFileOrThrow(fixturePath("littlefs/lfs20_esp8266style_bs8192_16.bin")));
    const Bytes fat = headOf(readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin")));
    const Bytes fatWl = headOf(readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin")));
    const Bytes spiffs = headOf(readFileOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.bin")));
    const Bytes spiffs8192 = headOf(readFileOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.bin")));
    const Bytes coredump = headOf(readFileOrThrow(fixturePath("coredump/cd_esp32_elf_crc32.bin")));
    // Erased flash reads as 0xFF throughout, so rows with these bytes expect no reader and the
    // erased flag set.
    const Bytes erased(kHead, 0xFF);
    const Bytes random = testing_support::pattern(kHead, 7);
    // The third member of each place marks the ESP8266 region. It changes the result even for an
    // equal subtype: SPIFFS bytes under the littlefs subtype find the spiffs reader when it is
    // true and no reader when it is false.
    const std::vector<ChoiceCase> cases = {
        {"littlefs in littlefs", lfs, {partType::data, dataSubtype::littlefs, false}, "littlefs", false},
        {"littlefs in spiffs", lfs, {partType::data, dataSubtype::spiffs, false}, "littlefs", false},
        {"littlefs in fat", lfs, {partType::data, dataSubtype::fat, false}, "littlefs", false},
        {"littlefs in the esp8266 region", lfs8192, {partType::data, dataSubtype::littlefs, true}, "littlefs", false},
        {"littlefs in nvs", lfs, {partType::data, dataSubtype::nvs, false}, nullptr, false},
        {"littlefs in an application", lfs, {partType::app, 0x00, false}, nullptr, false},
        {"fat in fat", fat, {partType::data, dataSubtype::fat, false}, "fat", false},
        {"wear-levelled fat in fat", fatWl, {partType::data, dataSubtype::fat, false}, "fat", false},
        {"fat in spiffs", fat, {partType::data, dataSubtype::spiffs, false}, nullptr, false},
        {"fat in nvs", fat, {partType::data, dataSubtype::nvs, false}, nullptr, false},
        {"wear-levelled fat in nvs", fatWl, {partType::data, dataSubtype::nvs, false}, nullptr, false},
        {"fat in an application", fat, {partType::app, 0x00, false}, nullptr, false},
        {"fat in the esp8266 region", fat, {partType::data, dataSubtype::littlefs, true}, nullptr, false},
        {"erased littlefs", erased, {partType::data, dataSubtype::littlefs, false}, nullptr, true},
        {"erased spiffs", erased, {partType::data, dataSubtype::spiffs, false}, nullptr, true},
        {"random in littlefs", random, {partType::data, dataSubtype::littlefs, false}, nullptr, false},
        {"random in fat", random, {partType::data, dataSubtype::fat, false}, nullptr, false},
        {"erased fat", erased, {partType::data, dataSubtype::fat, false}, nullptr, true},
        {"random in spiffs", random, {partType::data, dataSubtype::spiffs, false}, nullptr, false},
        {"random in the esp8266 region", random, {partType::data, dataSubtype::littlefs, true}, nullptr, false},
        {"spiffs in spiffs", spiffs, {partType::data, dataSubtype::spiffs, false}, "spiffs", false},
        {"esp8266 spiffs in spiffs", spiffs8192, {partType::data, dataSubtype::spiffs, false}, "spiffs", false},
        {"spiffs in the esp8266 region", spiffs8192, {partType::data, dataSubtype::littlefs, true}, "spiffs", false},
        {"4096-byte spiffs in the esp8266 region",
         spiffs,
         {partType::data, dataSubtype::littlefs, true},
         "spiffs",
         false},
        {"spiffs in nvs", spiffs, {partType::data, dataSubtype::nvs, false}, nullptr, false},
        {"spiffs in an application", spiffs, {partType::app, 0x00, false}, nullptr, false},
        {"spiffs in littlefs", spiffs, {partType::data, dataSubtype::littlefs, false}, nullptr, false},
        {"spiffs in fat", spiffs8192, {partType::data, dataSubtype::fat, false}, nullptr, false},
        {"core dump in coredump", coredump, {partType::data, dataSubtype::coredump, false}, "coredump", false},
        {"core dump in nvs", coredump, {partType::data, dataSubtype::nvs, false}, nullptr, false},
        {"core dump in spiffs", coredump, {partType::data, dataSubtype::spiffs, false}, nullptr, false},
        {"littlefs in coredump", lfs, {partType::data, dataSubtype::coredump, false}, nullptr, false},
        {"erased coredump", erased, {partType::data, dataSubtype::coredump, false}, nullptr, true},
        {"random in coredump", random, {partType::data, dataSubtype::coredump, false}, nullptr, false},
    };
    for (const ChoiceCase& c : cases) {
        // Adds the row's name to failure messages, which otherwise would show only the shared line
        // in the loop.
        SCOPED_TRACE(c.name);
        const FsChoice got = fsRegistry().choose(c.head, c.place);
        if (c.reader) {
            // An assertion rather than an expectation, since the next line dereferences the
            // pointer. A failure here ends the test, so later rows are not tried.
            ASSERT_NE(got.reader, nullptr);
            EXPECT_EQ(got.reader->id(), c.reader);
        } else {
            EXPECT_EQ(got.reader, nullptr);
        }
        // Checked for both outcomes, so a row that finds a reader also proves that its bytes were
        // not reported as erased.
        EXPECT_EQ(got.erased, c.erased);
    }
}

// takesAny() gets a place and no bytes, so it answers from the kind of partition alone, before
// anything has been read.
TEST(FsRegistry, OnlyFileSystemAndCoreDumpPartitionsAreTakenByTheProgramsReaders) {
    EXPECT_TRUE(fsRegistry().takesAny({partType::data, dataSubtype::fat, false}));
    EXPECT_TRUE(fsRegistry().takesAny({partType::data, dataSubtype::spiffs, false}));
    EXPECT_TRUE(fsRegistry().takesAny({partType::data, dataSubtype::littlefs, false}));
    EXPECT_TRUE(fsRegistry().takesAny({partType::data, dataSubtype::littlefs, true}));
    EXPECT_TRUE(fsRegistry().takesAny({partType::data, dataSubtype::coredump, false}));
    EXPECT_FALSE(fsRegistry().takesAny({partType::data, dataSubtype::nvs, false}));
    EXPECT_FALSE(fsRegistry().takesAny({partType::app, 0x10, false}));
    // The key depends on the place as well: fat has its own, while spiffs and littlefs share one.
    // Wrapping the result in std::string makes the comparison one of text.
    EXPECT_EQ(std::string(FsRegistry::unknownStatusKey({partType::data, dataSubtype::fat, false})), "part.fat");
    EXPECT_EQ(std::string(FsRegistry::unknownStatusKey({partType::data, dataSubtype::spiffs, false})), "part.notLfs");
    EXPECT_EQ(std::string(FsRegistry::unknownStatusKey({partType::data, dataSubtype::littlefs, false})), "part.notLfs");
}

TEST(FsRegistry, AReaderAddedAtRunTimeIsChosenForItsBytesOnly) {
    // A separate registry keeps the test's reader out of the shared one, which the other tests use
    // and the last check consults.
    FsRegistry registry;
    // Ownership moves into the registry, so the test can reach the reader afterwards only through
    // choose() or find(). It goes in ahead of the built-in readers, yet must not claim bytes that
    // fail its probe.
    registry.add(std::make_unique<TestFormat>());
    addBuiltInReaders(registry);
    // Zeros rather than 0xFF, so nothing but the six bytes copied next identifies the content.
    Bytes own(kHead, 0);
    std::memcpy(own.data(), "TESTFS", 6);
    const Bytes lfs = headOf(readFileOrThrow(fixturePath("littlefs/lfs21_web_128.bin")));
    // A spiffs partition suits both halves of the test: TestFormat takes any data partition, and
    // the LittleFS reader accepts its own bytes there too.
    const FsPlace place{partType::data, dataSubtype::spiffs, false};

    const FsChoice mine = registry.choose(own, place);
    ASSERT_NE(mine.reader, nullptr);
    EXPECT_EQ(mine.reader->id(), "testfs");
    // The size passed is 4096 although the buffer holds 8192 bytes; TestFormat works from the
    // argument, hence the 2048 used bytes expected below.
    const PartitionContents contents = mine.reader->mount(over(own), 4096, place);
    EXPECT_FALSE(contents.fs.has_value());
    ASSERT_TRUE(contents.summary.has_value());
    EXPECT_EQ(contents.summary->items.size(), 2u);
    EXPECT_EQ(contents.used, 2048u);

    // The place is unchanged and only the bytes differ, so this result shows that the probe
    // decides between the two readers.
    const FsChoice theirs = registry.choose(lfs, place);
    ASSERT_NE(theirs.reader, nullptr);
    EXPECT_EQ(theirs.reader->id(), "littlefs");
    // Comparing pointers shows that find() and choose() hand out the same registered object, not a
    // copy.
    EXPECT_EQ(registry.find("testfs"), mine.reader);
    EXPECT_EQ(registry.find("nothing"), nullptr);
    // The program's own registry does not know the test's reader.
    EXPECT_EQ(fsRegistry().choose(own, place).reader, nullptr);
}

TEST(FsRegistry, AListedFileIsReadAgainThroughTheReaderThatListedIt) {
    const Bytes image = readFileOrThrow(fixturePath("littlefs/lfs21_web_128.bin"));
    const FsPlace place{partType::data, dataSubtype::littlefs, false};
    // The choice sees only the first 8192 bytes; mounting then reads the rest of the image through
    // the read function.
    const FsReader* reader = fsRegistry().choose(headOf(image), place).reader;
    ASSERT_NE(reader, nullptr);
    const PartitionContents contents = reader->mount(over(image), image.size(), place);
    ASSERT_TRUE(contents.fs.has_value());
    const FsInfo& fs = *contents.fs;
    EXPECT_EQ(fs.type, "littlefs");
    EXPECT_EQ(fs.typeName, "LittleFS");
    EXPECT_EQ(fs.version, "2.1");
    EXPECT_EQ(fs.blockSize, 4096u);
    EXPECT_EQ(fs.blockCount, 128u);
    EXPECT_EQ(fs.usedBlocks, 57u);
    EXPECT_EQ(fs.usedBytes, 57u * 4096u);
    EXPECT_EQ(contents.used, fs.usedBytes);
    EXPECT_EQ(contents.statusKey, "part.lfsStatus");
    EXPECT_EQ(fs.root.fileCount(), 18u);

    // Every file, inline or in blocks, reads back as the original it was made from.
    const std::vector<FsEntry> files = fs.root.allFiles();
    // The count must hold before the loop and before files.front() below, which needs at least one
    // entry.
    ASSERT_EQ(files.size(), 18u);
    for (const FsEntry& f : files) {
        SCOPED_TRACE(f.path);
        // The entry itself names the reader that listed it. The registry goes by this id when the
        // file is read later, as the altered entry at the end shows.
        EXPECT_EQ(f.locator.reader, "littlefs");
        // No separator is added because the entry's path brings its own leading slash.
        const Bytes want = readFileOrThrow(fixturePath("littlefs/lfs21_web_128_files" + f.path));
        EXPECT_EQ(fsRegistry().readFile(over(image), f), want);
    }

    // A copy of a readable entry with only the reader id altered, so the exception can come from
    // nothing but the unknown id.
    FsEntry stranger = files.front();
    stranger.locator.reader = "nothing";
    EXPECT_THROW(fsRegistry().readFile(over(image), stranger), std::invalid_argument);
}

TEST(FsRegistry, ASpiffsFileIsReadAgainThroughTheRegistry) {
    const Bytes image = readFileOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.bin"));
    // The partition carries the littlefs subtype, yet the bytes are SPIFFS: the ESP8266 region
    // flag is what lets the spiffs reader take them.
    const FsPlace place{partType::data, dataSubtype::littlefs, true};
    const FsReader* reader = fsRegistry().choose(headOf(image), place).reader;
    ASSERT_NE(reader, nullptr);
    const PartitionContents contents = reader->mount(over(image), image.size(), place);
    ASSERT_TRUE(contents.fs.has_value());
    EXPECT_EQ(contents.fs->type, "spiffs");
    // The reader reports its own subtype, not that of the partition it was found in.
    EXPECT_EQ(reader->subtype(), dataSubtype::spiffs);
    const std::vector<FsEntry> files = contents.fs->root.allFiles();
    ASSERT_EQ(files.size(), 9u);
    uint64_t bytes = 0;
    for (const FsEntry& f : files) {
        SCOPED_TRACE(f.path);
        const Bytes got = fsRegistry().readFile(over(image), f);
        EXPECT_EQ(got.size(), f.size);
        bytes += got.size();
    }
    // A fixed total backs up the comparison in the loop, which would still pass if a listed size
    // and the bytes read were wrong by the same amount.
    EXPECT_EQ(bytes, 167071u);
}

}  // namespace
}  // namespace vyn
