#include "esp/app_image.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "esp/chips.h"
#include "esp/md5.h"
#include "esp/utf8.h"

namespace vyn {

namespace {

constexpr uint8_t kMagicV1 = 0xE9;         // ESP32 family and ESP8266 version 1
constexpr uint8_t kMagicEsp8266V2 = 0xEA;  // ESP8266 version 2 (IROM segment first)
constexpr uint32_t kDescMagic = 0xABCD5432;
constexpr int kMaxSegments = 16;
constexpr uint32_t kDescSize = 256;
constexpr int kMaxFileChipId = 25;
constexpr uint64_t kFileSlack = 4096;
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// Ends a parse with "no image". Only raised and caught inside this file.
struct NoImage {};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Reads through the caller's function, refusing anything that reaches past
// `limit`: every such read could only end in "no image" (the next segment end
// would lie beyond the limit), so it is answered without touching the device.
// Offsets stay inside the 32-bit address space, and an answer of the wrong
// length counts as bytes that are not there.
class BoundedReader {
public:
    BoundedReader(const ImageReadFn& read, uint64_t limit) : read_(read), limit_(limit) {}

    std::vector<uint8_t> get(uint64_t offset, uint32_t length) const {
        const uint64_t end = offset + length;
        if (end > limit_ || end > kAddressSpace) throw NoImage{};
        std::vector<uint8_t> bytes = read_(static_cast<uint32_t>(offset), length);
        if (bytes.size() != length) throw NoImage{};
        return bytes;
    }

