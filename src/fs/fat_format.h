#pragma once
// FAT as one of the registry's readers: FAT12, FAT16 and FAT32 volumes with
// long file names, either written straight into the partition (the boot sector
// at its first byte) or behind ESP-IDF's wear-levelling layer with 4096-byte
// sectors (the layer's configuration and state copies at the partition's end,
// the volume's sectors shifted through the partition as the layer moves them).
//
// The bytes may come from anywhere (a damaged flash, a dropped file): the boot
// sector's geometry is checked before anything is read by it, every cluster
// number is checked against the volume, cluster chains and the directory tree
// are walked with loop detection and within bounds, and nothing is allocated
// by what a header claims beyond what the partition can hold.
//
// A mount reads the wear-levelling configuration and state (when there are
// any), the boot sector, one copy of the FAT (the first, or the one a FAT32
// volume names as in use) and the directories, up to each directory's end
// marker; never the data of a file.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/fs_reader.h"

namespace vyn {

// A FAT failure. `message` is already translated; `what()` gives the text form
// shown to the user: "FAT: " followed by the message.
class FatException : public std::exception {
public:
    explicit FatException(std::string msg);
    const char* what() const noexcept override { return text_.c_str(); }
    std::string message;

private:
    std::string text_;
};

class FatFormat : public FsReader {
public:
    static constexpr std::string_view kId = "fat";
    // The flash sector: the wear-levelling layer's page, the only FAT sector
    // size read behind it.
    static constexpr uint32_t kWlPage = 4096;

    std::string_view id() const override { return kId; }
    std::string_view typeName() const override { return "FAT"; }
    uint8_t subtype() const override { return dataSubtype::fat; }
    // Data partitions of subtype fat: ESP-IDF (and the Arduino core's FFat)
    // mount FAT from no other kind of partition.
    bool takes(const FsPlace& place) const override;
    // A FAT boot sector whose geometry holds together at any 4096-byte boundary
    // of the head (a plain volume has it at byte 0, a wear-levelled one at the
    // physical page its first sector is moved to: 4096 on a fresh image), or
    // the first sector of a FAT there (what the first pages hold once the layer
    // has moved the volume by one or two sectors). A wear-levelled volume moved
    // further shows neither in its head and is left to the caller's "not
    // parsed" status: only a mount, which reads the layer's state at the
    // partition's end, finds where its sectors are.
    bool probe(std::span<const uint8_t> head, const FsPlace& place) const override;
    PartitionContents mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const override;
    std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const override;

    // Whether `bytes` start with a FAT boot sector (jump, 0x55AA signature)
    // whose geometry is one a volume can have.
    static bool isBootSector(std::span<const uint8_t> bytes);
};

}  // namespace vyn
