// A partition's contents from a board or a dropped file go through the
// registry of file-system readers: any bytes, in any kind of partition, choose
// a reader or none without crashing; a mount lists a tree whose counts agree
// with its entries; and every listed file reads back through the registry at
// its listed size.
//
// Input: one selector byte (low two bits: data subtype fat, spiffs, littlefs
// or nvs; bit 2: the ESP8266 file-system region), then the partition.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/fs_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr uint8_t kSubtypes[] = {vyn::dataSubtype::fat, vyn::dataSubtype::spiffs, vyn::dataSubtype::littlefs,
                                            vyn::dataSubtype::nvs};
    const vyn::FsPlace place{vyn::partType::data, kSubtypes[data[0] & 3], (data[0] & 4) != 0};
    const std::vector<uint8_t> image(data + 1, data + size);
    const vyn::FsReadFn read = [&image](uint64_t offset, uint32_t length) {
        if (offset >= image.size()) return std::vector<uint8_t>();
        const uint64_t n = std::min<uint64_t>(length, image.size() - offset);
        return std::vector<uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                    image.begin() + static_cast<std::ptrdiff_t>(offset + n));
    };

    const vyn::FsRegistry& registry = vyn::fsRegistry();
    const std::span<const uint8_t> head(image.data(), std::min<size_t>(image.size(), 8192));
    const vyn::FsChoice choice = registry.choose(head, place);
    if (choice.erased && choice.reader) __builtin_trap();
    if (choice.reader && !choice.reader->takes(place)) __builtin_trap();
    if (!choice.reader) return 0;
    try {
        const vyn::PartitionContents contents = choice.reader->mount(read, image.size(), place);
        if (!contents.fs) return 0;
        const vyn::FsInfo& fs = *contents.fs;
        if (fs.usedBlocks > fs.blockCount) __builtin_trap();
        const std::vector<vyn::FsEntry> files = fs.root.allFiles();
        if (files.size() != fs.root.fileCount()) __builtin_trap();
        for (const vyn::FsEntry& f : files) {
            try {
                if (registry.readFile(read, f).size() != f.size) __builtin_trap();
            } catch (const std::exception&) {
                // A damaged file is an error on that file, never a crash.
            }
        }
    } catch (const std::exception&) {
        // A broken structure is refused with a message.
    }
    return 0;
}
