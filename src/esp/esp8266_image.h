#pragma once
// The start of an ESP8266 firmware: either one application image at offset 0,
// or a small boot loader image (at most 4096 bytes) followed by the firmware
// image at 0x1000, the layout of Arduino sketch builds. The same rule serves a
// device's flash and a firmware file.

#include <cstdint>
#include <optional>
#include <span>

#include "esp/app_image.h"

namespace vyn {

// Where the boot loader's sector ends and the firmware behind it starts.
inline constexpr uint32_t kEsp8266FirmwareBehindBootLoader = 0x1000;

struct Esp8266Firmware {
    // The boot loader image at 0; present only in the two-image layout.
    std::optional<AppImageInfo> bootLoader;
    // The firmware image: the one at 0x1000 behind a boot loader, else the one
    // at 0 (absent when there is no image at all).
    std::optional<AppImageInfo> firmware;
    // 0x1000 in the two-image layout, else 0.
    uint32_t firmwareOffset = 0;

    bool hasBootLoader() const { return bootLoader.has_value(); }
};

// Reads the ESP8266 image at offset 0 of `read` (no more than `limit` bytes);
// when that image is at most 4096 bytes long and another ESP8266 image starts
// at 0x1000 (within `limit` − 4096 bytes), the first is the boot loader and the
// second the firmware. Range errors of `read` only mean "no image"; any other
// failure passes through to the caller.
Esp8266Firmware findEsp8266Firmware(const ImageReadFn& read, uint64_t limit);

// The same for a whole byte array (a firmware file).
Esp8266Firmware findEsp8266Firmware(std::span<const uint8_t> bytes);

}  // namespace vyn
