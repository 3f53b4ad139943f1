#pragma once
// SPIFFS as one of the registry's readers: a read-only reader of the SPIFFS
// on-disk format as ESP-IDF, the ESP32 and ESP8266 Arduino cores, mkspiffs and
// spiffsgen.py write it.
//
// SPIFFS keeps no superblock and no size: the configuration an image was
// built with is found by trying the ones in use. Every block starts with an
// object lookup page: one 16-bit object id per page of the block (0xFFFF free,
// 0x0000 deleted, the top bit set for an object index page) and, in its last
// two slots, the block's magic and erase count. A file is an object: its index
// header page (span 0) holds size, type, name and the first part of the table
// of its data pages; further index pages (span 1, 2, ...) hold the rest.
// Names are flat strings with slashes; the folders shown are their prefixes.
//
// Configurations tried: logical page 256 bytes; logical block 4096 or 8192
// bytes; object name length 32; meta length 4 (ESP-IDF, the ESP32 Arduino core)
// or 0 (the ESP8266 Arduino core); object index tables aligned or not; per-block
// magic with or without the block count term (SPIFFS_USE_MAGIC_LENGTH), or no
// magic at all.
//
// A mount reads lookup pages and index pages only, never a data page, in
// reads of one page. A file is read again from its entry's locator alone (the
// geometry, the object id, the size and the index pages in span order).
// Everything read from the medium is checked: page numbers outside the file
// system or on lookup pages, pages of another object or span, deleted or
// unfinished pages, sizes beyond what the file system can hold.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "esp/partition_kinds.h"
#include "fs/fs_reader.h"

namespace vyn {

// A SPIFFS failure; what() is the translated text shown to the user.
class SpiffsException : public std::runtime_error {
public:
    explicit SpiffsException(const std::string& text) : std::runtime_error(text) {}
};

// How a SPIFFS is laid out, as its mount found it.
struct SpiffsLayout {
    enum class Magic : uint8_t { none = 0, plain = 1, withLength = 2 };

    uint32_t pageSize = 0;
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
    Magic magic = Magic::none;
    // Where the table of data pages starts in an object index header page:
    // 45 (meta length 0), 46 (meta length 0, aligned tables), 49 (meta length 4),
    // 50 (meta length 4, aligned tables).
    uint32_t tableOffset = 0;

    bool operator==(const SpiffsLayout&) const = default;
};

class SpiffsFormat : public FsReader {
public:
    static constexpr std::string_view kId = "spiffs";
    // The logical block sizes tried, smallest first.
    static constexpr std::array<uint32_t, 2> kBlockSizes = {4096, 8192};

    std::string_view id() const override { return kId; }
    std::string_view typeName() const override { return "SPIFFS"; }
    uint8_t subtype() const override { return dataSubtype::spiffs; }
    // Data partitions of subtype spiffs and the ESP8266 file-system region.
    // Not littlefs or fat: ESP-IDF (and through it the ESP32 Arduino core)
    // mounts SPIFFS only in a partition of subtype spiffs, so a SPIFFS image in
    // a partition declared otherwise cannot be in use.
    bool takes(const FsPlace& place) const override;
    // Block 0's lookup page: its unused slots erased, the magic of one of the
    // configurations (or none), and its pages in agreement with their lookup
    // entries (without magic: at least one file's index header among them).
    bool probe(std::span<const uint8_t> head, const FsPlace& place) const override;
    // Finds the configuration whose per-block magic verifies on the most of
    // the partition (or, without magic, whose lookup and index pages agree),
    // then lists every file. Throws SpiffsException ("SPIFFS (layout not
    // recognised): ...") when none does.
    PartitionContents mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const override;
    // Follows the entry's index pages to its data pages. Throws SpiffsException
    // on a page that is not where the locator and the index say, and
    // std::invalid_argument for an entry this reader did not list as a file.
    std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const override;

    // The layout of the file system a file entry was listed from; none for
    // other entries.
    static std::optional<SpiffsLayout> layoutOf(const FsEntry& entry);
};

}  // namespace vyn
