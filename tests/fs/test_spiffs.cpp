// SPIFFS reader: the real images made by spiffsgen.py must list, count and
// read exactly as their ground truth says, reading only lookup and index pages
// to list; images written here in every configuration the reader tries, and
// fixtures with a few bytes changed, show what the fixtures cannot (deleted,
// superseded and never-written files, damaged and hostile images).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/spiffs_format.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"
#include "support/sha256.h"
#include "support/spiffs_image.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;
using Magic = SpiffsLayout::Magic;
using testing_support::fixturePath;
using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;
using testing_support::sha256Hex;
using testing_support::SpiffsImage;

// Probing is given at most this many leading bytes: two whole blocks of 4096 bytes or one of 8192,
// so at least one complete lookup page is in view for both block sizes used here.
constexpr size_t kHead = 8192;
constexpr uint32_t kPage = 256;
constexpr FsPlace kSpiffsPartition{partType::data, dataSubtype::spiffs, false};
// The subtype alone does not decide whether SPIFFS is tried: this place carries the littlefs
// subtype and is accepted because its last member, `esp8266`, is true. The same subtype with false
// is refused, as the last test checks.
constexpr FsPlace kEsp8266Region{partType::data, dataSubtype::littlefs, true};

// An image shorter than kHead is returned whole, because the end is clamped before the iterator is
// formed.
Bytes headOf(const Bytes& image) { return Bytes(image.begin(), image.begin() + std::min(image.size(), kHead)); }

// A medium over bytes that keeps every read; reads past its end fail with a
// range error, as the flash cache and the file-drop reader do.
struct Medium {
    explicit Medium(Bytes b) : bytes(std::move(b)) {}

    Bytes bytes;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    uint64_t bytesRead = 0;

    // The returned function holds a pointer to this Medium, so the Medium must outlive it and stay
    // where it is. A read is logged and counted before the range check, so a failing one also
    // appears in `reads` and `bytesRead`.
    FsReadFn reader() {
        return [this](uint64_t offset, uint32_t length) {
            reads.emplace_back(offset, length);
            bytesRead += length;
            if (offset + length > bytes.size()) throw std::out_of_range("read beyond the medium");
            return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
        };
    }
};

// The language is global state and the expected messages are in English, so it is switched before
// each test and put back after it. Tests that compare message text or status lines depend on this.
class LangEn : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = L.lang;
        L.lang = AppLang::en;
    }
    void TearDown() override { L.lang = saved_; }

private:
    AppLang saved_;
};

// Every file of a tree by path, and every folder's path.
std::map<std::string, FsEntry> filesOf(const FsEntry& root) {
    // Entries are copied, so the map stays usable without the tree. A path met twice fails the
    // test without stopping it, and the first entry is kept.
    std::map<std::string, FsEntry> out;
    for (const FsEntry& f : root.allFiles()) EXPECT_TRUE(out.emplace(f.path, f).second) << "twice: " << f.path;
    return out;
}

// The starting folder itself is not added, only those below it. Calling this on the root therefore
// leaves "/" out, which matches the set of folders derived from file names.
void collectFolders(const FsEntry& e, std::set<std::string>& out) {
    for (const FsEntry& c : e.children) {
        if (!c.isDir) continue;
        out.insert(c.path);
        collectFolders(c, out);
    }
}

// Folders first, then files, each by name; paths are the parent's plus the name.
void expectOrdered(const FsEntry& folder) {
    // The root's own path is "/", so it is replaced by an empty prefix; otherwise its children
    // would be expected at "//name". Comparing `isDir` with > is true only for a folder followed
    // by a file. Within one kind the sort key must grow strictly, so two siblings with equal keys
    // fail as well.
    for (size_t i = 0; i < folder.children.size(); ++i) {
        const FsEntry& c = folder.children[i];
        EXPECT_EQ(c.path, (folder.path == "/" ? "" : folder.path) + "/" + c.name);
        if (i > 0) {
            const FsEntry& before = folder.children[i - 1];
            EXPECT_TRUE(before.isDir > c.isDir ||
                        (before.isDir == c.isDir && fsNameSortKey(before.name) < fsNameSortKey(c.name)))
                << before.path << " before " << c.path;
        }
        if (c.isDir) expectOrdered(c);
    }
}

// Integer division rounded up; b must not be zero. For example 3014656 / 5520 is 546.1 and gives
// 547, the used bytes expected for the partition in the S3 flash fixture.
uint64_t divideUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// --- The real images ----------------------------------------------------------

struct FixtureCase {
    // `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
    // `file` has no extension, since the image (.bin) and its ground truth (.json) share it.
    const char* name;
    const char* file;
    FsPlace place;
    Magic magic;
};

class SpiffsFixture : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