    uint64_t limit() const { return limit_; }

private:
    const ImageReadFn& read_;
    uint64_t limit_;
};

std::string flashModeName(uint8_t mode) {
    switch (mode) {
        case 0:
            return "QIO";
        case 1:
            return "QOUT";
        case 2:
            return "DIO";
        case 3:
            return "DOUT";
        default:
            return "?";
    }
}

std::string flashFreqName(uint8_t sizeFreq) {
    switch (sizeFreq & 0x0F) {
        case 0:
            return "40m";
        case 1:
            return "26m";
        case 2:
            return "20m";
        case 15:
            return "80m";
        default:
            return "?";
    }
}

std::string esp32FlashSizeName(uint8_t sizeFreq) {
    static constexpr std::array<const char*, 8> names = {"1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"};
    const unsigned code = sizeFreq >> 4;
    return code < names.size() ? names[code] : "?";
}

std::string esp8266FlashSizeName(uint8_t sizeFreq) {
    static constexpr std::array<const char*, 10> names = {"512KB",  "256KB",  "1MB", "2MB", "4MB",
                                                          "2MB-c1", "4MB-c1", "?",   "8MB", "16MB"};
    const unsigned code = sizeFreq >> 4;
    return code < names.size() ? names[code] : "?";
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// One text field of the description: bytes up to the first NUL (the whole
// field if none), UTF-8 with invalid sequences replaced, white space trimmed.
std::string descText(const std::vector<uint8_t>& rec, size_t at, size_t width) {
    size_t n = 0;
    while (n < width && rec[at + n] != 0) ++n;
    const std::vector<char32_t> cps = decodeUtf8(std::span<const uint8_t>(rec.data() + at, n));
    size_t first = 0, last = cps.size();
    while (first < last && isWhiteSpace(cps[first])) ++first;
    while (last > first && isWhiteSpace(cps[last - 1])) --last;
    std::string out;
    for (size_t k = first; k < last; ++k) appendUtf8(out, cps[k]);
    return out;
}

// The checksum byte ends the 16-byte block after the last segment, so an
// already aligned end still gains a whole block.
uint64_t sizeWithChecksum(uint64_t end) { return (end & ~uint64_t{15}) + 16; }

// Walks `count` segment headers starting at `p`; returns the end of the last
// segment's data. `onFirst` sees the first segment's data position and length.
template <typename OnFirst>
uint64_t walkSegments(const BoundedReader& r, uint64_t p, int count, OnFirst onFirst) {
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> hdr = r.get(p, 8);
        const uint64_t len = le32(hdr, 4);
        if (len > r.limit()) throw NoImage{};
        const uint64_t end = p + 8 + len;
        if (end > r.limit()) throw NoImage{};
        if (i == 0) onFirst(p + 8, len);
        p = end;
    }
    return p;
}

AppImageInfo parseEsp32Image(const BoundedReader& r) {
    const std::vector<uint8_t> h = r.get(0, 24);
    const int count = h[1];
    if (h[0] != kMagicV1 || count < 1 || count > kMaxSegments) throw NoImage{};

    AppImageInfo info;
    const uint64_t end = walkSegments(r, 24, count, [&](uint64_t data, uint64_t len) {
        if (len < kDescSize) return;
        const std::vector<uint8_t> rec = r.get(data, kDescSize);
        if (le32(rec, 0) != kDescMagic) return;  // e.g. a bootloader's own description
        info.version = descText(rec, 16, 32);
        info.projectName = descText(rec, 48, 32);
        info.time = descText(rec, 80, 16);
        info.date = descText(rec, 96, 16);
        info.idfVersion = descText(rec, 112, 32);
        // The SHA-256 of the application's ELF file; all zeros when the build left it out.
        const std::span<const uint8_t> sha(rec.data() + 144, 32);
        if (std::any_of(sha.begin(), sha.end(), [](uint8_t b) { return b != 0; })) info.elfSha256 = toHexLower(sha);
    });

    info.segments = count;
    info.imageSize = sizeWithChecksum(end) + (h[23] == 1 ? 32 : 0);
    info.chipId = h[12] | (h[13] << 8);
    info.flashMode = flashModeName(h[2]);
    info.flashSize = esp32FlashSizeName(h[3]);
    info.flashFreq = flashFreqName(h[3]);
    return info;
}

AppImageInfo _parseEsp8266Image(const BoundedReader& r) {
    const std::vector<uint8_t> first = r.get(0, 8);
    if (first[0] != kMagicV1 && first[0] != kMagicEsp8266V2) throw NoImage{};

    const bool v2 = first[0] == kMagicEsp8266V2;
    uint64_t at = 0;
    if (v2) {
        // The IROM segment comes first; a complete version-1 image follows its data.
        const std::vector<uint8_t> irom = r.get(8, 8);
        const uint64_t len = le32(irom, 4);
        if (len > r.limit()) throw NoImage{};
        at = 16 + len;
    }
    const std::vector<uint8_t> h = r.get(at, 8);
    const int count = h[1];
    if (h[0] != kMagicV1 || count < 1 || count > kMaxSegments) throw NoImage{};

    const uint64_t end = walkSegments(r, at + 8, count, [](uint64_t, uint64_t) {});

    AppImageInfo info;
    info.segments = count + (v2 ? 1 : 0);
    info.imageSize = sizeWithChecksum(end);
    info.chipId = -1;
    // The inner header's settings are the ones in force (the outer one of a
    // version-2 image may differ).
    info.flashMode = flashModeName(h[2]);
    info.flashSize = esp8266FlashSizeName(h[3]);
    info.flashFreq = flashFreqName(h[3]);
    return info;
}

bool fitsFile(const AppImageInfo& info, uint64_t length) {
    return info.imageSize <= length && info.imageSize + kFileSlack >= length;
}

}  // namespace

std::string AppImageInfo::chipName() const {
    if (const ChipDef* def = chipByImageId(chipId)) return std::string(def->name);
    return "chip id " + std::to_string(chipId);
}

std::optional<AppImageInfo> parseAppImage(const ImageReadFn& read, uint64_t limit, bool esp8266) {
    const BoundedReader r(read, limit);
    try {
        return esp8266 ? _parseEsp8266Image(r) : parseEsp32Image(r);
    } catch (const NoImage&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::optional<AppImageInfo> parseAppImageBytes(std::span<const uint8_t> bytes) {
    const ImageReadFn read = [bytes](uint32_t offset, uint32_t length) {
        if (offset > bytes.size() || length > bytes.size() - offset)
            throw std::out_of_range("past the end of the file");
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
    };
    const uint64_t length = bytes.size();
    const std::optional<AppImageInfo> a = parseAppImage(read, length, false);
    if (a && a->chipId <= kMaxFileChipId && fitsFile(*a, length)) return a;
    const std::optional<AppImageInfo> b = parseAppImage(read, length, true);
    if (b && fitsFile(*b, length)) return b;
    return a ? a : b;
}

}  // namespace vyn
