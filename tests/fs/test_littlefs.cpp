// LittleFS reader: the real images made by the reference implementation and by
// mklittlefs must list, count and read exactly as their ground truth says;
// hand-made blocks provoke the faults the images cannot show.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/littlefs.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"
#include "support/lfs_image.h"
#include "support/sha256.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::le;
using testing_support::LfsImage;
using testing_support::MetaBlock;
using testing_support::putLe;
using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;
using testing_support::sha256Hex;
using testing_support::text;

const fs::path kFixtures = testing_support::fixturesDir();
// Also the piece size in which Medium hands out bytes, whatever the block size of the file system
// on it. An 8192-byte block is therefore read as two pieces.
constexpr uint32_t kBlock = 4096;

// A medium of whole blocks over a byte range of an image; reads past its end
// fail with a range error, as the flash cache and the file-drop reader do.
struct Medium {
    // The file system starts at index 0, so block b begins at b × 4096 even when the image came
    // from the middle of a whole-flash file.
    Bytes bytes;
    std::map<uint32_t, int> reads;  // how often each block was asked for

    // The callback keeps a pointer to this Medium, so the Medium must stay in place for as long as
    // a reader uses it. A copied Medium has its own counts and needs its own callback.
    LittleFsReader::ReadBlock reader() {
        return [this](uint32_t b) {
            // Counted before the range check, so a request that fails is recorded too. Tests can
            // therefore prove that a block was never even asked for.
            ++reads[b];
            // Widened before multiplying: block 0x100000 would give 2^32, which wraps to 0 in 32
            // bits and would return block 0 instead of failing.
            const uint64_t off = uint64_t(b) * kBlock;
            if (off + kBlock > bytes.size()) throw std::out_of_range("block beyond the medium");
            return Bytes(bytes.begin() + ptrdiff_t(off), bytes.begin() + ptrdiff_t(off + kBlock));
        };
    }
};

