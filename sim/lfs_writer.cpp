/*
 * Turns an in-memory tree of directories and files into the bytes of a LittleFS volume. addDir and
 * addFile both go through insert, which keeps siblings sorted, and image() later reads that tree
 * without changing it. The order of its passes matters: directories get their block pairs first,
 * large files take the blocks after them, and the metadata commits come last because they store
 * the block numbers chosen earlier. Commit handles the tags and checksum of one directory.
 * ctzBlocks repeats the data placement as plain arithmetic, so usedBlocks can count without
 * building an image.
 */
#include "sim/lfs_writer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>

namespace vyn::sim {

namespace {

constexpr uint32_t kNoId = 0x3FF;
constexpr uint16_t kTypeFileName = 0x001, kTypeDirName = 0x002, kTypeSuperblock = 0x0FF;
constexpr uint16_t kTypeDirStruct = 0x200, kTypeInline = 0x201, kTypeCtz = 0x202;
constexpr uint16_t kTypeSoftTail = 0x600, kTypeCrc = 0x500;

// LittleFS's CRC-32: reflected 0xEDB88320, no final inversion (zlib's with
// the inversions undone).
uint32_t lfsCrc(uint32_t crc, const uint8_t* p, size_t n) {
    // zlib inverts the value on entry and again on return, so inverting on both sides leaves the
    // plain running value. The result can therefore be passed back in for the next piece, which
    // Commit relies on.
    return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(n)));
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One commit written into a metadata block from its start: the revision
// count, tags XOR-chained to the previous one and stored big-endian, then
// the CRC tag with the CRC of everything since the revision count.
class Commit {
public:
    Commit(uint8_t* block, size_t size, uint32_t revision) : block_(block), size_(size) {
        storeLe32(block_, revision);
        // The checksum starts from all ones and takes in the revision count first. These 4 bytes
        // are written without a call to room(), so the block must hold at least that many.
        crc_ = lfsCrc(0xFFFFFFFF, block_, 4);
        pos_ = 4;
    }
    void tag(uint16_t type, uint32_t id, const std::vector<uint8_t>& data) {
        // The length has the low 10 bits and the id the 10 above, so a length of 1024 or more
        // would spill into the id. A 3-byte directory name under id 1 gives 0x00200403.
        const uint32_t t = (uint32_t(type) << 20) | (id << 10) | uint32_t(data.size());
        writeTag(t);
        room(data.size());
        std::copy(data.begin(), data.end(), block_ + pos_);
        crc_ = lfsCrc(crc_, block_ + pos_, data.size());
        pos_ += data.size();
    }
    void finish() {
        // The checksum covers its own tag, so the tag is written before crc_ is stored. Nothing
        // may be added to the commit after this.
        writeTag((uint32_t(kTypeCrc) << 20) | (kNoId << 10) | 4);
        room(4);
        storeLe32(block_ + pos_, crc_);
        pos_ += 4;
    }

private:
    void room(size_t n) const {
        if (pos_ + n > size_) throw std::length_error("LittleFS directory does not fit in one block");
    }
    void writeTag(uint32_t t) {
        room(4);
        // prev_ keeps the plain tag, not the stored one, and starts as all ones. The superblock's
        // tag 0x0FF00008, the first in its block, is thus stored as 0xF00FFFF7.
        const uint32_t stored = t ^ prev_;
        for (int i = 0; i < 4; ++i) block_[pos_ + size_t(i)] = uint8_t(stored >> (24 - 8 * i));
        crc_ = lfsCrc(crc_, block_ + pos_, 4);
        prev_ = t;
        pos_ += 4;
    }
    uint8_t* block_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t prev_ = 0xFFFFFFFF;
    uint32_t crc_ = 0;
};

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

LfsWriter::LfsWriter(uint32_t blockCount, uint32_t blockSize) : blockCount_(blockCount), blockSize_(blockSize) {
    root_.isDir = true;
    root_.name = "/";
}

uint32_t LfsWriter::ctzBlocks(uint64_t size, uint32_t blockSize) {
    uint32_t blocks = 0;
    for (uint64_t left = size; left > 0; ++blocks) {
        // Block 0 is all data; block i gives up 4 bytes for each of its ctz(i) + 1 pointers. With
        // 4096-byte blocks, the first three hold 4096, 4092 and 4088 bytes, so 8188 bytes need two
        // blocks and 8189 need three. Size 0 needs none.
        const uint64_t cap = blocks == 0 ? blockSize : blockSize - 4 * (std::countr_zero(blocks) + 1u);
        left -= std::min(left, cap);
    }
    return blocks;
}

LfsWriter::Node& LfsWriter::dirAt(std::string_view path) {
    Node* node = &root_;
    // Starting at 1 skips the leading slash, and both "" and "/" return the root without entering
    // the loop. insert passes "" as the parent of a top-level path.
    size_t pos = 1;
    while (pos < path.size()) {
        const size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, end - pos);
        auto it = std::find_if(node->children.begin(), node->children.end(),
                               [&](const Node& n) { return n.isDir && n.name == part; });
        if (it == node->children.end()) throw std::invalid_argument("no LittleFS directory " + std::string(path));
        node = &*it;
        pos = end + 1;
    }
    return *node;
}