// The order matters: the reads made by mount are checked first, because reading the files later
// goes through the same Medium and appends to the same log.
TEST_P(SpiffsFixture, ListsCountsAndReadsAsItsTruthSays) {
    const FixtureCase& c = GetParam();
    const json truth = readJsonOrThrow(fixturePath(std::string("spiffs/") + c.file + ".json"));
    Medium medium{readFileOrThrow(fixturePath(std::string("spiffs/") + c.file + ".bin"))};
    const Bytes& image = medium.bytes;
    const SpiffsFormat spiffs;
    ASSERT_TRUE(spiffs.takes(c.place));
    ASSERT_TRUE(spiffs.probe(headOf(image), c.place));

    const PartitionContents contents = spiffs.mount(medium.reader(), image.size(), c.place);
    ASSERT_TRUE(contents.fs.has_value());
    const FsInfo& fs = *contents.fs;
    const json& geometry = truth["geometry"];
    const json& parameters = truth["parameters"];
    const uint32_t blockSize = parameters["blockSize"];
    const uint64_t usedPages = truth["usedPages"], usablePages = truth["totalUsablePages"];
    EXPECT_EQ(fs.type, "spiffs");
    EXPECT_EQ(fs.typeName, "SPIFFS");
    EXPECT_EQ(fs.blockSize, blockSize);
    EXPECT_EQ(fs.blockCount, geometry["blocks"].get<uint32_t>());
    // Usage is counted in pages and converted, rounding up. With the ESP-IDF image's 362 used
    // pages, 15 usable pages per block and 960 in all, that is 362 / 15 = 25 blocks and 262144 *
    // 362 / 960 = 98851 bytes.
    EXPECT_EQ(fs.usedBlocks, divideUp(usedPages, geometry["usablePagesPerBlock"].get<uint64_t>()));
    EXPECT_EQ(fs.usedBytes, divideUp(image.size() * usedPages, usablePages));
    EXPECT_EQ(contents.used, fs.usedBytes);
    EXPECT_EQ(contents.statusKey, "part.spiffsStatus");
    EXPECT_EQ(contents.statusArgs, (TrArgs{{"n", truth["fileCount"].get<uint64_t>()}}));
    EXPECT_EQ(tr(contents.statusKey, contents.statusArgs),
              "SPIFFS, files: " + std::to_string(truth["fileCount"].get<int>()));

    // What the mount read: one lookup page per block and the index pages, one page at a time.
    const uint32_t pagesPerBlock = blockSize / kPage;
    for (const auto& [offset, length] : medium.reads) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(offset % kPage, 0u);
        EXPECT_EQ(length, kPage);
        const uint64_t page = offset / kPage;
        if (page % pagesPerBlock == 0) continue;  // a lookup page
        // The first page of a block holds the lookup entries of the pages after it, two bytes
        // each, hence the minus 1. With 16 pages per block, page 18 is page 2 of block 1, so its
        // entry is at 4096 + 2 = 4098. Entries are little-endian, so the bit that marks an index
        // page (0x8000) is 0x80 in the second byte.
        const uint64_t slot = page / pagesPerBlock * blockSize + 2 * (page % pagesPerBlock - 1);
        EXPECT_TRUE(image[slot + 1] & 0x80) << "page " << page << " is not an index page";
    }
    uint64_t indexPages = 0;
    for (const json& t : truth["files"]) indexPages += t["indexPages"].get<uint64_t>();
    // On a board the flash cache fetches whole 4096-byte sectors.
    std::set<uint64_t> sectors;
    for (const auto& [offset, length] : medium.reads) sectors.insert(offset / 4096);
    std::cout << "[ spiffs   ] " << c.file << ": mount read " << medium.bytesRead << " bytes in " << medium.reads.size()
              << " reads (image " << image.size() << " bytes; " << sectors.size() << " flash sectors)\n";
    RecordProperty("mountBytesRead", std::to_string(medium.bytesRead));
    // The loop above shows which kinds of page were read; this total ties down how many. Reading a
    // page twice or probing more layouts from the medium would raise it, even if each single read
    // were of an allowed page.
    EXPECT_EQ(medium.bytesRead, (geometry["blocks"].get<uint64_t>() + indexPages) * kPage);

    // The tree: every file at its size and contents, the folders its names imply, in order.
    const std::map<std::string, FsEntry> files = filesOf(fs.root);
    // Equal counts here, plus a lookup of each expected path below, rule out both missing and
    // surplus files.
    EXPECT_EQ(files.size(), truth["files"].size());
    EXPECT_EQ(fs.root.fileCount(), truth["fileCount"].get<uint64_t>());
    EXPECT_EQ(fs.root.totalSize(), truth["totalSize"].get<uint64_t>());
    std::set<std::string> folders, implied;
    collectFolders(fs.root, folders);
    for (const json& t : truth["files"]) {
        const std::string path = t["path"];
        SCOPED_TRACE(path);
        // The search starts at 1 to pass over the leading slash, then each further slash ends one
        // folder. "/a/b/c.txt" implies "/a" and "/a/b". SPIFFS stores only full names, so folders
        // have no other source.
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            implied.insert(path.substr(0, slash));
        const auto it = files.find(path);
        // This must be an ASSERT: the next line dereferences the iterator, which is invalid when
        // the path is missing.
        ASSERT_NE(it, files.end());
        const FsEntry& f = it->second;
        EXPECT_EQ(f.size, t["size"].get<uint64_t>());
        EXPECT_EQ(f.locator.reader, "spiffs");
        const Bytes got = spiffs.readFile(medium.reader(), f);
        EXPECT_EQ(got.size(), f.size);
        EXPECT_EQ(sha256Hex(got), t["sha256"].get<std::string>());
        const std::optional<SpiffsLayout> layout = SpiffsFormat::layoutOf(f);
        ASSERT_TRUE(layout.has_value());
        // The page table follows 45 bytes and the metadata, and the aligned variant rounds that up
        // to an even offset. Without metadata, 45 becomes 46; with 4 metadata bytes and no
        // alignment it is 49.
        const uint32_t header = 45 + parameters["metaLen"].get<uint32_t>();
        const SpiffsLayout want{kPage, blockSize, geometry["blocks"].get<uint32_t>(), c.magic,
                                parameters["alignedObjIxTables"].get<bool>() ? (header + 1) / 2 * 2 : header};
        EXPECT_EQ(*layout, want);
        // The expected offset was computed above, so it is also compared with the one recorded in
        // the ground truth. A mistake in the formula then cannot agree unnoticed with the same
        // mistake in the reader.
        EXPECT_EQ(want.tableOffset, geometry["indexHeaderLen"].get<uint32_t>());
    }
    EXPECT_EQ(folders, implied);
    expectOrdered(fs.root);
}

