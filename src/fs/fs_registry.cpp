/*
 * Keeps the list of readers and picks one by partition kind and leading bytes. A mount's reader
 * comes from choose; a later file read goes back to the same format through the id in the entry's
 * locator. Registration order decides between readers that would both accept a partition.
 */
#include "fs/fs_registry.h"

#include <algorithm>
#include <stdexcept>

#include "esp/partition_kinds.h"
#include "fs/coredump.h"
#include "fs/fat_format.h"
#include "fs/littlefs_format.h"
#include "fs/spiffs_format.h"

namespace vyn {

namespace {

bool isErased(std::span<const uint8_t> bytes) {
    // An empty span also counts as erased, since all_of is true for no elements.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The program's readers, one line each, asked in this order.
void addBuiltInReaders(FsRegistry& registry) {
    registry.add(std::make_unique<LittleFsFormat>());
    registry.add(std::make_unique<FatFormat>());
    registry.add(std::make_unique<SpiffsFormat>());
    registry.add(std::make_unique<CoreDumpFormat>());
}

const FsRegistry& fsRegistry() {
    // Built once, even with concurrent first calls, and const afterwards.
    static const FsRegistry registry = [] {
        FsRegistry r;
        addBuiltInReaders(r);
        return r;
    }();
    return registry;
}

void FsRegistry::add(std::unique_ptr<FsReader> reader) {
    // Null is dropped here, so the loops over readers_ can dereference without checking.
    if (reader) readers_.push_back(std::move(reader));
}

FsChoice FsRegistry::choose(std::span<const uint8_t> head, const FsPlace& place) const {
    FsChoice out;
    if (isErased(head)) {
        out.erased = true;
        return out;
    }
    for (const auto& r : readers_) {
        // The kind is tested first, so probe runs only for readers that accept the partition.
        if (r->takes(place) && r->probe(head, place)) {
            // The registry keeps ownership; the pointer is valid only while the registry lives.
            out.reader = r.get();
            break;
        }
    }
    return out;
}

bool FsRegistry::takesAny(const FsPlace& place) const {
    return std::any_of(readers_.begin(), readers_.end(), [&](const auto& r) { return r->takes(place); });
}

const FsReader* FsRegistry::find(std::string_view id) const {
    for (const auto& r : readers_)
        if (r->id() == id) return r.get();
    return nullptr;
}

const char* FsRegistry::unknownStatusKey(const FsPlace& place) {
    return place.subtype == dataSubtype::fat ? "part.fat" : "part.notLfs";
}

std::vector<uint8_t> FsRegistry::readFile(const FsReadFn& read, const FsEntry& entry) const {
    const FsReader* reader = find(entry.locator.reader);
    if (!reader) throw std::invalid_argument("no reader for the file " + entry.path);
    return reader->readFile(read, entry);
}

}  // namespace vyn
