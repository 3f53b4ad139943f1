#include "fs/nvs.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "esp/utf8.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

// Page header: state word, then the entry state bitmap, then the entries.
constexpr uint32_t kStateEmpty = 0xFFFFFFFFu;
constexpr uint32_t kStateActive = 0xFFFFFFFEu;
constexpr uint32_t kStateFull = 0xFFFFFFFCu;
constexpr uint32_t kStateFreeing = 0xFFFFFFF8u;
constexpr size_t kBitmapOffset = 32;
constexpr size_t kEntriesOffset = 64;
constexpr size_t kEntrySize = 32;
constexpr size_t kKeyOffset = 8;
constexpr size_t kKeySize = 16;
constexpr size_t kDataOffset = 24;

// 2-bit entry states.
constexpr unsigned kSlotErased = 0;
constexpr unsigned kSlotWritten = 2;

constexpr uint8_t kTypeU8 = 0x01;
constexpr uint8_t kTypeStr = 0x21;
constexpr uint8_t kTypeBlob = 0x41;
constexpr uint8_t kTypeBlobData = 0x42;
constexpr uint8_t kTypeBlobIdx = 0x48;

// Longest string value shown, in characters; longer ones are cut and marked.
constexpr size_t kMaxStringChars = 120;

uint64_t readLe(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A key field: bytes up to the first NUL, each the Latin-1 character of its code.
std::string latin1Key(const uint8_t* p) {
    size_t n = 0;
    while (n < kKeySize && p[n] != 0) ++n;
    return latin1ToUtf8(std::span<const uint8_t>(p, n));
}

// A string value: the stored length is clamped to the payload, the text ends at
// the first NUL, invalid UTF-8 becomes U+FFFD, long texts are cut, and the
// result is wrapped in double quotes.
std::string stringText(const uint8_t* data, const uint8_t* payload, size_t payloadLen) {
    const size_t stored = std::min<size_t>(readLe(data, 2), payloadLen);
    const uint8_t* end = std::find(payload, payload + stored, uint8_t{0});
    std::string out = "\"";
    size_t chars = 0;
    for (const uint8_t* p = payload; p < end;) {
        if (chars == kMaxStringChars) {
            out += "\xE2\x80\xA6";  // …
            break;
        }
        char32_t cp;
        p += decodeUtf8Char(std::span<const uint8_t>(p, end), cp);
        appendUtf8(out, cp);
        ++chars;
    }
    out += '"';
    return out;
}

// Name and printable value of one entry; blob sizes go to the entry itself.
void describe(NvsEntry& e, uint8_t type, const uint8_t* data, const uint8_t* payload, size_t payloadLen) {
    switch (type) {
        case 0x01:
            e.type = "u8";
            e.valueText = std::to_string(readLe(data, 1));
            return;
        case 0x02:
            e.type = "u16";
            e.valueText = std::to_string(readLe(data, 2));
            return;
        case 0x04:
            e.type = "u32";
            e.valueText = std::to_string(readLe(data, 4));
            return;
        case 0x08:
            e.type = "u64";
            e.valueText = std::to_string(readLe(data, 8));
            return;
        case 0x11:
            e.type = "i8";
            e.valueText = std::to_string(static_cast<int8_t>(readLe(data, 1)));
            return;
        case 0x12:
            e.type = "i16";
            e.valueText = std::to_string(static_cast<int16_t>(readLe(data, 2)));
            return;
        case 0x14:
            e.type = "i32";
            e.valueText = std::to_string(static_cast<int32_t>(readLe(data, 4)));
            return;
        case 0x18:
            e.type = "i64";
            e.valueText = std::to_string(static_cast<int64_t>(readLe(data, 8)));
            return;
        case kTypeStr:
            e.type = "str";
            e.valueText = stringText(data, payload, payloadLen);
            return;
        case kTypeBlob:
            e.type = "blob";
            e.size = static_cast<uint32_t>(readLe(data, 2));
            return;
        case kTypeBlobIdx:
            e.type = "blob_idx";
            e.size = static_cast<uint32_t>(readLe(data, 4));
            e.chunks = data[4];
            return;
        default:
            break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
    e.type = buf;
    std::string hex;
    for (size_t i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", static_cast<unsigned>(data[i]));
        hex += buf;
    }
    e.valueText = std::move(hex);
}

// A written entry kept from the page walk; pointers stay inside the input.
struct RawEntry {
    uint8_t nsIndex;
    uint8_t type;
    const uint8_t* entry;
    size_t payloadLen;
};

}  // namespace

std::string NvsEntry::value() const {
    if (valueText) return *valueText;
    if (!chunks) return tr("nvs.blob", {{"n", size.value_or(0)}});
    return tr("nvs.blobIdx", {{"n", size.value_or(0)}, {"chunks", *chunks}});
}

NvsInfo parseNvs(std::span<const uint8_t> bytes) {
    NvsInfo info;
    const size_t pageCount = bytes.size() / kNvsPageSize;
    info.pages = static_cast<int>(std::min<size_t>(pageCount, INT32_MAX / kNvsEntriesPerPage));

    std::array<std::optional<std::string>, 256> names;
    names[0] = std::string();
    std::vector<RawEntry> kept;

    // Pass 1: page states, slot counts, namespace names, written entries.
    for (size_t p = 0; p < static_cast<size_t>(info.pages); ++p) {
        const uint8_t* page = bytes.data() + p * kNvsPageSize;
        const uint32_t state = static_cast<uint32_t>(readLe(page, 4));
        if (state == kStateEmpty) {
            ++info.emptyPages;
            continue;
        }
        if (state == kStateActive) {
            ++info.activePages;
        } else if (state == kStateFull) {
            ++info.fullPages;
        } else if (state != kStateFreeing) {
            continue;  // damaged or unknown page state
        }
        const uint8_t* bitmap = page + kBitmapOffset;
        for (int n = 0; n < kNvsEntriesPerPage;) {
            const unsigned slot = (bitmap[n / 4] >> (2 * (n % 4))) & 3u;
            if (slot == kSlotErased) {
                ++info.erasedEntries;
                ++n;
                continue;
            }
            if (slot != kSlotWritten) {
                ++n;
                continue;
            }
            const uint8_t* entry = page + kEntriesOffset + kEntrySize * static_cast<size_t>(n);
            int span = entry[2];
            if (span == 0 || span > kNvsEntriesPerPage - n) span = 1;
            const uint8_t nsIndex = entry[0];
            const uint8_t type = entry[1];
            if (nsIndex == 0 && type == kTypeU8) {
                names[entry[kDataOffset]] = latin1Key(entry + kKeyOffset);
            } else {
                kept.push_back({nsIndex, type, entry, kEntrySize * static_cast<size_t>(span - 1)});
            }
            info.usedEntries += span;
            n += span;
        }
    }

    // Pass 2: names and printable values.
    info.entries.reserve(kept.size());
    for (const RawEntry& raw : kept) {
        if (raw.type == kTypeBlobData) continue;
        NvsEntry e;
        e.ns = names[raw.nsIndex] ? *names[raw.nsIndex] : "ns#" + std::to_string(raw.nsIndex);
        e.key = latin1Key(raw.entry + kKeyOffset);
        describe(e, raw.type, raw.entry + kDataOffset, raw.entry + kEntrySize, raw.payloadLen);
        info.entries.push_back(std::move(e));
    }
    // UTF-8 byte order is code point order; equal keys keep the order found.
    std::stable_sort(info.entries.begin(), info.entries.end(), [](const NvsEntry& a, const NvsEntry& b) {
        if (a.ns != b.ns) return a.ns < b.ns;
        return a.key < b.key;
    });
    return info;
}

}  // namespace vyn
