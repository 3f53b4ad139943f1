// FAT reader: the ESP-IDF images (plain and wear-levelled) and the images made
// with mkfs.fat and mtools (FAT12, FAT16, FAT32) must list, count and read
// exactly as their truth says; the wear-levelled image turned by a writer of
// the test's own (the spare page moved, rounds of moves made) must read the
// same; hand-damaged images provoke the faults the real ones cannot show.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "esp/partition_kinds.h"
#include "esp/utf8.h"
#include "fs/fat_format.h"
#include "fs/fs_registry.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"
#include "support/sha256.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::fixturePath;
using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;
using testing_support::sha256Hex;

constexpr uint32_t kPage = 4096;
const FsPlace kFatPlace{partType::data, dataSubtype::fat, false};
const FatFormat kFat;

// Every text of these tests in English.
struct English {
    AppLang saved = L.lang;
    English() { L.lang = AppLang::en; }
    ~English() { L.lang = saved; }
};

// A partition over bytes that counts what is asked of it. Reads past the end
// fail with a range error, as the flash cache does; `shortReads` makes them
// give what there is instead, as a dropped file's reader may.
struct Medium {
    explicit Medium(Bytes b) : bytes(std::move(b)) {}

    Bytes bytes;
    bool shortReads = false;
    uint64_t asked = 0;
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // [from, to)

    FsReadFn reader() {
        return [this](uint64_t offset, uint32_t length) {
            asked += length;
            reads.emplace_back(offset, offset + length);
            if (offset >= bytes.size() || length > bytes.size() - offset) {
                if (!shortReads) throw std::out_of_range("read beyond the medium");
                if (offset >= bytes.size()) return Bytes();
                length = uint32_t(bytes.size() - offset);
            }
            return Bytes(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + length));
        };
    }
};

Bytes gunzip(const fs::path& path) {
    const Bytes packed = readFileOrThrow(path);
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    zs.next_in = const_cast<Bytef*>(packed.data());
    zs.avail_in = uInt(packed.size());
    Bytes out;
    uint8_t buf[1 << 16];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("inflate " + path.string());
        }
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    }
    inflateEnd(&zs);
    return out;
}

fs::path dataPath(const std::string& name) { return fs::path(VYN_TEST_DATA_DIR) / name; }

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void putLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

uint32_t wlCrc(const uint8_t* p, size_t n) { return uint32_t(crc32(0xFFFFFFFFul, p, uInt(n))); }

// --- What a truth file says --------------------------------------------------

struct Truth {
    std::map<std::string, std::pair<uint64_t, std::string>> files;  // path → size, SHA-256
    std::set<std::string> dirs;
};

// The ESP-IDF fixtures' truth: `files` and `directories` with paths.
Truth espTruth(const json& j) {
    Truth t;
    for (const auto& f : j["files"]) t.files[f["path"]] = {f["size"].get<uint64_t>(), f["sha256"]};
    for (const auto& d : j["directories"]) t.dirs.insert(d["path"].get<std::string>());
    return t;
}

// The mkfs.fat images' truth: `files` with paths, `directories` as paths.
Truth mkfsTruth(const json& j) {
    Truth t;
    for (const auto& f : j["files"]) t.files[f["path"]] = {f["size"].get<uint64_t>(), f["sha256"]};
    for (const auto& d : j["directories"]) t.dirs.insert(d.get<std::string>());
    return t;
}

