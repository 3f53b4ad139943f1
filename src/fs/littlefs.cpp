#include "fs/littlefs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "fs/fs_reader.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

constexpr uint32_t kNoBlock = 0xFFFFFFFF;
// Directories deeper than this many levels below the root stay empty.
constexpr int kMaxDepth = 32;
// LittleFS itself does not work with smaller blocks; below this the block
// arithmetic (8 bytes of pointers per block at least) makes no sense.
constexpr uint32_t kMinBlockSize = 128;
// Blocks are assembled in memory; no file system on an ESP comes near this.
constexpr uint32_t kMaxBlockSize = 1u << 20;
// Where the superblock's block size stands when no sizes are named.
constexpr uint32_t kDefaultBlockSize = 4096;
constexpr std::array<uint32_t, 1> kDefaultBlockSizes = {kDefaultBlockSize};
// Names and paths of the whole tree together. Paths repeat their parents'
// names, so crafted metadata (long names nested 32 deep above thousands of
// entries) could otherwise make a small image grow into gigabytes of text; no
// real file system comes near this.
constexpr uint64_t kTreeTextBudget = 64ull << 20;

constexpr uint16_t kTypeFile = 0x001;
constexpr uint16_t kTypeDir = 0x002;
constexpr uint16_t kTypeSuperblock = 0x0FF;
constexpr uint16_t kTypeInline = 0x201;
constexpr uint16_t kTypeCtz = 0x202;
constexpr uint16_t kTypeCreate = 0x401;
constexpr uint16_t kTypeDelete = 0x4FF;
constexpr uint16_t kTypeHardTail = 0x601;
constexpr uint32_t kLenDeleted = 0x3FF;
constexpr uint32_t kIdNone = 0x3FF;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// CRC-32 as LittleFS computes it: reflected polynomial 0xEDB88320, the caller
// supplies the running value (0xFFFFFFFF at the start), no final inversion.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8 into code points; every invalid sequence (the longest prefix
// that could have started a valid one, at least one byte) becomes U+FFFD.
std::vector<char32_t> decodeUtf8(const uint8_t* p, size_t n) {
    std::vector<char32_t> cps;
    cps.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint8_t b0 = p[i];
        if (b0 < 0x80) {
            cps.push_back(b0);
            ++i;
            continue;
        }
        size_t need;
        char32_t c;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            c = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            c = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;  // no overlong forms
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            cps.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            uint8_t bk = p[i + k];
            bool ok = k == 1 ? (bk >= lo && bk <= hi) : (bk >= 0x80 && bk <= 0xBF);
            if (!ok) break;
            c = (c << 6) | (bk & 0x3F);
        }
        if (k == need + 1) {
            cps.push_back(c);
        } else {
            cps.push_back(0xFFFD);
        }
        i += k;
    }
    return cps;
}

std::string nameFromBytes(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (char32_t c : decodeUtf8(p, n)) appendUtf8(out, c);
    return out;
}

// Directories before files, then by lower-cased name; entries that compare
// equal keep their order on disk.
void sortChildren(std::vector<LfsEntry>& children) {
    std::vector<std::pair<std::u32string, size_t>> keys;
    keys.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) keys.emplace_back(fsNameSortKey(children[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        bool dx = children[x.second].isDir, dy = children[y.second].isDir;
        if (dx != dy) return dx;
        return x.first < y.first;
    });
    std::vector<LfsEntry> sorted;
    sorted.reserve(children.size());
    for (auto& k : keys) sorted.push_back(std::move(children[k.second]));
    children = std::move(sorted);
}

// Index of the block (counted from the file's first block) that holds byte
// `off` of a file stored in blocks: every block but the first starts with one
// or more pointers, so a block holds b = blockSize − 8 bytes plus a remainder.
uint64_t ctzIndex(uint64_t off, uint32_t blockSize) {
    const uint64_t b = blockSize - 8;
    uint64_t i = off / b;
    if (i == 0) return 0;
    return (off - 4 * (uint64_t(std::popcount(i - 1)) + 2)) / b;
}

uint32_t revision(const std::vector<uint8_t>& block) { return block.size() >= 4 ? le32(block.data()) : kNoBlock; }

[[noreturn]] void corruptPair(uint32_t a, uint32_t b) {
    throw LittleFsException(tr("lfs.corruptPair", {{"a", a}, {"b", b}}));
}

[[noreturn]] void corruptFile(const LfsEntry& entry) {
    throw LittleFsException(tr("lfs.corruptFile", {{"path", entry.path}}));
}

