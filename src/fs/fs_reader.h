#pragma once
// The format-neutral shape of what a partition holds, and the interface every
// format's reader implements. Everything above src/fs (the scan report, the
// worker's messages, downloads, the controller, the storage models and both
// front ends) sees only these types; each format is one FsReader registered in
// fs_registry.cpp.
//
// A partition's contents are either a file tree (FsInfo: a mounted file
// system) or a summary (ContentSummary: typed facts and a list, for contents
// that are not files, such as a core dump).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/coredump_info.h"
#include "l10n/l10n.h"

namespace vyn {

// What a reader needs to find a listed file again without mounting: the id of
// the reader that listed it and whatever that reader put in (numbers and
// bytes whose meaning only that reader knows). Upper layers carry it along
// untouched.
struct FsLocator {
    std::string reader;             // FsReader::id() of the reader that listed the entry
    std::vector<uint64_t> numbers;  // the reader's own values (blocks, sizes, ...)
    std::vector<uint8_t> bytes;     // the reader's own bytes (a file stored in its directory, ...)

    bool operator==(const FsLocator&) const = default;
};

// One file or folder of a file system's tree.
struct FsEntry {
    bool isDir = false;
    std::string name;               // "/" for the root
    std::string path;               // "/name" at top level, parent path + "/" + name below
    uint64_t size = 0;              // file length in bytes; 0 for folders
    std::vector<FsEntry> children;  // the reader's order (folders first, then files, by name)
    FsLocator locator;              // how the reader reads this file again

    // 1 for a file; for a folder the sum over its children.
    uint64_t fileCount() const;
    // A file's size; for a folder the sum over its children.
    uint64_t totalSize() const;
    // Every file below this entry, depth-first in `children` order (copies,
    // folders themselves not included). A file gives itself.
    std::vector<FsEntry> allFiles() const;
};

// The key by which the entries of one folder are ordered: the name's
// characters (ill-formed UTF-8 as U+FFFD) with Latin, Greek and Cyrillic
// letters lower-cased.
std::u32string fsNameSortKey(std::string_view name);
// Folders first, then files, each by fsNameSortKey; entries whose keys are
// equal keep their order.
void sortFsChildren(std::vector<FsEntry>& children);

// A mounted file system.
struct FsInfo {
    std::string type;      // stable id of the format, "littlefs"
    std::string typeName;  // shown name of the format, "LittleFS"
    std::string version;   // the format version as text, "2.1"
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
    uint64_t usedBlocks = 0;  // never more than blockCount
    uint64_t usedBytes = 0;   // bytes considered in use
    FsEntry root;

    // The format as text: "LittleFS v2.1"; the name and the version as they
    // are when the version is a variant ("FAT FAT16"), the name alone without one.
    std::string formatName() const;
};

// One fact of a summary: a catalogue key for its label and the value as text.
struct ContentFact {
    std::string labelKey;
    std::string value;
};

// What a reader of contents that are not files found: typed facts and a list.
struct ContentSummary {
    std::string type;      // stable id, as FsInfo::type
    std::string typeName;  // shown name
    std::vector<ContentFact> facts;
    std::vector<std::string> items;
};

// What a reader made of one partition: a file tree or a summary, how much of
// the partition is in use, and the partition's status line (a catalogue key
// with its values, translated when shown).
struct PartitionContents {
    std::optional<FsInfo> fs;
    std::optional<ContentSummary> summary;
    std::optional<CoreDump> coredump;  // a decoded core dump, beside its summary
    uint64_t used = 0;
    std::string statusKey;
    TrArgs statusArgs;
};

// Where the bytes a reader is asked about lie: the partition's type and
// subtype (a synthetic one on a layout without a table) and whether it is the
// file-system region of an ESP8266 flash layout.
struct FsPlace {
    uint8_t type = partType::data;
    uint8_t subtype = 0;
    bool esp8266 = false;
};

// Reads `length` bytes at `offset`, counted from the start of the partition.
// It may throw (serial failures, a read past the flash end); such failures
// pass through the readers unchanged. A read of at most kFsPeekMax bytes may be
// fetched on its own, without the sector around it: a reader that needs the
// neighbouring bytes too asks for them in the same read.
using FsReadFn = std::function<std::vector<uint8_t>(uint64_t offset, uint32_t length)>;
inline constexpr uint32_t kFsPeekMax = 16;

// One format. Readers hold no state between calls: a mount lists everything the
// upper layers need, and a file is read again from its entry's locator.
class FsReader {
public:
    virtual ~FsReader() = default;

    // Stable id, also the FsInfo::type of what it mounts ("littlefs").
    virtual std::string_view id() const = 0;
    // The format's shown name, also the FsInfo::typeName of what it mounts ("LittleFS").
    virtual std::string_view typeName() const = 0;
    // The partition subtype this format is laid out with; a layout without a
    // table gives the region it finds this subtype.
    virtual uint8_t subtype() const = 0;
    // Whether this format may stand in a partition of this kind at all.
    virtual bool takes(const FsPlace& place) const = 0;
    // Whether the start of the partition (at least the first 8192 bytes) is
    // this format's. Cheap: no reads.
    virtual bool probe(std::span<const uint8_t> head, const FsPlace& place) const = 0;
    // Mounts the partition of `size` bytes and lists its contents. Throws on
    // contents it cannot make sense of (the message already translated).
    virtual PartitionContents mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const = 0;
    // The contents of a file listed by mount (its locator names this reader).
    virtual std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const = 0;
};

}  // namespace vyn