std::u32string lowerKey(const std::string& name) {
    std::u32string key;
    for (char32_t c : decodeUtf8({reinterpret_cast<const uint8_t*>(name.data()), name.size()}))
        key += (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return key;
}

// Walks the tree: every folder's children folders first, then by name; the
// folders collected.
void walkTree(const FsEntry& dir, std::set<std::string>& dirs) {
    for (size_t i = 0; i < dir.children.size(); ++i) {
        const FsEntry& c = dir.children[i];
        EXPECT_EQ(c.path, (dir.path == "/" ? "" : dir.path) + "/" + c.name);
        EXPECT_EQ(c.locator.reader, "fat");
        if (i > 0) {
            const FsEntry& p = dir.children[i - 1];
            EXPECT_TRUE(p.isDir > c.isDir || (p.isDir == c.isDir && lowerKey(p.name) <= lowerKey(c.name)))
                << p.path << " before " << c.path;
        }
        if (c.isDir) {
            dirs.insert(c.path);
            walkTree(c, dirs);
        }
    }
}

// The tree, the sizes and every file's SH-256 as the truth gives them, each
// file read through the registry as a download reads it.
void expectTree(const FsInfo& info, const Truth& truth, const FsReadFn& read) {
    std::set<std::string> dirs;
    walkTree(info.root, dirs);
    EXPECT_EQ(dirs, truth.dirs);
    std::map<std::string, std::pair<uint64_t, std::string>> got;
    for (const FsEntry& f : info.root.allFiles()) {
        SCOPED_TRACE(f.path);
        const Bytes bytes = fsRegistry().readFile(read, f);
        EXPECT_EQ(bytes.size(), f.size);
        got[f.path] = {f.size, sha256Hex(bytes)};
    }
    EXPECT_EQ(got, truth.files);
}

// --- A wear-levelling writer of the test's own -------------------------------

// The layer's layout for a partition: the pages the volume has, the size of a
// state copy, where the copies and the configuration are.
struct WlShape {
    uint64_t size;
    uint64_t stateSize;
    uint32_t pages;
    uint64_t state1, state2, config;

    explicit WlShape(uint64_t partition) : size(partition) {
        const uint64_t need = 64 + (size / kPage) * 16;
        stateSize = std::max<uint64_t>(kPage, (need + kPage - 1) / kPage * kPage);
        pages = uint32_t((size - 2 * stateSize - kPage) / kPage - 1);
        state1 = size - 2 * stateSize - kPage;
        state2 = state1 + stateSize;
        config = size - kPage;
    }
};

// The 64-byte state header.
Bytes wlState(uint32_t pages, uint32_t moves, uint32_t deviceId) {
    Bytes s(64, 0);
    putLe32(s, 4, pages + 1);  // max_pos
    putLe32(s, 8, moves);
    putLe32(s, 16, 16);  // max_count
    putLe32(s, 20, kPage);
    putLe32(s, 24, 2);
    putLe32(s, 28, deviceId);
    putLe32(s, 60, wlCrc(s.data(), 60));
    return s;
}

// The record the layer writes for move n: four CRCs of device id + 4n + k.
Bytes wlRecord(uint32_t deviceId, uint32_t n) {
    Bytes r(16);
    for (uint32_t k = 0; k < 4; ++k) {
        Bytes word(4);
        putLe32(word, 0, deviceId + n * 4 + k);
        putLe32(r, 4 * k, wlCrc(word.data(), 4));
    }
    return r;
}

// A wear-levelled partition of `size` bytes holding `volume` (its logical
// pages; shorter is padded with 0xFF) as the layer leaves it after `moves`
// rounds and `spare` moves into the current one: logical page L lies at
// physical page (pages − moves + L) mod pages, one further from the spare page
// on; the spare page holds what the last move copied from it (erased on a
// fresh image, or when `erasedSpare`).
Bytes wlImage(const Bytes& volume, uint64_t size, uint32_t spare, uint32_t moves, uint32_t deviceId,
              bool erasedSpare = false) {
    const WlShape w(size);
    Bytes img(size, 0xFF);
    Bytes logical = volume;
    logical.resize(uint64_t(w.pages) * kPage, 0xFF);
    auto physical = [&](uint32_t l) {
        uint64_t p = (uint64_t(w.pages) - moves + l) % w.pages;
        return p >= spare ? p + 1 : p;
    };
    for (uint32_t l = 0; l < w.pages; ++l)
        std::copy_n(logical.begin() + ptrdiff_t(uint64_t(l) * kPage), kPage,
                    img.begin() + ptrdiff_t(physical(l) * kPage));
    if (!erasedSpare && (spare != 0 || moves != 0)) {
        // The last move copied the page after the spare into the one before it.
        const uint64_t from = spare == 0 ? w.pages : spare - 1;
        std::copy_n(img.begin() + ptrdiff_t(from * kPage), kPage, img.begin() + ptrdiff_t(uint64_t(spare) * kPage));
    }
    const Bytes state = wlState(w.pages, moves, deviceId);
    for (uint64_t at : {w.state1, w.state2}) {
        std::copy(state.begin(), state.end(), img.begin() + ptrdiff_t(at));
        for (uint32_t n = 0; n < spare; ++n) {
            const Bytes r = wlRecord(deviceId, n);
            std::copy(r.begin(), r.end(), img.begin() + ptrdiff_t(at + 64 + 16 * n));
        }
    }
    Bytes cfg(48, 0);
    putLe32(cfg, 4, uint32_t(size));
    putLe32(cfg, 8, kPage);
    putLe32(cfg, 12, kPage);
    putLe32(cfg, 16, 16);  // updaterate
    putLe32(cfg, 20, 16);  // wr_size
    putLe32(cfg, 24, 2);
    putLe32(cfg, 28, 32);  // temp_buff_size
    putLe32(cfg, 32, wlCrc(cfg.data(), 32));
    std::copy(cfg.begin(), cfg.end(), img.begin() + ptrdiff_t(w.config));
    return img;
}

// The fixture's FAT volume (its logical pages: on a fresh image, from page 1 on).
Bytes wlFixtureVolume(const Bytes& image) {
    const WlShape w(image.size());
    return Bytes(image.begin() + kPage, image.begin() + ptrdiff_t(kPage + uint64_t(w.pages) * kPage));
}

// --- The ESP-IDF fixtures ----------------------------------------------------

struct FixtureCase {
    const char* name;
    const char* image;
    const char* truth;
    const char* version;
};

class FatFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(FatFixture, ListsCountsAndReadsAsTheTruthSays) {
    English english;
    const FixtureCase& c = GetParam();
    const json truth = readJsonOrThrow(fixturePath(c.truth));
    Medium m{readFileOrThrow(fixturePath(c.image))};
    ASSERT_EQ(m.bytes.size(), truth["imageBytes"].get<uint64_t>());
    ASSERT_TRUE(kFat.takes(kFatPlace));
    ASSERT_TRUE(kFat.probe(std::span(m.bytes).first(8192), kFatPlace));

    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    ASSERT_TRUE(contents.fs.has_value());
    const FsInfo& info = *contents.fs;
    const json& boot = truth["bootSector"];
    EXPECT_EQ(info.type, "fat");
    EXPECT_EQ(info.typeName, "FAT");
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.blockSize, boot["bytesPerSector"].get<uint32_t>() * boot["sectorsPerCluster"].get<uint32_t>());
    EXPECT_EQ(info.blockCount, boot["clusterCount"].get<uint32_t>());
    // In use: the clusters of every file and folder (the generator allocates nothing else).
    uint64_t used = 0;
    for (const auto& f : truth["files"]) used += f["clusters"].get<uint64_t>();
    for (const auto& d : truth["directories"]) used += d["clusters"].get<uint64_t>();
    EXPECT_EQ(info.usedBlocks, used);
    EXPECT_EQ(info.usedBytes, used * info.blockSize);
    EXPECT_EQ(contents.used, info.usedBytes);
    EXPECT_EQ(contents.statusKey, "part.fatStatus");
    EXPECT_EQ(tr(contents.statusKey, contents.statusArgs),
              "FAT, files: " + std::to_string(truth["fileCount"].get<int>()));
    EXPECT_EQ(info.root.fileCount(), truth["fileCount"].get<uint64_t>());
    EXPECT_EQ(info.root.totalSize(), truth["totalSize"].get<uint64_t>());
    expectTree(info, espTruth(truth), m.reader());
}

