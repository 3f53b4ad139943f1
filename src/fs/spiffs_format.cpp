#include "fs/spiffs_format.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "esp/utf8.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

using Bytes = std::vector<uint8_t>;
using Magic = SpiffsLayout::Magic;

constexpr uint32_t kPageSize = 256;
// Object id, span index and flags open every page but the lookup pages.
constexpr uint32_t kPageHeader = 5;
constexpr uint32_t kDataPerPage = kPageSize - kPageHeader;
// The object index header page: page header, 3 bytes of alignment, size,
// type, name (32 bytes: up to 31 name bytes and a NUL), meta, the page table.
constexpr uint32_t kSizeAt = 8;
constexpr uint32_t kTypeAt = 12;
constexpr uint32_t kNameAt = 13;
constexpr uint32_t kNameLength = 32;
// The page table of an index page of span 1 and up: after the page header and its alignment.
constexpr uint32_t kFollowingTableAt = 8;
constexpr uint32_t kFollowingEntries = (kPageSize - kFollowingTableAt) / 2;
// Where the table of an index header page starts, for meta length 0 / 0 with
// aligned tables / 4 / 4 with aligned tables, in the order tried on an ESP8266
// (its Arduino core writes meta length 0, aligned) and elsewhere (ESP-IDF and
// the ESP32 Arduino core: meta length 4, not aligned).
constexpr std::array<uint32_t, 4> kEsp8266TableOffsets = {46, 45, 49, 50};
constexpr std::array<uint32_t, 4> kTableOffsets = {49, 50, 46, 45};

constexpr uint16_t kFree = 0xFFFF;
constexpr uint16_t kDeleted = 0x0000;
constexpr uint16_t kIndexFlag = 0x8000;
// Page flags: each bit is cleared when its state is reached.
constexpr uint8_t kFlagUsed = 0x01;      // written
constexpr uint8_t kFlagFinal = 0x02;     // finalised
constexpr uint8_t kFlagIndex = 0x04;     // cleared: an index page
constexpr uint8_t kFlagIxDelete = 0x40;  // cleared: the object is being deleted (index header)
constexpr uint8_t kFlagDeleted = 0x80;   // cleared: deleted
constexpr uint8_t kStateMask = kFlagUsed | kFlagFinal | kFlagIndex | kFlagDeleted;
constexpr uint8_t kIndexState = kFlagDeleted;
constexpr uint8_t kDataState = kFlagDeleted | kFlagIndex;
constexpr uint8_t kTypeFile = 1;
constexpr uint32_t kUndefinedSize = 0xFFFFFFFF;
constexpr uint16_t kMagicBase = uint16_t(0x20140529u ^ kPageSize);
// Page numbers are 16 bits wide (0xFFFF marks a free table slot): no SPIFFS
// spans more pages.
constexpr uint32_t kMaxPages = 0xFFFF;
constexpr uint32_t kMinBlocks = 2;
// Pages in agreement with their lookup entries may miss by this many: the
// one page a write cut short by power loss left behind.
constexpr uint32_t kTolerated = 1;
// The data pages a file read asks for at once (one flash sector).
constexpr uint32_t kRunPages = 16;
constexpr uint32_t kNoPage = 0xFFFFFFFF;

// Locator numbers: the layout, then the object, then its index pages by span.
enum LocatorField : size_t { pageSizeAt, blockSizeAt, blockCountAt, magicAt, tableAt, objectAt, sizeAt, firstIndexAt };

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where lookup pages, entries and the magic lie in blocks of one size.
struct Geometry {
    uint32_t blockSize = 0;
    uint32_t pagesPerBlock = 0;
    uint32_t lookupPages = 0;
    uint32_t entries = 0;  // pages of a block that hold objects

    explicit Geometry(uint32_t size)
        : blockSize(size),
          pagesPerBlock(size / kPageSize),
          lookupPages(std::max<uint32_t>(1, pagesPerBlock * 2 / kPageSize)),
          entries(pagesPerBlock - lookupPages) {}

    uint32_t lookupBytes() const { return lookupPages * kPageSize; }
    // The magic, then the erase count, in the last two slots of the lookup pages.
    uint32_t magicAt() const { return lookupBytes() - 4; }
    bool isLookupPage(uint64_t page) const { return page % pagesPerBlock < lookupPages; }
    // The most blocks of this size whose pages 16-bit page numbers reach.
    uint32_t maxBlocks() const { return kMaxPages / pagesPerBlock; }
    uint32_t blocksIn(uint64_t size) const { return uint32_t(std::min<uint64_t>(size / blockSize, maxBlocks())); }
};

