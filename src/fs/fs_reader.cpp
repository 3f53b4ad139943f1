/*
 * Orders the entries of a folder and sums up finished file trees. Sorting decodes each name to
 * code points, folds their case and compares the resulting keys, so the order follows code point
 * values and no locale. Counting, sizing and collecting walk the children recursively on each call
 * and cache nothing, so their cost grows with the subtree.
 */
#include "fs/fs_reader.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "esp/utf8.h"

namespace vyn {

namespace {

// Lower case of Latin, Greek and Cyrillic letters; other code points unchanged.
char32_t lowerCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    // U+00D7 is the multiplication sign in the middle of the capitals, so it has no lower case.
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    if (c >= 0x100 && c <= 0x137) return c | 1;
    // Parity flips here: capitals are odd, so U+0139 becomes U+013A, while an even code point is
    // already lower case.
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

void collectFiles(const FsEntry& e, std::vector<FsEntry>& out) {
    if (!e.isDir) {
        out.push_back(e);
        return;
    }
    for (const FsEntry& c : e.children) collectFiles(c, out);
}

}  // namespace

std::u32string fsNameSortKey(std::string_view name) {
    const std::vector<char32_t> cps =
        decodeUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    std::u32string key;
    key.reserve(cps.size());
    for (char32_t c : cps) key += lowerCase(c);
    return key;
}

void sortFsChildren(std::vector<FsEntry>& children) {
    std::vector<std::pair<std::u32string, size_t>> keys;
    keys.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) keys.emplace_back(fsNameSortKey(children[i].name), i);
    // The comparator looks up isDir through the stored index, so the entries must stay in place
    // until sorting ends.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        const bool dx = children[x.second].isDir, dy = children[y.second].isDir;
        if (dx != dy) return dx;
        return x.first < y.first;
    });
    std::vector<FsEntry> sorted;
    sorted.reserve(children.size());
    // Each index occurs once in the keys, so no entry is moved from twice.
    for (auto& k : keys) sorted.push_back(std::move(children[k.second]));
    children = std::move(sorted);
}

std::string FsInfo::formatName() const {
    if (version.empty()) return typeName;
    // The cast matters because isdigit is undefined for negative char values.
    return typeName + (std::isdigit(static_cast<unsigned char>(version[0])) ? " v" : " ") + version;
}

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
