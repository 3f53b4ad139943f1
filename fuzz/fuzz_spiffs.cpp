// Probes and mounts the input as a SPIFFS partition (every configuration the
// reader tries: 4096- and 8192-byte blocks, magic with or without the block
// count or none, meta length 0 or 4, aligned tables or not), checks that the
// listed tree agrees with itself, then reads every listed file back at its
// listed size. Any failure must be a SpiffsException or the medium's range
// error; the sanitizers catch everything else (crashes, out-of-bounds reads,
// leaks, runaway allocations, hangs). The last byte picks the place: a spiffs
// partition or the ESP8266 file-system region.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/spiffs_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vyn::SpiffsFormat spiffs;
    const bool esp8266 = size > 0 && (data[size - 1] & 1) != 0;
    const vyn::FsPlace place{vyn::partType::data, esp8266 ? vyn::dataSubtype::littlefs : vyn::dataSubtype::spiffs,
                             esp8266};
    spiffs.probe({data, std::min<size_t>(size, 8192)}, place);

    // The medium is the input; reads past its end fail as the flash cache's do.
    const vyn::FsReadFn read = [&](uint64_t offset, uint32_t length) {
        if (offset > size || length > size - offset) throw std::out_of_range("read beyond the image");
        return std::vector<uint8_t>(data + offset, data + offset + length);
    };
    try {
        const vyn::PartitionContents contents = spiffs.mount(read, size, place);
        if (!contents.fs) __builtin_trap();
        const vyn::FsInfo& fs = *contents.fs;
        if (fs.usedBlocks > fs.blockCount || contents.used > size) __builtin_trap();
        if (uint64_t(fs.blockSize) * fs.blockCount > size) __builtin_trap();
        const std::vector<vyn::FsEntry> files = fs.root.allFiles();
        if (files.size() != fs.root.fileCount()) __builtin_trap();
        for (const vyn::FsEntry& f : files) {
            if (!vyn::SpiffsFormat::layoutOf(f)) __builtin_trap();
            try {
                if (spiffs.readFile(read, f).size() != f.size) __builtin_trap();
            } catch (const vyn::SpiffsException&) {
                // A damaged file is an error on that file, never a crash.
            }
        }
    } catch (const vyn::SpiffsException&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