// Entries in the index header page's table.
uint32_t headEntries(uint32_t tableOffset) { return (kPageSize - tableOffset) / 2; }

// Data pages of a file of `size` bytes.
uint64_t dataPages(uint64_t size) { return (size + kDataPerPage - 1) / kDataPerPage; }

// Index pages (spans) a file of `size` bytes needs.
uint64_t indexSpans(uint64_t size, uint32_t tableOffset) {
    const uint64_t k = dataPages(size), head = headEntries(tableOffset);
    if (k <= head) return 1;
    return 1 + (k - head + kFollowingEntries - 1) / kFollowingEntries;
}

// The index span and table slot of a file's data span `s`.
std::pair<uint64_t, uint32_t> slotOf(uint64_t s, uint32_t tableOffset) {
    const uint32_t head = headEntries(tableOffset);
    if (s < head) return {0, tableOffset + 2 * uint32_t(s)};
    const uint64_t rest = s - head;
    return {1 + rest / kFollowingEntries, kFollowingTableAt + 2 * uint32_t(rest % kFollowingEntries)};
}

// The lookup page's slots between its entries and the magic are never written.
bool tailErased(const Bytes& lookup, const Geometry& g) {
    if (lookup.size() < g.lookupBytes()) return false;
    return std::all_of(lookup.begin() + std::ptrdiff_t(g.entries * 2), lookup.begin() + std::ptrdiff_t(g.magicAt()),
                       [](uint8_t b) { return b == 0xFF; });
}

uint16_t magicFor(Magic magic, uint32_t blocks, uint32_t block) {
    switch (magic) {
        case Magic::plain:
            return kMagicBase;
        case Magic::withLength:
            return uint16_t(kMagicBase ^ uint16_t(blocks - block));
        case Magic::none:
            break;
    }
    return kFree;
}

bool blockVerifies(const Bytes& lookup, const Geometry& g, uint16_t magic) {
    return tailErased(lookup, g) && le16(lookup.data() + g.magicAt()) == magic;
}

// The name bytes of an index header page, up to the first NUL.
std::string nameOf(const uint8_t* header) {
    const uint8_t* end = std::find(header + kNameAt, header + kNameAt + kNameLength, uint8_t(0));
    const std::span<const uint8_t> raw(header + kNameAt, end);
    std::string out;
    out.reserve(raw.size());
    for (char32_t c : decodeUtf8(raw)) appendUtf8(out, c);
    return out;
}

[[noreturn]] void unrecognised(const std::string& reason) {
    throw SpiffsException(tr("part.spiffsUnknown", {{"reason", reason}}));
}

[[noreturn]] void corruptFile(const std::string& path) {
    throw SpiffsException("SPIFFS: " + tr("spiffs.corruptFile", {{"path", path}}));
}

// A configuration whose lookup pages verify over `blocks` blocks; `good`
// says which of them (at most one is not: SPIFFS tolerates one block whose
// erase power loss cut short, and erases it at its next mount).
struct Config {
    Geometry g{SpiffsFormat::kBlockSizes.front()};
    Magic magic = Magic::none;
    uint32_t blocks = 0;
    std::vector<bool> good;

    uint64_t bytes() const { return uint64_t(blocks) * g.blockSize; }
};

// One object as its index pages tell it.
struct Object {
    std::map<uint32_t, uint32_t> spans;  // span index → page, the first valid one in page order
    bool deleting = false;
};

// The medium as a mount sees it: lookup pages read once each, index pages kept.
class Scan {
public:
    Scan(const FsReadFn& read, uint64_t size) : read_(read), size_(size) {}

    uint64_t size() const { return size_; }

    // The lookup pages of a block; short when the medium gave fewer bytes.
    const Bytes& lookup(const Geometry& g, uint32_t block) {
        const uint64_t at = uint64_t(block) * g.blockSize;
        const auto key = std::make_pair(at, g.lookupBytes());
        auto it = lookups_.find(key);
        if (it != lookups_.end()) return it->second;
        return lookups_.emplace(key, read_(at, g.lookupBytes())).first->second;
    }

