#pragma once
// Read-only reader of the LittleFS version 2 on-disk format: finds the
// superblock, lists the whole directory tree with file sizes, counts the blocks
// in use and reads single files. Blocks come from a caller-supplied function,
// so the same reader works on a device's flash and on an image file.
//
// The bytes may come from anywhere (a damaged flash, a dropped file): every
// length, count, offset and block chain read from them is checked, cycles end a
// walk, and nothing is allocated by the geometry the superblock claims.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vyn {

// A LittleFS failure. `message` is already translated; `what()` gives the text
// form shown to the user: "LittleFS: " followed by the message.
class LittleFsException : public std::exception {
public:
    explicit LittleFsException(std::string msg);
    const char* what() const noexcept override { return text_.c_str(); }
    std::string message;

private:
    std::string text_;
};

// One file or directory of the tree.
struct LfsEntry {
    bool isDir = false;
    std::string name;                                      // "/" for the root
    std::string path;                                      // "/name" at top level, parent path + "/" + name below
    uint32_t size = 0;                                     // file length in bytes; 0 for directories
    std::optional<uint32_t> ctzHead;                       // last block of a file stored in blocks
    std::optional<std::vector<uint8_t>> inlineData;        // contents of a file stored in its directory
    std::optional<std::pair<uint32_t, uint32_t>> dirPair;  // metadata pair of a directory
    std::vector<LfsEntry> children;                        // directories first, then files, each by lower-cased name
    // Block size of the file system the entry was listed from (0: not known).
    // It travels with the entry, so that a reader that has not mounted (a file
    // download after an earlier scan) follows a file's blocks at the right size.
    uint32_t blockSize = 0;

    // 1 for a file; for a directory the sum over its children.
    uint64_t fileCount() const;
    // A file's size; for a directory the sum over its children.
    uint64_t totalSize() const;
    // Every file below this entry, depth-first in `children` order (copies,
    // directories themselves not included). A file gives itself.
    std::vector<LfsEntry> allFiles() const;
};

// The summary of a mounted file system.
struct LittleFsInfo {
    uint32_t version = 0;  // major in the upper 16 bits, minor in the lower 16
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
    LfsEntry root;
    // Metadata pairs × 2 plus the blocks of every file stored in blocks; never
    // more than blockCount.
    uint64_t usedBlocks = 0;

    // "major.minor" in decimal, for example "2.1".
    std::string versionString() const;
};

class LittleFsReader {
public:
    // Piece number n, counted from the start of the file system → the
    // unit-size bytes at unit size × n (the unit is given to the constructor).
    // A block of the mounted size is read as its consecutive pieces, so one
    // medium serves every block size. It may throw (serial failures, a range
    // error past the end of the medium); such failures pass through every
    // operation unchanged.
    using ReadBlock = std::function<std::vector<uint8_t>(uint32_t piece)>;

    // Block sizes an ESP8266 file system comes with: 4096, and 8192 for the
    // larger file systems the Arduino core lays out on boards of 2 MB and more.
    static constexpr std::array<uint32_t, 2> kEsp8266BlockSizes = {4096, 8192};

    // `unitSize`: the size of the pieces `read` returns. `blockSizes`: the
    // block sizes mount accepts, each a multiple of `unitSize` (empty: the unit
    // size only). Throws std::invalid_argument for sizes it cannot work with.
    explicit LittleFsReader(ReadBlock read, uint32_t unitSize = 4096, std::span<const uint32_t> blockSizes = {});

    // The 4 bytes at `offset` of the medium, when the medium can give so few
    // bytes more cheaply than a whole piece. With it, a metadata pair costs the
    // two blocks' revision counts and the newer block alone; the older one is
    // read only when the newer holds no valid commit.
    using Peek = std::function<std::vector<uint8_t>(uint64_t offset, uint32_t length)>;
    void setPeek(Peek peek) { peek_ = std::move(peek); }

