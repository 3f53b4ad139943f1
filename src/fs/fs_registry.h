#pragma once
// The readers of partition contents, chosen by partition kind and by the bytes
// at the partition's start. The program's readers are registered in one place
// (fs_registry.cpp); fsRegistry() holds them.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fs/fs_reader.h"

namespace vyn {

// What the registry made of the start of a partition: the reader that takes
// it, or none; `erased` when every byte looked at was 0xFF.
struct FsChoice {
    const FsReader* reader = nullptr;
    bool erased = false;
};

class FsRegistry {
public:
    // Adds a reader; readers are asked in the order they were added.
    void add(std::unique_ptr<FsReader> reader);

    // The first reader that takes this kind of partition and recognises these
    // bytes. Erased bytes are nobody's.
    FsChoice choose(std::span<const uint8_t> head, const FsPlace& place) const;
    // Whether any reader may stand in this kind of partition (the scan reads
    // the start of no other partition for them).
    bool takesAny(const FsPlace& place) const;
    // The reader with this id, or null.
    const FsReader* find(std::string_view id) const;
    // The status key of a partition that no reader took and that is not erased.
    static const char* unknownStatusKey(const FsPlace& place);

    // The contents of one file of a tree a reader listed earlier, read again
    // through that reader. Throws std::invalid_argument for an entry no
    // registered reader listed.
    std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const;

private:
    std::vector<std::unique_ptr<FsReader>> readers_;
};

// Every reader of the program.
void addBuiltInReaders(FsRegistry& registry);
// The registry holding the program's readers, made at first use.
const FsRegistry& fsRegistry();

}  // namespace vyn