// Each image is mounted in both places with the same expected magic, so the layout has to be found
// from the bytes and not assumed from where the image lies.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SpiffsFixture,
    ::testing::Values(
        FixtureCase{"esp8266_8k", "spiffs_esp8266_8k_488k", kEsp8266Region, Magic::plain},
        FixtureCase{"esp8266_8k_in_a_spiffs_partition", "spiffs_esp8266_8k_488k", kSpiffsPartition, Magic::plain},
        FixtureCase{"idf_www", "spiffs_idf_www_256k", kSpiffsPartition, Magic::withLength},
        FixtureCase{"idf_www_in_the_esp8266_region", "spiffs_idf_www_256k", kEsp8266Region, Magic::withLength}),
    [](const ::testing::TestParamInfo<FixtureCase>& param) { return std::string(param.param.name); });

// A third real image: the spiffs partition of the ESP32-S3 flash fixture,
// made by mkspiffs with the ESP32 Arduino settings (meta bytes left erased).
TEST(SpiffsMkspiffs, TheS3FlashFixturesPartitionReads) {
    // The partition is cut out of the whole flash, so offsets given to the reader start at zero.
    // Its 0x170000 bytes are 368 blocks of 4096, the block count expected below. The one file
    // needs an index page and a data page, which is where the 2 used pages and the single used
    // block come from.
    const Bytes flash = readFileOrThrow(fixturePath("flash_images/flash_esp32s3_8mb.bin"));
    Medium medium{Bytes(flash.begin() + 0x410000, flash.begin() + 0x410000 + 0x170000)};
    const SpiffsFormat spiffs;
    ASSERT_TRUE(spiffs.probe(headOf(medium.bytes), kSpiffsPartition));
    const PartitionContents c = spiffs.mount(medium.reader(), medium.bytes.size(), kSpiffsPartition);
    ASSERT_TRUE(c.fs.has_value());
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    ASSERT_EQ(files.size(), 1u);
    const FsEntry& config = files.begin()->second;
    EXPECT_EQ(config.path, "/config.json");
    const std::string text = "{\n    \"id\": \"20222134\",\n    \"ssid\": \"RAR_5G\",\n    \"pwd\": \"12345\"\n}";
    EXPECT_EQ(spiffs.readFile(medium.reader(), config), Bytes(text.begin(), text.end()));
    EXPECT_EQ(SpiffsFormat::layoutOf(config), (SpiffsLayout{kPage, 4096, 368, Magic::withLength, 49}));
    EXPECT_EQ(c.fs->usedBlocks, 1u);
    EXPECT_EQ(c.used, divideUp(0x170000 * 2, 368 * 15));
}

// The writer of the tests against spiffsgen.py's output: the index header page
// of the first (empty) file and an unused block's lookup page are the same bytes.
TEST(SpiffsImageWriter, WritesWhatSpiffsgenWrites) {
    // `emptyName` has to be the first file in the real image, because its index header is compared
    // at page 1, directly after the lookup page of block 0.
    struct Row {
        const char* file;
        SpiffsImage::Config config;
        const char* emptyName;
        uint32_t emptyBlock;  // a block no file reaches
    };
    for (const Row& r : {Row{"spiffs_idf_www_256k", {4096, 4, false, SpiffsImage::Magic::withLength}, "/empty.txt", 63},
                         Row{"spiffs_esp8266_8k_488k", {8192, 0, true, SpiffsImage::Magic::plain}, "/empty.dat", 60}}) {
        SCOPED_TRACE(r.file);
        const Bytes real = readFileOrThrow(fixturePath(std::string("spiffs/") + r.file + ".bin"));
        // The writer is given the size of the real image so that the block counts agree; with the
        // magic that includes the length, the lookup pages depend on it.
        SpiffsImage mine(r.config, uint32_t(real.size()));
        const SpiffsImage::File f = mine.add(r.emptyName, {});
        // An empty file takes one index page and no data page. If it landed anywhere but page 1,
        // the comparison below would look at the wrong 256 bytes.
        ASSERT_EQ(f.indexPages, (std::vector<uint32_t>{1}));
        EXPECT_TRUE(std::equal(real.begin() + kPage, real.begin() + 2 * kPage, mine.bytes.begin() + kPage));
        const auto block = std::ptrdiff_t(r.emptyBlock) * r.config.blockSize;
        EXPECT_TRUE(std::equal(real.begin() + block, real.begin() + block + kPage, mine.bytes.begin() + block));
    }
}

// --- Every configuration, written here ---------------------------------------

struct ConfigCase {
    uint32_t blockSize;
    uint32_t metaLength;
    bool aligned;
    SpiffsImage::Magic magic;
};

