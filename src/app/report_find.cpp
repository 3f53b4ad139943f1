/*
 * Looks up partitions and file entries in a device report by linear search, and makes names usable
 * as file names. The returned pointers point into the caller's report and last only as long as it
 * does.
 */
#include "app/report_find.h"

#include <string_view>

namespace vyn {

const PartitionReport* findPartition(const DeviceReport& report, const std::string& name) {
    for (const PartitionReport& p : report.partitions)
        if (p.partition.name == name) return &p;
    return nullptr;
}

const PartitionReport* findFsPartition(const DeviceReport& report, const std::string* name) {
    if (name) {
        const PartitionReport* p = findPartition(report, *name);
        return p && p->fs ? p : nullptr;
    }
    for (const PartitionReport& p : report.partitions)
        if (p.fs) return &p;
    return nullptr;
}

const FsEntry* findFsEntry(const FsEntry& root, const std::string& path) {
    // The slash is added once; in deeper calls the path already starts with one. An empty path
    // stays empty.
    const std::string wanted = (!path.empty() && path[0] != '/') ? "/" + path : path;
    for (const FsEntry& c : root.children) {
        if (c.path == wanted) return &c;
        if (c.isDir)
            if (const FsEntry* found = findFsEntry(c, wanted)) return found;
    }
    return nullptr;
}

std::string safeFileName(const std::string& name) {
    std::string out;
    // Unsigned, so UTF-8 bytes from 0x80 up do not compare as control characters.
    for (unsigned char ch : name) {
        const bool bad = ch < 0x20 || ch == 0x7F ||
                         std::string_view("/\\:*?\"<>|").find(static_cast<char>(ch)) != std::string_view::npos;
        out += bad ? '_' : static_cast<char>(ch);
    }
    if (out.empty() || out == "." || out == "..") out = "file.bin";
    return out;
}

}  // namespace vyn