LfsWriter::Node& LfsWriter::insert(std::string_view path, bool isDir) {
    const size_t slash = path.rfind('/');
    // The empty test must come first, since path[0] is read next. A path without a leading slash,
    // "/" alone and a path ending in a slash are all refused.
    if (path.empty() || path[0] != '/' || slash + 1 >= path.size())
        throw std::invalid_argument("bad LittleFS path " + std::string(path));
    Node& parent = dirAt(path.substr(0, slash));
    const std::string name(path.substr(slash + 1));
    for (const Node& n : parent.children)
        if (n.name == name) throw std::invalid_argument("LittleFS name used twice: " + std::string(path));
    Node node;
    node.name = name;
    node.isDir = isDir;
    // Ids within a directory follow the name order, as LittleFS keeps them.
    auto at = std::lower_bound(parent.children.begin(), parent.children.end(), name,
                               [](const Node& n, const std::string& key) { return n.name < key; });
    // The reference points into the parent's vector, so it holds only until another child is
    // inserted there. addFile uses it at once.
    return *parent.children.insert(at, std::move(node));
}

void LfsWriter::addDir(std::string_view path) { insert(path, true); }

void LfsWriter::addFile(std::string_view path, std::vector<uint8_t> data) { insert(path, false).data = std::move(data); }

uint32_t LfsWriter::usedBlocks() const {
    uint32_t used = 0;
    auto walk = [&](auto& self, const Node& dir) -> void {
        used += 2;
        for (const Node& n : dir.children) {
            if (n.isDir)
                self(self, n);
            else if (n.data.size() > kInlineMax)
                used += ctzBlocks(n.data.size(), blockSize_);
        }
    };
    walk(walk, root_);
    return used;
}

