// Mounts the input as a FAT partition (the volume straight in it, or behind
// the wear-levelling layer when its end holds the layer's configuration),
// checks that the listed tree agrees with its counts, and reads every listed
// file back at its listed size. Any failure must be a FatException or the
// medium's range error; the sanitizers catch everything else (crashes,
// out-of-bounds reads, leaks, runaway allocations, hangs).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/fat_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vyn::FatFormat fat;
    const vyn::FsPlace place{vyn::partType::data, vyn::dataSubtype::fat, false};
    (void)fat.probe(std::span<const uint8_t>(data, std::min<size_t>(size, 8192)), place);
    (void)vyn::FatFormat::isBootSector({data, size});
    const vyn::FsReadFn read = [&](uint64_t offset, uint32_t length) {
        if (offset > size || length > size - offset) throw std::out_of_range("read beyond the image");
        return std::vector<uint8_t>(data + offset, data + offset + length);
    };
    try {
        const vyn::PartitionContents contents = fat.mount(read, size, place);
        if (!contents.fs) __builtin_trap();
        const vyn::FsInfo& fs = *contents.fs;
        if (fs.usedBlocks > fs.blockCount || contents.used != fs.usedBytes) __builtin_trap();
        const std::vector<vyn::FsEntry> files = fs.root.allFiles();
        if (files.size() != fs.root.fileCount()) __builtin_trap();
        for (const vyn::FsEntry& f : files) {
            try {
                if (fat.readFile(read, f).size() != f.size) __builtin_trap();
            } catch (const vyn::FatException&) {
            } catch (const std::out_of_range&) {
            }
        }
    } catch (const vyn::FatException&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
