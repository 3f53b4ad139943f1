// The device scan over a flash whose content is the input: the partition
// table, the OTA data that picks the booting slot, every partition's content
// and, for an ESP8266, the places its layout is searched for. The first byte
// picks the chip and the flash size; the rest is the flash from offset 0,
// repeated up to the flash size so that every region (the ESP8266's sectors at
// the end included) holds fuzzed bytes. The scan must end normally; failures
// inside a partition become that row's error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/flash_cache.h"

namespace {

struct Board {
    const char* chip;
    uint32_t bootOffset;
};
constexpr std::array<Board, 4> kBoards = {{{"ESP32", 0x1000}, {"ESP32-S3", 0x0}, {"ESP32-C5", 0x2000}, {"ESP8266", 0x0}}};
constexpr std::array<uint32_t, 3> kFlashSizes = {1u << 20, 2u << 20, 4u << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Board& board = kBoards[data[0] % kBoards.size()];
    const uint32_t flashSize = kFlashSizes[(data[0] / kBoards.size()) % kFlashSizes.size()];
    const uint8_t* image = data + 1;
    const size_t imageSize = size - 1;

    vyn::ChipInfo chip;
    chip.chip = board.chip;
    chip.description = board.chip;
    chip.flashSize = flashSize;
    chip.bootOffset = board.bootOffset;

    uint64_t served = 0;
    vyn::FlashCache cache(
        [&](uint32_t offset, uint32_t length) {
            // The cache asks for whole sectors inside the flash only.
            if (uint64_t(offset) + length > flashSize) std::abort();
            std::vector<uint8_t> out(length);
            for (uint32_t i = 0; i < length; ++i) out[i] = image[(uint64_t(offset) + i) % imageSize];
            served += length;
            return out;
        },
        flashSize);
    const vyn::DeviceReport report = vyn::scanDevice(chip, cache, [](const std::string&) {}, [](const std::string&, double) {});
    // Nothing is read twice, and never more than the whole flash.
    if (served > flashSize) std::abort();
    for (const auto& row : report.partitions) {
        if (const auto fraction = row.usedFraction(); fraction && (*fraction < 0.0 || *fraction > 1.0)) std::abort();
        (void)row.status();
    }
    return 0;
}