    Bytes page(uint32_t n) { return read_(uint64_t(n) * kPageSize, kPageSize); }

private:
    const FsReadFn& read_;
    uint64_t size_;
    std::map<std::pair<uint64_t, uint32_t>, Bytes> lookups_;
};

// Without the block count term: every block carries the same magic. The file
// system may end before the partition does (an image made for a smaller
// region), so it is taken to end after its last verifying block, up to where
// a second block fails.
std::optional<Config> plainMagic(Scan& scan, const Geometry& g) {
    const uint32_t most = g.blocksIn(scan.size());
    uint32_t bad = 0, verified = 0, end = 0;
    std::vector<bool> good;
    for (uint32_t b = 0; b < most; ++b) {
        const bool ok = blockVerifies(scan.lookup(g, b), g, kMagicBase);
        good.push_back(ok);
        if (ok) {
            ++verified;
            end = b + 1;
        } else if (++bad > kTolerated) {
            break;
        }
    }
    if (verified < kMinBlocks) return std::nullopt;
    good.resize(end);
    return Config{g, Magic::plain, end, std::move(good)};
}

// With the block count term: block b carries magic ^ (blocks − b), so block 0
// (or block 1, when block 0 is the one tolerated) tells the block count. A
// count beyond the partition that both blocks agree on is a file system cut
// short: `truncated` takes it.
std::optional<Config> lengthMagic(Scan& scan, const Geometry& g,
                                  std::optional<std::pair<uint32_t, uint32_t>>& truncated) {
    const uint32_t most = g.blocksIn(scan.size());
    if (most < 1) return std::nullopt;
    auto countFrom = [&](uint32_t block) -> uint32_t {
        const Bytes& lookup = scan.lookup(g, block);
        if (!tailErased(lookup, g)) return 0;
        return uint32_t(le16(lookup.data() + g.magicAt()) ^ kMagicBase) + block;
    };
    const uint32_t from0 = countFrom(0);
    const uint32_t from1 = most >= 2 ? countFrom(1) : 0;
    std::vector<uint32_t> counts = {from0};
    if (from1 != from0) counts.push_back(from1);
    for (const uint32_t blocks : counts) {
        if (blocks < kMinBlocks) continue;
        if (blocks > most) {
            if (from0 == from1) truncated = std::make_pair(blocks, most);
            continue;
        }
        uint32_t bad = 0;
        std::vector<bool> good;
        for (uint32_t b = 0; b < blocks && bad <= kTolerated; ++b) {
            good.push_back(blockVerifies(scan.lookup(g, b), g, magicFor(Magic::withLength, blocks, b)));
            if (!good.back()) ++bad;
        }
        if (bad <= kTolerated && good.size() == blocks) return Config{g, Magic::withLength, blocks, std::move(good)};
    }
    return std::nullopt;
}

// Without magic: every block's lookup page has its unused slots and the magic's erased.
std::optional<Config> noMagic(Scan& scan, const Geometry& g) {
    const uint32_t blocks = g.blocksIn(scan.size());
    if (blocks < kMinBlocks) return std::nullopt;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (!blockVerifies(scan.lookup(g, b), g, kFree)) return std::nullopt;
    }
    return Config{g, Magic::none, blocks, std::vector<bool>(blocks, true)};
}

// What the lookup and index pages of a configuration say.
struct Listing {
    Config cfg;
    std::vector<uint16_t> owner;  // the lookup entry of every page; free for lookup pages and failing blocks
    uint64_t usedPages = 0;       // index and data pages in use (neither free nor deleted)
    uint64_t usablePages = 0;     // every page but the lookup pages
    std::map<uint16_t, Object> objects;
    std::unordered_map<uint32_t, Bytes> indexPages;  // every valid index page read
    uint32_t badIndexPages = 0;                      // index entries whose page does not agree
    uint32_t fileHeaders = 0;                        // valid index header pages of files
};