// A mount reads the layer's configuration and state, the boot sector, the
// first FAT and the directories: a few sectors, and no byte of any file.
TEST_P(FatFixture, AMountReadsNoFileData) {
    const FixtureCase& c = GetParam();
    const json truth = readJsonOrThrow(fixturePath(c.truth));
    Medium m{readFileOrThrow(fixturePath(c.image))};
    kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    std::printf("[ bytes    ] mount of %s asked for %llu bytes in %zu reads\n", c.image,
                static_cast<unsigned long long>(m.asked), m.reads.size());
    EXPECT_LE(m.asked, 48u * 1024);
    const uint64_t data =
        truth["fatVolumeOffsetInImage"].get<uint64_t>() + truth["bootSector"]["dataStartByte"].get<uint64_t>();
    for (const auto& f : truth["files"]) {
        if (f["clusters"].get<uint64_t>() == 0) continue;
        ASSERT_TRUE(f["contiguous"].get<bool>());
        const uint64_t from = data + (f["firstCluster"].get<uint64_t>() - 2) * kPage;
        const uint64_t to = from + f["clusters"].get<uint64_t>() * kPage;
        for (const auto& [a, b] : m.reads) EXPECT_TRUE(b <= from || a >= to) << f["path"] << " read at " << a;
    }
    // Only the first FAT is read.
    const uint64_t fat2 = truth["fatVolumeOffsetInImage"].get<uint64_t>() +
                          truth["bootSector"]["fatStartByte"].get<uint64_t>() +
                          truth["bootSector"]["sectorsPerFat"].get<uint64_t>() * kPage;
    for (const auto& [a, b] : m.reads) EXPECT_TRUE(b <= fat2 || a >= fat2 + kPage) << "second FAT read at " << a;
}

