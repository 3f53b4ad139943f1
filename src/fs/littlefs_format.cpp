#include "fs/littlefs_format.h"

#include <stdexcept>

#include "esp/partition_kinds.h"

namespace vyn {

namespace {

// The pieces the reader asks for: one flash sector each.
constexpr uint32_t kPiece = 4096;

// Locator numbers: [block size, where the contents are, where values...].
enum class Stored : uint64_t { none = 0, blocks = 1, inlined = 2, directory = 3 };

std::span<const uint32_t> blockSizesFor(const FsPlace& place) {
    if (place.esp8266) return LittleFsReader::kEsp8266BlockSizes;
    return {};
}

LittleFsReader::ReadBlock pieces(const FsReadFn& read) {
    // 64-bit offsets: a block number from damaged metadata must not wrap around
    // into another part of the flash.
    return [read](uint32_t piece) { return read(uint64_t{piece} * kPiece, kPiece); };
}

}  // namespace

LfsEntry LittleFsFormat::lfsEntry(const FsEntry& e) {
    LfsEntry out;
    out.isDir = e.isDir;
    out.name = e.name;
    out.path = e.path;
    out.size = static_cast<uint32_t>(e.size);
    const std::vector<uint64_t>& n = e.locator.numbers;
    if (n.empty()) return out;
    out.blockSize = static_cast<uint32_t>(n[0]);
    const Stored stored = n.size() > 1 ? static_cast<Stored>(n[1]) : Stored::none;
    if (stored == Stored::blocks && n.size() > 2) out.ctzHead = static_cast<uint32_t>(n[2]);
    if (stored == Stored::inlined) out.inlineData = e.locator.bytes;
    if (stored == Stored::directory && n.size() > 3)
        out.dirPair = std::make_pair(static_cast<uint32_t>(n[2]), static_cast<uint32_t>(n[3]));
    return out;
}

FsEntry LittleFsFormat::describe(const LfsEntry& e) {
    FsEntry out;
    out.isDir = e.isDir;
    out.name = e.name;
    out.path = e.path;
    out.size = e.size;
    out.locator.reader = std::string(kId);
    std::vector<uint64_t>& n = out.locator.numbers;
    n.push_back(e.blockSize);
    if (e.inlineData) {
        n.push_back(uint64_t(Stored::inlined));
        out.locator.bytes = *e.inlineData;
    } else if (e.ctzHead) {
        n.insert(n.end(), {uint64_t(Stored::blocks), *e.ctzHead});
    } else if (e.dirPair) {
        n.insert(n.end(), {uint64_t(Stored::directory), e.dirPair->first, e.dirPair->second});
    } else {
        n.push_back(uint64_t(Stored::none));
    }
    out.children.reserve(e.children.size());
    for (const LfsEntry& c : e.children) out.children.push_back(describe(c));
    return out;
}

FsInfo LittleFsFormat::describe(const LittleFsInfo& info) {
    FsInfo out;
    out.type = std::string(kId);
    out.typeName = "LittleFS";
    out.version = info.versionString();
    out.blockSize = info.blockSize;
    out.blockCount = info.blockCount;
    out.usedBlocks = info.usedBlocks;
    out.usedBytes = info.usedBlocks * info.blockSize;
    out.root = describe(info.root);
    return out;
}

bool LittleFsFormat::takes(const FsPlace& place) const {
    return place.esp8266 || isFileSystemPartition(place.type, place.subtype);
}

bool LittleFsFormat::probe(std::span<const uint8_t> head, const FsPlace& place) const {
    return LittleFsReader::probe(head, blockSizesFor(place));
}

PartitionContents LittleFsFormat::mount(const FsReadFn& read, uint64_t, const FsPlace& place) const {
    // The reader reads sectors and mounts any accepted block size the superblock states.
    LittleFsReader reader(pieces(read), kPiece, blockSizesFor(place));
    // Revision counts are looked at alone (a read of a few bytes), so a pair costs its newer block only.
    reader.setPeek(read);
    PartitionContents out;
    FsInfo info = describe(reader.mount());
    out.used = info.usedBytes;
    out.statusKey = "part.lfsStatus";
    out.statusArgs = {{"ver", info.version}, {"n", info.root.fileCount()}};
    out.fs = std::move(info);
    return out;
}

std::vector<uint8_t> LittleFsFormat::readFile(const FsReadFn& read, const FsEntry& entry) const {
    if (entry.locator.reader != kId) throw std::invalid_argument("not a LittleFS entry: " + entry.path);
    // Not mounted: the entry's locator knows the block size of its file system.
    LittleFsReader reader(pieces(read), kPiece);
    return reader.readFile(lfsEntry(entry));
}

}  // namespace vyn