    // True when "littlefs" stands where a superblock can be in the given start
    // of an image or partition: at byte 8 (block 0), or at byte 8 of block 1 for
    // any of `blockSizes` (empty: 4096, which puts it at byte 4104).
    static bool probe(std::span<const uint8_t> bytes, std::span<const uint32_t> blockSizes = {});

    // Reads the superblock pair (0, 1), the whole tree and the block usage.
    // The block size is the one the superblock states; the pair is looked for
    // at each accepted size, smallest first, and a size the reader does not
    // accept fails with the accepted sizes named. Only metadata blocks are
    // read: the blocks of a file stored in blocks are counted from its size
    // (ctzBlockCount), never read.
    LittleFsInfo mount();

    // The contents of a file entry of the tree. Works on a reader that has not
    // mounted (then at the entry's own block size); after a mount, block
    // numbers beyond the file system are refused.
    std::vector<uint8_t> readFile(const LfsEntry& entry);

    // Number of blocks a file of `size` bytes stored in blocks occupies.
    static uint64_t ctzBlockCount(uint32_t size, uint32_t blockSize = 4096);

private:
    // One committed tag of a metadata block: the decoded tag and where its data
    // lies in the block.
    struct _Tag {
        uint32_t tag;
        const std::vector<uint8_t>* block;
        size_t dataOffset;
    };
    // What the committed tags say about one id of a directory.
    struct _RawEntry {
        uint16_t nameType = 0;  // 0 none, 0x001 file, 0x002 directory, 0x0FF superblock
        std::string name;
        uint16_t structType = 0;  // 0x200 directory, 0x201 inline, 0x202 blocks, 0 none
        std::optional<std::vector<uint8_t>> structData;
    };
    // One metadata pair's directory contents, indexed by id, and its tail.
    struct _Dir {
        std::vector<_RawEntry> entries;
        std::optional<std::pair<uint32_t, uint32_t>> tail;
        bool hardTail = false;
    };

    // The superblock's geometry.
    struct _Superblock {
        uint32_t version = 0;
        uint32_t blockSize = 0;
        uint32_t blockCount = 0;
    };

    ReadBlock read_;
    uint32_t unitSize_;
    std::vector<uint32_t> blockSizes_;  // accepted by mount, ascending
    uint32_t blockSize_;                // the size blocks are read at now
    // Pieces as the medium returned them; blocks of any size are made from them,
    // so looking at the superblock pair at two sizes reads nothing twice.
    std::unordered_map<uint32_t, std::vector<uint8_t>> cache_;
    Peek peek_;
    // A block's revision count: from the pieces read already, else by a peek, else from the whole block.
    uint32_t _revision(uint32_t block);
    // Known after a mount read the superblock: blocks at or beyond it are refused.
    std::optional<uint32_t> blockCount_;
    // Directory pairs already listed during the current mount (first blocks and
    // second blocks), so that no pair is listed twice, whatever the entries claim.
    std::unordered_set<uint32_t> listedPairs_;
    // Bytes of names and paths in the tree listed so far by the current mount.
    uint64_t treeText_ = 0;

    static std::optional<std::vector<_Tag>> _parseBlock(const std::vector<uint8_t>& block);
    static _Dir _buildDir(const std::vector<_Tag>& tags);

    const std::vector<uint8_t>& _piece(uint32_t n);
    std::vector<uint8_t> _block(uint32_t n);
    _Dir _fetch(uint32_t a, uint32_t b);
    _Superblock _superblock();
    [[noreturn]] void _refuseBlockSize(uint32_t actual) const;
    void _listDir(LfsEntry& entry, int depth);
    std::vector<uint32_t> _ctzBlocks(const LfsEntry& entry);
    // Outside the mounted file system, or a block whose pieces lie beyond the
    // 32-bit piece numbers of the read function.
    bool _beyondEnd(uint32_t block) const;
};

}  // namespace vyn