// Builds names such as "block8192_meta0_aligned_magic". The array is indexed by the numeric value
// of the enum, so its order must follow none, plain, withLength.
std::string configName(const ::testing::TestParamInfo<ConfigCase>& info) {
    const ConfigCase& c = info.param;
    static const char* magic[] = {"no_magic", "magic", "magic_length"};
    return "block" + std::to_string(c.blockSize) + "_meta" + std::to_string(c.metaLength) +
           (c.aligned ? "_aligned_" : "_") + magic[int(c.magic)];
}

class SpiffsConfigs : public ::testing::TestWithParam<ConfigCase> {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

// Covers layouts the real images do not have, including those without a magic, by comparing what
// the reader finds with what the test writer was told to write.
TEST_P(SpiffsConfigs, EveryConfigurationInUseMountsAndReadsBack) {
    const ConfigCase& c = GetParam();
    const uint32_t size = c.blockSize == 4096 ? 64 * 4096 : 40 * 8192;
    SpiffsImage img({c.blockSize, c.metaLength, c.aligned, c.magic}, size);
    // A data page carries 251 bytes, its 256 less a 5-byte header. So 251 bytes fill one page
    // exactly and 252 spill a single byte into a second. The 40000 bytes need 160 pages, more than
    // the (256 - 45) / 2 = 105 entries that fit at most in the index header page, which forces a
    // second index page.
    std::map<std::string, Bytes> want = {
        {"/index.html", testing_support::pattern(1234, 1)},
        {"/data/big.bin", testing_support::pattern(40000, 2)},  // two index pages
        {"/a/b/c/deep.txt", testing_support::pattern(251, 3)},  // exactly one page
        {"/sizes/252", testing_support::pattern(252, 4)},
        {"/empty", {}},
        {"/Zeta.txt", testing_support::pattern(10, 5)},
    };
    for (const auto& [name, data] : want) img.add(name, data);
    // A size field of all ones is what erased flash holds before a size is written. The file must
    // be listed with size 0, not with nearly 4 GiB, so the expectation is added separately as an
    // empty file.
    img.add("/never", {}, 0xFFFFFFFF);  // created, never written
    want["/never"] = {};

    for (const FsPlace& place : {kSpiffsPartition, kEsp8266Region}) {
        SCOPED_TRACE(place.esp8266 ? "esp8266 region" : "spiffs partition");
        const SpiffsFormat spiffs;
        // Probing has to succeed from the first bytes even for the configurations without a magic.
        EXPECT_TRUE(spiffs.probe(headOf(img.bytes), place));
        Medium medium{img.bytes};
        const PartitionContents contents = spiffs.mount(medium.reader(), size, place);
        ASSERT_TRUE(contents.fs.has_value());
        EXPECT_EQ(contents.fs->blockSize, c.blockSize);
        EXPECT_EQ(contents.fs->blockCount, size / c.blockSize);
        const std::map<std::string, FsEntry> files = filesOf(contents.fs->root);
        ASSERT_EQ(files.size(), want.size());
        for (const auto& [path, data] : want) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.contains(path));
            const FsEntry& f = files.at(path);
            EXPECT_EQ(f.size, data.size());
            EXPECT_EQ(spiffs.readFile(medium.reader(), f), data);
            // The writer and the reader each have their own magic enum, converted here by number,
            // so both must list their values in the same order.
            const SpiffsLayout layout{kPage, c.blockSize, size / c.blockSize, Magic(int(c.magic)), img.headerLength()};
            EXPECT_EQ(SpiffsFormat::layoutOf(f), layout);
        }
        expectOrdered(contents.fs->root);
    }
}

// Gives 2 * 2 * 2 * 3 = 24 combinations, each of which is mounted in both places.
std::vector<ConfigCase> allConfigs() {
    std::vector<ConfigCase> out;
    for (uint32_t block : {4096u, 8192u})
        for (uint32_t meta : {0u, 4u})
            for (bool aligned : {false, true})
                for (auto magic : {SpiffsImage::Magic::none, SpiffsImage::Magic::plain, SpiffsImage::Magic::withLength})
                    out.push_back({block, meta, aligned, magic});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Configs, SpiffsConfigs, ::testing::ValuesIn(allConfigs()), configName);

// --- Fixtures with bytes changed: what happens to files over time ------------

// The ESP-IDF fixture, with the page numbers of its objects.
struct IdfImage {
    static constexpr uint32_t kBlock = 4096;
    static constexpr uint32_t kPagesPerBlock = kBlock / kPage;
    static constexpr uint32_t kHeader = 49;
    Bytes bytes = readFileOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.bin"));
    json truth = readJsonOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.json"));

