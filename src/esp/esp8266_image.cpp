/*
 * Locates the firmware in ESP8266 flash or in a file, either at the start or behind a small boot
 * loader. Both overloads share one search, which sees the bytes only through a read function.
 */
#include "esp/esp8266_image.h"

#include <stdexcept>
#include <vector>

namespace vyn {

namespace {

// A boot loader fits in the first flash sector.
constexpr uint64_t kBootLoaderMax = 4096;

}  // namespace

Esp8266Firmware findEsp8266Firmware(const ImageReadFn& read, uint64_t limit) {
    Esp8266Firmware out;
    std::optional<AppImageInfo> first = parseAppImage(read, limit, true);
    // Small size alone proves nothing: the first image counts as a boot loader only if a second
    // one parses behind it.
    if (first && first->imageSize <= kBootLoaderMax && limit > kEsp8266FirmwareBehindBootLoader) {
        const ImageReadFn behind = [&read](uint32_t offset, uint32_t length) {
            const uint64_t at = uint64_t{offset} + kEsp8266FirmwareBehindBootLoader;
            // The sum is formed in 64 bits, so an offset near UINT32_MAX throws instead of
            // wrapping to the start.
            if (at > UINT32_MAX) throw std::out_of_range("past the address space");
            return read(static_cast<uint32_t>(at), length);
        };
        std::optional<AppImageInfo> second = parseAppImage(behind, limit - kEsp8266FirmwareBehindBootLoader, true);
        if (second) {
            out.bootLoader = std::move(first);
            out.firmware = std::move(second);
            out.firmwareOffset = kEsp8266FirmwareBehindBootLoader;
            return out;
        }
    }
    // Without a second image the first is the firmware, or empty if nothing parsed.
    out.firmware = std::move(first);
    return out;
}

Esp8266Firmware findEsp8266Firmware(std::span<const uint8_t> bytes) {
    const ImageReadFn read = [bytes](uint32_t offset, uint32_t length) {
        // Testing the offset first keeps the subtraction from wrapping.
        if (offset > bytes.size() || length > bytes.size() - offset)
            throw std::out_of_range("past the end of the file");
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
    };
    return findEsp8266Firmware(read, bytes.size());
}

}  // namespace vyn
