#include "fs/fat_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "esp/utf8.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

constexpr uint32_t kPage = FatFormat::kWlPage;
// Every boot sector field lies in the first 512 bytes.
constexpr uint32_t kBootBytes = 512;
constexpr uint32_t kEntryBytes = 32;
// Directories deeper than this many levels below the root stay empty.
constexpr int kMaxDepth = 32;
// A directory holds at most 65536 entries of 32 bytes: FAT's own limit.
constexpr uint64_t kMaxDirBytes = 65536ull * kEntryBytes;
// Names and paths of the whole tree together (paths repeat their parents'
// names, so crafted directories nested deep could otherwise grow into
// gigabytes of text; no real volume comes near this).
constexpr uint64_t kTreeTextBudget = 64ull << 20;
// The longest single read asked of the medium (a run of consecutive clusters).
constexpr uint64_t kMaxRead = 256u << 10;
// Highest cluster counts of FAT12 and FAT16, as FatFs (ESP-IDF's FAT driver)
// draws the line between the types.
constexpr uint64_t kMaxFat12Clusters = 0xFF5;
constexpr uint64_t kMaxFat16Clusters = 0xFFF5;
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;
// Long names: at most 20 entries of 13 UTF-16 units.
constexpr int kMaxLfnEntries = 20;
constexpr int kLfnUnitsPerEntry = 13;

// The wear-levelling layer: a 48-byte configuration (CRC over its first 32
// bytes) in the last sector, two state copies before it, each a 64-byte header
// (CRC over its first 60 bytes) followed by one record per completed move.
constexpr uint32_t kWlConfigCrcAt = 32;
constexpr uint32_t kWlStateBytes = 64;
constexpr uint32_t kWlStateCrcAt = 60;
constexpr uint32_t kWlVersion = 2;

// Where the locator's numbers keep what a file read needs without a mount.
enum Loc : size_t {
    kLocBytesPerSector,
    kLocSectorsPerCluster,
    kLocFatOffset,
    kLocDataOffset,
    kLocFatBits,
    kLocClusters,
    kLocVolumeBytes,
    kLocWlPages,  // 0: the volume lies straight in the partition
    kLocWlSpare,
    kLocWlMoves,
    kLocFirstCluster,
    kLocCount
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-32 as the wear-levelling layer computes it: zlib's CRC-32 started from
// 0xFFFFFFFF instead of 0.
uint32_t wlCrc(const uint8_t* p, size_t n) { return uint32_t(crc32(0xFFFFFFFFul, p, uInt(n))); }

[[noreturn]] void fail(std::string_view key, const TrArgs& args = {}) { throw FatException(tr(key, args)); }

std::string hex(uint64_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return "0x" + out;
}

// What the boot sector says, in bytes from the volume's start.
struct Geometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t fatOffset = 0;   // the first FAT
    uint64_t fatBytes = 0;    // the part of one FAT that numbers the clusters
    uint64_t rootOffset = 0;  // FAT12/16: the fixed root directory
    uint64_t rootBytes = 0;
    uint32_t rootCluster = 0;  // FAT32: the root directory's first cluster
    uint64_t dataOffset = 0;   // cluster 2
    uint32_t clusters = 0;     // data clusters, numbered 2 .. clusters + 1
    uint32_t bits = 0;         // 12, 16 or 32
    uint64_t volumeBytes = 0;

    uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    uint64_t clusterOffset(uint32_t c) const { return dataOffset + uint64_t(c - 2) * clusterBytes(); }
    bool isCluster(uint32_t c) const { return c >= 2 && uint64_t(c) <= uint64_t(clusters) + 1; }
    // End of chain: the values from ...F8 up (FAT32 entries count 28 bits).
    bool isEnd(uint32_t v) const {
        const uint32_t eoc = bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
        return v >= eoc;
    }
    bool isBad(uint32_t v) const { return v == (bits == 12 ? 0xFF7u : bits == 16 ? 0xFFF7u : 0x0FFFFFF7u); }
};