Listing list(Scan& scan, Config cfg) {
    Listing out;
    const Geometry& g = cfg.g;
    const uint32_t pages = cfg.blocks * g.pagesPerBlock;
    out.owner.assign(pages, kFree);
    out.usablePages = uint64_t(cfg.blocks) * g.entries;
    for (uint32_t b = 0; b < cfg.blocks; ++b) {
        if (!cfg.good[b]) continue;
        const Bytes& lookup = scan.lookup(g, b);
        for (uint32_t i = 0; i < g.entries; ++i) {
            const uint16_t id = le16(lookup.data() + 2 * i);
            out.owner[b * g.pagesPerBlock + g.lookupPages + i] = id;
            if (id != kFree && id != kDeleted) ++out.usedPages;
        }
    }
    for (uint32_t p = 0; p < pages; ++p) {
        const uint16_t id = out.owner[p];
        if (id == kFree || !(id & kIndexFlag)) continue;
        Bytes page = scan.page(p);
        const bool agrees = page.size() >= kPageSize && le16(page.data()) == id &&
                            (page[4] & kStateMask) == kIndexState && id != kIndexFlag;
        if (!agrees) {
            ++out.badIndexPages;
            continue;
        }
        const uint32_t span = le16(page.data() + 2);
        Object& object = out.objects[uint16_t(id & ~kIndexFlag)];
        if (span == 0) {
            if (!(page[4] & kFlagIxDelete)) object.deleting = true;
            if (page[kTypeAt] == kTypeFile) ++out.fileHeaders;
        }
        if (object.spans.emplace(span, p).second) out.indexPages.emplace(p, std::move(page));
    }
    out.cfg = std::move(cfg);
    return out;
}

// Whether the tables of an object's index pages, read with the header table
// at `tableOffset`, name exactly its `k` data pages: each a page of the file
// system that the lookup gives to the object, none twice, and the slots after
// the last one free.
bool tablesAgree(const Listing& l, uint16_t objectId, const Object& object, uint64_t k, uint32_t tableOffset) {
    if (k == 0) return false;
    std::unordered_set<uint32_t> seen;
    const Bytes* page = nullptr;
    uint64_t pageSpan = UINT64_MAX;
    for (uint64_t s = 0; s < k; ++s) {
        const auto [span, at] = slotOf(s, tableOffset);
        if (span != pageSpan) {
            const auto it = span <= UINT32_MAX ? object.spans.find(uint32_t(span)) : object.spans.end();
            if (it == object.spans.end()) return false;
            page = &l.indexPages.at(it->second);
            pageSpan = span;
        }
        const uint16_t p = le16(page->data() + at);
        if (p >= l.owner.size() || l.owner[p] != objectId || !seen.insert(p).second) return false;
    }
    const uint32_t end = slotOf(k - 1, tableOffset).second + 2;
    for (uint32_t at = end; at + 2 <= kPageSize; at += 2) {
        if (le16(page->data() + at) != kFree) return false;
    }
    return true;
}

// Builds the folders a file's slash-separated name implies and puts the file
// in the innermost; false when the name has no part or the path is taken.
struct Folder {
    std::map<std::string, Folder> folders;
    std::map<std::string, FsEntry> files;
};

bool putFile(Folder& root, const std::string& name, FsEntry file) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= name.size()) {
        const size_t slash = std::min(name.find('/', from), name.size());
        if (slash > from) parts.push_back(name.substr(from, slash - from));
        from = slash + 1;
    }
    if (parts.empty()) return false;
    Folder* at = &root;
    std::string path;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        at = &at->folders[parts[i]];
    }
    file.name = parts.back();
    file.path = path + "/" + parts.back();
    return at->files.emplace(file.name, std::move(file)).second;
}

FsEntry toEntry(Folder& folder, std::string name, std::string path) {
    FsEntry out;
    out.isDir = true;
    out.name = std::move(name);
    out.path = std::move(path);
    out.locator.reader = std::string(SpiffsFormat::kId);
    for (auto& [child, sub] : folder.folders) {
        const std::string childPath = (out.path == "/" ? std::string() : out.path) + "/" + child;
        out.children.push_back(toEntry(sub, child, childPath));
    }
    for (auto& [child, file] : folder.files) out.children.push_back(std::move(file));
    sortFsChildren(out.children);
    return out;
}