void collectFiles(const LfsEntry& e, std::vector<LfsEntry>& out) {
    if (!e.isDir) {
        out.push_back(e);
        return;
    }
    for (const auto& c : e.children) collectFiles(c, out);
}

}  // namespace

LittleFsException::LittleFsException(std::string msg) : message(std::move(msg)), text_("LittleFS: " + message) {}

uint64_t LfsEntry::fileCount() const {
    if (!isDir) return 1;
    uint64_t n = 0;
    for (const auto& c : children) n += c.fileCount();
    return n;
}

uint64_t LfsEntry::totalSize() const {
    if (!isDir) return size;
    uint64_t n = 0;
    for (const auto& c : children) n += c.totalSize();
    return n;
}

std::vector<LfsEntry> LfsEntry::allFiles() const {
    std::vector<LfsEntry> out;
    collectFiles(*this, out);
    return out;
}

std::string LittleFsInfo::versionString() const {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

LittleFsReader::LittleFsReader(ReadBlock read, uint32_t unitSize, std::span<const uint32_t> blockSizes)
    : read_(std::move(read)), unitSize_(unitSize), blockSizes_(blockSizes.begin(), blockSizes.end()) {
    if (blockSizes_.empty()) blockSizes_.push_back(unitSize_);
    std::sort(blockSizes_.begin(), blockSizes_.end());
    blockSizes_.erase(std::unique(blockSizes_.begin(), blockSizes_.end()), blockSizes_.end());
    if (unitSize_ == 0) throw std::invalid_argument("LittleFsReader: piece size 0");
    for (uint32_t size : blockSizes_) {
        if (size < kMinBlockSize) throw std::invalid_argument("LittleFsReader: block size too small");
        if (size > kMaxBlockSize) throw std::invalid_argument("LittleFsReader: block size too large");
        if (size % unitSize_ != 0)
            throw std::invalid_argument("LittleFsReader: block size not a multiple of the piece");
    }
    blockSize_ = blockSizes_.front();
}

bool LittleFsReader::probe(std::span<const uint8_t> bytes, std::span<const uint32_t> blockSizes) {
    static constexpr char kMagic[] = "littlefs";
    auto magicAt = [&](uint64_t at) {
        return bytes.size() >= at + 8 && std::memcmp(bytes.data() + at, kMagic, 8) == 0;
    };
    if (magicAt(8)) return true;
    if (blockSizes.empty()) blockSizes = kDefaultBlockSizes;
    return std::any_of(blockSizes.begin(), blockSizes.end(),
                       [&](uint32_t size) { return magicAt(uint64_t(size) + 8); });
}

uint64_t LittleFsReader::ctzBlockCount(uint32_t size, uint32_t blockSize) {
    if (blockSize < kMinBlockSize) throw std::invalid_argument("ctzBlockCount: block size too small");
    if (size == 0) return 0;
    return ctzIndex(uint64_t(size) - 1, blockSize) + 1;
}

const std::vector<uint8_t>& LittleFsReader::_piece(uint32_t n) {
    auto it = cache_.find(n);
    if (it != cache_.end()) return it->second;
    std::vector<uint8_t> bytes = read_(n);
    // Only the first unit-size bytes belong to the piece, whatever the medium returned.
    if (bytes.size() > unitSize_) bytes.resize(unitSize_);
    return cache_.emplace(n, std::move(bytes)).first->second;
}

bool LittleFsReader::_beyondEnd(uint32_t block) const {
    if (blockCount_ && block >= *blockCount_) return true;
    const uint64_t pieces = blockSize_ / unitSize_;
    return (uint64_t(block) + 1) * pieces - 1 > UINT32_MAX;
}

std::vector<uint8_t> LittleFsReader::_block(uint32_t n) {
    // Callers refuse such blocks first (_beyondEnd); this only keeps a piece
    // number from wrapping around to another part of the medium.
    const uint32_t pieces = blockSize_ / unitSize_;
    if ((uint64_t(n) + 1) * pieces - 1 > UINT32_MAX) corruptPair(n, n);
    if (pieces == 1) return _piece(n);
    std::vector<uint8_t> bytes;
    bytes.reserve(blockSize_);
    for (uint32_t k = 0; k < pieces; ++k) {
        const auto& piece = _piece(n * pieces + k);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        // A short piece: the medium ended inside the block, which stays short.
        if (piece.size() < unitSize_) break;
    }
    return bytes;
}

std::optional<std::vector<LittleFsReader::_Tag>> LittleFsReader::_parseBlock(const std::vector<uint8_t>& block) {
    const size_t n = block.size();
    if (n < 4) return std::nullopt;
    const uint8_t* d = block.data();
    uint32_t crc = crc32(0xFFFFFFFF, d, 4);  // the revision count opens the first commit
    uint32_t prev = 0xFFFFFFFF;
    std::vector<_Tag> committed, pending;
    bool commitFound = false;
    size_t q = 4;
    while (q + 4 <= n) {
        const uint32_t t = be32(d + q) ^ prev;
        prev = t;
        if (t & 0x80000000u) break;  // erased space or an invalid tag ends the log
        const uint32_t len = t & 0x3FF;
        const size_t dataLen = len == kLenDeleted ? 0 : len;
        if (q + 4 + dataLen > n) break;
        crc = crc32(crc, d + q, 4);
        const uint32_t type = (t >> 20) & 0x7FF;
        if ((type & 0x780) == 0x500) {
            // A commit ends here; it counts only when its CRC matches.
            if (q + 8 > n || le32(d + q + 4) != crc) break;
            committed.insert(committed.end(), pending.begin(), pending.end());
            pending.clear();
            commitFound = true;
            prev ^= (type & 1) << 31;
            crc = 0xFFFFFFFF;
        } else {
            crc = crc32(crc, d + q + 4, dataLen);
            pending.push_back({t, &block, q + 4});
        }
        q += 4 + dataLen;
    }
    if (!commitFound) return std::nullopt;
    return committed;
}

LittleFsReader::_Dir LittleFsReader::_buildDir(const std::vector<_Tag>& tags) {
    _Dir dir;
    auto& entries = dir.entries;
    for (const _Tag& tag : tags) {
        const uint32_t id = (tag.tag >> 10) & 0x3FF;
        const uint16_t type = (tag.tag >> 20) & 0x7FF;
        const uint32_t len = tag.tag & 0x3FF;
        const uint8_t* data = tag.block->data() + tag.dataOffset;
        if (type == kTypeCreate) {
            if (id <= entries.size()) {
                entries.insert(entries.begin() + id, _RawEntry{});
            } else {
                entries.resize(size_t(id) + 1);
            }
        } else if (type == kTypeDelete) {
            if (id < entries.size()) entries.erase(entries.begin() + id);
        } else if ((type & 0x700) == 0x000 && len != kLenDeleted && id != kIdNone) {
            if (entries.size() <= id) entries.resize(size_t(id) + 1);
            entries[id].nameType = type;
            entries[id].name = nameFromBytes(data, len);
        } else if ((type & 0x700) == 0x200 && len != kLenDeleted && id != kIdNone) {
            if (entries.size() <= id) entries.resize(size_t(id) + 1);
            entries[id].structType = type;
            entries[id].structData = std::vector<uint8_t>(data, data + len);
        } else if ((type & 0x700) == 0x600 && len != kLenDeleted && len >= 8) {
            dir.tail = std::make_pair(le32(data), le32(data + 4));
            dir.hardTail = type == kTypeHardTail;
        }
    }
    return dir;
}

uint32_t LittleFsReader::_revision(uint32_t block) {
    const uint32_t pieces = blockSize_ / unitSize_;
    const uint32_t first = block * pieces;  // _beyondEnd was checked: no wrap
    if (auto it = cache_.find(first); it != cache_.end()) return revision(it->second);
    if (peek_) {
        const std::vector<uint8_t> head = peek_(uint64_t(block) * blockSize_, 4);
        if (head.size() >= 4) return le32(head.data());
    }
    return revision(_block(block));
}

LittleFsReader::_Dir LittleFsReader::_fetch(uint32_t a, uint32_t b) {
    // A pair outside the file system cannot be valid; refusing it also keeps
    // reads inside the medium the file system occupies.
    if (_beyondEnd(a) || _beyondEnd(b)) corruptPair(a, b);
    const uint32_t ra = _revision(a), rb = _revision(b);
    // The block with the newer revision count (in sequence-number arithmetic)
    // holds the current state; with equal counts the second block goes first.
    // Only when it holds no valid commit is the other one read.
    const bool aFirst = ra != rb && uint32_t(ra - rb) < 0x80000000u;
    for (const uint32_t n : {aFirst ? a : b, aFirst ? b : a}) {
        // The tags point into the block: it stays alive while they are read.
        const std::vector<uint8_t> block = _block(n);
        if (auto tags = _parseBlock(block)) return _buildDir(*tags);
    }
    corruptPair(a, b);
}

void LittleFsReader::_listDir(LfsEntry& entry, int depth) {
    if (depth > kMaxDepth || !entry.dirPair) return;
    std::optional<std::pair<uint32_t, uint32_t>> pair = entry.dirPair;
    while (pair) {
        const auto [a, b] = *pair;
        // A pair already listed (a tail pointing back, or a directory entry
        // naming a pair that belongs elsewhere) is not listed again.
        if (a == kNoBlock || listedPairs_.contains(a)) break;
        listedPairs_.insert(a);
        listedPairs_.insert(b);
        _Dir dir = _fetch(a, b);
        for (auto& raw : dir.entries) {
            if ((raw.nameType != kTypeFile && raw.nameType != kTypeDir) || raw.name.empty()) continue;
            LfsEntry child;
            child.blockSize = blockSize_;
            child.name = std::move(raw.name);
            treeText_ += child.name.size() + (depth == 0 ? 0 : entry.path.size()) + 1 + child.name.size();
            if (treeText_ > kTreeTextBudget) throw LittleFsException(tr("lfs.treeTooLarge"));
            child.path = (depth == 0 ? std::string() : entry.path) + "/" + child.name;
            const bool wide = raw.structData && raw.structData->size() >= 8;
            if (raw.nameType == kTypeFile) {
                if (raw.structType == kTypeInline && raw.structData) {
                    child.size = uint32_t(raw.structData->size());
                    child.inlineData = std::move(raw.structData);
                } else if (raw.structType == kTypeCtz && wide) {
                    child.ctzHead = le32(raw.structData->data());
                    child.size = le32(raw.structData->data() + 4);
                }
            } else {
                if (!wide) continue;  // a directory without its pair is left out
                child.isDir = true;
                child.dirPair = std::make_pair(le32(raw.structData->data()), le32(raw.structData->data() + 4));
                _listDir(child, depth + 1);
            }
            entry.children.push_back(std::move(child));
        }
        // Only a hard tail continues the same directory.
        pair = dir.hardTail ? dir.tail : std::nullopt;
    }
    sortChildren(entry.children);
}

LittleFsReader::_Superblock LittleFsReader::_superblock() {
    _Dir top = _fetch(0, 1);
    const _RawEntry* sb = nullptr;
    for (const auto& e : top.entries) {
        if (e.nameType == kTypeSuperblock) sb = &e;
    }
    if (!sb || sb->name != "littlefs" || !sb->structData || sb->structData->size() < 24) {
        throw LittleFsException(tr("lfs.noSuperblock"));
    }
    const uint8_t* s = sb->structData->data();
    return {le32(s), le32(s + 4), le32(s + 8)};
}

void LittleFsReader::_refuseBlockSize(uint32_t actual) const {
    // One accepted size is named as a number, several as "4096/8192".
    if (blockSizes_.size() == 1) {
        throw LittleFsException(tr("lfs.blockSize", {{"actual", actual}, {"expected", blockSizes_.front()}}));
    }
    std::string expected;
    for (uint32_t size : blockSizes_) expected += (expected.empty() ? "" : "/") + std::to_string(size);
    throw LittleFsException(tr("lfs.blockSize", {{"actual", actual}, {"expected", expected}}));
}

LittleFsInfo LittleFsReader::mount() {
    blockCount_.reset();
    listedPairs_.clear();
    treeText_ = 0;

    // Only the superblock states the block size, and where its pair lies
    // depends on that size. Look at pair (0, 1) at each accepted size, smallest
    // first: block 0 at the smallest size is the start of block 0 at every
    // larger one, so the first look settles it unless that block is erased or
    // damaged. When no size finds a superblock, the failure at the smallest
    // size is the one reported.
    std::optional<_Superblock> sb;
    std::exception_ptr firstFailure;
    for (uint32_t size : blockSizes_) {
        blockSize_ = size;
        try {
            sb = _superblock();
            break;
        } catch (const LittleFsException&) {
            if (!firstFailure) firstFailure = std::current_exception();
        } catch (const std::out_of_range&) {
            // The medium ends before block 1 at this size: no pair there.
            if (!firstFailure) throw;
            break;
        }
    }
    if (!sb) std::rethrow_exception(firstFailure);
    if (!std::binary_search(blockSizes_.begin(), blockSizes_.end(), sb->blockSize)) _refuseBlockSize(sb->blockSize);
    if (sb->blockSize != blockSize_) {
        // Found at a smaller size (the start of a larger block): read the pair
        // again at the size it states, where the newer copy may be block 1.
        blockSize_ = sb->blockSize;
        sb = _superblock();
        if (sb->blockSize != blockSize_) _refuseBlockSize(sb->blockSize);
    }

    LittleFsInfo info;
    info.version = sb->version;
    info.blockSize = sb->blockSize;
    info.blockCount = sb->blockCount;
    blockCount_ = info.blockCount;

    info.root.isDir = true;
    info.root.blockSize = blockSize_;
    info.root.name = "/";
    info.root.path = "/";
    info.root.dirPair = std::make_pair(0u, 1u);
    _listDir(info.root, 0);

    // Blocks in use: every metadata pair on the list that links all
    // directories, plus the blocks of every file stored in blocks, counted
    // from the file's size so that no file data is read.
    std::unordered_set<uint32_t> visited;
    std::optional<std::pair<uint32_t, uint32_t>> pair = std::make_pair(0u, 1u);
    uint64_t used = 0;
    while (pair) {
        const auto [a, b] = *pair;
        if (a == kNoBlock || visited.contains(a)) break;
        visited.insert(a);
        visited.insert(b);
        _Dir dir = _fetch(a, b);
        used += 2;
        for (const auto& e : dir.entries) {
            if (e.nameType == kTypeFile && e.structType == kTypeCtz && e.structData && e.structData->size() >= 8) {
                used += ctzBlockCount(le32(e.structData->data() + 4), blockSize_);
            }
        }
        pair = dir.tail;
    }
    // Damaged entries can claim more blocks than exist; the usage never exceeds the file system.
    info.usedBlocks = std::min<uint64_t>(used, info.blockCount);
    return info;
}

std::vector<uint32_t> LittleFsReader::_ctzBlocks(const LfsEntry& entry) {
    const uint64_t count = ctzBlockCount(entry.size, blockSize_);
    if (count == 0) return {};
    // A file cannot hold more blocks than the file system has.
    if (blockCount_ && count > *blockCount_) corruptFile(entry);
    std::vector<uint32_t> list;
    std::unordered_set<uint32_t> seen;
    uint32_t current = *entry.ctzHead;
    for (uint64_t pos = count - 1;; --pos) {
        // Each block of a file is its own; a block met twice means the pointer
        // chain loops back on itself.
        if (_beyondEnd(current) || !seen.insert(current).second) corruptFile(entry);
        list.push_back(current);
        if (pos == 0) break;
        // Pointer 0 of a block names the one before it; it lies in the block's first piece.
        const auto& head = _piece(uint32_t(uint64_t(current) * (blockSize_ / unitSize_)));
        if (head.size() < 4) throw std::out_of_range(tr("lfs.corruptFile", {{"path", entry.path}}));
        current = le32(head.data());
    }
    std::reverse(list.begin(), list.end());
    return list;
}

std::vector<uint8_t> LittleFsReader::readFile(const LfsEntry& entry) {
    if (entry.inlineData) return *entry.inlineData;
    if (!entry.ctzHead || entry.size == 0) return {};
    if (!blockCount_) {
        // Not mounted: the entry knows the block size of its file system.
        const uint32_t size = entry.blockSize != 0 ? entry.blockSize : blockSizes_.front();
        if (size < kMinBlockSize || size > kMaxBlockSize || size % unitSize_ != 0) _refuseBlockSize(size);
        blockSize_ = size;
    }
    const std::vector<uint32_t> blocks = _ctzBlocks(entry);
    std::vector<uint8_t> out;
    out.reserve(std::min<uint64_t>(entry.size, uint64_t(blocks.size()) * blockSize_));
    for (size_t i = 0; i < blocks.size() && out.size() < entry.size; ++i) {
        const std::vector<uint8_t> block = _block(blocks[i]);
        // Block i starts with ctz(i) + 1 pointers; the first block has none.
        const size_t skip = i == 0 ? 0 : 4 * (size_t(std::countr_zero(i)) + 1);
        if (skip < block.size()) out.insert(out.end(), block.begin() + ptrdiff_t(skip), block.end());
    }
    // Fewer bytes than the recorded size: the medium gave short blocks.
    if (out.size() < entry.size) throw std::out_of_range(tr("lfs.corruptFile", {{"path", entry.path}}));
    out.resize(entry.size);
    return out;
}

}  // namespace vyn