bool powerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool validSectorSize(uint64_t v) { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

std::optional<Geometry> parseBootSector(std::span<const uint8_t> b) {
    if (b.size() < kBootBytes) return std::nullopt;
    const uint8_t* d = b.data();
    // A jump instruction first (short or near), the signature at 510 whatever
    // the sector size.
    if (d[0] != 0xEB && d[0] != 0xE9 && d[0] != 0xE8) return std::nullopt;
    if (d[510] != 0x55 || d[511] != 0xAA) return std::nullopt;
    const uint32_t bps = le16(d + 11);
    const uint32_t spc = d[13];
    const uint32_t reserved = le16(d + 14);
    const uint32_t fats = d[16];
    const uint32_t rootEntries = le16(d + 17);
    const uint32_t total16 = le16(d + 19);
    const uint8_t media = d[21];
    const uint32_t fatSize16 = le16(d + 22);
    if (!validSectorSize(bps) || !powerOfTwo(spc) || reserved == 0 || fats == 0 || fats > 2) return std::nullopt;
    if (media != 0xF0 && media < 0xF8) return std::nullopt;
    // A FAT32 boot sector leaves the 16-bit FAT size at 0 and has no fixed
    // root directory. It counts as FAT32 whatever its cluster count, as
    // Linux and mtools take it (small volumes made with mkfs.fat -F 32).
    const bool fat32 = fatSize16 == 0;
    const uint64_t total = total16 != 0 ? total16 : le32(d + 32);
    const uint64_t fatSize = fat32 ? le32(d + 36) : fatSize16;
    if (total == 0 || fatSize == 0) return std::nullopt;
    if (fat32 != (rootEntries == 0)) return std::nullopt;
    if ((uint64_t(rootEntries) * kEntryBytes) % bps != 0) return std::nullopt;
    const uint64_t rootSectors = uint64_t(rootEntries) * kEntryBytes / bps;
    const uint64_t meta = reserved + fats * fatSize + rootSectors;
    if (total <= meta) return std::nullopt;
    const uint64_t clusters = (total - meta) / spc;
    if (clusters == 0) return std::nullopt;

    Geometry g;
    if (fat32) {
        if (clusters > kMaxFat32Clusters) return std::nullopt;
        g.bits = 32;
        g.rootCluster = le32(d + 44);
    } else {
        if (clusters > kMaxFat16Clusters) return std::nullopt;
        g.bits = clusters <= kMaxFat12Clusters ? 12 : 16;
    }
    // The FAT has an entry for every cluster.
    const uint64_t entryBits = (clusters + 2) * g.bits;
    if (fatSize * bps * 8 < entryBits) return std::nullopt;
    g.bytesPerSector = bps;
    g.sectorsPerCluster = spc;
    // The first FAT, unless a FAT32 volume keeps its copies apart and names
    // another as the one in use (extended flags: bit 7, FAT number in bits 0-3).
    uint64_t activeFat = 0;
    if (fat32 && (le16(d + 40) & 0x80) != 0 && (le16(d + 40) & 0x0F) < fats) activeFat = le16(d + 40) & 0x0F;
    g.fatOffset = (reserved + activeFat * fatSize) * bps;
    g.fatBytes = (entryBits + 7) / 8;
    g.rootOffset = (reserved + fats * fatSize) * bps;
    g.rootBytes = uint64_t(rootEntries) * kEntryBytes;
    g.dataOffset = meta * bps;
    g.clusters = uint32_t(clusters);
    g.volumeBytes = total * bps;
    if (fat32 && !g.isCluster(g.rootCluster)) return std::nullopt;
    return g;
}

// The start of a FAT: entry 0 holds the media byte with every other bit set,
// entry 1 the end-of-chain mark. Erased flash (0xFF media) does not count.
bool isFatStart(std::span<const uint8_t> b) {
    if (b.size() < 4) return false;
    const uint8_t media = b[0];
    return (media == 0xF0 || (media >= 0xF8 && media != 0xFF)) && b[1] == 0xFF && b[2] == 0xFF;
}

// Where the volume's bytes lie in the partition.
struct Layout {
    uint64_t bytes = 0;    // the volume's room: the partition, or the wear-levelled pages
    uint32_t wlPages = 0;  // 0: no wear levelling, volume byte n is partition byte n
    uint32_t wlSpare = 0;  // the physical page the layer keeps free ("pos")
    uint32_t wlMoves = 0;  // how often the layer has moved every page by one

    // The physical page of logical page `page`, as the layer computes it: the
    // pages turn by one for each completed round of moves, and the spare page
    // is stepped over.
    uint64_t physicalPage(uint64_t page) const {
        uint64_t p = (uint64_t(wlPages) - wlMoves + page) % wlPages;
        if (p >= wlSpare) ++p;
        return p;
    }
};

// Exactly `length` bytes at `offset` of the partition; a medium that gives
// fewer ends there.
std::vector<uint8_t> readExact(const FsReadFn& read, uint64_t offset, uint64_t length) {
    std::vector<uint8_t> bytes = read(offset, uint32_t(length));
    if (bytes.size() < length) fail("fat.truncated", {{"offset", hex(offset + bytes.size())}});
    bytes.resize(length);
    return bytes;
}

// The volume's bytes through its layout.
class Volume {
public:
    Volume(const FsReadFn& read, const Layout& layout) : read_(read), layout_(layout) {}

    std::vector<uint8_t> read(uint64_t offset, uint64_t length) const {
        if (offset > layout_.bytes || length > layout_.bytes - offset)
            fail("fat.truncated", {{"offset", hex(layout_.bytes)}});
        std::vector<uint8_t> out;
        out.reserve(length);
        while (length > 0) {
            uint64_t physical = offset, chunk = std::min(length, kMaxRead);
            if (layout_.wlPages != 0) {
                // Pages that follow each other physically are read in one piece.
                const uint64_t page = offset / kPage;
                physical = layout_.physicalPage(page) * kPage + offset % kPage;
                chunk = std::min(length, kPage - offset % kPage);
                for (uint64_t next = page + 1; chunk < length && chunk < kMaxRead; ++next) {
                    if (layout_.physicalPage(next) != layout_.physicalPage(page) + (next - page)) break;
                    chunk = std::min(length, chunk + kPage);
                }
            }
            const std::vector<uint8_t> piece = readExact(read_, physical, chunk);
            out.insert(out.end(), piece.begin(), piece.end());
            offset += chunk;
            length -= chunk;
        }
        return out;
    }

private:
    const FsReadFn& read_;
    Layout layout_;
};

// The wear-levelling layer's configuration when the partition ends with one
// (its CRC holds), else nothing: the volume then lies straight in the
// partition. A layer of another sector size or version is refused.
std::optional<Layout> findWearLevelling(const FsReadFn& read, uint64_t size) {
    // Room for the spare page, one volume page, two state copies and the configuration.
    if (size % kPage != 0 || size < 5 * kPage || size / kPage > UINT32_MAX) return std::nullopt;
    const std::vector<uint8_t> tail = readExact(read, size - kPage, kPage);
    // The configuration takes one sector of the layer, the partition's last:
    // its last 4096 bytes, or its last 2048, 1024 or 512 for smaller sectors.
    const uint8_t* cfg = nullptr;
    for (uint32_t sector : {4096u, 2048u, 1024u, 512u}) {
        const uint8_t* c = tail.data() + (kPage - sector);
        if (le32(c + kWlConfigCrcAt) == wlCrc(c, kWlConfigCrcAt)) {
            cfg = c;
            break;
        }
    }
    if (!cfg) return std::nullopt;
    const uint32_t startAddr = le32(cfg), fullSize = le32(cfg + 4), pageSize = le32(cfg + 8),
                   sectorSize = le32(cfg + 12), writeSize = le32(cfg + 20), version = le32(cfg + 24);
    if (sectorSize != kPage || pageSize != kPage)
        fail("fat.wlSectorSize", {{"size", sectorSize != kPage ? sectorSize : pageSize}});
    if (version != kWlVersion) fail("fat.wlVersion", {{"ver", version}});
    if (startAddr != 0 || fullSize != size || writeSize < 16 || writeSize > kPage || !powerOfTwo(writeSize))
        fail("fat.wlConfig");

    // Each state copy: the header and one record per page of the partition,
    // in whole sectors.
    const uint64_t stateNeeds = kWlStateBytes + (size / kPage) * writeSize;
    const uint64_t stateSize = std::max<uint64_t>(kPage, (stateNeeds + kPage - 1) / kPage * kPage);
    if (size < 2 * stateSize + kPage + 2 * kPage) fail("fat.wlConfig");
    const uint64_t pages = (size - 2 * stateSize - kPage) / kPage - 1;
    const uint64_t stateAt[2] = {size - 2 * stateSize - kPage, size - stateSize - kPage};
    std::vector<uint8_t> header[2];
    bool valid[2];
    for (int k = 0; k < 2; ++k) {
        header[k] = readExact(read, stateAt[k], kWlStateBytes);
        valid[k] = le32(header[k].data() + kWlStateCrcAt) == wlCrc(header[k].data(), kWlStateCrcAt);
    }
    if (!valid[0] && !valid[1]) fail("fat.wlState");
    // Both valid: the newer is the one a round of moves ahead (the layer writes
    // the first copy first); otherwise the first, as the layer does.
    int k = valid[0] ? 0 : 1;
    if (valid[0] && valid[1]) {
        const uint64_t moves0 = le32(header[0].data() + 8), moves1 = le32(header[1].data() + 8);
        if (moves0 != moves1 && (moves1 == moves0 + 1 || (moves1 == 0 && moves0 + 1 == pages))) k = 1;
    }
    const uint8_t* s = header[k].data();
    const uint32_t maxPos = le32(s + 4), moves = le32(s + 8), blockSize = le32(s + 20), stateVersion = le32(s + 24);
    if (stateVersion != kWlVersion) fail("fat.wlVersion", {{"ver", stateVersion}});
    if (maxPos != pages + 1 || blockSize != kPage || moves >= pages) fail("fat.wlStateMismatch");

    // The spare page's position is the number of moves since the last round:
    // one record is written per move. A record counts once written (not
    // erased); the layer writes it after the page is copied, so a record torn
    // by a power cut leaves the spare and its neighbour holding the same bytes,
    // and either position reads the same data.
    uint32_t spare = 0;
    uint64_t at = stateAt[k] + kWlStateBytes;
    const uint64_t recordsEnd = at + uint64_t(maxPos) * writeSize;
    bool open = true;
    while (open && at < recordsEnd) {
        const uint64_t chunk = std::min(recordsEnd - at, kPage - at % kPage);
        const std::vector<uint8_t> records = readExact(read, at, chunk);
        for (uint64_t r = 0; r + writeSize <= chunk; r += writeSize) {
            if (std::all_of(records.begin() + ptrdiff_t(r), records.begin() + ptrdiff_t(r + writeSize),
                            [](uint8_t b) { return b == 0xFF; })) {
                open = false;
                break;
            }
            ++spare;
        }
        at += chunk;
    }
    if (spare == maxPos) --spare;
    return Layout{pages * kPage, uint32_t(pages), spare, moves};
}

Layout locate(const FsReadFn& read, uint64_t size) {
    if (std::optional<Layout> wl = findWearLevelling(read, size)) return *wl;
    return Layout{size, 0, 0, 0};
}

// The FAT's entries, read from its first copy: all at once for a mount, a
// sector at a time for a file read.
class FatTable {
public:
    FatTable(const Volume& volume, const Geometry& g) : volume_(volume), g_(g) {}

    void loadAll() { all_ = volume_.read(g_.fatOffset, g_.fatBytes); }

    // The entry of cluster `c` (a cluster number of the volume).
    uint32_t entry(uint32_t c) {
        if (g_.bits == 12) {
            const uint64_t at = uint64_t(c) + c / 2;
            const uint32_t v = byteAt(at) | uint32_t(byteAt(at + 1)) << 8;
            return (c & 1) ? v >> 4 : v & 0xFFF;
        }
        if (g_.bits == 16) return byteAt(2ull * c) | uint32_t(byteAt(2ull * c + 1)) << 8;
        const uint64_t at = 4ull * c;
        return (byteAt(at) | uint32_t(byteAt(at + 1)) << 8 | uint32_t(byteAt(at + 2)) << 16 |
                uint32_t(byteAt(at + 3)) << 24) &
               0x0FFFFFFF;
    }

    // Clusters allocated to files and directories.
    uint32_t usedClusters() {
        uint32_t used = 0;
        for (uint64_t c = 2; c <= uint64_t(g_.clusters) + 1; ++c) {
            const uint32_t v = entry(uint32_t(c));
            if (v != 0 && !g_.isBad(v)) ++used;
        }
        return used;
    }

private:
    uint8_t byteAt(uint64_t at) {
        if (at >= g_.fatBytes) return 0;
        if (!all_.empty()) return all_[at];
        const uint64_t sector = at / g_.bytesPerSector;
        auto it = sectors_.find(sector);
        if (it == sectors_.end()) {
            const uint64_t from = sector * g_.bytesPerSector;
            const uint64_t n = std::min<uint64_t>(g_.bytesPerSector, g_.fatBytes - from);
            it = sectors_.emplace(sector, volume_.read(g_.fatOffset + from, n)).first;
        }
        return it->second[at % g_.bytesPerSector];
    }

    const Volume& volume_;
    const Geometry& g_;
    std::vector<uint8_t> all_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> sectors_;
};

// --- Names ------------------------------------------------------------------

// The upper half of code page 437, the OEM code page ESP-IDF's FAT driver
// uses by default, for short names.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// One part of a short name (the 8 or the 3 characters), trailing spaces
// dropped; `lower` is the lower-case flag the entry carries for the part.
void appendShortPart(std::string& out, const uint8_t* p, size_t n, bool lower) {
    while (n > 0 && p[n - 1] == ' ') --n;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        if (b >= 0x80) {
            appendUtf8(out, kCp437High[b - 0x80]);
        } else if (b < 0x20 || b == '/' || b == '\\') {
            out += '_';  // never part of a valid name; kept out of paths
        } else {
            out += char(lower && b >= 'A' && b <= 'Z' ? b + 32 : b);
        }
    }
}

