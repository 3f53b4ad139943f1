#pragma once
// Writes a LittleFS file system image (on-disk version 2.1) the way a fresh
// format followed by a series of creates and a compaction leaves it: every
// directory in one metadata pair with a single commit (no second copy), all
// pairs threaded from the root by soft tails, small files inline in their
// directory, larger ones in CTZ skip-lists. Blocks are handed out in order;
// the rest of the image stays erased (0xFF).
//
//   LfsWriter fs(224);
//   fs.addDir("/www");
//   fs.addFile("/www/index.html", bytes);
//   std::vector<uint8_t> image = fs.image();

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sim {

class LfsWriter {
public:
    static constexpr uint32_t kVersion = 0x00020001;  // on-disk 2.1
    // Files up to this size are kept inline in their directory's metadata.
    static constexpr size_t kInlineMax = 256;

    explicit LfsWriter(uint32_t blockCount, uint32_t blockSize = 4096);

    // Paths are absolute ("/www/css"); the parent must have been added before.
    // Throws std::invalid_argument for a missing parent or a name used twice.
    void addDir(std::string_view path);
    void addFile(std::string_view path, std::vector<uint8_t> data);

    // The whole image, blockCount × blockSize bytes. Throws std::length_error
    // when the contents do not fit.
    std::vector<uint8_t> image() const;
    // Blocks the image uses: two per directory (its pair) plus every block of
    // every file stored outside its directory.
    uint32_t usedBlocks() const;

    // Blocks a file of `size` bytes occupies in a CTZ skip-list.
    static uint32_t ctzBlocks(uint64_t size, uint32_t blockSize = 4096);

private:
    struct Node {
        std::string name;
        bool isDir = false;
        std::vector<uint8_t> data;
        std::vector<Node> children;
    };
    Node root_;
    uint32_t blockCount_;
    uint32_t blockSize_;

    Node& dirAt(std::string_view path);
    Node& insert(std::string_view path, bool isDir);
};

}  // namespace vyn::sim