// Checks the hash helper against a known value first, since the file comparisons below are only as
// good as this function.
TEST(Sha256Helper, MatchesPublishedVector) {
    EXPECT_EQ(sha256Hex(Bytes{'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// --- Real images -------------------------------------------------------------

struct ImageCase {
    // Serves both as sort key and as the test's name in GoogleTest, so it must be unique and made
    // of letters, digits and underscores.
    std::string name;
    fs::path truth;   // ground-truth JSON
    fs::path image;   // file holding the image
    uint64_t offset;  // where the file system starts in that file
    uint64_t length;  // its length in bytes
};

// Collects the cases from disk, so a new image with its truth file is tested without a change
// here. Images holding just a file system span their whole file; those inside flash images take
// offset and size from the partition table in the JSON.
std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    for (const auto& e : fs::directory_iterator(kFixtures / "littlefs")) {
        if (e.path().extension() != ".json") continue;
        json t = readJsonOrThrow(e.path());
        if (!t.contains("entries")) continue;  // images that must not mount have their own test
        fs::path img = e.path().parent_path() / t["file"].get<std::string>();
        cases.push_back({e.path().stem().string(), e.path(), img, 0, fs::file_size(img)});
    }
    // File systems placed inside whole-flash images, at their partition's offset.
    for (const auto& e : fs::directory_iterator(kFixtures / "flash_images")) {
        if (e.path().extension() != ".json") continue;
        json t = readJsonOrThrow(e.path());
        for (const auto& p : t["partitions"]) {
            // The key is looked up before it is read, because a partition may lack it or hold
            // null; neither has a file system to test.
            if (!p.contains("fs") || p["fs"].is_null()) continue;
            fs::path truth = kFixtures / "flash_images" / p["fs"]["truthFile"].get<std::string>();
            cases.push_back({truth.stem().string(), truth, kFixtures / "flash_images" / t["file"].get<std::string>(),
                             p["offset"].get<uint64_t>(), p["size"].get<uint64_t>()});
        }
    }
    // A directory iterator promises no order, so sorting by name gives the same sequence of tests
    // on every machine.
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return cases;
}

Medium loadMedium(const ImageCase& c) {
    Bytes all = readFileOrThrow(c.image);
    Medium m;
    // Copies just the file system's range, which makes reads past the partition fail even where
    // the flash image goes on. The range must lie inside the file.
    m.bytes.assign(all.begin() + ptrdiff_t(c.offset), all.begin() + ptrdiff_t(c.offset + c.length));
    return m;
}

// Walks the tree depth first, putting each directory before its children and leaving out the root
// itself. The pointers refer into the tree, so the mounted info must outlive the list and stay
// unchanged.
void flatten(const LfsEntry& dir, std::vector<const LfsEntry*>& out) {
    for (const auto& c : dir.children) {
        out.push_back(&c);
        if (c.isDir) flatten(c, out);
    }
}

// GoogleTest builds a new fixture object for each test, so the medium's read counts start at zero
// every time.
class RealImage : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override {
        // The language is global state shared with other tests, so it is set anew before each one.
        L.lang = AppLang::en;
        truth = readJsonOrThrow(GetParam().truth);
        medium = loadMedium(GetParam());
    }
    json truth;
    Medium medium;
};

TEST_P(RealImage, SummaryEqualsGroundTruth) {
    LittleFsReader reader(medium.reader());
    LittleFsInfo info = reader.mount();
    // The raw version number and its text form are checked separately, as a wrong split into major
    // and minor would show only in the text.
    EXPECT_EQ(info.version, truth["version"].get<uint32_t>());
    EXPECT_EQ(info.versionString(), truth["diskVersion"].get<std::string>());
    EXPECT_EQ(info.blockSize, truth["blockSize"].get<uint32_t>());
    EXPECT_EQ(info.blockCount, truth["blockCount"].get<uint32_t>());
    EXPECT_EQ(info.usedBlocks, truth["usedBlocksReference"].get<uint64_t>());
    EXPECT_EQ(info.root.fileCount(), truth["specVisibleFileCount"].get<uint64_t>());
    EXPECT_EQ(info.root.totalSize(), truth["specVisibleTotalSize"].get<uint64_t>());
    EXPECT_EQ(info.root.name, "/");
    EXPECT_EQ(info.root.path, "/");
}

// Compares the listing position by position with the truth entries marked as listed, so the order
// matters as much as the contents.
TEST_P(RealImage, TreeListsEveryVisibleEntryInOrder) {
    LittleFsReader reader(medium.reader());
    LittleFsInfo info = reader.mount();
    std::vector<const LfsEntry*> listed;
    flatten(info.root, listed);
    std::vector<json> expected;
    for (const auto& e : truth["entries"])
        if (e["specListed"].get<bool>()) expected.push_back(e);
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const LfsEntry& got = *listed[i];
        const json& want = expected[i];
        SCOPED_TRACE(want["path"].get<std::string>());
        EXPECT_EQ(got.path, want["path"].get<std::string>());
        EXPECT_EQ(got.name, want["name"].get<std::string>());
        EXPECT_EQ(got.isDir, want["isDir"].get<bool>());
        EXPECT_EQ(got.size, want["size"].get<uint32_t>());
        // An entry takes one of three forms: a directory with its metadata pair, a file with its
        // bytes inline in the metadata, or a file with the head of a block chain. The two file
        // forms exclude each other.
        if (got.isDir) {
            EXPECT_TRUE(got.dirPair.has_value());
        } else if (want["storage"] == "inline") {
            EXPECT_TRUE(got.inlineData.has_value());
            EXPECT_FALSE(got.ctzHead.has_value());
        } else {
            EXPECT_TRUE(got.ctzHead.has_value());
            EXPECT_FALSE(got.inlineData.has_value());
            // No block size is passed because the readers in this suite accept 4096-byte blocks
            // only.
            EXPECT_EQ(LittleFsReader::ctzBlockCount(got.size), want["ctzBlocks"].get<uint64_t>());
        }
    }
}

TEST_P(RealImage, AllFilesFollowTheListingAndSumToTheTree) {
    LittleFsReader reader(medium.reader());
    LittleFsInfo info = reader.mount();
    std::vector<std::string> want;
    for (const auto& e : truth["entries"])
        if (e["specListed"].get<bool>() && !e["isDir"].get<bool>()) want.push_back(e["path"].get<std::string>());
    std::vector<std::string> got;
    uint64_t sum = 0;
    for (const auto& f : info.root.allFiles()) {
        got.push_back(f.path);
        sum += f.size;
        // A file counts itself as one and its own size as the total, which lets the same two
        // methods work on a file and on a tree.
        EXPECT_EQ(f.fileCount(), 1u);
        EXPECT_EQ(f.totalSize(), f.size);
    }
    // Comparing whole vectors checks the order as well: allFiles() must give the files in the
    // sequence in which the truth lists them.
    EXPECT_EQ(got, want);
    EXPECT_EQ(sum, info.root.totalSize());
}

TEST_P(RealImage, EveryFileReadsBackItsOriginalBytes) {
    LittleFsReader reader(medium.reader());
    LittleFsInfo info = reader.mount();
    // Keyed by path, so the check does not depend on the order of the files. A path absent from
    // the truth makes at() throw and fails the test.
    std::map<std::string, std::string> sha;
    for (const auto& e : truth["entries"])
        if (!e["isDir"].get<bool>()) sha[e["path"].get<std::string>()] = e["sha256"].get<std::string>();
    // The originals are optional. Without them the hash alone vouches for the contents; with them
    // a difference is reported byte by byte.
    const bool haveOriginals = truth.contains("originals") && !truth["originals"].is_null();
    const fs::path originals =
        haveOriginals ? GetParam().truth.parent_path() / truth["originals"].get<std::string>() : fs::path();
    for (const auto& f : info.root.allFiles()) {
        SCOPED_TRACE(f.path);
        Bytes got = reader.readFile(f);
        // Checks the length first, so a truncated read is reported as such and not merely as a
        // different hash.
        ASSERT_EQ(got.size(), f.size);
        EXPECT_EQ(sha256Hex(got), sha.at(f.path));
        if (haveOriginals) {
            // The path is UTF-8: a narrow string would be read in the Windows code page.
            EXPECT_EQ(got, readFileOrThrow(originals / std::u8string(f.path.begin() + 1, f.path.end())));
        }
    }
}

// Two promises are tested: mounting asks for no block twice, and no block that a file's data needs
// is among those mounting read.
TEST_P(RealImage, MountReadsNoFileDataAndEachBlockOnce) {
    LittleFsReader reader(medium.reader());
    LittleFsInfo info = reader.mount();
    std::set<uint32_t> metadata;
    for (const auto& [b, n] : medium.reads) {
        // The counts come from the mount alone, because this loop runs before any file is read.
        EXPECT_EQ(n, 1) << "block " << b;
        metadata.insert(b);
    }
    // The blocks that reading the files needs, each file through its own reader.
    for (const auto& f : info.root.allFiles()) {
        // An inline file has its bytes in the metadata, so there are no data blocks to compare.
        if (!f.ctzHead) continue;
        Medium fresh = medium;
        // Copying the medium copied the counts of the mount as well; they must go, or the metadata
        // blocks would look like reads of this file.
        fresh.reads.clear();
        LittleFsReader(fresh.reader()).readFile(f);
        // The number of distinct blocks must equal the length of the chain, so the reader neither
        // skips a block nor strays into others.
        EXPECT_EQ(fresh.reads.size(), LittleFsReader::ctzBlockCount(f.size)) << f.path;
        for (const auto& [b, n] : fresh.reads) EXPECT_FALSE(metadata.contains(b)) << f.path << " block " << b;
    }
}

TEST_P(RealImage, ProbeFindsTheMagic) {
    // 8192 bytes take in the magic of both copies at 4096-byte blocks. The span is made without a
    // check, so every image here must be at least that long.
    EXPECT_TRUE(LittleFsReader::probe(std::span<const uint8_t>(medium.bytes.data(), 8192)));
}

// The names are used as they are, so the stem of a fixture file must be a valid GoogleTest name
// and must not occur in both folders.
INSTANTIATE_TEST_SUITE_P(Fixtures, RealImage, ::testing::ValuesIn(imageCases()),
                         [](const auto& row) { return row.param.name; });

// The cases are found by scanning folders, so a missing fixture would simply mean fewer tests.
// This list turns such a loss into a failure; additional images do not disturb it.
TEST(RealImages, CoverTheReferenceReleasesAndMklittlefs) {
    std::set<std::string> names;
    for (const auto& c : imageCases()) names.insert(c.name);
    for (const char* n :
         {"lfs20_empty_16", "lfs20_sizes_names_64", "lfs21_churn_64", "lfs21_dir200_deep40_128", "lfs21_empty_16",
          "lfs21_web_128", "mklittlefs_esp32s3_384", "flash_esp32_lfs_224", "flash_esp8266_lfs_506"})
        EXPECT_TRUE(names.contains(n)) << n;
}

// A reader that accepts only 4096-byte blocks (the ESP32 partitions) refuses
// the image as its ground truth describes.
TEST(LittleFsMount, EightKiBBlocksFailWithTheBlockSizeMessageWhereOnly4096IsAccepted) {
    L.lang = AppLang::en;
    const json t = readJsonOrThrow(kFixtures / "littlefs" / "lfs20_esp8266style_bs8192_16.json");
    // The empty braces start the read counts at zero next to the loaded bytes.
    Medium m{readFileOrThrow(kFixtures / "littlefs" / t["file"].get<std::string>()), {}};
    EXPECT_EQ(LittleFsReader::probe(m.bytes), t["probe"].get<bool>());
    LittleFsReader reader(m.reader());
    // The exception is caught by hand because both its text and its message are compared;
    // EXPECT_THROW would check the type alone.
    try {
        reader.mount();
        // Reached only when nothing was thrown. Without it a mount that wrongly succeeds would
        // pass the test.
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        EXPECT_EQ(std::string(e.what()), t["expectedMount"]["englishText"].get<std::string>());
        EXPECT_EQ(e.message, tr(t["expectedMount"]["key"].get<std::string>(),
                                {{"actual", t["expectedMount"]["args"]["actual"].get<int>()},
                                 {"expected", t["expectedMount"]["args"]["expected"].get<int>()}}));
    }
}

// Blocks a file of `size` bytes fills in a skip-list of `blockSize`-byte
// blocks, counted by filling them: block 0 holds blockSize bytes, block i > 0
// blockSize − 4 × (ctz(i) + 1).
uint64_t blocksFilled(uint64_t size, uint32_t blockSize) {
    // Adds up capacities block by block to check the reader's own arithmetic independently. For
    // 16381 bytes in 8192-byte blocks the sum goes 8192, 16380, 24564, so three blocks are needed;
    // size 0 needs none.
    uint64_t held = 0, blocks = 0;
    while (held < size) {
        // Block 0 has no pointers and must be handled apart: countr_zero(0) gives 64, which would
        // take 260 bytes off. Block 1 loses 4 bytes, block 2 loses 8 and block 4 loses 12.
        held += blocks == 0 ? blockSize : blockSize - 4 * (uint64_t(std::countr_zero(blocks)) + 1);
        ++blocks;
    }
    return blocks;
}

TEST(LittleFsMount, EightKiBBlockFixtureListsAndReadsItsContentsWithTheEsp8266Sizes) {
    L.lang = AppLang::en;
    const json t = readJsonOrThrow(kFixtures / "littlefs" / "lfs20_esp8266style_bs8192_16.json");
    Medium m{readFileOrThrow(kFixtures / "littlefs" / t["file"].get<std::string>()), {}};
    // The accepted sizes are given explicitly, as in the ESP8266 region; the test above probes the
    // same image without them.
    EXPECT_TRUE(LittleFsReader::probe(m.bytes, LittleFsReader::kEsp8266BlockSizes));
    // The medium still delivers 4096-byte pieces. The last argument only widens the set of file
    // system block sizes that mounting accepts.
    LittleFsReader reader(m.reader(), kBlock, LittleFsReader::kEsp8266BlockSizes);
    const LittleFsInfo info = reader.mount();
    EXPECT_EQ(info.version, t["version"].get<uint32_t>());
    EXPECT_EQ(info.versionString(), t["diskVersion"].get<std::string>());
    EXPECT_EQ(info.blockSize, t["blockSize"].get<uint32_t>());
    EXPECT_EQ(info.blockCount, t["blockCount"].get<uint32_t>());

    // The listing: every directory and file of the ground truth, nothing else.
    std::map<std::string, json> want;
    uint64_t dirs = 0, ctzBlocks = 0;
    for (const auto& e : t["contentForInformation"]) {
        want[e["path"].get<std::string>()] = e;
        // An entry without the key counts as a file, so only directories need to be marked in the
        // truth.
        if (e.value("isDir", false)) {
            ++dirs;
        } else if (e["size"].get<uint64_t>() > 256) {  // larger files are stored in blocks (README)
            ctzBlocks += blocksFilled(e["size"].get<uint64_t>(), t["blockSize"].get<uint32_t>());
        }
    }
    std::vector<const LfsEntry*> listed;
    flatten(info.root, listed);
    std::set<std::string> got;
    for (const LfsEntry* e : listed) {
        SCOPED_TRACE(e->path);
        got.insert(e->path);
        // Must hold before at() is called on the next line, which would throw for an unknown path.
        ASSERT_TRUE(want.contains(e->path));
        const json& w = want.at(e->path);
        EXPECT_EQ(e->isDir, w.value("isDir", false));
        // Each entry carries the block size, so that a later read can work from the entry without
        // the file system being mounted again.
        EXPECT_EQ(e->blockSize, 8192u);
        if (e->isDir) continue;
        EXPECT_EQ(e->size, w["size"].get<uint32_t>());
        const Bytes bytes = reader.readFile(*e);
        EXPECT_EQ(bytes.size(), e->size);
        EXPECT_EQ(sha256Hex(bytes), w["sha256"].get<std::string>());
    }
    // Every listed path was found in the truth, so equal counts leave no truth entry unlisted.
    EXPECT_EQ(got.size(), want.size());
    // One metadata pair for the root and one per directory, plus the files' blocks.
    EXPECT_EQ(info.usedBlocks, 2 * (1 + dirs) + ctzBlocks);
}

TEST(LittleFsMount, ErasedFirstSuperblockCopyFallsBackToTheSecond) {
    // Block 0 erased: its revision reads 0xFFFFFFFF, so block 1 is tried first.
    const json t = readJsonOrThrow(kFixtures / "littlefs" / "lfs21_web_128.json");
    Medium m{readFileOrThrow(kFixtures / "littlefs" / "lfs21_web_128.bin"), {}};
    // Only the first copy is wiped; the second, from byte 4096 on, stays as the fixture has it.
    std::fill_n(m.bytes.begin(), kBlock, 0xFF);
    // The probe must find the magic at 4104 now that the one at byte 8 is gone.
    EXPECT_TRUE(LittleFsReader::probe(m.bytes));
    LittleFsInfo info = LittleFsReader(m.reader()).mount();
    // The expected figures are those of the undamaged image, so falling back must lose no file and
    // must still count both blocks of the pair.
    EXPECT_EQ(info.root.fileCount(), t["fileCount"].get<uint64_t>());
    EXPECT_EQ(info.usedBlocks, t["usedBlocksReference"].get<uint64_t>());
}

TEST(LittleFsMount, ReadFailurePassesThroughUnchanged) {
    // Not derived from std::exception, so it arrives unchanged only if the reader neither wraps it
    // nor replaces it with an error of its own.
    struct CableUnplugged {};
    LittleFsReader reader([](uint32_t) -> Bytes { throw CableUnplugged{}; });
    EXPECT_THROW(reader.mount(), CableUnplugged);
}

TEST(LittleFsRead, ShortBlockFromTheMediumIsARangeError) {
    Medium m{readFileOrThrow(kFixtures / "littlefs" / "lfs21_web_128.bin"), {}};
    LittleFsInfo info = LittleFsReader(m.reader()).mount();
    // Takes a copy of the entry, because the vector returned by allFiles() is gone once the loop
    // ends.
    LfsEntry file;
    for (const auto& f : info.root.allFiles())
        if (f.path == "/sizes/size_4096.bin") file = f;
    // Also catches a missing path: the entry would then still be the default one, without a chain
    // head.
    ASSERT_TRUE(file.ctzHead.has_value());
    // The medium hands back only 100 bytes of the file's one block.
    auto full = m.reader();
    // Shortens only the file's own block and passes all others through, so the exception can be
    // blamed on that block alone.
    LittleFsReader reader([&](uint32_t b) {
        Bytes bytes = full(b);
        if (b == *file.ctzHead) bytes.resize(100);
        return bytes;
    });
    // The file needs 4096 bytes from a block that delivers 100; the reader has to notice this
    // rather than copy past the end of the vector.
    EXPECT_THROW(reader.readFile(file), std::out_of_range);
}

// --- Hand-made blocks --------------------------------------------------------

// An image of `count` erased blocks with some blocks set.
Medium image(uint32_t count, std::map<uint32_t, Bytes> blocks) {
    // 0xFF is the erased state of flash, so a block not given looks unwritten. This is how most
    // tests leave out the second copy of a pair.
    Medium m{Bytes(size_t(count) * kBlock, 0xFF), {}};
    // A block may be shorter than 4096 bytes, in which case the remainder stays erased: le({3})
    // sets just the first four bytes. A block number must be below the count, or the copy runs
    // past the image.
    for (auto& [n, b] : blocks) std::copy(b.begin(), b.end(), m.bytes.begin() + ptrdiff_t(n) * kBlock);
    return m;
}

// Gives the paths in listing order, directories before their contents and without the root, so one
// comparison checks both names and order.
std::vector<std::string> paths(const LfsEntry& root) {
    std::vector<const LfsEntry*> all;
    flatten(root, all);
    std::vector<std::string> out;
    for (auto* e : all) out.push_back(e->path);
    return out;
}

// Fixes the language because many tests below compare English messages literally.
class HandMade : public ::testing::Test {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

// Comes first as a check on MetaBlock itself: if the builder were wrong, the failures expected
// further down would prove nothing about the reader.
TEST_F(HandMade, TheBuilderProducesAMountableFileSystem) {
    // The superblock takes entry 0, so the root's own files and directories are numbered from 1.
    Medium m = image(4, {{0, MetaBlock(1).superblock().inlineFile(1, text("hello.txt"), text("hi")).commit().block()}});
    LittleFsReader reader(m.reader());
    LittleFsInfo info = reader.mount();
    EXPECT_EQ(info.versionString(), "2.1");
    EXPECT_EQ(paths(info.root), std::vector<std::string>{"/hello.txt"});
    EXPECT_EQ(reader.readFile(info.root.children.at(0)), text("hi"));
    // Block 1 was never written, yet it counts as used, because a metadata pair always occupies
    // both its blocks.
    EXPECT_EQ(info.usedBlocks, 2u);
}

struct PairCase {
    const char* name;
    // Revision counts of blocks 0 and 1. They are compared by their difference modulo 2^32, not by
    // size.
    uint32_t rev0, rev1;
    const char* listed;  // the file of the copy that must win
};

// HandMade supplies the Test base and WithParamInterface adds only the parameter, so there is no
// second Test base.
class PairSelection : public HandMade, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairSelection, NewerCopyWins) {
    const PairCase& c = GetParam();
    // The two copies differ in the one file they list, which makes the winning copy visible in the
    // listing.
    Medium m = image(4, {{0, MetaBlock(c.rev0).superblock().inlineFile(1, text("zero"), {}).commit().block()},
                         {1, MetaBlock(c.rev1).superblock().inlineFile(1, text("one"), {}).commit().block()}});
    EXPECT_EQ(paths(LittleFsReader(m.reader()).mount().root), std::vector<std::string>{c.listed});
}

// The results fit reading rev0 − rev1 as a signed 32-bit number, with block 0 winning only when it
// is positive. 1 − 0xFFFFFFFE gives 3, so block 0 wins despite the smaller number; 0x80000000 − 0
// is the most negative value, so block 1 wins, as it does for equal counts.
INSTANTIATE_TEST_SUITE_P(Revisions, PairSelection,
                         ::testing::Values(PairCase{"block0_newer", 7, 6, "/zero"},
                                           PairCase{"block1_newer", 6, 7, "/one"},
                                           PairCase{"equal_counts_take_block1", 5, 5, "/one"},
                                           PairCase{"counter_wrapped_block0_newer", 1, 0xFFFFFFFE, "/zero"},
                                           PairCase{"half_range_apart_takes_block1", 0x80000000, 0, "/one"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Reading a metadata block ends at the first commit whose CRC fails. The third commit has a
// correct CRC of its own, yet its file must stay hidden because it follows the torn one.
TEST_F(HandMade, CommitWithWrongCrcIsIgnoredAndEarlierCommitsStay) {
    // The second commit's CRC word is inverted, as after power loss mid-write.
    Medium m = image(4, {{1, MetaBlock(2)
                                 .superblock()
                                 .inlineFile(1, text("kept"), text("1"))
                                 .commit()
                                 .inlineFile(2, text("torn"), text("2"))
                                 .commit(false)
                                 .inlineFile(3, text("after"), text("3"))
                                 .commit()
                                 .block()}});
    EXPECT_EQ(paths(LittleFsReader(m.reader()).mount().root), std::vector<std::string>{"/kept"});
}

// A higher revision alone does not make a copy usable: without one valid commit the reader must
// turn to the older block.
TEST_F(HandMade, CopyWithoutValidCommitFallsBackToTheOtherBlock) {
    // The newer copy's only commit is torn.
    Medium m = image(4, {{0, MetaBlock(1).superblock().inlineFile(1, text("old"), {}).commit().block()},
                         {1, MetaBlock(2).superblock().inlineFile(1, text("new"), {}).commit(false).block()}});
    EXPECT_EQ(paths(LittleFsReader(m.reader()).mount().root), std::vector<std::string>{"/old"});
}

// With a peek at the revision counts, a pair costs its newer block alone:
// newer in sequence arithmetic, so counts that wrapped around past 2^32 still
// order right. The older block is read only when the newer holds no valid commit.
TEST_F(HandMade, PeeksPickTheNewerBlockAndReadTheOlderOnlyWhenTheNewerIsTorn) {
    struct Case {
        const char* name;
        uint32_t rev0, rev1;
        bool torn1;  // block 1's only commit is torn
        const char* listed;
        // Zero means the block must not be read in full at all; peeks at its revision are recorded
        // separately.
        int reads0, reads1;  // whole-block reads of the superblock pair
    } cases[] = {
        {"second newer", 1, 2, false, "/b1", 0, 1},
        {"first newer", 7, 6, false, "/b0", 1, 0},
        {"wrapped: 0 after 0xFFFFFFFF", 0xFFFFFFFFu, 0, false, "/b1", 0, 1},
        {"wrapped the other way", 2, 0xFFFFFFFEu, false, "/b0", 1, 0},
        {"newer torn: the older is used", 1, 2, true, "/b0", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // commit() takes true for a correct CRC and false for a spoiled one, hence the negation.
        Medium m = image(4, {{0, MetaBlock(c.rev0).superblock().inlineFile(1, text("b0"), {}).commit().block()},
                             {1, MetaBlock(c.rev1).superblock().inlineFile(1, text("b1"), {}).commit(!c.torn1).block()}});
        std::vector<std::pair<uint64_t, uint32_t>> peeks;
        LittleFsReader reader(m.reader());
        // The peek is addressed by byte offset and length, unlike the block callback, which gets a
        // block number. It has to be set before mount() to have an effect on it.
        reader.setPeek([&](uint64_t offset, uint32_t length) {
            peeks.emplace_back(offset, length);
            // Takes the bytes straight from the medium and not through its callback, so peeks do
            // not show up in the read counts checked below.
            return Bytes(m.bytes.begin() + ptrdiff_t(offset), m.bytes.begin() + ptrdiff_t(offset + length));
        });
        EXPECT_EQ(paths(reader.mount().root), std::vector<std::string>{c.listed});
        // The index operator adds a zero for a block that was never asked for, so a missing entry
        // compares correctly with 0.
        EXPECT_EQ(m.reads[0], c.reads0);
        EXPECT_EQ(m.reads[1], c.reads1);
        // At least two must exist before they are indexed. More are allowed, as other pairs may be
        // peeked at too.
        ASSERT_GE(peeks.size(), 2u);
        // The revision count is the first four bytes of a metadata block, so these two short reads
        // are enough to order the pair.
        EXPECT_EQ(peeks[0], (std::pair<uint64_t, uint32_t>{0, 4}));
        EXPECT_EQ(peeks[1], (std::pair<uint64_t, uint32_t>{kBlock, 4}));
    }
}

// Both copies carry the magic, but neither has a valid commit, so there is nothing left to fall
// back to and mounting must fail.
TEST_F(HandMade, PairWithoutAnyValidCommitIsCorrupt) {
    Medium m = image(4, {{0, MetaBlock(1).superblock().commit(false).block()},
                         {1, MetaBlock(2).superblock().commit(false).block()}});
    try {
        LittleFsReader(m.reader()).mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        // The message stands alone, while what() puts the name of the file system in front of it.
        EXPECT_EQ(e.message, "corrupted metadata pair [0, 1]");
        EXPECT_STREQ(e.what(), "LittleFS: corrupted metadata pair [0, 1]");
    }
}

struct SuperblockCase {
    const char* name;
    // Written to block 0 only; block 1 stays erased, so no good second copy can rescue the mount.
    Bytes block;
    const char* text;  // what() of the failure
};

class BadSuperblock : public HandMade, public ::testing::WithParamInterface<SuperblockCase> {};

TEST_P(BadSuperblock, MountFailsWithTheCatalogueText) {
    Medium m = image(4, {{0, GetParam().block}});
    try {
        LittleFsReader(m.reader()).mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        // Compares characters; EXPECT_EQ on two C strings would compare pointers.
        EXPECT_STREQ(e.what(), GetParam().text);
    }
}

// All four blocks have a valid commit, so the refusal comes from the superblock's content and not
// from a CRC. The last two lack a full set of six 32-bit superblock fields (20 bytes instead of
// 24) or the superblock entry altogether.
INSTANTIATE_TEST_SUITE_P(
    Superblocks, BadSuperblock,
    ::testing::Values(SuperblockCase{"block_size_512", MetaBlock(1).superblock(512).commit().block(),
                                     "LittleFS: block size 512, expected 4096"},
                      SuperblockCase{"wrong_magic", MetaBlock(1).superblock(kBlock, 16, "littlefx").commit().block(),
                                     "LittleFS: superblock not found"},
                      SuperblockCase{"struct_of_20_bytes",
                                     MetaBlock(1).superblock(kBlock, 16, "littlefs", 20).commit().block(),
                                     "LittleFS: superblock not found"},
                      SuperblockCase{"no_superblock_entry", MetaBlock(1).inlineFile(0, text("x"), {}).commit().block(),
                                     "LittleFS: superblock not found"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- 8192-byte blocks ---------------------------------------------------------

constexpr uint32_t kBigBlock = 8192;

// A file of `n` bytes whose every 4-byte word differs from its neighbours', so
// that a block read at a wrong offset cannot go unnoticed.
Bytes numbered(size_t n, uint32_t seed) {
    Bytes b;
    // Multiplying by an odd number modulo 2^32 maps different word numbers to different values, so
    // no word repeats within a file. The seed shifts the values from file to file.
    for (uint32_t w = 0; b.size() < n; ++w) putLe(b, w * 2654435761u + seed);
    // Whole words can overshoot the size: for 16381 bytes the loop writes 16384 and the last three
    // are cut off.
    b.resize(n);
    return b;
}

struct BigFile {
    // The full path as the listing shows it, which the test uses to match files with entries.
    std::string path;
    Bytes data;
};

// A file system of 24 blocks of 8192 bytes: the root pair (0, 1) holds a
// directory /edge (pair 2, 3), a 40000-byte file (five blocks, the fifth with
// three pointers) and an inline note; /edge holds files on either side of the
// block boundaries. Files are written from block 4 on by the test writer.
struct EightKiBImage {
    LfsImage img{kBigBlock, 24};
    std::vector<BigFile> files;
    // Blocks taken by file data only; metadata pairs are not included, and the inline note adds
    // nothing.
    uint64_t fileBlocks = 0;
    // Built by the constructor but not placed in the image. The test puts it into a block itself,
    // so an image without this step has no superblock.
    Bytes root;  // the root's metadata block

    EightKiBImage() {
        // Hands back an index and not a reference, because a later push_back may move the vector's
        // elements.
        auto add = [&](std::string path, size_t size, uint32_t seed) {
            files.push_back({std::move(path), numbered(size, seed)});
            return files.size() - 1;
        };
        // Blocks 0 to 3 belong to the two metadata pairs, so file data begins after them.
        uint32_t next = 4;
        // Writes a file's chain from the next free block on and returns its head for the directory
        // entry. The 40000-byte file takes blocks 4 to 8, and the three others end at block 14,
        // well within the 24.
        auto store = [&](size_t i) {
            const LfsImage::Ctz c = img.ctzFile(files[i].data, next);
            next += c.blocks;
            fileBlocks += c.blocks;
            return c.head;
        };
        // The first four blocks hold 8192 + 8188 + 8184 + 8188 = 32752 bytes, and the fifth has
        // room for 8192 − 12 = 8180, so 40000 bytes need all five.
        const size_t big = add("/big.bin", 40000, 1);
        const size_t one = add("/edge/one", 8192, 2);       // exactly one block
        const size_t two = add("/edge/two", 16380, 3);      // fills two blocks
        const size_t three = add("/edge/three", 16381, 4);  // one byte into a third
        files.push_back({"/note.txt", text("hello")});
        // The tail is a soft one: it leads to the pair of /edge for walks over all metadata,
        // without making that directory's entries part of the root.
        root = MetaBlock(1)
                   .superblock(kBigBlock, 24)
                   .dir(1, "edge", 2, 3)
                   .blockFile(2, "big.bin", store(big), 40000)
                   .inlineFile(3, text("note.txt"), text("hello"))
                   .tail(2, 3, false)
                   .commit()
                   .block(kBigBlock);
        // Only block 2 of the pair is written and block 3 stays erased. The files are stored as
        // one, two, three, which is not the order in which they are listed.
        img.put(2, MetaBlock(1)
                       .blockFile(0, "one", store(one), 8192)
                       .blockFile(1, "two", store(two), 16380)
                       .blockFile(2, "three", store(three), 16381)
                       .commit()
                       .block(kBigBlock));
    }
    Medium medium() const { return Medium{img.bytes, {}}; }
};

// The reader keeps the medium's callback, so the medium passed in must outlive it.
LittleFsReader esp8266Reader(Medium& m) {
    return LittleFsReader(m.reader(), kBlock, LittleFsReader::kEsp8266BlockSizes);
}

TEST_F(HandMade, EightKiBBlocksListCountAndReadWhatTheWriterStored) {
    EightKiBImage fs;
    fs.img.put(0, fs.root);
    Medium m = fs.medium();
    LittleFsReader reader = esp8266Reader(m);
    const LittleFsInfo info = reader.mount();
    EXPECT_EQ(info.blockSize, kBigBlock);
    EXPECT_EQ(info.blockCount, 24u);
    // The directory comes first together with its contents, sorted by name, and the root's own
    // files follow.
    EXPECT_EQ(paths(info.root),
              (std::vector<std::string>{"/edge", "/edge/one", "/edge/three", "/edge/two", "/big.bin", "/note.txt"}));
    // Confirms that the test writer used the intended number of blocks before the reader's count
    // is compared with it.
    EXPECT_EQ(fs.fileBlocks, 5u + 1 + 2 + 3);
    // Two pairs make four metadata blocks, and the files add eleven, so fifteen of the 24 are in
    // use.
    EXPECT_EQ(info.usedBlocks, 4 + fs.fileBlocks);
    // Looking at the pair at 4096 and then at 8192 read no piece twice.
    for (const auto& [piece, n] : m.reads) EXPECT_EQ(n, 1) << "piece " << piece;

    const std::vector<LfsEntry> listed = info.root.allFiles();
    ASSERT_EQ(listed.size(), fs.files.size());
    for (const BigFile& f : fs.files) {
        SCOPED_TRACE(f.path);
        // Entries are looked up by path because the listing is sorted, while the files are kept in
        // the order in which they were added.
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const LfsEntry& e) { return e.path == f.path; });
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(it->size, f.data.size());
        EXPECT_EQ(reader.readFile(*it), f.data);
        // A download reads with a fresh reader that has not mounted (the
        // worker's, over 4096-byte flash sectors): the entry's block size leads.
        Medium fresh = fs.medium();
        EXPECT_EQ(LittleFsReader(fresh.reader()).readFile(*it), f.data);
    }
}

// A case may lack one of the copies, which the revision-only cases above cannot express.
struct CopyCase {
    const char* name;
    std::optional<uint32_t> rev0, rev1;  // revision of each copy; absent: the block is erased
    const char* listed;                  // the file the winning copy adds to the root
};

class EightKiBPair : public HandMade, public ::testing::WithParamInterface<CopyCase> {};

// The superblock pair at 8192-byte blocks: copies in block 0 (bytes 0..8191)
// and block 1 (8192..16383), each naming one extra file.
TEST_P(EightKiBPair, NewerCopyWinsWhereverItIs) {
    const CopyCase& c = GetParam();
    LfsImage img(kBigBlock, 8);
    if (c.rev0)
        img.put(0,
                MetaBlock(*c.rev0).superblock(kBigBlock, 8).inlineFile(1, text("zero"), {}).commit().block(kBigBlock));
    if (c.rev1)
        img.put(1,
                MetaBlock(*c.rev1).superblock(kBigBlock, 8).inlineFile(1, text("one"), {}).commit().block(kBigBlock));
    Medium m{img.bytes, {}};
    // Both sizes must be passed: with block 0 erased the only magic is at 8200, a place the probe
    // examines just for 8192-byte blocks.
    EXPECT_TRUE(LittleFsReader::probe(m.bytes, LittleFsReader::kEsp8266BlockSizes));
    const LittleFsInfo info = esp8266Reader(m).mount();
    EXPECT_EQ(info.blockSize, kBigBlock);
    EXPECT_EQ(paths(info.root), std::vector<std::string>{c.listed});
}

// The hardest case is the one with block 0 erased: the place of block 1 at 4096-byte blocks then
// lies inside the erased area, so the reader must try again at 8192 to find anything.
INSTANTIATE_TEST_SUITE_P(Copies, EightKiBPair,
                         ::testing::Values(CopyCase{"block0_only", 1, std::nullopt, "/zero"},
                                           CopyCase{"block1_only_block0_erased", std::nullopt, 2, "/one"},
                                           CopyCase{"block1_newer", 1, 2, "/one"},
                                           CopyCase{"block0_newer", 3, 2, "/zero"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The last field holds the complete text, since the list of accepted sizes in it changes with the
// reader.
struct SizeCase {
    uint32_t stated;
    bool esp8266Sizes;  // reader accepting 4096 and 8192, else 4096 only
    const char* text;
};

class RefusedBlockSize : public HandMade, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RefusedBlockSize, NamesTheAcceptedSizes) {
    const SizeCase& c = GetParam();
    // The metadata block itself is a valid 4096-byte one and only the size stated in it is
    // unusual. The refusal is therefore about the stated number, not about unreadable metadata.
    Medium m = image(8, {{0, MetaBlock(1).superblock(c.stated, 4).commit().block()}});
    LittleFsReader reader = c.esp8266Sizes ? esp8266Reader(m) : LittleFsReader(m.reader());
    try {
        reader.mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        EXPECT_STREQ(e.what(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedBlockSize,
                         ::testing::Values(SizeCase{2048, true, "LittleFS: block size 2048, expected 4096/8192"},
                                           SizeCase{16384, true, "LittleFS: block size 16384, expected 4096/8192"},
                                           SizeCase{8192, false, "LittleFS: block size 8192, expected 4096"}),
                         [](const auto& row) {
                             // The name needs both parts, as the expected text contains characters
                             // GoogleTest does not allow in names. 2048 with the wider set becomes
                             // 2048_esp8266.
                             return std::to_string(row.param.stated) +
                                    (row.param.esp8266Sizes ? "_esp8266" : "_4096_only");
                         });

TEST_F(HandMade, EightKiBSuperblockOnASmallerMediumKeepsTheFirstFailure) {
    // Pair (0, 1) at 4096 holds no valid commit and the medium ends before
    // block 1 at 8192: the failure at 4096 stands.
    Medium m = image(2, {{0, MetaBlock(1).superblock().commit(false).block()}});
    try {
        esp8266Reader(m).mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        // Trying 8192 runs into the end of the 8192-byte medium. That range error must not escape,
        // as this handler would not catch it and the test would fail.
        EXPECT_EQ(e.message, "corrupted metadata pair [0, 1]");
    }
}

TEST_F(HandMade, ListingSortsDirectoriesFirstThenNamesIgnoringCase) {
    // Entries are stored as b, A, z, so the expected order can only come from sorting. Pair (2, 3)
    // has a commit without entries, which makes /z a valid empty directory.
    Medium m = image(8, {{0, MetaBlock(1)
                                 .superblock(kBlock, 8)
                                 .inlineFile(1, text("b"), {})
                                 .inlineFile(2, text("A"), {})
                                 .dir(3, "z", 2, 3)
                                 .commit()
                                 .block()},
                         {2, MetaBlock(1).commit().block()}});
    EXPECT_EQ(paths(LittleFsReader(m.reader()).mount().root), (std::vector<std::string>{"/z", "/A", "/b"}));
}

struct NameCase {
    const char* name;
    // Given as bytes because these names are deliberately not all valid UTF-8; the text beside
    // them is what the user gets to see.
    Bytes raw;
    std::string shown;
};

class InvalidUtf8 : public HandMade, public ::testing::WithParamInterface<NameCase> {};

TEST_P(InvalidUtf8, NameShowsReplacementCharacters) {
    Medium m = image(4, {{0, MetaBlock(1).superblock().inlineFile(1, GetParam().raw, {}).commit().block()}});
    EXPECT_EQ(LittleFsReader(m.reader()).mount().root.children.at(0).name, GetParam().shown);
}

// EF BF BD is U+FFFD, the replacement character. A sequence cut off at the end becomes one of
// them, while each byte of a surrogate or an overlong form becomes its own: three for ED A0 80,
// two for C0 AF. The literals are split because a following a or b would be read as a further
// digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Names, InvalidUtf8,
    ::testing::Values(NameCase{"valid_multibyte", Bytes{0xD0, 0xB4, 'a'},
                               "\xD0\xB4"
                               "a"},
                      NameCase{"stray_ff", Bytes{'a', 0xFF, 'b'},
                               "a\xEF\xBF\xBD"
                               "b"},
                      NameCase{"truncated_three_byte_at_end", Bytes{'x', 0xE6, 0x97}, "x\xEF\xBF\xBD"},
                      NameCase{"surrogate", Bytes{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      NameCase{"overlong_slash", Bytes{0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& row) { return std::string(row.param.name); });

// A hard tail continues the same directory in another pair, so both files belong to the root.
// Without a record of visited pairs the walk would circle between the two for ever.
TEST_F(HandMade, HardTailPointingBackListsEachPairOnce) {
    // The root continues in pair (2, 3), whose hard tail leads back to (0, 1).
    Medium m = image(
        8, {{0, MetaBlock(1).superblock(kBlock, 8).inlineFile(1, text("first"), {}).tail(2, 3, true).commit().block()},
            {2, MetaBlock(1).inlineFile(0, text("second"), {}).tail(0, 1, true).commit().block()}});
    LittleFsInfo info = LittleFsReader(m.reader()).mount();
    EXPECT_EQ(paths(info.root), (std::vector<std::string>{"/first", "/second"}));
    // Two pairs of two blocks, each counted once although the tails form a ring.
    EXPECT_EQ(info.usedBlocks, 4u);
}

// A soft tail links the pairs for the count of used blocks and does not extend the listing, so
// this loop threatens a different walk from the one in the test before.
TEST_F(HandMade, SoftTailCycleEndsTheUsageWalk) {
    Medium m = image(8, {{0, MetaBlock(1).superblock(kBlock, 8).dir(1, "d", 2, 3).tail(2, 3, false).commit().block()},
                         {2, MetaBlock(1).tail(0, 1, false).commit().block()}});
    LittleFsInfo info = LittleFsReader(m.reader()).mount();
    EXPECT_EQ(info.usedBlocks, 4u);
    EXPECT_EQ(paths(info.root), std::vector<std::string>{"/d"});
}

TEST_F(HandMade, DirectoryNamingTheRootPairStaysEmpty) {
    // A directory entry that points at its own parent would otherwise nest 32 levels deep.
    Medium m = image(4, {{0, MetaBlock(1).superblock().dir(1, "loop", 0, 1).commit().block()}});
    // The entry itself is still shown; just its contents are left out, because the root pair is
    // already being listed.
    EXPECT_EQ(paths(LittleFsReader(m.reader()).mount().root), std::vector<std::string>{"/loop"});
}

TEST_F(HandMade, DirectoriesSharingPairsAreListedOnce) {
    // Two levels of 100 directories each naming the same pair: without a guard
    // the listing would hold 100 × 100 copies of the leaf (and grow
    // exponentially with more levels).
    MetaBlock top(1);
    top.superblock(kBlock, 8);
    MetaBlock mid(1);
    // Numbering starts at 1 here because the superblock holds entry 0; the middle level has no
    // superblock and starts at 0.
    for (uint32_t i = 1; i <= 100; ++i) top.dir(i, "d" + std::to_string(i), 2, 3);
    for (uint32_t i = 0; i < 100; ++i) mid.dir(i, "e" + std::to_string(i), 4, 5);
    Medium m = image(8, {{0, top.commit().block()},
                         {2, mid.commit().block()},
                         {4, MetaBlock(1).inlineFile(0, text("leaf"), text("x")).commit().block()}});
    LittleFsInfo info = LittleFsReader(m.reader()).mount();
    EXPECT_EQ(info.root.fileCount(), 1u);
    // The first directory to reach a shared pair gets its contents, so the leaf appears under d1
    // and e0 and nowhere else.
    EXPECT_EQ(info.root.allFiles().at(0).path, "/d1/e0/leaf");
}

TEST_F(HandMade, TreeWhosePathsWouldTakeGigabytesIsRefused) {
    // 32 nested directories with 1000-byte names give every entry below them a
    // 32 KB path; 2400 entries there, in a 300 KB image, would need 77 MB of paths.
    std::map<uint32_t, Bytes> blocks;
    const std::string longName(1000, 'n');
    blocks[0] = MetaBlock(1).superblock(kBlock, 128).dir(1, longName, 2, 3).commit().block();
    uint32_t next = 2;
    // The root's directory and the 31 made here give 32 levels. Each uses one pair, so the counter
    // ends at 64, where the pairs with the files begin.
    for (int level = 1; level < 32; ++level, next += 2)
        blocks[next] = MetaBlock(1).dir(0, longName, next + 2, next + 3).commit().block();
    for (int pair = 0; pair < 6; ++pair, next += 2) {
        MetaBlock m(1);
        // Raw tags keep the entries small: one creates the entry and one names it with a single
        // byte. At four bytes per tag that is 9 bytes an entry, so 400 of them take 3600 and fit
        // into a 4096-byte block.
        for (uint32_t id = 0; id < 400; ++id) m.tag(0x401, id, {}).tag(0x001, id, text("f"));
        // Hard tails join the six pairs into one directory of 2400 entries; the last pair has none
        // and ends it.
        if (pair < 5) m.tail(next + 2, next + 3, true);
        blocks[next] = m.commit().block();
    }
    Medium m = image(128, blocks);
    try {
        LittleFsReader(m.reader()).mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        // Compared through the catalogue, so rewording the message does not break the test.
        EXPECT_EQ(e.message, tr("lfs.treeTooLarge"));
    }
}

TEST_F(HandMade, CtzPointerLoopIsACorruptFile) {
    // Block 3 should point to the file's block 0 but points to itself.
    Bytes loop(kBlock, 0xAB);
    // A 6000-byte file needs two blocks, and its head is the second of them. That block starts
    // with one pointer, the four bytes replaced here.
    std::memcpy(loop.data(), le({3}).data(), 4);
    Medium m =
        image(8, {{0, MetaBlock(1).superblock(kBlock, 8).blockFile(1, "f", 3, 6000).commit().block()}, {3, loop}});
    LittleFsReader reader(m.reader());
    // Mounting succeeds because it does not follow the chains of files; the damage shows only when
    // the file is read.
    LittleFsInfo info = reader.mount();
    EXPECT_THROW(reader.readFile(info.root.children.at(0)), LittleFsException);
}

TEST_F(HandMade, CtzPointerBeyondTheFileSystemIsACorruptFile) {
    // The pointer names block 100 of an 8-block file system; the medium itself
    // is larger, so only the block count stands between the reader and it.
    Bytes last(kBlock, 0);
    std::memcpy(last.data(), le({100}).data(), 4);
    Medium m =
        image(128, {{0, MetaBlock(1).superblock(kBlock, 8).blockFile(1, "f", 3, 6000).commit().block()}, {3, last}});
    LittleFsReader reader(m.reader());
    LittleFsInfo info = reader.mount();
    EXPECT_THROW(reader.readFile(info.root.children.at(0)), LittleFsException);
    // The pointer must be refused before the block is requested. contains() is used because the
    // index operator would add the entry it looks for.
    EXPECT_FALSE(m.reads.contains(100));
}

TEST_F(HandMade, FileClaimingMoreBlocksThanExistFailsWithoutReadingThem) {
    // A 4 GiB size in a 16-block file system.
    Medium m = image(16, {{0, MetaBlock(1).superblock().blockFile(1, "huge", 3, 0xFFFFFFFF).commit().block()}});
    LittleFsReader reader(m.reader());
    LittleFsInfo info = reader.mount();
    EXPECT_EQ(info.usedBlocks, 16u);  // capped at the file system's size
    // Drops the reads made by mounting, so the check at the end sees only what reading the file
    // asked for.
    m.reads.clear();
    EXPECT_THROW(reader.readFile(info.root.children.at(0)), LittleFsException);
    // The size alone proves the file impossible, as its chain would be longer than the whole file
    // system, so the reader gives up before its first read.
    EXPECT_TRUE(m.reads.empty());
}

TEST_F(HandMade, HugeClaimedBlockCountAllocatesNothingByIt) {
    // The superblock claims 2^32 − 1 blocks on a 4-block medium; a file of
    // 4 GiB whose chain runs 2 → 3 → 7 ends in the medium's range error.
    Medium m =
        image(4, {{0, MetaBlock(1).superblock(kBlock, 0xFFFFFFFF).blockFile(1, "huge", 2, 0xFFFFFFFF).commit().block()},
                  {2, le({3})},
                  {3, le({7})},
                  {1, MetaBlock(1).commit(false).block()}});
    LittleFsReader reader(m.reader());
    LittleFsInfo info = reader.mount();
    EXPECT_EQ(info.blockCount, 0xFFFFFFFFu);
    // With so large a claimed count, block 7 passes as part of the file system, so it is left to
    // the medium to refuse it. The range error must come through as it is.
    EXPECT_THROW(reader.readFile(info.root.children.at(0)), std::out_of_range);
}

TEST_F(HandMade, DirectoryPairBeyondTheFileSystemIsACorruptPair) {
    // The pair lies outside both the four blocks stated and the medium, and the error has to name
    // the pair instead of appearing as a range error.
    Medium m = image(4, {{0, MetaBlock(1).superblock(kBlock, 4).dir(1, "far", 9, 10).commit().block()}});
    try {
        LittleFsReader(m.reader()).mount();
        FAIL() << "mount succeeded";
    } catch (const LittleFsException& e) {
        EXPECT_EQ(e.message, "corrupted metadata pair [9, 10]");
    }
}

TEST_F(HandMade, ReadingAnUnmountedReaderStillCatchesPointerLoops) {
    // The worker reads a file with a fresh reader and an entry from an earlier scan.
    Bytes loop(kBlock, 0);
    std::memcpy(loop.data(), le({3}).data(), 4);
    // There is no superblock on this medium, so the reader cannot know the block count and has to
    // recognise the loop from the chain itself.
    Medium m = image(8, {{3, loop}});
    LfsEntry f;
    f.path = "/f";
    f.ctzHead = 3;
    // The largest possible size promises a chain of over a million blocks, so following the
    // pointer without a check would read block 3 again and again.
    f.size = 0xFFFFFFFF;
    EXPECT_THROW(LittleFsReader(m.reader()).readFile(f), LittleFsException);
    // At most the head is read: a pointer back to the same block is noticed before it is followed.
    EXPECT_LE(m.reads.size(), 1u);
}

struct CtzCase {
    uint32_t size;
    uint64_t blocks;
    // Defaults to 4096, so only the cases for the larger blocks have to state it.
    uint32_t blockSize = kBlock;
};

class CtzGeometry : public ::testing::TestWithParam<CtzCase> {};

TEST_P(CtzGeometry, BlockCountFollowsFromTheSize) {
    // The count steps up one byte after a block is full: at 4096-byte blocks two hold 8188 bytes,
    // so 8188 gives 2 and 8189 gives 3.
    EXPECT_EQ(LittleFsReader::ctzBlockCount(GetParam().size, GetParam().blockSize), GetParam().blocks);
}

// Block i holds 4096 − 4 × (ctz(i) + 1) bytes (4096 for block 0), so the
// boundaries fall at 4096, 4096 + 4092, 4096 + 4092 + 4088, …; with 8192-byte
// blocks at 8192, 8192 + 8188, 8192 + 8188 + 8184, …
INSTANTIATE_TEST_SUITE_P(Sizes, CtzGeometry,
                         ::testing::Values(CtzCase{0, 0}, CtzCase{1, 1}, CtzCase{4096, 1}, CtzCase{4097, 2},
                                           CtzCase{8188, 2}, CtzCase{8189, 3}, CtzCase{8188 + 4088, 3},
                                           CtzCase{8188 + 4088 + 1, 4}, CtzCase{8192, 1, 8192}, CtzCase{8193, 2, 8192},
                                           CtzCase{16380, 2, 8192}, CtzCase{16381, 3, 8192},
                                           CtzCase{16380 + 8184, 3, 8192}, CtzCase{16380 + 8184 + 1, 4, 8192}),
                         [](const auto& row) {
                             // Both numbers go into the name, since the result depends on the
                             // block size as much as on the file size.
                             return "size_" + std::to_string(row.param.size) + "_in_" +
                                    std::to_string(row.param.blockSize);
                         });

struct ProbeCase {
    const char* name;
    Bytes bytes;
    bool found;
    bool esp8266Sizes = false;  // probed for 4096- and 8192-byte blocks
};

// `length` bytes, 0xFF but for "littlefs" at `at`, cut to `keep` bytes.
Bytes withMagicAt(size_t length, size_t at, size_t keep = SIZE_MAX) {
    // The magic is written at full length before the cut, so at + 8 must not exceed the length,
    // whatever is kept afterwards.
    Bytes b(length, 0xFF);
    std::memcpy(b.data() + at, "littlefs", 8);
    // Cutting last can split the magic: 4112 bytes with it at 4104, kept to 4111, leave seven of
    // its eight letters. The default keeps everything, because the minimum then picks the length.
    b.resize(std::min(keep, length));
    return b;
}

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, FindsTheMagicOnlyWhereASuperblockCanBe) {
    // The two calls differ in the sizes searched: the default looks for a second copy at 4096
    // only, the other at 8192 as well.
    if (GetParam().esp8266Sizes) {
        EXPECT_EQ(LittleFsReader::probe(GetParam().bytes, LittleFsReader::kEsp8266BlockSizes), GetParam().found);
    } else {
        EXPECT_EQ(LittleFsReader::probe(GetParam().bytes), GetParam().found);
    }
}

// The magic counts at byte 8 of a superblock copy: 8 for block 0, 4104 for block 1 of 4096 bytes
// and 8200 for block 1 of 8192. The same bytes at 8200 are expected to be missed or found
// depending on the sizes asked for, and a magic cut by one byte is never accepted.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Probe,
    ::testing::Values(ProbeCase{"block0", withMagicAt(16, 8), true}, ProbeCase{"block1", withMagicAt(8192, 4104), true},
                      ProbeCase{"block0_cut_short", withMagicAt(16, 8, 15), false},
                      ProbeCase{"block1_cut_short", withMagicAt(4112, 4104, 4111), false},
                      ProbeCase{"magic_elsewhere", withMagicAt(9000, 8192), false},
                      ProbeCase{"wrong_offset", withMagicAt(8192, 12), false}, ProbeCase{"empty", Bytes{}, false},
                      ProbeCase{"block1_of_8192_needs_the_size", withMagicAt(12288, 8200), false},
                      ProbeCase{"block1_of_8192", withMagicAt(12288, 8200), true, true},
                      ProbeCase{"block1_of_4096_with_both_sizes", withMagicAt(8192, 4104), true, true},
                      ProbeCase{"block1_of_8192_cut_short", withMagicAt(12288, 8200, 8207), false, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vyn