// The name an entry's 8.3 fields give, "" when they hold none.
std::string shortName(const uint8_t* e) {
    uint8_t base[8];
    std::copy(e, e + 8, base);
    if (base[0] == 0x05) base[0] = 0xE5;  // a name starting with 0xE5 is stored as 0x05
    std::string name;
    appendShortPart(name, base, 8, (e[12] & 0x08) != 0);
    if (name.empty()) return {};
    std::string ext;
    appendShortPart(ext, e + 8, 3, (e[12] & 0x10) != 0);
    if (!ext.empty()) name += "." + ext;
    return name;
}

uint8_t shortNameChecksum(const uint8_t* e) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + e[i]);
    return sum;
}

// A long name being collected from its entries, which come last piece first.
class LongName {
public:
    void reset() { expected_ = -1; }

    void add(const uint8_t* e) {
        const uint8_t ord = e[0];
        if (ord & 0x40) {
            // The last piece opens a name.
            const int count = ord & 0x3F;
            expected_ = count >= 1 && count <= kMaxLfnEntries ? count : -1;
            count_ = count;
            checksum_ = e[13];
        }
        if (expected_ <= 0 || (ord & ~0x40) != expected_ || e[13] != checksum_ || le16(e + 26) != 0) {
            expected_ = -1;
            return;
        }
        static constexpr int kUnitAt[kLfnUnitsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        const size_t base = size_t(expected_ - 1) * kLfnUnitsPerEntry;
        for (int i = 0; i < kLfnUnitsPerEntry; ++i) units_[base + size_t(i)] = le16(e + kUnitAt[i]);
        --expected_;
    }

    // The long name for the short entry `e` when every piece came in order
    // and carries that entry's checksum; "" otherwise.
    std::string take(const uint8_t* e) {
        const bool complete = expected_ == 0 && checksum_ == shortNameChecksum(e);
        expected_ = -1;
        if (!complete) return {};
        std::string out;
        const size_t n = size_t(count_) * kLfnUnitsPerEntry;
        for (size_t i = 0; i < n; ++i) {
            char32_t c = units_[i];
            if (c == 0) break;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units_[i + 1] >= 0xDC00 && units_[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            // A name with a path separator or a control character is no name.
            if (c < 0x20 || c == '/' || c == '\\') return {};
            appendUtf8(out, c);
        }
        if (out == "." || out == "..") return {};
        return out;
    }

private:
    int expected_ = -1;  // the piece that comes next; 0: all came; -1: no name
    int count_ = 0;
    uint8_t checksum_ = 0;
    std::array<char16_t, size_t(kMaxLfnEntries) * kLfnUnitsPerEntry> units_{};
};

// --- The tree ---------------------------------------------------------------

FsLocator locatorFor(const Geometry& g, const Layout& layout, uint32_t firstCluster) {
    FsLocator loc;
    loc.reader = std::string(FatFormat::kId);
    loc.numbers.resize(kLocCount);
    loc.numbers[kLocBytesPerSector] = g.bytesPerSector;
    loc.numbers[kLocSectorsPerCluster] = g.sectorsPerCluster;
    loc.numbers[kLocFatOffset] = g.fatOffset;
    loc.numbers[kLocDataOffset] = g.dataOffset;
    loc.numbers[kLocFatBits] = g.bits;
    loc.numbers[kLocClusters] = g.clusters;
    loc.numbers[kLocVolumeBytes] = g.volumeBytes;
    loc.numbers[kLocWlPages] = layout.wlPages;
    loc.numbers[kLocWlSpare] = layout.wlSpare;
    loc.numbers[kLocWlMoves] = layout.wlMoves;
    loc.numbers[kLocFirstCluster] = firstCluster;
    return loc;
}

// One entry of a directory as stored.
struct RawEntry {
    std::string name;
    bool isDir = false;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
};

// Reads the entries of a directory, in the pieces its storage gives.
class DirReader {
public:
    explicit DirReader(const Geometry& g) : g_(g) {}

    // Takes the next piece of the directory; false once its end marker came.
    bool feed(const std::vector<uint8_t>& piece) {
        for (size_t at = 0; at + kEntryBytes <= piece.size(); at += kEntryBytes) {
            const uint8_t* e = piece.data() + at;
            if (e[0] == 0x00) return false;  // this entry and every later one are free
            const uint8_t attr = e[11];
            if (e[0] == 0xE5) {
                name_.reset();  // deleted
            } else if ((attr & 0x3F) == 0x0F) {
                name_.add(e);
            } else if (attr & 0x08) {
                name_.reset();  // the volume label
            } else {
                take(e);
            }
        }
        return true;
    }

    std::vector<RawEntry> entries;

private:
    void take(const uint8_t* e) {
        std::string name = name_.take(e);
        static constexpr char kDot[] = ".          ", kDotDot[] = "..         ";
        if (std::equal(e, e + 11, kDot) || std::equal(e, e + 11, kDotDot)) return;
        if (name.empty()) name = shortName(e);
        if (name.empty()) return;
        RawEntry r;
        r.name = std::move(name);
        r.isDir = (e[11] & 0x10) != 0;
        r.firstCluster = le16(e + 26) | (g_.bits == 32 ? uint32_t(le16(e + 20)) << 16 : 0);
        r.size = r.isDir ? 0 : le32(e + 28);
        entries.push_back(std::move(r));
    }

    const Geometry& g_;
    LongName name_;
};

class TreeLister {
public:
    TreeLister(const Volume& volume, const Geometry& g, const Layout& layout, FatTable& fat)
        : volume_(volume), g_(g), layout_(layout), fat_(fat) {}

    FsEntry root() {
        FsEntry root;
        root.isDir = true;
        root.name = "/";
        root.path = "/";
        root.locator = locatorFor(g_, layout_, g_.rootCluster);
        DirReader dir(g_);
        if (g_.bits == 32) {
            readChain(dir, g_.rootCluster, root.path);
        } else {
            // The fixed root directory, a sector at a time up to its end marker.
            for (uint64_t at = 0; at < g_.rootBytes; at += g_.bytesPerSector) {
                const uint64_t n = std::min<uint64_t>(g_.bytesPerSector, g_.rootBytes - at);
                if (!dir.feed(volume_.read(g_.rootOffset + at, n))) break;
            }
        }
        addChildren(root, dir, 0);
        return root;
    }

private:
    [[noreturn]] static void corrupt(const std::string& path) { fail("fat.corruptDir", {{"path", path}}); }

    // A directory stored in clusters, a sector at a time up to its end marker.
    void readChain(DirReader& dir, uint32_t first, const std::string& path) {
        const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirBytes / g_.clusterBytes());
        uint32_t c = first;
        for (uint64_t n = 0;; ++n) {
            // Each cluster belongs to one directory; one met again is a loop or a cross-link.
            if (!g_.isCluster(c) || n >= maxClusters || !listed_.insert(c).second) corrupt(path);
            for (uint32_t s = 0; s < g_.sectorsPerCluster; ++s) {
                const uint64_t at = g_.clusterOffset(c) + uint64_t(s) * g_.bytesPerSector;
                if (!dir.feed(volume_.read(at, g_.bytesPerSector))) return;
            }
            const uint32_t next = fat_.entry(c);
            if (g_.isEnd(next)) return;
            c = next;
        }
    }

    void addChildren(FsEntry& parent, const DirReader& dir, int depth) {
        for (const RawEntry& raw : dir.entries) {
            FsEntry child;
            child.isDir = raw.isDir;
            child.name = raw.name;
            treeText_ += child.name.size() + (depth == 0 ? 0 : parent.path.size()) + 1 + child.name.size();
            if (treeText_ > kTreeTextBudget) fail("fat.treeTooLarge");
            child.path = (depth == 0 ? std::string() : parent.path) + "/" + child.name;
            child.size = raw.size;
            child.locator = locatorFor(g_, layout_, raw.firstCluster);
            if (raw.isDir) listDir(child, raw.firstCluster, depth + 1);
            parent.children.push_back(std::move(child));
        }
        sortFsChildren(parent.children);
    }

    void listDir(FsEntry& entry, uint32_t first, int depth) {
        if (depth > kMaxDepth) return;
        if (!g_.isCluster(first)) corrupt(entry.path);
        // A directory already listed (an entry naming its parent, or a cluster
        // that belongs elsewhere) is not listed again.
        if (listed_.contains(first)) return;
        DirReader dir(g_);
        readChain(dir, first, entry.path);
        addChildren(entry, dir, depth);
    }

    const Volume& volume_;
    const Geometry& g_;
    const Layout& layout_;
    FatTable& fat_;
    std::unordered_set<uint32_t> listed_;
    uint64_t treeText_ = 0;
};

// The geometry and layout a locator carries, checked as a mount checks them.
bool fromLocator(const FsLocator& loc, Geometry& g, Layout& layout, uint32_t& first) {
    const std::vector<uint64_t>& n = loc.numbers;
    if (n.size() < kLocCount) return false;
    if (!validSectorSize(n[kLocBytesPerSector]) || !powerOfTwo(n[kLocSectorsPerCluster]) ||
        n[kLocSectorsPerCluster] > 128)
        return false;
    if (n[kLocFatBits] != 12 && n[kLocFatBits] != 16 && n[kLocFatBits] != 32) return false;
    if (n[kLocClusters] == 0 || n[kLocClusters] > kMaxFat32Clusters || n[kLocFirstCluster] > UINT32_MAX) return false;
    if (n[kLocWlPages] > UINT32_MAX || n[kLocWlSpare] > n[kLocWlPages] ||
        (n[kLocWlPages] != 0 && n[kLocWlMoves] >= n[kLocWlPages]))
        return false;
    g.bytesPerSector = uint32_t(n[kLocBytesPerSector]);
    g.sectorsPerCluster = uint32_t(n[kLocSectorsPerCluster]);
    g.fatOffset = n[kLocFatOffset];
    g.dataOffset = n[kLocDataOffset];
    g.bits = uint32_t(n[kLocFatBits]);
    g.clusters = uint32_t(n[kLocClusters]);
    g.volumeBytes = n[kLocVolumeBytes];
    g.fatBytes = ((uint64_t(g.clusters) + 2) * g.bits + 7) / 8;
    // The clusters and the FAT lie inside the volume.
    const uint64_t dataBytes = uint64_t(g.clusters) * g.clusterBytes();
    if (g.fatOffset > g.volumeBytes || g.fatBytes > g.volumeBytes - g.fatOffset || g.dataOffset > g.volumeBytes ||
        dataBytes > g.volumeBytes - g.dataOffset)
        return false;
    layout.wlPages = uint32_t(n[kLocWlPages]);
    layout.wlSpare = uint32_t(n[kLocWlSpare]);
    layout.wlMoves = uint32_t(n[kLocWlMoves]);
    layout.bytes = layout.wlPages != 0 ? uint64_t(layout.wlPages) * kPage : g.volumeBytes;
    if (g.volumeBytes > layout.bytes) return false;
    first = uint32_t(n[kLocFirstCluster]);
    return true;
}

}  // namespace

