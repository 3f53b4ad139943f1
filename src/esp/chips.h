#pragma once
// The catalogue of chip families the program can program: how each is
// recognised, which flasher stub it takes, where its SPI flash controller,
// UART divider and MAC eFuse words live, and the feature names shown for it.
// Constant data, shared read-only by every thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyn {

// One value per catalogue row; code asks for a family, never compares names.
enum class ChipFamily {
    esp8266,
    esp32,
    esp32s2,
    esp32s3,
    esp32c3,
    esp32c2,
    esp32c6,
    esp32h2,
    esp32c5,
    esp32c61,
    esp32p4
};

struct ChipDef {
    std::string_view name;  // display name, e.g. ESP32-S3
    std::string_view stub;  // stub name: key of the stub map and asset file name
    ChipFamily family = ChipFamily::esp32;
    std::optional<uint32_t> chipId;    // id in the GET_SECURITY_INFO reply
    int imageChipId = 0;               // chip id in an application image header; -1 for the ESP8266
    std::span<const uint32_t> magics;  // values of the chip-detect magic register
    uint32_t spiBase = 0;              // SPI flash controller; the command register is the base
    uint32_t spiUsr = 0;               // register offsets from spiBase
    uint32_t spiUsr1 = 0;
    uint32_t spiUsr2 = 0;
    uint32_t spiMosiDlen = 0;  // 0 where the chip has none
    uint32_t spiMisoDlen = 0;  // 0 where the chip has none
    uint32_t spiW0 = 0;
    std::optional<uint32_t> uartClkdiv;  // UART clock divider register for the crystal estimate
    std::optional<uint32_t> macEfuse;    // eFuse word with the MAC's low 32 bits; the next holds the high 16
    uint32_t bootOffset = 0;             // flash offset of the second-stage bootloader
    std::span<const std::string_view> features;
    bool spiLegacy = false;    // data lengths go into USR1 (no data-length registers)
    bool spiAttach = true;     // SPI_ATTACH is needed before flash commands
    uint32_t xtalDivider = 1;  // divisor of the crystal estimate
    // The ROM's FLASH_BEGIN and FLASH_DEFL_BEGIN take a fifth word, the
    // encryption flag: the ESP32-S2 and later. The ESP8266 and ESP32 ROMs take
    // four, as every stub does.
    bool romBeginEncryptWord = true;
};

// Address of the register whose value tells the chip families apart.
inline constexpr uint32_t kChipDetectMagicReg = 0x40001000;

extern const std::array<ChipDef, 11> kChips;

// The first row with this chip id, or null (rows without an id never match).
const ChipDef* chipById(std::optional<uint32_t> id);
// The row whose application images carry this chip id, or null.
const ChipDef* chipByImageId(int imageChipId);
// The row with this display name, or null.
const ChipDef* chipByName(std::string_view name);
// The first row, in catalogue order, listing this magic value, or null.
const ChipDef* chipByMagic(uint32_t value);
// The SPI flash vendor for the low byte of a JEDEC id; the localised "Unknown" otherwise.
std::string flashManufacturer(uint8_t manufacturer);

}  // namespace vyn