INSTANTIATE_TEST_SUITE_P(EspIdf, FatFixture,
                         testing::Values(FixtureCase{"raw", "fatfs/fat_raw_1m.bin", "fatfs/fat_raw_1m.json", "FAT12"},
                                         FixtureCase{"wearLevelled", "fatfs/fat_wl_1m.bin", "fatfs/fat_wl_1m.json",
                                                     "FAT12, WL"}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- mkfs.fat and mtools -----------------------------------------------------

struct MkfsCase {
    const char* name;
    const char* version;
};

class FatMkfs : public testing::TestWithParam<MkfsCase> {};

TEST_P(FatMkfs, ListsCountsAndReadsAsTheTruthSays) {
    English english;
    const std::string name = GetParam().name;
    const json truth = readJsonOrThrow(dataPath(name + ".json"));
    Medium m{gunzip(dataPath(name + ".img.gz"))};
    ASSERT_EQ(m.bytes.size(), truth["imageBytes"].get<uint64_t>());
    ASSERT_TRUE(kFat.probe(std::span(m.bytes).first(8192), kFatPlace));
    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    std::printf("[ bytes    ] mount of %s.img (%llu bytes) asked for %llu bytes in %zu reads\n", name.c_str(),
                static_cast<unsigned long long>(m.bytes.size()), static_cast<unsigned long long>(m.asked),
                m.reads.size());
    ASSERT_TRUE(contents.fs.has_value());
    const FsInfo& info = *contents.fs;
    // The mount read the first FAT and little more: the boot sector, the last
    // sector (no wear-levelling layer there) and the folders.
    const int bits = GetParam().version[3] == '1' ? (GetParam().version[4] == '2' ? 12 : 16) : 32;
    const uint64_t fatBytes = (uint64_t(info.blockCount) + 2) * bits / 8;
    EXPECT_LT(m.asked, fatBytes + 64 * 1024);
    EXPECT_EQ(info.version, GetParam().version);
    EXPECT_EQ(info.version, truth["fatType"].get<std::string>());
    EXPECT_EQ(info.blockSize, truth["clusterBytes"].get<uint32_t>());
    EXPECT_EQ(info.blockCount, truth["clusters"].get<uint32_t>());
    EXPECT_EQ(info.blockCount - info.usedBlocks, truth["freeClusters"].get<uint64_t>());
    EXPECT_EQ(info.root.fileCount(), truth["fileCount"].get<uint64_t>());
    EXPECT_EQ(tr(contents.statusKey, contents.statusArgs),
              "FAT, files: " + std::to_string(truth["fileCount"].get<int>()));
    expectTree(info, mkfsTruth(truth), m.reader());
}

INSTANTIATE_TEST_SUITE_P(Debian, FatMkfs,
                         testing::Values(MkfsCase{"fat12_mkfs", "FAT12"}, MkfsCase{"fat16_mkfs", "FAT16"},
                                         MkfsCase{"fat32_mkfs", "FAT32"}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- The wear-levelling layer, turned ----------------------------------------

TEST(FatWearLevelling, TheTestsWriterRemakesTheFixtureExactly) {
    const Bytes image = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));
    const WlShape w(image.size());
    const uint32_t deviceId = le32(image, w.state1 + 28);
    EXPECT_EQ(w.pages, 250u);
    EXPECT_EQ(w.state1, 0xFB000u);
    EXPECT_EQ(w.state2, 0xFD000u);
    EXPECT_TRUE(wlImage(wlFixtureVolume(image), image.size(), 0, 0, deviceId) == image);
}

struct TurnCase {
    const char* name;
    uint32_t spare;
    uint32_t moves;
    bool probed;  // whether the first 8192 bytes show a boot sector or a FAT
};

class FatTurned : public testing::TestWithParam<TurnCase> {};

TEST_P(FatTurned, ReadsTheSameTreeWhereverTheLayerMovedThePages) {
    English english;
    const TurnCase& c = GetParam();
    const Bytes fixture = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));
    const json truth = readJsonOrThrow(fixturePath("fatfs/fat_wl_1m.json"));
    const WlShape w(fixture.size());
    Medium m{wlImage(wlFixtureVolume(fixture), fixture.size(), c.spare, c.moves, 0x5EED1234)};
    // The boot sector moved with the pages.
    const uint64_t bootPage = ((w.pages - c.moves) % w.pages >= c.spare ? 1 : 0) + (w.pages - c.moves) % w.pages;
    EXPECT_TRUE(FatFormat::isBootSector(std::span(m.bytes).subspan(bootPage * kPage)));
    EXPECT_EQ(kFat.probe(std::span(m.bytes).first(8192), kFatPlace), c.probed);

    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    ASSERT_TRUE(contents.fs.has_value());
    EXPECT_EQ(contents.fs->version, "FAT12, WL");
    EXPECT_EQ(contents.fs->blockCount, 243u);
    expectTree(*contents.fs, espTruth(truth), m.reader());
}