FatException::FatException(std::string msg) : message(std::move(msg)), text_("FAT: " + message) {}

bool FatFormat::isBootSector(std::span<const uint8_t> bytes) { return parseBootSector(bytes).has_value(); }

bool FatFormat::takes(const FsPlace& place) const {
    return place.type == partType::data && place.subtype == dataSubtype::fat;
}

bool FatFormat::probe(std::span<const uint8_t> head, const FsPlace&) const {
    for (size_t at = 0; at + kBootBytes <= head.size(); at += kPage) {
        const std::span<const uint8_t> sector = head.subspan(at);
        if (isBootSector(sector) || isFatStart(sector)) return true;
    }
    return false;
}

PartitionContents FatFormat::mount(const FsReadFn& read, uint64_t size, const FsPlace&) const {
    const Layout layout = locate(read, size);
    const Volume volume(read, layout);
    const std::optional<Geometry> found = parseBootSector(volume.read(0, std::min<uint64_t>(kBootBytes, layout.bytes)));
    if (!found) fail("fat.noBootSector");
    const Geometry& g = *found;
    if (layout.wlPages != 0 && g.bytesPerSector != kPage) fail("fat.wlSectorSize", {{"size", g.bytesPerSector}});
    if (g.volumeBytes > layout.bytes) fail("fat.volumeTooLarge", {{"volume", g.volumeBytes}, {"size", layout.bytes}});

    FatTable fat(volume, g);
    fat.loadAll();
    TreeLister lister(volume, g, layout, fat);

    FsInfo info;
    info.type = std::string(kId);
    info.typeName = "FAT";
    info.version = "FAT" + std::to_string(g.bits) + (layout.wlPages != 0 ? ", WL" : "");
    info.blockSize = g.clusterBytes();
    info.blockCount = g.clusters;
    info.usedBlocks = fat.usedClusters();
    info.usedBytes = info.usedBlocks * info.blockSize;
    info.root = lister.root();

    PartitionContents out;
    out.used = info.usedBytes;
    out.statusKey = "part.fatStatus";
    out.statusArgs = {{"n", info.root.fileCount()}};
    out.fs = std::move(info);
    return out;
}