    // Page 35 is page 3 of block 2, so its entry is at 2 * 4096 + 2 * 2 = 8196. The first page of
    // a block has no entry and must not be passed: the unsigned subtraction would wrap to a huge
    // offset. Loops over all pages therefore skip those pages before they call `lookup`.
    uint64_t slot(uint32_t page) const {
        return uint64_t(page / kPagesPerBlock) * kBlock + 2 * (page % kPagesPerBlock - 1);
    }
    uint16_t lookup(uint32_t page) const { return uint16_t(bytes[slot(page)] | bytes[slot(page) + 1] << 8); }
    void setLookup(uint32_t page, uint16_t id) {
        bytes[slot(page)] = uint8_t(id);
        bytes[slot(page) + 1] = uint8_t(id >> 8);
    }
    // The pointer goes into `bytes`, so it is valid only while that vector is neither resized nor
    // replaced.
    uint8_t* page(uint32_t p) { return bytes.data() + uint64_t(p) * kPage; }
    // Written byte by byte, low byte first, as the format stores it. This also works at odd
    // addresses, which are common here because the page table starts at offset 49.
    void put16(uint8_t* at, uint16_t v) {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
    }
    uint32_t pages() const { return uint32_t(bytes.size() / kPage); }
    // Returns the id as data pages carry it in the lookup. Index pages carry the same id with
    // 0x8000 set, so callers add that bit to find them.
    uint16_t idOf(const std::string& path) const {
        for (const json& f : truth["files"])
            if (f["path"] == path) return f["objectId"];
        throw std::invalid_argument(path);
    }
    // The pages whose lookup entry is `entry`, in page order.
    std::vector<uint32_t> pagesOf(uint16_t entry) const {
        // With an id this finds data pages, with the id and 0x8000 index pages. Deleted pages drop
        // out, since their entry has become 0; lists needed after a deletion must be taken before
        // it.
        std::vector<uint32_t> out;
        for (uint32_t p = 0; p < pages(); ++p)
            if (p % kPagesPerBlock != 0 && lookup(p) == entry) out.push_back(p);
        return out;
    }
    // The index header is the index page whose span number, in bytes 2 and 3, is 0. While an old
    // and a new header both have live entries, the lower page number wins, so tests fetch the page
    // before they copy it.
    uint32_t headerOf(const std::string& path) const {
        for (uint32_t p : pagesOf(idOf(path) | 0x8000))
            if (bytes[uint64_t(p) * kPage + 2] == 0 && bytes[uint64_t(p) * kPage + 3] == 0) return p;
        throw std::invalid_argument(path);
    }
    // SPIFFS's deletion of a page: the lookup entry zeroed, then the page's deleted flag cleared.
    void deletePage(uint32_t p) {
        setLookup(p, 0);
        page(p)[4] &= 0x7F;
    }
    // A copy of page `from` in the last free page.
    uint32_t copyToFree(uint32_t from) {
        // Searches from the end and takes the first page whose entry is still 0xFFFF. The lookup
        // entry is copied with the contents, so the new page belongs to the same object at once
        // and a second call picks another page. Copy before deleting the source, or the copy would
        // inherit a zeroed entry.
        for (uint32_t p = pages() - 1; p > 0; --p) {
            if (p % kPagesPerBlock == 0 || lookup(p) != 0xFFFF) continue;
            std::memcpy(page(p), page(from), kPage);
            setLookup(p, lookup(from));
            return p;
        }
        throw std::length_error("no free page");
    }
    std::string sha(const std::string& path) const {
        for (const json& f : truth["files"])
            if (f["path"] == path) return f["sha256"];
        throw std::invalid_argument(path);
    }

    // The Medium is filled from `bytes` on each call, so changes made to the image since the last
    // mount are seen. `read` does the same, which works because an entry's locator holds numbers
    // and not a reference to the medium.
    PartitionContents mount() {
        Medium medium{bytes};
        return SpiffsFormat().mount(medium.reader(), bytes.size(), kSpiffsPartition);
    }
    Bytes read(const FsEntry& f) {
        Medium medium{bytes};
        return SpiffsFormat().readFile(medium.reader(), f);
    }
};

using SpiffsChanges = LangEn;

// The two files stand for the two ends of a deletion: one finished, with its lookup entries gone,
// and one just begun, with only a flag in its index header cleared.
TEST_F(SpiffsChanges, ADeletedFileAndAFileBeingDeletedDoNotShow) {
    IdfImage img;
    // /index.html deleted: every page's lookup entry zeroed and its deleted flag cleared.
    const uint16_t index = img.idOf("/index.html");
    std::vector<uint32_t> gone = img.pagesOf(index | 0x8000), data = img.pagesOf(index);
    gone.insert(gone.end(), data.begin(), data.end());
    // The page count is fixed here because the expected usage below subtracts 6 from the image's
    // 362 used pages.
    ASSERT_EQ(gone.size(), 6u);
    for (uint32_t p : gone) img.deletePage(p);
    // /css/site.css: its index header marked as being deleted, nothing else yet.
    img.page(img.headerOf("/css/site.css"))[4] &= uint8_t(~0x40);

    const PartitionContents c = img.mount();
    ASSERT_TRUE(c.fs.has_value());
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    // Two of the 14 files are gone. The /css folder exists only through the names of the files in
    // it, so it must vanish along with its last one.
    EXPECT_EQ(files.size(), 12u);
    EXPECT_FALSE(files.contains("/index.html"));
    EXPECT_FALSE(files.contains("/css/site.css"));
    std::set<std::string> folders;
    collectFolders(c.fs->root, folders);
    EXPECT_FALSE(folders.contains("/css"));
    EXPECT_EQ(c.statusArgs, (TrArgs{{"n", 12}}));
    // The deleted pages are no longer in use; the pages of the file being deleted still are.
    EXPECT_EQ(c.fs->usedBytes, divideUp(img.bytes.size() * (362 - 6), 960));
    for (const auto& [path, f] : files) EXPECT_EQ(sha256Hex(img.read(f)), img.sha(path)) << path;
}

