#include "fs/fs_reader.h"

namespace vyn {

namespace {

void collectFiles(const FsEntry& e, std::vector<FsEntry>& out) {
    if (!e.isDir) {
        out.push_back(e);
        return;
    }
    for (const FsEntry& c : e.children) collectFiles(c, out);
}

}  // namespace

uint64_t FsEntry::fileCount() const {
    if (!isDir) return 1;
    uint64_t n = 0;
    for (const FsEntry& c : children) n += c.fileCount();
    return n;
}

uint64_t FsEntry::totalSize() const {
    if (!isDir) return size;
    uint64_t n = 0;
    for (const FsEntry& c : children) n += c.totalSize();
    return n;
}

std::vector<FsEntry> FsEntry::allFiles() const {
    std::vector<FsEntry> out;
    collectFiles(*this, out);
    return out;
}

}  // namespace vyn