uint64_t divideUp(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

PartitionContents describe(const Listing& l, const FsPlace& place) {
    const Config& cfg = l.cfg;
    const uint64_t capacity = l.usablePages * kDataPerPage;

    // The files: objects whose index header page is valid, not being deleted,
    // of type file, with a name and a size the file system can hold.
    struct File {
        uint16_t id;
        const Object* object;
        std::string name;
        uint64_t size;
    };
    std::vector<File> files;
    for (const auto& [id, object] : l.objects) {
        const auto head = object.spans.find(0);
        if (object.deleting || head == object.spans.end()) continue;
        const Bytes& header = l.indexPages.at(head->second);
        if (header[kTypeAt] != kTypeFile) continue;
        const uint32_t raw = le32(header.data() + kSizeAt);
        // A file created but never written keeps the erased size.
        const uint64_t size = raw == kUndefinedSize ? 0 : raw;
        if (size > capacity) continue;
        std::string name = nameOf(header.data());
        if (name.empty()) continue;
        files.push_back({id, &object, std::move(name), size});
    }

    // The meta length and the alignment of the tables are nowhere stated: the
    // table position under which the most files' tables name exactly their
    // data pages is the one. Files without data pages fit every position.
    const auto& offsets = place.esp8266 ? kEsp8266TableOffsets : kTableOffsets;
    uint32_t tableOffset = offsets.front();
    size_t best = 0;
    for (const uint32_t offset : offsets) {
        size_t agree = 0;
        for (const File& f : files) agree += tablesAgree(l, f.id, *f.object, dataPages(f.size), offset) ? 1 : 0;
        if (agree > best) {
            best = agree;
            tableOffset = offset;
        }
    }

    Folder root;
    for (const File& f : files) {
        FsEntry e;
        e.size = f.size;
        FsLocator& loc = e.locator;
        loc.reader = std::string(SpiffsFormat::kId);
        loc.numbers = {kPageSize, cfg.g.blockSize, cfg.blocks, uint64_t(cfg.magic), tableOffset, f.id, f.size};
        const uint64_t spans = indexSpans(f.size, tableOffset);
        for (uint64_t s = 0; s < spans; ++s) {
            const auto it = f.object->spans.find(uint32_t(s));
            loc.numbers.push_back(it == f.object->spans.end() ? kNoPage : it->second);
        }
        // The same name twice (a rename or re-creation cut short): the object
        // with the lower id is shown.
        putFile(root, f.name, std::move(e));
    }

    FsInfo info;
    info.type = std::string(SpiffsFormat::kId);
    info.typeName = "SPIFFS";
    info.blockSize = cfg.g.blockSize;
    info.blockCount = cfg.blocks;
    info.root = toEntry(root, "/", "/");
    // Usage: the pages in use (index and data pages whose lookup entry is
    // neither free nor deleted) of the usable pages (every page but the lookup
    // pages). Deleted pages are not counted: the garbage collector frees them.
    // usedBlocks is the whole blocks those pages fill, rounded up; usedBytes
    // is the same share of the file system's bytes, rounded up, so that the
    // partition's bar and the blocks show the share of pages in use.
    info.usedBlocks = std::min<uint64_t>(divideUp(l.usedPages, cfg.g.entries), cfg.blocks);
    info.usedBytes = std::min<uint64_t>(divideUp(cfg.bytes() * l.usedPages, l.usablePages), cfg.bytes());

    PartitionContents out;
    out.used = info.usedBytes;
    out.statusKey = "part.spiffsStatus";
    out.statusArgs = {{"n", info.root.fileCount()}};
    out.fs = std::move(info);
    return out;
}

}  // namespace

bool SpiffsFormat::takes(const FsPlace& place) const {
    return place.esp8266 || (place.type == partType::data && place.subtype == dataSubtype::spiffs);
}

