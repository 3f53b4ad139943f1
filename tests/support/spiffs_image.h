#pragma once
// A small SPIFFS writer for tests, written from the on-disk format rather than
// from the reader: files laid out page by page as spiffsgen.py lays them out
// (each file's index header page, then its data pages, a further index page
// where the table of the last one is full), in any configuration the reader
// tries, with the page numbers of every file kept so that a test can damage
// exactly the page it means.
//
//   SpiffsImage img({8192, 0, true, SpiffsImage::Magic::plain}, 0x7A000);
//   const SpiffsImage::File& f = img.add("/www/index.html", data);
//   img.deletePage(f.dataPages[0]);

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::testing_support {

class SpiffsImage {
public:
    static constexpr uint32_t kPage = 256;
    static constexpr uint32_t kDataPerPage = kPage - 5;
    static constexpr uint16_t kIndexFlag = 0x8000;
    static constexpr uint8_t kIndexFlags = 0xF8;  // written, final, index, not deleted, not being deleted
    static constexpr uint8_t kDataFlags = 0xFC;   // written, final, data, not deleted

    enum class Magic { none, plain, withLength };
    struct Config {
        uint32_t blockSize = 4096;
        uint32_t metaLength = 4;
        bool aligned = false;
        Magic magic = Magic::withLength;
    };
    struct File {
        std::string name;
        std::vector<uint8_t> data;
        uint16_t id = 0;
        std::vector<uint32_t> indexPages;  // by span
        std::vector<uint32_t> dataPages;   // by span
    };

    std::vector<uint8_t> bytes;
    std::vector<File> files;

    SpiffsImage(Config config, uint32_t size) : bytes(size, 0xFF), config_(config) {
        for (uint32_t b = 0; b < blocks(); ++b) {
            if (config_.magic == Magic::none) continue;
            uint16_t magic = uint16_t(0x20140529u ^ kPage);
            if (config_.magic == Magic::withLength) magic ^= uint16_t(blocks() - b);
            put16(uint64_t(b) * config_.blockSize + kPage - 4, magic);
        }
    }

    uint32_t pagesPerBlock() const { return config_.blockSize / kPage; }
    uint32_t blocks() const { return uint32_t(bytes.size() / config_.blockSize); }
    uint32_t headerLength() const {
        const uint32_t n = 13 + 32 + config_.metaLength;
        return config_.aligned ? (n + 1) / 2 * 2 : n;
    }
    uint32_t headEntries() const { return (kPage - headerLength()) / 2; }
    static constexpr uint32_t followingEntries() { return (kPage - 8) / 2; }

    // A file: `size` replaces the stored size (0xFFFFFFFF: created, never written).
    File add(std::string_view name, std::vector<uint8_t> data, std::optional<uint32_t> size = std::nullopt) {
        File f;
        f.name = std::string(name);
        f.data = std::move(data);
        f.id = uint16_t(files.size() + 1);
        const uint32_t dataCount = uint32_t((f.data.size() + kDataPerPage - 1) / kDataPerPage);
        f.indexPages.push_back(allocate());
        for (uint32_t s = 0; s < dataCount; ++s) {
            if (s >= headEntries() && (s - headEntries()) % followingEntries() == 0) f.indexPages.push_back(allocate());
            f.dataPages.push_back(allocate());
        }
        for (uint32_t span = 0; span < f.indexPages.size(); ++span) {
            const uint32_t p = f.indexPages[span];
            setLookup(p, f.id | kIndexFlag);
            header(p, f.id | kIndexFlag, uint16_t(span), kIndexFlags);
            if (span == 0) {
                put32(at(p) + 8, size.value_or(uint32_t(f.data.size())));
                bytes[at(p) + 12] = 1;  // a file
                std::fill_n(bytes.begin() + ptrdiff_t(at(p) + 13), 32 + config_.metaLength, uint8_t(0));
                std::copy(f.name.begin(), f.name.end(), bytes.begin() + ptrdiff_t(at(p) + 13));
                if (config_.aligned && headerLength() != 13 + 32 + config_.metaLength)
                    bytes[at(p) + 13 + 32 + config_.metaLength] = 0;
            }
        }
        for (uint32_t s = 0; s < dataCount; ++s) {
            const uint32_t p = f.dataPages[s];
            setLookup(p, f.id);
            header(p, f.id, uint16_t(s), kDataFlags);
            const size_t from = size_t(s) * kDataPerPage, n = std::min<size_t>(kDataPerPage, f.data.size() - from);
            std::copy_n(f.data.begin() + ptrdiff_t(from), n, bytes.begin() + ptrdiff_t(at(p) + 5));
            setTableEntry(f, s, uint16_t(p));
        }
        files.push_back(f);
        return f;
    }

    // Byte offset of page p, and the slot of its entry in its block's lookup page.
    uint64_t at(uint32_t p) const { return uint64_t(p) * kPage; }
    uint64_t lookupSlot(uint32_t p) const {
        const uint32_t block = p / pagesPerBlock(), entry = p % pagesPerBlock() - 1;
        return uint64_t(block) * config_.blockSize + 2 * entry;
    }
    uint16_t lookup(uint32_t p) const { return get16(lookupSlot(p)); }
    void setLookup(uint32_t p, uint16_t id) { put16(lookupSlot(p), id); }

    // Where data span s of a file stands in its index pages' tables.
    uint64_t tableSlot(const File& f, uint32_t s) const {
        if (s < headEntries()) return at(f.indexPages[0]) + headerLength() + 2 * s;
        const uint32_t rest = s - headEntries();
        return at(f.indexPages[1 + rest / followingEntries()]) + 8 + 2 * (rest % followingEntries());
    }
    void setTableEntry(const File& f, uint32_t s, uint16_t page) { put16(tableSlot(f, s), page); }

    // SPIFFS's deletion of a page: the lookup entry zeroed, then the page's deleted flag cleared.
    void deletePage(uint32_t p) {
        setLookup(p, 0);
        bytes[at(p) + 4] &= uint8_t(~0x80);
    }
    // A copy of page `from` in a free page, its lookup entry copied too: the new page number.
    uint32_t copyPage(uint32_t from) {
        const uint32_t to = allocate();
        std::copy_n(bytes.begin() + ptrdiff_t(at(from)), kPage, bytes.begin() + ptrdiff_t(at(to)));
        setLookup(to, lookup(from));
        return to;
    }
    // The next free page in page order.
    uint32_t allocate() {
        while (next_ % pagesPerBlock() == 0) ++next_;  // the lookup page
        if (uint64_t(next_ + 1) * kPage > bytes.size()) throw std::length_error("SPIFFS image full");
        return next_++;
    }

    uint16_t get16(uint64_t offset) const { return uint16_t(bytes[offset] | bytes[offset + 1] << 8); }
    void put16(uint64_t offset, uint16_t v) {
        bytes[offset] = uint8_t(v);
        bytes[offset + 1] = uint8_t(v >> 8);
    }
    void put32(uint64_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
    }

private:
    Config config_;
    uint32_t next_ = 0;

    void header(uint32_t p, uint16_t id, uint16_t span, uint8_t flags) {
        put16(at(p), id);
        put16(at(p) + 2, span);
        bytes[at(p) + 4] = flags;
    }
};

}  // namespace vyn::testing_support