TEST_F(SpiffsChanges, SupersededPagesAreNotRead) {
    IdfImage img;
    // /img/logo.png rewritten in part: data page 3 moved to a new page, its
    // index header rewritten to name it, both old pages deleted and the old
    // data page's contents spoiled.
    const uint32_t header = img.headerOf("/img/logo.png");
    // 3333 bytes at 251 per page make 14 data pages. The list is in page order, and using data[3]
    // as span 3 relies on the pages having been written in that order.
    const std::vector<uint32_t> data = img.pagesOf(img.idOf("/img/logo.png"));
    ASSERT_EQ(data.size(), 14u);
    const uint32_t newData = img.copyToFree(data[3]);
    // The header is copied while its lookup entry and contents are still good. Only the old one is
    // falsified and deleted afterwards, so the two differ in size, name and entry 3 of the table,
    // which lies at 49 + 2 * 3 = 55.
    const uint32_t newHeader = img.copyToFree(header);
    img.put16(img.page(newHeader) + IdfImage::kHeader + 2 * 3, uint16_t(newData));
    // The old header claimed another size and name before it was superseded.
    img.page(header)[8] = 0x01;
    // The name starts at offset 13, so this turns "/img" into "/Xmg", and the byte changed above
    // turns the size 3333 (0x0D05) into 3329 (0x0D01). A reader that used the old header would
    // show the wrong path or size.
    img.page(header)[13 + 1] = 'X';
    img.deletePage(header);
    img.deletePage(data[3]);
    // The first 5 bytes are the page's header and are left alone apart from the deleted flag. The
    // spoiled contents make the hash differ if the old page is still read.
    std::memset(img.page(data[3]) + 5, 0xAA, kPage - 5);

    const PartitionContents c = img.mount();
    ASSERT_TRUE(c.fs.has_value());
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    EXPECT_EQ(files.size(), 14u);
    ASSERT_TRUE(files.contains("/img/logo.png"));
    EXPECT_EQ(files.at("/img/logo.png").size, 3333u);
    EXPECT_EQ(sha256Hex(img.read(files.at("/img/logo.png"))), img.sha("/img/logo.png"));
    // Two pages written, two deleted: as many in use as before.
    EXPECT_EQ(c.fs->usedBytes, divideUp(img.bytes.size() * 362, 960));
}

TEST_F(SpiffsChanges, AFileNeverWrittenIsEmpty) {
    IdfImage img;
    // The size is a 32-bit field at offset 8, set to all ones in two halves.
    img.put16(img.page(img.headerOf("/empty.txt")) + 8, 0xFFFF);
    img.put16(img.page(img.headerOf("/empty.txt")) + 10, 0xFFFF);
    const PartitionContents c = img.mount();
    ASSERT_TRUE(c.fs.has_value());
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    ASSERT_TRUE(files.contains("/empty.txt"));
    EXPECT_EQ(files.at("/empty.txt").size, 0u);
    EXPECT_TRUE(img.read(files.at("/empty.txt")).empty());
    // The sum equals that of the other 13 files. Had the unwritten size been taken literally, it
    // would be about 4 GiB larger.
    EXPECT_EQ(c.fs->root.totalSize(), 85488u);
}

// --- Hostile images -------------------------------------------------------------

using SpiffsHostile = LangEn;

TEST_F(SpiffsHostile, ATruncatedImageIsRefusedOrReadAsFarAsItGoes) {
    // With the block count in the magic: the missing blocks are known.
    const Bytes idf = readFileOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.bin"));
    Medium cut{Bytes(idf.begin(), idf.begin() + 0x20000)};
    // Probing sees only the first 8192 bytes, which the cut leaves untouched, so it still
    // succeeds. It is the mount, which knows the size, that has to notice that 32 of the 64 blocks
    // are absent.
    EXPECT_TRUE(SpiffsFormat().probe(headOf(cut.bytes), kSpiffsPartition));
    try {
        SpiffsFormat().mount(cut.reader(), cut.bytes.size(), kSpiffsPartition);
        ADD_FAILURE() << "mounted a cut image";
    } catch (const SpiffsException& e) {
        EXPECT_EQ(std::string(e.what()),
                  tr("part.spiffsUnknown", {{"reason", tr("spiffs.truncated", {{"blocks", 64}, {"have", 32}})}}));
        // `rfind` with position 0 tests for a prefix. The literal text checks the wording itself,
        // which the comparison above cannot do because both of its sides come from the same
        // translation.
        EXPECT_EQ(std::string(e.what()).rfind("SPIFFS (layout not recognised): ", 0), 0u);
    }

    // Without it: the blocks that are there, each file read whole or refused.
    const json truth = readJsonOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.json"));
    const Bytes esp = readFileOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.bin"));
    Medium part{Bytes(esp.begin(), esp.begin() + 16 * 8192)};
    const PartitionContents c = SpiffsFormat().mount(part.reader(), part.bytes.size(), kEsp8266Region);
    ASSERT_TRUE(c.fs.has_value());
    EXPECT_EQ(c.fs->blockCount, 16u);
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    EXPECT_GT(files.size(), 0u);
    size_t whole = 0, refused = 0;
    for (const json& t : truth["files"]) {
        // A file whose index header lay in the removed blocks is not listed at all and counts
        // neither as whole nor as refused.
        if (!files.contains(t["path"])) continue;
        try {
            // A file must come back complete or raise SpiffsException. Shortened contents fail the
            // hash, and a range error from the Medium is not caught here, so it would fail the
            // test too.
            EXPECT_EQ(sha256Hex(SpiffsFormat().readFile(part.reader(), files.at(t["path"]))), t["sha256"]);
            ++whole;
        } catch (const SpiffsException&) {
            ++refused;
        }
    }
    EXPECT_GT(whole, 0u);
    EXPECT_GT(refused, 0u);  // /data/samples.bin runs past the cut
}