std::vector<uint8_t> LfsWriter::image() const {
    std::vector<uint8_t> img(size_t(blockCount_) * blockSize_, 0xFF);
    auto block = [&](uint32_t b) { return img.data() + size_t(b) * blockSize_; };

    // Directories in pre-order: the root owns pair (0, 1), the others follow.
    std::vector<const Node*> dirs;
    auto collect = [&](auto& self, const Node& dir) -> void {
        dirs.push_back(&dir);
        for (const Node& n : dir.children)
            if (n.isDir) self(self, n);
    };
    collect(collect, root_);
    std::map<const Node*, uint32_t> pairOf;
    uint32_t next = 0;
    for (const Node* d : dirs) {
        // Directory k gets blocks 2k and 2k + 1, so file contents start at twice the number of
        // directories.
        pairOf[d] = next;
        next += 2;
    }

    // File contents: block i of a file starts with ctz(i) + 1 pointers to
    // blocks i - 1, i - 2, i - 4, ...; block 0 holds data only.
    std::map<const Node*, uint32_t> headOf;
    for (const Node* d : dirs) {
        for (const Node& f : d->children) {
            if (f.isDir || f.data.size() <= kInlineMax) continue;
            std::vector<uint32_t> blocks;
            size_t pos = 0;
            for (uint32_t i = 0; pos < f.data.size(); ++i) {
                if (next >= blockCount_) throw std::length_error("LittleFS image is full");
                uint8_t* p = block(next);
                size_t skip = 0;
                if (i > 0) {
                    const uint32_t pointers = std::countr_zero(i) + 1u;
                    // What is stored is the block's number in the image, looked up by its index in
                    // the file. Block 4 points to blocks 3, 2 and 0; block 6 to 5 and 4.
                    for (uint32_t k = 0; k < pointers; ++k) storeLe32(p + 4 * k, blocks[i - (1u << k)]);
                    skip = 4 * pointers;
                }
                const size_t n = std::min(f.data.size() - pos, size_t(blockSize_) - skip);
                std::copy_n(f.data.begin() + static_cast<std::ptrdiff_t>(pos), n, p + skip);
                pos += n;
                blocks.push_back(next++);
            }
            // The pointers lead only backwards, so a reader has to enter the file at its last
            // block.
            headOf[&f] = blocks.back();
        }
    }
    // Catches directory pairs that overrun the image when no file needed blocks of its own. It
    // must stay ahead of the commits, which write to those pairs unchecked.
    if (next > blockCount_) throw std::length_error("LittleFS image is full");

    // One commit per directory, in the first block of its pair, written as a
    // compaction leaves it: per id its name and its struct, no create tags,
    // so the superblock's name stands at byte 8 where readers look for it.
    for (size_t k = 0; k < dirs.size(); ++k) {
        const Node& dir = *dirs[k];
        const uint32_t pair = pairOf[&dir];
        Commit c(block(pair), blockSize_, 1);
        uint32_t id = 0;
        if (&dir == &root_) {
            std::vector<uint8_t> sb;
            for (uint32_t v : {kVersion, blockSize_, blockCount_, 255u, 0x7FFFFFFFu, 1022u}) putLe32(sb, v);
            c.tag(kTypeSuperblock, id, bytesOf("littlefs"));
            c.tag(kTypeInline, id, sb);
            // The superblock takes id 0 in the root, so the root's children start at 1, while
            // those of other directories start at 0.
            ++id;
        }
        for (const Node& n : dir.children) {
            c.tag(n.isDir ? kTypeDirName : kTypeFileName, id, bytesOf(n.name));
            std::vector<uint8_t> st;
            if (n.isDir) {
                putLe32(st, pairOf[&n]);
                putLe32(st, pairOf[&n] + 1);
                c.tag(kTypeDirStruct, id, st);
            } else if (n.data.size() <= kInlineMax) {
                // An empty file also ends up here, as a tag with no data.
                c.tag(kTypeInline, id, n.data);
            } else {
                putLe32(st, headOf[&n]);
                putLe32(st, uint32_t(n.data.size()));
                c.tag(kTypeCtz, id, st);
            }
            ++id;
        }
        // Every pair is on the list that starts at the superblock.
        if (k + 1 < dirs.size()) {
            std::vector<uint8_t> tail;
            // The tail names the next directory in pre-order, not a child. The last directory gets
            // none, which ends the list.
            putLe32(tail, pairOf[dirs[k + 1]]);
            putLe32(tail, pairOf[dirs[k + 1]] + 1);
            c.tag(kTypeSoftTail, kNoId, tail);
        }
        c.finish();
    }
    return img;
}

}  // namespace vyn::sim