INSTANTIATE_TEST_SUITE_P(Moves, FatTurned,
                         testing::Values(TurnCase{"spare1", 1, 0, true}, TurnCase{"spare2moves5", 2, 5, false},
                                         TurnCase{"spare125moves1", 125, 1, true}, TurnCase{"spareLast", 250, 0, true},
                                         TurnCase{"spareLastMovesLast", 250, 249, true},
                                         TurnCase{"wrapped", 0, 1, true}, TurnCase{"wrappedLast", 0, 249, false},
                                         TurnCase{"spare77moves123", 77, 123, false},
                                         TurnCase{"spare3moves2", 3, 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FatWearLevelling, ADamagedStateCopyIsReplacedByTheOther) {
    const Bytes fixture = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));
    const WlShape w(fixture.size());
    const Bytes volume = wlFixtureVolume(fixture);
    for (int broken : {0, 1}) {
        SCOPED_TRACE(broken);
        Medium m{wlImage(volume, fixture.size(), 40, 7, 99)};
        m.bytes[(broken == 0 ? w.state1 : w.state2) + 12] ^= 0x01;  // access_count: only the CRC notices
        const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
        ASSERT_TRUE(contents.fs.has_value());
        expectTree(*contents.fs, espTruth(readJsonOrThrow(fixturePath("fatfs/fat_wl_1m.json"))), m.reader());
    }
}

TEST(FatWearLevelling, OfTwoValidStateCopiesTheNewerCounts) {
    const Bytes fixture = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));
    const WlShape w(fixture.size());
    // Written as after 6 rounds and 100 moves; the first copy still says 5
    // rounds and no moves (a copy the layer had not rewritten yet).
    Medium m{wlImage(wlFixtureVolume(fixture), fixture.size(), 100, 6, 99)};
    const Bytes older = wlState(w.pages, 5, 99);
    std::copy(older.begin(), older.end(), m.bytes.begin() + ptrdiff_t(w.state1));
    std::fill_n(m.bytes.begin() + ptrdiff_t(w.state1 + 64), 100 * 16, 0xFF);
    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    ASSERT_TRUE(contents.fs.has_value());
    expectTree(*contents.fs, espTruth(readJsonOrThrow(fixturePath("fatfs/fat_wl_1m.json"))), m.reader());
}

// What a mount says of layers it cannot read, in English.
std::string mountError(Medium& m) {
    English english;
    try {
        kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    } catch (const FatException& e) {
        return e.what();
    }
    return "(mounted)";
}

TEST(FatWearLevelling, LayersItCannotReadAreRefusedWithTheReason) {
    const Bytes fixture = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));
    const WlShape w(fixture.size());
    const Bytes volume = wlFixtureVolume(fixture);

    // Both state copies damaged.
    Medium noState{fixture};
    noState.bytes[w.state1 + 8] ^= 1;
    noState.bytes[w.state2 + 8] ^= 1;
    EXPECT_EQ(mountError(noState), "FAT: the wear-levelling state is damaged (both copies invalid)");

    // A configuration for 512-byte sectors.
    Medium small{fixture};
    putLe32(small.bytes, w.config + 12, 512);
    putLe32(small.bytes, w.config + 32, wlCrc(small.bytes.data() + w.config, 32));
    EXPECT_EQ(mountError(small), "FAT: wear levelling with 512-byte sectors is not supported (only 4096-byte sectors)");

    // 512-byte FAT sectors packed into the layer's pages (a volume made with mkfs.fat -S 512).
    Medium packed{wlImage(gunzip(dataPath("fat12_mkfs.img.gz")), 1u << 20, 0, 0, 7)};
    EXPECT_EQ(mountError(packed),
              "FAT: wear levelling with 512-byte sectors is not supported (only 4096-byte sectors)");

    // Another version of the layer.
    Medium v1{fixture};
    putLe32(v1.bytes, w.config + 24, 1);
    putLe32(v1.bytes, w.config + 32, wlCrc(v1.bytes.data() + w.config, 32));
    EXPECT_EQ(mountError(v1), "FAT: wear-levelling version 1 is not supported");

    // A configuration for another partition size.
    Medium other{fixture};
    putLe32(other.bytes, w.config + 4, 2u << 20);
    putLe32(other.bytes, w.config + 32, wlCrc(other.bytes.data() + w.config, 32));
    EXPECT_EQ(mountError(other), "FAT: the wear-levelling configuration does not match the partition");

    // A state whose page count is not the configuration's.
    Medium mismatch{wlImage(volume, fixture.size(), 0, 0, 7)};
    for (uint64_t at : {w.state1, w.state2}) {
        putLe32(mismatch.bytes, at + 4, 300);
        putLe32(mismatch.bytes, at + 60, wlCrc(mismatch.bytes.data() + at, 60));
    }
    EXPECT_EQ(mountError(mismatch), "FAT: the wear-levelling state does not match its configuration");
}

// --- Probing -----------------------------------------------------------------