bool SpiffsFormat::probe(std::span<const uint8_t> head, const FsPlace&) const {
    for (const uint32_t size : kBlockSizes) {
        const Geometry g(size);
        if (head.size() < g.lookupBytes()) continue;
        const Bytes lookup(head.begin(), head.begin() + g.lookupBytes());
        if (!tailErased(lookup, g)) continue;
        const uint16_t magic = le16(lookup.data() + g.magicAt());
        const uint32_t blocks = uint32_t(magic ^ kMagicBase);
        const bool plain = magic == kMagicBase;
        const bool withLength = !plain && magic != kFree && blocks >= kMinBlocks && blocks <= g.maxBlocks();
        if (!plain && !withLength && magic != kFree) continue;
        // Block 1, where the start holds it, carries the magic that follows.
        if (head.size() >= uint64_t(size) + g.lookupBytes() && (plain || withLength)) {
            const Bytes next(head.begin() + size, head.begin() + size + g.lookupBytes());
            if (!blockVerifies(next, g, plain ? kMagicBase : uint16_t(kMagicBase ^ uint16_t(blocks - 1)))) continue;
        }
        // The pages of block 0 that the start holds agree with their lookup entries.
        uint32_t disagree = 0, fileHeaders = 0;
        for (uint32_t i = 0; i < g.entries; ++i) {
            const uint64_t at = uint64_t(g.lookupPages + i) * kPageSize;
            if (at + kPageSize > head.size()) break;
            const uint16_t id = le16(lookup.data() + 2 * i);
            if (id == kFree || id == kDeleted) continue;
            const uint8_t* page = head.data() + at;
            const uint8_t state = page[4] & kStateMask;
            const bool index = (id & kIndexFlag) != 0;
            if (le16(page) != id || state != (index ? kIndexState : kDataState)) {
                ++disagree;
                continue;
            }
            if (index && le16(page + 2) == 0 && (page[4] & kFlagIxDelete) && page[kTypeAt] == kTypeFile &&
                page[kNameAt] != 0)
                ++fileHeaders;
        }
        if (disagree > kTolerated) continue;
        // Without magic, the agreement of pages is all there is: a file must be among them.
        if (magic == kFree && fileHeaders == 0) continue;
        return true;
    }
    return false;
}

PartitionContents SpiffsFormat::mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const {
    Scan scan(read, size);

    // Magic first: the configuration that verifies over the most bytes, the
    // smaller block first where two cover the same (blocks of 4096 bytes seen
    // at 8192 verify too, every second one). Block 0 is the same bytes at every
    // block size: only the configurations it verifies for are followed further,
    // so that no page of one block size is read as the lookup page of the
    // other; all of them only when block 0 verifies for none (the one block
    // SPIFFS tolerates unverified).
    struct Candidate {
        Geometry g;
        Magic magic;
    };
    std::vector<Candidate> candidates, fromBlock0;
    for (const uint32_t blockSize : kBlockSizes) {
        const Geometry g(blockSize);
        if (g.blocksIn(size) < kMinBlocks) continue;
        const Bytes& lookup = scan.lookup(g, 0);
        const uint32_t blocks = tailErased(lookup, g) ? uint32_t(le16(lookup.data() + g.magicAt()) ^ kMagicBase) : 0;
        for (const Magic magic : {Magic::plain, Magic::withLength}) {
            candidates.push_back({g, magic});
            const bool verifies = magic == Magic::plain ? blockVerifies(lookup, g, kMagicBase)
                                                        : blocks >= kMinBlocks && blocks <= g.blocksIn(size);
            if (verifies) fromBlock0.push_back({g, magic});
        }
    }
    std::optional<Config> best;
    std::optional<std::pair<uint32_t, uint32_t>> truncated;
    for (const Candidate& c : fromBlock0.empty() ? candidates : fromBlock0) {
        std::optional<Config> found =
            c.magic == Magic::plain ? plainMagic(scan, c.g) : lengthMagic(scan, c.g, truncated);
        if (found && (!best || found->bytes() > best->bytes())) best = std::move(found);
    }
    if (best) return describe(list(scan, std::move(*best)), place);

    // Without magic: the first block size whose index pages agree with the
    // lookup pages and hold a file.
    for (const uint32_t blockSize : kBlockSizes) {
        std::optional<Config> c = noMagic(scan, Geometry(blockSize));
        if (!c) continue;
        Listing l = list(scan, std::move(*c));
        if (l.badIndexPages <= kTolerated && l.fileHeaders > 0) return describe(l, place);
    }

    if (truncated) {
        unrecognised(tr("spiffs.truncated", {{"blocks", truncated->first}, {"have", truncated->second}}));
    }
    if (size < uint64_t(kMinBlocks) * kBlockSizes.front()) unrecognised(tr("spiffs.tooSmall"));
    unrecognised(tr("spiffs.noLayout"));
}

std::optional<SpiffsLayout> SpiffsFormat::layoutOf(const FsEntry& entry) {
    const std::vector<uint64_t>& n = entry.locator.numbers;
    if (entry.isDir || entry.locator.reader != kId || n.size() <= firstIndexAt) return std::nullopt;
    SpiffsLayout out;
    out.pageSize = uint32_t(n[pageSizeAt]);
    out.blockSize = uint32_t(n[blockSizeAt]);
    out.blockCount = uint32_t(n[blockCountAt]);
    out.magic = n[magicAt] <= uint64_t(Magic::withLength) ? Magic(n[magicAt]) : Magic::none;
    out.tableOffset = uint32_t(n[tableAt]);
    return out;
}

