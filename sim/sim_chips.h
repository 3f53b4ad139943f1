#pragma once
// The chip families the simulated device can be, with the per-family facts a
// host can observe: the chip-detect magic, the chip id of GET_SECURITY_INFO,
// where the SPI flash controller, UART clock divider and MAC eFuse words sit,
// and how the ROM differs between families.
//
// This table is kept apart from the program's own catalogue (src/esp/chips.h)
// on purpose and repeats its facts by hand: the simulated device is what the
// loader is tested against, so it must not take its answers from the code
// under test, or a wrong value there would pass unnoticed.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sim {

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

struct SimChipSpec {
    ChipFamily family;
    std::string_view name;  // display name, e.g. ESP32-S3
    std::string_view key;   // short name, e.g. esp32s3 (the stub name)
    std::optional<uint32_t> chipId;
    uint32_t magic;  // value of the chip-detect register; 0 for families found by chip id only
    uint32_t spiBase;
    uint32_t spiUsr, spiUsr1, spiUsr2, spiMosiDlen, spiMisoDlen, spiW0;
    std::optional<uint32_t> uartClkdiv;
    std::optional<uint32_t> macEfuse;  // low MAC word; the next word holds the high 16 bits
    unsigned xtalDivider;
    unsigned defaultCrystalMhz;
    // The ROM's GET_SECURITY_INFO payload length: 0 = the ROM does not know the
    // command, 12 = no chip id in it (ESP32-S2), 20 = with chip id.
    unsigned securityInfoLen;
    std::string_view romBanner;  // first line of the ROM's boot text
};

const std::vector<SimChipSpec>& simChips();
const SimChipSpec& simChip(ChipFamily family);
// Accepts the display name (ESP32-C3) or the short name (esp32c3), any case.
std::optional<ChipFamily> chipFamilyByName(std::string_view name);

constexpr uint32_t kChipDetectMagicReg = 0x40001000;
constexpr uint32_t kEsp32EfuseBase = 0x3FF5A000;
constexpr uint32_t kEsp32ApbCtrlDate = 0x3FF6607C;
constexpr uint32_t kEsp8266OtpBase = 0x3FF00050;

// ESP32 silicon options: package code, revision and core count, as the eFuse
// words describe them.
struct Esp32Variant {
    unsigned package = 1;  // 0..7 (1 = D0WD)
    unsigned majorRevision = 3;
    unsigned minorRevision = 0;
    bool singleCore = false;
};

enum class Esp8266Variant { esp8266ex, esp8285n08, esp8285h08, esp8285n16, esp8285h16 };

struct ChipIdentity {
    std::array<uint8_t, 6> mac{};
    Esp32Variant esp32;
    Esp8266Variant esp8266 = Esp8266Variant::esp8266ex;
};

// The eFuse/OTP words and fixed registers of a chip: magic, MAC words, ESP32
// package and revision words, ESP8266/ESP8285 OTP words.
std::map<uint32_t, uint32_t> identityRegisters(const SimChipSpec& chip, const ChipIdentity& id);

// The UART clock divider the ROM runs with for a crystal at a baud.
uint32_t uartClockDivider(const SimChipSpec& chip, unsigned crystalMhz, uint32_t baud);

}  // namespace vyn::sim
