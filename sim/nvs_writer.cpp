/*
 * Lays out NVS pages in memory, one 32-byte slot after another. The put functions and addNamespace
 * each prepare the 8 data bytes of an entry and hand it to writeEntry, which asks ensureRoom for
 * space, fills in the entry and moves slot_ on. Pages are filled strictly forwards and nothing
 * written is replaced. An entry that does not fit sets overflow_, which is never cleared and
 * surfaces only when image() throws.
 */
#include "sim/nvs_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vyn::sim {

namespace {

constexpr size_t kPage = 4096;
// A page is a 32-byte header, a 32-byte state bitmap and 126 slots of 32 bytes: 64 + 4032 = 4096.
constexpr int kSlots = 126;
constexpr uint32_t kStateActive = 0xFFFFFFFE, kStateFull = 0xFFFFFFFC;
constexpr uint8_t kPageVersion2 = 0xFE;
constexpr uint8_t kNoChunk = 0xFF;

// The firmware's CRC-32 (the ROM's little-endian CRC, started from all ones),
// which is zlib's CRC continued from that value.
uint32_t romCrc(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

void storeLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The low nibble of an integer type code is its width in bytes.
int widthOf(NvsWriter::Type type) { return type & 0x0F; }

}  // namespace

NvsWriter::NvsWriter(size_t pages) : pages_(pages, std::vector<uint8_t>(kPage, 0xFF)) {
    if (pages == 0) throw std::invalid_argument("an NVS partition needs a page");
    startPage(0);
}

void NvsWriter::startPage(size_t index) {
    std::vector<uint8_t>& p = pages_[index];
    storeLe(p.data(), kStateActive, 4);
    storeLe(p.data() + 4, index, 4);  // sequence number
    p[8] = kPageVersion2;
    // The CRC covers bytes 4 to 27 and leaves out the state word, so ensureRoom can later mark the
    // page full without computing it again.
    storeLe(p.data() + 28, romCrc(0xFFFFFFFF, p.data() + 4, 24), 4);
    page_ = index;
    slot_ = 0;
}

bool NvsWriter::ensureRoom(int slots) {
    if (slots > kSlots) return false;
    if (kSlots - slot_ >= slots) return true;
    if (page_ + 1 >= pages_.size()) return false;
    // An entry may not cross pages, so the slots left here stay erased. Going from active to full
    // only clears a bit, as flash allows without an erase.
    storeLe(pages_[page_].data(), kStateFull, 4);
    startPage(page_ + 1);
    return true;
}

void NvsWriter::writeEntry(uint8_t ns, uint8_t type, uint8_t chunk, std::string_view key, const uint8_t data[8],
                           const uint8_t* payload, size_t payloadSize) {
    // One slot for the entry itself plus the payload rounded up to whole slots: 33 bytes of
    // payload give a span of 3.
    const int span = 1 + int((payloadSize + 31) / 32);
    if (!ensureRoom(span)) {
        overflow_ = true;
        return;
    }
    std::vector<uint8_t>& p = pages_[page_];
    uint8_t* e = p.data() + 64 + 32 * size_t(slot_);
    e[0] = ns;
    e[1] = type;
    e[2] = uint8_t(span);
    e[3] = chunk;
    std::memset(e + 8, 0, 16);
    // At most 15 bytes of the key are copied, so the zeroed field always ends in a NUL.
    std::memcpy(e + 8, key.data(), std::min<size_t>(key.size(), 15));
    std::memcpy(e + 24, data, 8);
    // The entry's CRC skips bytes 4 to 7, where it is stored itself, and the payload, whose own
    // CRC the callers put in the data bytes.
    uint32_t crc = romCrc(0xFFFFFFFF, e, 4);
    crc = romCrc(crc, e + 8, 16);
    crc = romCrc(crc, e + 24, 8);
    storeLe(e + 4, crc, 4);
    if (payloadSize) std::memcpy(e + 32, payload, payloadSize);
    // Two bits per slot in the state bitmap: 10 = written.
    for (int s = slot_; s < slot_ + span; ++s) p[32 + size_t(s) / 4] &= uint8_t(~(1u << (2 * (s % 4))));
    slot_ += span;
    used_ += span;
}

uint8_t NvsWriter::addNamespace(std::string_view name) {
    const uint8_t index = nextNs_++;
    uint8_t data[8];
    std::memset(data, 0xFF, 8);
    data[0] = index;
    // A namespace is itself a u8 entry in namespace 0, with its name as key and its index as
    // value.
    writeEntry(0, u8, kNoChunk, name, data, nullptr, 0);
    return index;
}

void NvsWriter::putInt(uint8_t ns, std::string_view key, Type type, uint64_t bits) {
    uint8_t data[8];
    std::memset(data, 0xFF, 8);
    storeLe(data, bits, widthOf(type));
    writeEntry(ns, type, kNoChunk, key, data, nullptr, 0);
}

void NvsWriter::putString(uint8_t ns, std::string_view key, std::string_view value) {
    std::vector<uint8_t> payload(value.begin(), value.end());
    payload.push_back(0);
    uint8_t data[8];
    // The length counts the NUL. A string is not split, so its limit is 125 payload slots, or 3999
    // characters plus the NUL.
    storeLe(data, payload.size(), 2);
    storeLe(data + 2, 0xFFFF, 2);
    storeLe(data + 4, romCrc(0xFFFFFFFF, payload.data(), payload.size()), 4);
    writeEntry(ns, str, kNoChunk, key, data, payload.data(), payload.size());
}

unsigned NvsWriter::putBlob(uint8_t ns, std::string_view key, const std::vector<uint8_t>& value) {
    unsigned chunks = 0;
    size_t pos = 0;
    while (pos < value.size() && !overflow_) {
        // A chunk takes what is left of this page (at least one payload slot),
        // else it starts on the next one.
        if (kSlots - slot_ < 2 && !ensureRoom(kSlots)) {
            overflow_ = true;
            break;
        }
        // One slot goes to the chunk's own entry. At slot 120 that leaves 5 * 32 = 160 bytes, so a
        // 200-byte blob is split into 160 here and 40 on the next page. Sized this way, the chunk
        // does not make writeEntry change pages.
        const size_t room = size_t(kSlots - slot_ - 1) * 32;
        const size_t n = std::min(room, value.size() - pos);
        uint8_t data[8];
        storeLe(data, n, 2);
        storeLe(data + 2, 0xFFFF, 2);
        storeLe(data + 4, romCrc(0xFFFFFFFF, value.data() + pos, n), 4);
        writeEntry(ns, blobData, uint8_t(chunks), key, data, value.data() + pos, n);
        pos += n;
        ++chunks;
    }
    uint8_t data[8];
    // The index holds the total size and the chunk count, so it can only be written after the
    // chunks. An empty blob is just this entry, with both at zero.
    storeLe(data, value.size(), 4);
    data[4] = uint8_t(chunks);
    data[5] = 0;  // first chunk index
    storeLe(data + 6, 0xFFFF, 2);
    writeEntry(ns, blobIndex, kNoChunk, key, data, nullptr, 0);
    return chunks;
}

std::vector<uint8_t> NvsWriter::image() const {
    if (overflow_) throw std::length_error("NVS entries do not fit in the partition");
    std::vector<uint8_t> out;
    out.reserve(pages_.size() * kPage);
    for (const auto& p : pages_) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace vyn::sim