TEST(FatProbe, RecognisesFatAndNothingElse) {
    const FsPlace place = kFatPlace;
    auto head = [](const Bytes& b) {
        return Bytes(b.begin(), b.begin() + ptrdiff_t(std::min<size_t>(b.size(), 8192)));
    };
    struct Case {
        const char* name;
        Bytes head;
        bool fat;
    };
    // The boot sector alone (the raw fixture's FAT follows at 4096).
    const Bytes boot = head(readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin"))),
                bootOnly(boot.begin(), boot.begin() + 4096);
    Bytes badGeometry = bootOnly;
    badGeometry[13] = 3;  // sectors per cluster: not a power of two
    Bytes noSignature = bootOnly;
    noSignature[510] = 0;
    Bytes tooSmall = bootOnly;
    putLe16(tooSmall, 19, 7);  // total sectors: fewer than the boot sector, FATs and root directory take
    // A FAT's first sector in the head, as the wear-levelling layer's moves leave it.
    Bytes fatFirst(8192, 0x00);
    std::copy_n(boot.begin() + 4096, 4096, fatFirst.begin());
    const std::vector<Case> cases = {
        {"raw", head(readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin"))), true},
        {"wear-levelled", head(readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"))), true},
        {"fat16", head(gunzip(dataPath("fat16_mkfs.img.gz"))), true},
        {"fat32", head(gunzip(dataPath("fat32_mkfs.img.gz"))), true},
        {"boot sector", bootOnly, true},
        {"bad geometry", badGeometry, false},
        {"no signature", noSignature, false},
        {"too small", tooSmall, false},
        {"a fat first", fatFirst, true},
        {"littlefs", head(readFileOrThrow(fixturePath("littlefs/lfs21_web_128.bin"))), false},
        {"littlefs 8192", head(readFileOrThrow(fixturePath("littlefs/lfs20_esp8266style_bs8192_16.bin"))), false},
        {"spiffs", head(readFileOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.bin"))), false},
        {"spiffs esp8266", head(readFileOrThrow(fixturePath("spiffs/spiffs_esp8266_8k_488k.bin"))), false},
        {"random", testing_support::pattern(8192, 7), false},
        {"erased", Bytes(8192, 0xFF), false},
        {"zeros", Bytes(8192, 0x00), false},
        {"short", Bytes(100, 0xEB), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kFat.probe(c.head, place), c.fat);
    }
    EXPECT_TRUE(kFat.takes({partType::data, dataSubtype::fat, false}));
    EXPECT_FALSE(kFat.takes({partType::data, dataSubtype::spiffs, false}));
    EXPECT_FALSE(kFat.takes({partType::data, dataSubtype::littlefs, true}));
    EXPECT_FALSE(kFat.takes({partType::data, dataSubtype::nvs, false}));
    EXPECT_FALSE(kFat.takes({partType::app, dataSubtype::fat, false}));
}

// --- Damaged images ----------------------------------------------------------

// The raw fixture and the places a damage goes to.
struct RawImage {
    Bytes bytes = readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin"));
    json truth = readJsonOrThrow(fixturePath("fatfs/fat_raw_1m.json"));

    // The directory entry whose 8.3 name is `name11` (11 characters, no dot).
    size_t entry(const std::string& name11) const {
        size_t found = 0, count = 0;
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            if (std::memcmp(bytes.data() + at, name11.data(), 11) == 0) {
                found = at;
                ++count;
            }
        }
        EXPECT_EQ(count, 1u) << name11;
        return found;
    }
    // Sets FAT12 entry n of the first FAT.
    void setFat(uint32_t n, uint32_t v) {
        const size_t at = truth["bootSector"]["fatStartByte"].get<size_t>() + n + n / 2;
        if (n & 1) {
            bytes[at] = uint8_t((bytes[at] & 0x0F) | (v << 4));
            bytes[at + 1] = uint8_t(v >> 4);
        } else {
            bytes[at] = uint8_t(v);
            bytes[at + 1] = uint8_t((bytes[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
    }
    // Turns the free entries of a folder's cluster into deleted ones: no end
    // marker stops a listing there, which goes on along the cluster chain.
    void dropEndMarker(uint32_t cluster) {
        const size_t at = truth["bootSector"]["dataStartByte"].get<size_t>() + (cluster - 2) * kPage;
        for (size_t e = at; e < at + kPage; e += 32)
            if (bytes[e] == 0) bytes[e] = 0xE5;
    }
    uint32_t firstCluster(const std::string& path) const {
        for (const auto& f : truth["files"])
            if (f["path"] == path) return f["firstCluster"];
        for (const auto& d : truth["directories"])
            if (d["path"] == path) return d["firstCluster"];
        ADD_FAILURE() << path;
        return 0;
    }
};

const FsEntry* findEntry(const FsEntry& dir, const std::string& path) {
    if (dir.path == path) return &dir;
    for (const FsEntry& c : dir.children)
        if (const FsEntry* e = findEntry(c, path)) return e;
    return nullptr;
}

// Mounts, then reads `path`: the error text of whichever failed, "" when both worked.
std::string readError(const Bytes& image, const std::string& path) {
    English english;
    Medium m{image};
    try {
        const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
        const FsEntry* e = findEntry(contents.fs->root, path);
        if (!e) return "(no " + path + ")";
        kFat.readFile(m.reader(), *e);
    } catch (const FatException& e) {
        return e.what();
    }
    return "";
}

TEST(FatDamage, BrokenChainsAreErrorsOnTheirFileOrFolder) {
    const std::string big = "/data/capture-2024-001.bin";  // 13 clusters from 4 on
    struct Case {
        const char* name;
        std::function<void(RawImage&)> damage;
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"untouched", [](RawImage&) {}, big, ""},
        {"chain loops back", [](RawImage& r) { r.setFat(8, 5); }, big, "FAT: corrupted file " + big},
        {"chain loops on itself", [](RawImage& r) { r.setFat(6, 6); }, big, "FAT: corrupted file " + big},
        {"chain ends early", [](RawImage& r) { r.setFat(6, 0xFFF); }, big, "FAT: corrupted file " + big},
        {"chain reaches a free cluster", [](RawImage& r) { r.setFat(6, 0); }, big, "FAT: corrupted file " + big},
        {"chain reaches a bad cluster", [](RawImage& r) { r.setFat(6, 0xFF7); }, big, "FAT: corrupted file " + big},
        {"chain leaves the volume", [](RawImage& r) { r.setFat(6, 0xFF0); }, big, "FAT: corrupted file " + big},
        {"first cluster beyond the volume", [](RawImage& r) { putLe16(r.bytes, r.entry("CAPTUR~1BIN") + 26, 0xFF0); },
         big, "FAT: corrupted file " + big},
        {"size beyond the volume", [](RawImage& r) { putLe32(r.bytes, r.entry("CAPTUR~1BIN") + 28, 0xFFFFFFFF); }, big,
         "FAT: corrupted file " + big},
        {"folder beyond the volume", [](RawImage& r) { putLe16(r.bytes, r.entry("DATA       ") + 26, 0xFF0); }, big,
         "FAT: corrupted directory /data"},
        {"folder at cluster 0", [](RawImage& r) { putLe16(r.bytes, r.entry("DATA       ") + 26, 0); }, big,
         "FAT: corrupted directory /data"},
        {"folder without an end marker", [](RawImage& r) { r.dropEndMarker(r.firstCluster("/data")); }, big, ""},
        {"folder chain loops",
         [](RawImage& r) {
             r.dropEndMarker(r.firstCluster("/data"));
             r.setFat(r.firstCluster("/data"), r.firstCluster("/data"));
         },
         big, "FAT: corrupted directory /data"},
        {"folder chain reaches a free cluster",
         [](RawImage& r) {
             r.dropEndMarker(r.firstCluster("/data"));
             r.setFat(r.firstCluster("/data"), 0);
         },
         big, "FAT: corrupted directory /data"},
        // /data is listed before /docs: the chain of /docs running into it is
        // found. (The other way round, /data would go on into the clusters of
        // /docs and /docs would be listed once, empty.)
        {"folder chain runs into a folder listed before",
         [](RawImage& r) {
             r.dropEndMarker(r.firstCluster("/docs"));
             r.setFat(r.firstCluster("/docs"), r.firstCluster("/data"));
         },
         big, "FAT: corrupted directory /docs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawImage r;
        c.damage(r);
        EXPECT_EQ(readError(r.bytes, c.path), c.error);
    }
}

TEST(FatDamage, AFolderNamingItsParentIsListedOnce) {
    RawImage r;
    const size_t nested = r.entry("NESTED     ");
    putLe16(r.bytes, nested + 26, uint16_t(r.firstCluster("/docs")));
    Medium m{r.bytes};
    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    const FsEntry* e = findEntry(contents.fs->root, "/docs/nested");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->isDir);
    EXPECT_TRUE(e->children.empty());
    EXPECT_EQ(contents.fs->root.fileCount(), 7u);  // the leaf below nested is gone with it
}

TEST(FatDamage, TruncatedAndForeignImagesAreRefused) {
    English english;
    const Bytes raw = readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin"));
    const Bytes wl = readFileOrThrow(fixturePath("fatfs/fat_wl_1m.bin"));

    // A partition shorter than its volume.
    Medium cut{Bytes(raw.begin(), raw.begin() + 65536)};
    EXPECT_EQ(mountError(cut), "FAT: the volume (1048576 bytes) is larger than the partition (65536 bytes)");
    // A wear-levelled image without its end: no layer, no boot sector at the start.
    Medium wlCut{Bytes(wl.begin(), wl.begin() + 524288)};
    EXPECT_EQ(mountError(wlCut), "FAT: no valid boot sector");
    // A medium that ends before the partition does: its range error, or where a
    // reader gives short reads, the place it ended.
    Medium gone{Bytes(raw.begin(), raw.begin() + 8192)};
    EXPECT_THROW(kFat.mount(gone.reader(), raw.size(), kFatPlace), std::out_of_range);
    gone.shortReads = true;
    EXPECT_EQ(
        [&] {
            try {
                kFat.mount(gone.reader(), raw.size(), kFatPlace);
            } catch (const FatException& e) {
                return std::string(e.what());
            }
            return std::string("(mounted)");
        }(),
        "FAT: the image ends before byte 0xFF000");

    Medium random{testing_support::pattern(1u << 20, 11)};
    EXPECT_EQ(mountError(random), "FAT: no valid boot sector");
    Medium lfs{readFileOrThrow(fixturePath("littlefs/lfs21_web_128.bin"))};
    EXPECT_EQ(mountError(lfs), "FAT: no valid boot sector");
    Medium spiffs{readFileOrThrow(fixturePath("spiffs/spiffs_idf_www_256k.bin"))};
    EXPECT_EQ(mountError(spiffs), "FAT: no valid boot sector");
    Medium empty{Bytes()};
    EXPECT_EQ(mountError(empty), "FAT: no valid boot sector");
}

TEST(FatDamage, ABrokenLongNameGivesTheShortName) {
    struct Case {
        const char* name;
        std::function<void(RawImage&, size_t lfnLast)> damage;
        std::string listed;
    };
    const std::string longName = "/a long file name for testing.txt";
    const std::vector<Case> cases = {
        {"untouched", [](RawImage&, size_t) {}, longName},
        {"checksum", [](RawImage& r, size_t at) { r.bytes[at + 13] ^= 0x55; }, "/A LONG~1.TXT"},
        {"piece deleted", [](RawImage& r, size_t at) { r.bytes[at] = 0xE5; }, "/A LONG~1.TXT"},
        {"order", [](RawImage& r, size_t at) { r.bytes[at] = 0x43; }, "/A LONG~1.TXT"},
        {"slash in the name", [](RawImage& r, size_t at) { putLe16(r.bytes, at + 1, '/'); }, "/A LONG~1.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawImage r;
        // The long name's pieces stand right before its 8.3 entry, the first
        // piece (the name's end) farthest; the damage goes to the one nearest.
        const size_t sfn = r.entry("A LONG~1TXT");
        c.damage(r, sfn - 32);
        Medium m{r.bytes};
        const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
        const FsEntry* e = findEntry(contents.fs->root, c.listed);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, 1000u);
        EXPECT_EQ(sha256Hex(kFat.readFile(m.reader(), *e)), r.truth["files"][0]["sha256"].get<std::string>());
    }
}

TEST(FatDamage, AFat32VolumeIsReadThroughTheFatItNamesInUse) {
    const json truth = readJsonOrThrow(dataPath("fat32_mkfs.json"));
    Medium m{gunzip(dataPath("fat32_mkfs.img.gz"))};
    const size_t reserved = m.bytes[14] | m.bytes[15] << 8;
    const size_t fatBytes = le32(m.bytes, 36) * 512;
    // The first FAT wiped but for its first entries (the root folder's
    // cluster stays allocated); the second named as the one in use.
    std::fill_n(m.bytes.begin() + ptrdiff_t(reserved * 512 + 8), fatBytes - 8, 0);
    putLe16(m.bytes, 40, 0x81);
    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    ASSERT_TRUE(contents.fs.has_value());
    EXPECT_EQ(contents.fs->blockCount - contents.fs->usedBlocks, truth["freeClusters"].get<uint64_t>());
    expectTree(*contents.fs, mkfsTruth(truth), m.reader());
    // Named as in use again, the wiped first FAT ends the root folder after its first cluster.
    putLe16(m.bytes, 40, 0x00);
    EXPECT_NE(mountError(m), "(mounted)");
}

TEST(FatDamage, AWrongReaderOrLocatorIsRefused) {
    Medium m{readFileOrThrow(fixturePath("fatfs/fat_raw_1m.bin"))};
    const PartitionContents contents = kFat.mount(m.reader(), m.bytes.size(), kFatPlace);
    FsEntry file = contents.fs->root.allFiles().front();
    FsEntry stranger = file;
    stranger.locator.reader = "littlefs";
    EXPECT_THROW(kFat.readFile(m.reader(), stranger), std::invalid_argument);
    FsEntry cut = file;
    cut.locator.numbers.resize(3);
    EXPECT_THROW(kFat.readFile(m.reader(), cut), FatException);
}

}  // namespace
}  // namespace vyn
