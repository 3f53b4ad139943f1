#pragma once
// A small LittleFS writer for tests, written from the on-disk format rather
// than from the reader: metadata blocks built commit by commit, files stored
// in CTZ skip-lists, and images of erased blocks of any block size. What a
// test expects of the reader comes from what it wrote here.
//
//   LfsImage img(8192, 24);
//   const LfsImage::Ctz big = img.ctzFile(data, 4);  // blocks 4, 5, …
//   img.put(1, MetaBlock(1).superblock(8192, 24).blockFile(1, "big", big.head, size).commit().block(8192));

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vyn::testing_support {

// LittleFS's CRC: zlib's CRC-32 without the inversions at both ends (zlib
// answers 0 for a null buffer, so empty data leaves the value alone).
inline uint32_t lfsCrc(uint32_t crc, const uint8_t* p, size_t n) {
    return n == 0 ? crc : ~uint32_t(::crc32(~crc, p, uInt(n)));
}

inline void putLe(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> le(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) putLe(b, w);
    return b;
}

inline std::vector<uint8_t> text(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One metadata block in the on-disk layout: revision count, then commits of
// tags (big-endian, each XORed with the previous one), each closed by a CRC tag.
class MetaBlock {
public:
    explicit MetaBlock(uint32_t revision) {
        putLe(bytes_, revision);
        crc_ = lfsCrc(0xFFFFFFFF, bytes_.data(), 4);
    }
    MetaBlock& tag(uint32_t type, uint32_t id, const std::vector<uint8_t>& data) {
        raw(type << 20 | id << 10 | uint32_t(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        crc_ = lfsCrc(crc_, data.data(), data.size());
        return *this;
    }
    MetaBlock& commit(bool crcMatches = true) {
        raw(0x500u << 20 | 0x3FFu << 10 | 4);
        putLe(bytes_, crcMatches ? crc_ : ~crc_);
        crc_ = 0xFFFFFFFF;
        return *this;
    }
    // The superblock entry (id 0) as a compacted block holds it: its name tag
    // right after the revision count, so the magic stands at byte 8.
    MetaBlock& superblock(uint32_t blockSize = 4096, uint32_t blockCount = 16, std::string_view name = "littlefs",
                          size_t structLength = 24) {
        std::vector<uint8_t> s = le({0x00020001, blockSize, blockCount, 255, 0x7FFFFFFF, 1022});
        s.resize(structLength);
        return tag(0x0FF, 0, text(name)).tag(0x201, 0, s);
    }
    MetaBlock& inlineFile(uint32_t id, const std::vector<uint8_t>& name, const std::vector<uint8_t>& contents) {
        return tag(0x401, id, {}).tag(0x001, id, name).tag(0x201, id, contents);
    }
    MetaBlock& blockFile(uint32_t id, std::string_view name, uint32_t head, uint32_t size) {
        return tag(0x401, id, {}).tag(0x001, id, text(name)).tag(0x202, id, le({head, size}));
    }
    MetaBlock& dir(uint32_t id, std::string_view name, uint32_t a, uint32_t b) {
        return tag(0x401, id, {}).tag(0x002, id, text(name)).tag(0x200, id, le({a, b}));
    }
    MetaBlock& tail(uint32_t a, uint32_t b, bool hard) { return tag(hard ? 0x601 : 0x600, 0x3FF, le({a, b})); }
    // The block, padded with erased bytes to `blockSize`.
    std::vector<uint8_t> block(size_t blockSize = 4096) const {
        if (bytes_.size() > blockSize) throw std::length_error("metadata block overflows");
        std::vector<uint8_t> b = bytes_;
        b.resize(blockSize, 0xFF);
        return b;
    }

private:
    void raw(uint32_t t) {
        const uint32_t stored = t ^ prev_;
        prev_ = t;
        const uint8_t be[4] = {uint8_t(stored >> 24), uint8_t(stored >> 16), uint8_t(stored >> 8), uint8_t(stored)};
        bytes_.insert(bytes_.end(), be, be + 4);
        crc_ = lfsCrc(crc_, be, 4);
    }
    std::vector<uint8_t> bytes_;
    uint32_t crc_;
    uint32_t prev_ = 0xFFFFFFFF;
};

// A file system image of erased blocks with some blocks written.
struct LfsImage {
    uint32_t blockSize;
    std::vector<uint8_t> bytes;

    LfsImage(uint32_t size, uint32_t count) : blockSize(size), bytes(size_t(size) * count, 0xFF) {}

    void put(uint32_t block, const std::vector<uint8_t>& b) {
        if (b.size() > blockSize || (size_t(block) + 1) * blockSize > bytes.size())
            throw std::out_of_range("block outside the image");
        std::copy(b.begin(), b.end(), bytes.begin() + ptrdiff_t(size_t(block) * blockSize));
    }

    struct Ctz {
        uint32_t head;    // the file's last block, which its directory entry names
        uint32_t blocks;  // blocks written
    };
    // Writes `data` as a skip-list into blocks first, first + 1, …: the file's
    // block 0 holds data only; its block i > 0 starts with ctz(i) + 1 pointers,
    // pointer k naming the file's block i − 2^k, and data fills the rest.
    Ctz ctzFile(const std::vector<uint8_t>& data, uint32_t first) {
        std::vector<uint32_t> placed;
        size_t pos = 0;
        while (pos < data.size()) {
            const uint32_t i = uint32_t(placed.size());
            std::vector<uint8_t> b;
            if (i > 0) {
                for (int k = 0; k <= std::countr_zero(i); ++k) putLe(b, placed[i - (1u << k)]);
            }
            const size_t n = std::min(data.size() - pos, size_t(blockSize) - b.size());
            b.insert(b.end(), data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(pos + n));
            pos += n;
            placed.push_back(first + i);
            put(first + i, b);
        }
        if (placed.empty()) throw std::invalid_argument("an empty file has no blocks");
        return {placed.back(), uint32_t(placed.size())};
    }
};

}  // namespace vyn::testing_support