std::vector<uint8_t> FatFormat::readFile(const FsReadFn& read, const FsEntry& entry) const {
    if (entry.locator.reader != kId) throw std::invalid_argument("not a FAT entry: " + entry.path);
    Geometry g;
    Layout layout;
    uint32_t c = 0;
    if (!fromLocator(entry.locator, g, layout, c)) fail("fat.corruptFile", {{"path", entry.path}});
    if (entry.isDir || entry.size == 0) return {};
    const uint64_t clusterBytes = g.clusterBytes();
    const uint64_t needed = (entry.size + clusterBytes - 1) / clusterBytes;
    if (needed > g.clusters) fail("fat.corruptFile", {{"path", entry.path}});

    // The file's clusters: exactly as many as its size needs, each once, each
    // inside the volume. A chain that ends early, loops or leaves the volume is
    // a damaged file. (Clusters beyond the size are not looked at.)
    const Volume volume(read, layout);
    FatTable fat(volume, g);
    std::vector<uint32_t> chain;
    chain.reserve(needed);
    std::unordered_set<uint32_t> seen;
    for (uint64_t i = 0; i < needed; ++i) {
        if (!g.isCluster(c) || !seen.insert(c).second) fail("fat.corruptFile", {{"path", entry.path}});
        chain.push_back(c);
        if (i + 1 < needed) c = fat.entry(c);
    }

    // Runs of consecutive clusters are read in one piece.
    std::vector<uint8_t> out;
    out.reserve(entry.size);
    for (size_t i = 0; i < chain.size();) {
        size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1 && (j - i + 1) * clusterBytes <= kMaxRead) ++j;
        const uint64_t want = std::min<uint64_t>((j - i) * clusterBytes, entry.size - out.size());
        const std::vector<uint8_t> piece = volume.read(g.clusterOffset(chain[i]), want);
        out.insert(out.end(), piece.begin(), piece.end());
        i = j;
    }
    return out;
}

}  // namespace vyn
