// Mounts the input as a LittleFS image with 4096- or 8192-byte blocks (as the
// ESP8266 scan does: the superblock decides), walks the whole tree and reads
// every file, then reads every file again with a fresh reader that has not
// mounted, as a download does. Any failure must be a LittleFsException or the
// medium's range error; the sanitizers catch everything else (crashes,
// out-of-bounds reads, leaks, runaway allocations, hangs).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fs/littlefs.h"

namespace {

// The medium's piece: the flash sector the device scan reads.
constexpr uint32_t kPiece = 4096;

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
    vyn::LittleFsReader::probe({data, size}, vyn::LittleFsReader::kEsp8266BlockSizes);
    // The medium is the input; a partial last piece counts as missing.
    const uint64_t pieces = size / kPiece;
    auto medium = [&](uint32_t p) {
        if (p >= pieces) throw std::out_of_range("piece beyond the image");
        return std::vector<uint8_t>(data + uint64_t(p) * kPiece, data + (uint64_t(p) + 1) * kPiece);
    };
    vyn::LittleFsReader reader(medium, kPiece, vyn::LittleFsReader::kEsp8266BlockSizes);
    try {
        vyn::LittleFsInfo info = reader.mount();
        uint64_t sink = info.root.fileCount() + info.root.totalSize() + info.root.allFiles().size();
        walk(reader, info.root, sink);
        vyn::LittleFsReader fresh(medium);
        walk(fresh, info.root, sink);
        (void)info.versionString();
        (void)sink;
    } catch (const vyn::LittleFsException&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
