#include "esp/chips.h"

#include <algorithm>

#include "l10n/l10n.h"

namespace vyn {

namespace {

using Sv = std::string_view;

struct SpiRegs {
    uint32_t base, usr, usr1, usr2, mosiDlen, misoDlen, w0;
};
constexpr SpiRegs kRiscvSpi{0x60002000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
constexpr SpiRegs kRiscvSpi3{0x60003000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
constexpr SpiRegs kP4Spi{0x5008D000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};

struct RiscvOptions {
    uint32_t boot = 0;
    std::span<const uint32_t> magics = {};
    SpiRegs spi = kRiscvSpi;
    std::optional<uint32_t> uart = 0x60000014;
};

// The newer families share one register layout; only the listed fields differ.
constexpr ChipDef riscv(Sv name, Sv stub, uint32_t chipId, std::span<const Sv> features, uint32_t macEfuse,
                        RiscvOptions o) {
    return ChipDef{name,       stub,       chipId,     o.magics,   o.spi.base, o.spi.usr, o.spi.usr1,
                   o.spi.usr2, o.spi.mosiDlen, o.spi.misoDlen, o.spi.w0, o.uart, macEfuse, o.boot,
                   features,   false,      true,       1};
}

constexpr uint32_t kMagic8266[] = {0xFFF0C101};
constexpr uint32_t kMagic32[] = {0x00F01D83};
constexpr uint32_t kMagicS2[] = {0x000007C6};
constexpr uint32_t kMagicS3[] = {0x00000009};
constexpr uint32_t kMagicC3[] = {0x6921506F, 0x1B31506F, 0x4881606F, 0x4361606F};
constexpr uint32_t kMagicC2[] = {0x6F51306F, 0x7C41A06F};
constexpr uint32_t kMagicC6[] = {0x2CE0806F};
constexpr uint32_t kMagicH2[] = {0xD7B73E80};

constexpr Sv kFeat8266[] = {"WiFi"};
constexpr Sv kFeatS2[] = {"Wi-Fi", "Single Core", "240MHz"};
constexpr Sv kFeatS3[] = {"Wi-Fi", "BLE", "Dual Core", "240MHz"};
constexpr Sv kFeatC3[] = {"Wi-Fi", "BLE", "Single Core RISC-V", "160MHz"};
constexpr Sv kFeatC2[] = {"Wi-Fi", "BLE", "Single Core RISC-V", "120MHz"};
constexpr Sv kFeatC6[] = {"Wi-Fi 6", "BT 5", "IEEE802.15.4", "Single Core RISC-V", "160MHz"};
constexpr Sv kFeatH2[] = {"BLE", "IEEE802.15.4", "Single Core RISC-V", "96MHz"};
constexpr Sv kFeatC5[] = {"Wi-Fi 6 (2.4 + 5 GHz)", "BLE", "IEEE802.15.4", "Single Core RISC-V", "240MHz"};
constexpr Sv kFeatC61[] = {"Wi-Fi 6", "BLE", "Single Core RISC-V"};
constexpr Sv kFeatP4[] = {"Dual Core RISC-V", "400MHz"};

}  // namespace

constexpr std::array<ChipDef, 11> kChips = {
    ChipDef{"ESP8266", "esp8266", std::nullopt, kMagic8266, 0x60000200, 0x1C, 0x20, 0x24, 0, 0, 0x40, 0x60000014,
            std::nullopt, 0x0, kFeat8266, true, false, 2, false},
    // The ESP32's features are read from its eFuses.
    ChipDef{"ESP32", "esp32", std::nullopt, kMagic32, 0x3FF42000, 0x1C, 0x20, 0x24, 0x28, 0x2C, 0x80, 0x3FF40014,
            std::nullopt, 0x1000, {}, false, true, 1, false},
    ChipDef{"ESP32-S2", "esp32s2", std::nullopt, kMagicS2, 0x3F402000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58,
            0x3F400014, 0x3F41A044, 0x1000, kFeatS2, false, true, 1},
    riscv("ESP32-S3", "esp32s3", 9, kFeatS3, 0x60007044, {.magics = kMagicS3}),
    riscv("ESP32-C3", "esp32c3", 5, kFeatC3, 0x60008844, {.magics = kMagicC3}),
    riscv("ESP32-C2", "esp32c2", 12, kFeatC2, 0x60008840, {.magics = kMagicC2}),
    riscv("ESP32-C6", "esp32c6", 13, kFeatC6, 0x600B0844, {.magics = kMagicC6, .spi = kRiscvSpi3}),
    riscv("ESP32-H2", "esp32h2", 16, kFeatH2, 0x600B0844,
          {.magics = kMagicH2, .spi = kRiscvSpi3, .uart = std::nullopt}),
    riscv("ESP32-C5", "esp32c5", 23, kFeatC5, 0x600B4844, {.boot = 0x2000, .spi = kRiscvSpi3}),
    riscv("ESP32-C61", "esp32c61", 20, kFeatC61, 0x600B4844, {.spi = kRiscvSpi3}),
    riscv("ESP32-P4", "esp32p4", 18, kFeatP4, 0x5012D044, {.boot = 0x2000, .spi = kP4Spi, .uart = std::nullopt}),
};

const ChipDef* chipById(std::optional<uint32_t> id) {
    if (!id) return nullptr;
    for (const ChipDef& def : kChips)
        if (def.chipId && *def.chipId == *id) return &def;
    return nullptr;
}

const ChipDef* chipByMagic(uint32_t value) {
    for (const ChipDef& def : kChips)
        if (std::find(def.magics.begin(), def.magics.end(), value) != def.magics.end()) return &def;
    return nullptr;
}

std::string flashManufacturer(uint8_t manufacturer) {
    switch (manufacturer) {
        case 0x0B: return "XTX";
        case 0x1C: return "EON";
        case 0x20: return "XMC / Micron";
        case 0x46: return "XMC";
        case 0x5E: return "Zbit";
        case 0x68: return "Boya";
        case 0x85: return "Puya";
        case 0x9D: return "ISSI";
        case 0xA1: return "Fudan";
        case 0xBA: return "Zetta";
        case 0xC2: return "Macronix";
        case 0xC8: return "GigaDevice";
        case 0xEF: return "Winbond";
        default: return tr("common.unknownVendor");
    }
}

}  // namespace vyn
