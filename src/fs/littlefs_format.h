#pragma once
// LittleFS as one of the registry's readers: LittleFsReader behind the
// format-neutral interface.

#include "fs/fs_reader.h"
#include "fs/littlefs.h"

namespace vyn {

class LittleFsFormat : public FsReader {
public:
    static constexpr std::string_view kId = "littlefs";

    std::string_view id() const override { return kId; }
    std::string_view typeName() const override { return "LittleFS"; }
    uint8_t subtype() const override { return 0x83; }
    // Any file-system partition (fat, spiffs, littlefs): LittleFS images are
    // often flashed into partitions declared as SPIFFS.
    bool takes(const FsPlace& place) const override;
    bool probe(std::span<const uint8_t> head, const FsPlace& place) const override;
    PartitionContents mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const override;
    std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const override;

    // The neutral description of a mounted LittleFS.
    static FsInfo describe(const LittleFsInfo& info);
    // The same entry, with what the LittleFS reader needs kept in its locator.
    static FsEntry describe(const LfsEntry& entry);
    // The LittleFS entry an entry of describe() stands for (without children).
    static LfsEntry lfsEntry(const FsEntry& entry);
};

}  // namespace vyn