std::vector<uint8_t> SpiffsFormat::readFile(const FsReadFn& read, const FsEntry& entry) const {
    if (entry.locator.reader != kId) throw std::invalid_argument("not a SPIFFS entry: " + entry.path);
    if (entry.isDir) throw std::invalid_argument("not a file: " + entry.path);
    const std::vector<uint64_t>& n = entry.locator.numbers;
    if (n.size() <= firstIndexAt) corruptFile(entry.path);

    // The locator comes from a mount, but is checked as if it came from anywhere.
    const uint64_t blockSize = n[blockSizeAt];
    if (n[pageSizeAt] != kPageSize || std::find(kBlockSizes.begin(), kBlockSizes.end(), blockSize) == kBlockSizes.end())
        corruptFile(entry.path);
    const Geometry g{uint32_t(blockSize)};
    const uint64_t blocks = n[blockCountAt];
    const uint32_t tableOffset = uint32_t(std::min<uint64_t>(n[tableAt], UINT32_MAX));
    if (blocks < kMinBlocks || blocks > g.maxBlocks() ||
        std::find(kTableOffsets.begin(), kTableOffsets.end(), tableOffset) == kTableOffsets.end())
        corruptFile(entry.path);
    const uint64_t pages = blocks * g.pagesPerBlock;
    const uint64_t id = n[objectAt], size = n[sizeAt];
    if (id == 0 || id >= kIndexFlag || size > blocks * g.entries * kDataPerPage) corruptFile(entry.path);
    const uint64_t spans = indexSpans(size, tableOffset);
    if (n.size() - firstIndexAt != spans) corruptFile(entry.path);
    if (size == 0) return {};

    auto pageOk = [&](uint64_t p) { return p < pages && !g.isLookupPage(p); };

    // The data pages, span by span, from the tables of the index pages.
    const uint64_t k = dataPages(size);
    std::vector<uint32_t> data;
    data.reserve(k);
    for (uint64_t span = 0; span < spans; ++span) {
        const uint64_t p = n[firstIndexAt + span];
        if (!pageOk(p)) corruptFile(entry.path);
        const Bytes page = read(p * kPageSize, kPageSize);
        if (page.size() < kPageSize || le16(page.data()) != (id | kIndexFlag) || le16(page.data() + 2) != span ||
            (page[4] & kStateMask) != kIndexState)
            corruptFile(entry.path);
        // The header must still be the one listed: not being deleted, of the listed size.
        if (span == 0) {
            const uint32_t raw = le32(page.data() + kSizeAt);
            if (!(page[4] & kFlagIxDelete) || (raw == kUndefinedSize ? 0 : raw) != size) corruptFile(entry.path);
        }
        for (uint64_t s = data.size(); s < k && slotOf(s, tableOffset).first == span; ++s) {
            data.push_back(le16(page.data() + slotOf(s, tableOffset).second));
        }
    }
    if (data.size() != k) corruptFile(entry.path);

    // Runs of consecutive pages of one block are read at once.
    Bytes out;
    out.reserve(size);
    for (uint64_t s = 0; s < k;) {
        const uint32_t first = data[s];
        if (!pageOk(first)) corruptFile(entry.path);
        uint32_t run = 1;
        while (s + run < k && run < kRunPages && data[s + run] == first + run && (first + run) % g.pagesPerBlock != 0)
            ++run;
        const Bytes bytes = read(uint64_t(first) * kPageSize, run * kPageSize);
        if (bytes.size() < uint64_t(run) * kPageSize) corruptFile(entry.path);
        for (uint32_t r = 0; r < run; ++r, ++s) {
            const uint8_t* page = bytes.data() + size_t(r) * kPageSize;
            if (le16(page) != id || le16(page + 2) != s || (page[4] & kStateMask) != kDataState)
                corruptFile(entry.path);
            const size_t take = size_t(std::min<uint64_t>(kDataPerPage, size - out.size()));
            out.insert(out.end(), page + kPageHeader, page + kPageHeader + take);
        }
    }
    return out;
}

}  // namespace vyn
