// Mounts the input as a LittleFS image, walks the whole tree and reads every
// file. Any failure must be a LittleFsException or the medium's range error;
// the sanitizers catch everything else (crashes, out-of-bounds reads, leaks,
// runaway allocations, hangs).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fs/littlefs.h"

namespace {

constexpr uint32_t kBlock = 4096;

void walk(vyn::LittleFsReader& reader, const vyn::LfsEntry& dir, uint64_t& sink) {
    for (const auto& e : dir.children) {
        if (e.isDir) {
            walk(reader, e, sink);
            continue;
        }
        try {
            sink += reader.readFile(e).size();
        } catch (const vyn::LittleFsException&) {
        } catch (const std::out_of_range&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vyn::LittleFsReader::probe({data, size});
    // The medium is the input; a partial last block counts as missing.
    const uint64_t blocks = size / kBlock;
    vyn::LittleFsReader reader([&](uint32_t b) {
        if (b >= blocks) throw std::out_of_range("block beyond the image");
        return std::vector<uint8_t>(data + uint64_t(b) * kBlock, data + (uint64_t(b) + 1) * kBlock);
    });
    try {
        vyn::LittleFsInfo info = reader.mount();
        uint64_t sink = info.root.fileCount() + info.root.totalSize() + info.root.allFiles().size();
        walk(reader, info.root, sink);
        (void)info.versionString();
        (void)sink;
    } catch (const vyn::LittleFsException&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