TEST_F(SpiffsHostile, DamagedIndexPagesFailThatFileOnly) {
    // Each row damages /data/log/trace.bin (three index pages, 279 data pages) one way.
    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. `index` holds
        // the pages found before the damage is done.
        void (*damage)(IdfImage&, uint32_t header, const std::vector<uint32_t>& index);
    };
    // Table entries are two bytes from offset 49, so + 10 is entry 5 and + 4 is entry 2. Page
    // 0x7FFF is beyond the image's 1024 pages, and page 32 is the first of block 2 and so a lookup
    // page. Entry 100 still lies in the header page and is needed by a file of 279 data pages. In
    // the last row 70000 (0x11170) becomes 0x21170 = 135536, which would need 540 data pages.
    const Row rows[] = {
        {"outside the partition",
         [](IdfImage& i, uint32_t h, const auto&) { i.put16(i.page(h) + IdfImage::kHeader + 10, 0x7FFF); }},
        {"a lookup page", [](IdfImage& i, uint32_t h, const auto&) { i.put16(i.page(h) + IdfImage::kHeader, 32); }},
        {"another file's page",
         [](IdfImage& i, uint32_t h, const auto&) {
             // The page exists and is in use, so only its owner's id gives it away.
             i.put16(i.page(h) + IdfImage::kHeader + 4, uint16_t(i.pagesOf(i.idOf("/index.html")).front()));
         }},
        {"the same page twice",
         [](IdfImage& i, uint32_t h, const auto&) {
             // Entry 3 is set to the value of entry 2. That page does belong to this file, so
             // checking the owner is not enough; its position in the file has to be checked as
             // well.
             i.put16(i.page(h) + IdfImage::kHeader + 6,
                     uint16_t(i.page(h)[IdfImage::kHeader + 4] | i.page(h)[IdfImage::kHeader + 5] << 8));
         }},
        {"a free slot",
         [](IdfImage& i, uint32_t h, const auto&) { i.put16(i.page(h) + IdfImage::kHeader + 2 * 100, 0xFFFF); }},
        {"an index page of another span",
         [](IdfImage& i, uint32_t, const auto& index) { i.put16(i.page(index[2]) + 2, 1); }},
        {"an index page lost", [](IdfImage& i, uint32_t, const auto& index) { i.deletePage(index[1]); }},
        {"a size beyond its index pages",
         [](IdfImage& i, uint32_t h, const auto&) { i.put16(i.page(h) + 8 + 2, 0x0002); }},  // 70000 + 64 KiB
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh image for each row keeps the damages from adding up. The page numbers are looked
        // up before the damage, since one row deletes a page and so removes it from the lookup.
        IdfImage img;
        const uint32_t header = img.headerOf("/data/log/trace.bin");
        std::vector<uint32_t> index = img.pagesOf(img.idOf("/data/log/trace.bin") | 0x8000);
        ASSERT_EQ(index.size(), 3u);
        r.damage(img, header, index);
        const PartitionContents c = img.mount();
        ASSERT_TRUE(c.fs.has_value());
        const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
        // All 14 files are still listed: the damage is found when the file is read, not when the
        // image is mounted.
        EXPECT_EQ(files.size(), 14u);
        for (const auto& [path, f] : files) {
            SCOPED_TRACE(path);
            if (path == "/data/log/trace.bin") {
                EXPECT_THROW(img.read(f), SpiffsException);
                continue;
            }
            EXPECT_EQ(sha256Hex(img.read(f)), img.sha(path));
            // One bad file must not lead the reader to settle on a different table offset, which
            // would garble the others.
            EXPECT_EQ(SpiffsFormat::layoutOf(f)->tableOffset, IdfImage::kHeader);
        }
    }
}

TEST_F(SpiffsHostile, SizesBeyondTheFileSystemAndStraySpansAreLeftOut) {
    IdfImage img;
    const uint32_t trace = img.headerOf("/data/log/trace.bin");
    img.put16(img.page(trace) + 8, 0xFFFF);
    // The two halves make 0x7FFFFFFF bytes in an image of 256 KiB. Unlike the too large size of
    // the previous test, which would still fit in the image, this one keeps the file out of the
    // listing.
    img.put16(img.page(trace) + 10, 0x7FFF);  // 2 GiB
    // An index page of /index.html with a span far beyond its size.
    const uint32_t stray = img.copyToFree(img.headerOf("/index.html"));
    // The copy carries the object id of /index.html and the index bit, so the mount meets a second
    // index page for that file. Span 4000 is far more than its size calls for, and its contents
    // must not change.
    img.put16(img.page(stray) + 2, 4000);
    const PartitionContents c = img.mount();
    ASSERT_TRUE(c.fs.has_value());
    const std::map<std::string, FsEntry> files = filesOf(c.fs->root);
    EXPECT_EQ(files.size(), 13u);
    EXPECT_FALSE(files.contains("/data/log/trace.bin"));
    EXPECT_EQ(sha256Hex(img.read(files.at("/index.html"))), img.sha("/index.html"));
}

TEST_F(SpiffsHostile, RandomErasedAndOtherFormatsAreNotTaken) {
    const SpiffsFormat spiffs;
    std::vector<std::pair<std::string, Bytes>> images = {
        {"random", testing_support::pattern(0x40000, 7)},
        {"erased", Bytes(0x40000, 0xFF)},
        {"zeros", Bytes(0x40000, 0x00)},
    };
    for (const char* dir : {"littlefs", "fatfs"})
        for (const auto& path : testing_support::filesIn(fixturePath(dir), ".bin"))
            images.emplace_back(path.filename().string(), readFileOrThrow(path));
    for (auto& [name, bytes] : images) {
        SCOPED_TRACE(name);
        // Mounting is attempted below even though probing has said no, so the mount has to reach
        // the same verdict by itself and give the same reason for each image.
        EXPECT_FALSE(spiffs.probe(headOf(bytes), kSpiffsPartition));
        EXPECT_FALSE(spiffs.probe(headOf(bytes), kEsp8266Region));
        Medium medium{bytes};
        try {
            spiffs.mount(medium.reader(), bytes.size(), kSpiffsPartition);
            ADD_FAILURE() << "mounted";
        } catch (const SpiffsException& e) {
            EXPECT_EQ(std::string(e.what()), tr("part.spiffsUnknown", {{"reason", tr("spiffs.noLayout")}}));
        }
    }
}

TEST(SpiffsMessages, TheRefusalIsTranslated) {
    // The language is saved and restored by hand, because this test runs in German and does not
    // use the LangEn fixture.
    const AppLang saved = L.lang;
    L.lang = AppLang::de;
    Medium medium{testing_support::pattern(0x10000, 3)};
    try {
        SpiffsFormat().mount(medium.reader(), medium.bytes.size(), kSpiffsPartition);
        ADD_FAILURE() << "mounted";
    } catch (const SpiffsException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("SPIFFS (Aufbau nicht erkannt): ", 0), 0u) << e.what();
    }
    L.lang = saved;
}

TEST_F(SpiffsHostile, OnlyItsOwnFilesAreReadFromSoundLocators) {
    IdfImage img;
    const PartitionContents c = img.mount();
    ASSERT_TRUE(c.fs.has_value());
    const FsEntry logo = filesOf(c.fs->root).at("/img/logo.png");
    const SpiffsFormat spiffs;
    Medium medium{img.bytes};

    FsEntry other = logo;
    // Two kinds of error are kept apart: an entry of another reader or a folder is a wrong call
    // and gives std::invalid_argument, while damaged locator numbers give SpiffsException.
    other.locator.reader = "littlefs";
    EXPECT_THROW(spiffs.readFile(medium.reader(), other), std::invalid_argument);
    // Folders sort before files, so the first child of the root is one; the ASSERT confirms it.
    const FsEntry& folder = c.fs->root.children.front();
    ASSERT_TRUE(folder.isDir);
    EXPECT_THROW(spiffs.readFile(medium.reader(), folder), std::invalid_argument);

    // Locator numbers: page size, block size, blocks, magic, table offset, object, size, index pages.
    const std::vector<std::pair<size_t, uint64_t>> spoilt = {
        {0, 512}, {1, 1000}, {2, 1}, {2, 1u << 20}, {4, 7}, {5, 0}, {5, 0x8001}, {6, 1ull << 40}, {7, 0xFFFF}, {7, 16},
    };
    // One number is changed at a time in a copy of a good entry, so each value must be refused on
    // its own account. Object 0 is the entry of a deleted page, 0x8001 has the index bit set, and
    // page 16 is the lookup page of block 1.
    for (const auto& [at, value] : spoilt) {
        SCOPED_TRACE(std::to_string(at) + " = " + std::to_string(value));
        FsEntry bad = logo;
        bad.locator.numbers[at] = value;
        EXPECT_THROW(spiffs.readFile(medium.reader(), bad), SpiffsException);
    }
    FsEntry shortLocator = logo;
    shortLocator.locator.numbers.resize(4);
    EXPECT_THROW(spiffs.readFile(medium.reader(), shortLocator), SpiffsException);
    FsEntry extraSpan = logo;
    // Adds one index page more than the file's size calls for, so the list of pages has to match
    // the size exactly and not merely be long enough.
    extraSpan.locator.numbers.push_back(5);
    EXPECT_THROW(spiffs.readFile(medium.reader(), extraSpan), SpiffsException);
    // The untouched entry still reads correctly with the same reader and medium, which shows the
    // refusals above came from the changed numbers.
    EXPECT_EQ(sha256Hex(spiffs.readFile(medium.reader(), logo)), img.sha("/img/logo.png"));
}

TEST(SpiffsTakes, SpiffsPartitionsAndTheEsp8266RegionOnly) {
    const SpiffsFormat spiffs;
    EXPECT_TRUE(spiffs.takes(kSpiffsPartition));
    EXPECT_TRUE(spiffs.takes(kEsp8266Region));
    EXPECT_FALSE(spiffs.takes({partType::data, dataSubtype::littlefs, false}));
    EXPECT_FALSE(spiffs.takes({partType::data, dataSubtype::fat, false}));
    EXPECT_FALSE(spiffs.takes({partType::data, dataSubtype::nvs, false}));
    EXPECT_FALSE(spiffs.takes({partType::app, dataSubtype::spiffs, false}));
    EXPECT_EQ(spiffs.id(), "spiffs");
    EXPECT_EQ(spiffs.subtype(), dataSubtype::spiffs);
}

}  // namespace
}  // namespace vyn
