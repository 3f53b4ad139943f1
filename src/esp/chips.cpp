/*
 * Holds the constant catalogue of supported chips and the lookups that turn a reported id, name or
 * magic value into one of its rows. The ESP8266, ESP32 and ESP32-S2 rows are written out in full,
 * while the others come from a constexpr helper that fills in their common register layout and
 * takes the differences as options. Each row lookup scans from the front and returns a pointer to
 * the first match, or null, so row order would decide between rows sharing a key. The pointers
 * lead into static storage: callers neither free them nor outlive them. A separate switch names
 * flash vendors.
 */
#include "esp/chips.h"

#include <algorithm>

#include "l10n/l10n.h"

namespace vyn {

namespace {

using Sv = std::string_view;

// `base` is an absolute address and the other members are offsets from it: with kRiscvSpi, `usr`
// lies at 0x60002000 + 0x18 = 0x60002018.
struct SpiRegs {
    uint32_t base, usr, usr1, usr2, mosiDlen, misoDlen, w0;
};
constexpr SpiRegs kRiscvSpi{0x60002000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
// Only the base differs from kRiscvSpi; the offsets must stay in step with it.
constexpr SpiRegs kRiscvSpi3{0x60003000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};
constexpr SpiRegs kP4Spi{0x5008D000, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x58};

// Members left out of the braced argument keep these defaults, and those given must follow the
// declaration order. {.boot = 0x2000, .spi = kRiscvSpi3} thus leaves `magics` empty and `uart` at
// 0x60000014; a row without a divider address has to pass std::nullopt explicitly.
struct SharedLayoutOptions {
    uint32_t boot = 0;
    std::span<const uint32_t> magics = {};
    SpiRegs spi = kRiscvSpi;
    std::optional<uint32_t> uart = 0x60000014;
};

// The families from the ESP32-S3 on (the Xtensa S3 and the RISC-V chips) share
// one register layout; only the listed fields differ. Their image chip id is
// the id of the security-info reply.
constexpr ChipDef sharedLayoutChip(Sv name, Sv stub, ChipFamily family, uint32_t chipId, std::span<const Sv> features,
                                   uint32_t macEfuse, SharedLayoutOptions o) {
    // romBeginEncryptWord is not set here and so keeps its default, true. A chip whose ROM takes
    // only four words cannot use this helper as it stands.
    return ChipDef{.name = name,
                   .stub = stub,
                   .family = family,
                   .chipId = chipId,
                   .imageChipId = static_cast<int>(chipId),
                   .magics = o.magics,
                   .spiBase = o.spi.base,
                   .spiUsr = o.spi.usr,
                   .spiUsr1 = o.spi.usr1,
                   .spiUsr2 = o.spi.usr2,
                   .spiMosiDlen = o.spi.mosiDlen,
                   .spiMisoDlen = o.spi.misoDlen,
                   .spiW0 = o.spi.w0,
                   .uartClkdiv = o.uart,
                   .macEfuse = macEfuse,
                   .bootOffset = o.boot,
                   .features = features,
                   .spiLegacy = false,
                   .spiAttach = true,
                   .xtalDivider = 1};
}

// The magic values and feature lists are named arrays because a ChipDef holds only spans, which
// own nothing: the storage has to last as long as the catalogue. A chip may list several values,
// as the ESP32-C3 does, and any one of them identifies it.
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

// The extern declaration in the header gives this constexpr array external linkage; without it the
// array would be private to this source file. A new row also means raising the array size in both
// places and adding a ChipFamily value.
constexpr std::array<ChipDef, 11> kChips = {
    ChipDef{.name = "ESP8266",
            .stub = "esp8266",
            .family = ChipFamily::esp8266,
            .chipId = std::nullopt,
            .imageChipId = -1,
            .magics = kMagic8266,
            .spiBase = 0x60000200,
            .spiUsr = 0x1C,
            .spiUsr1 = 0x20,
            .spiUsr2 = 0x24,
            .spiMosiDlen = 0,
            .spiMisoDlen = 0,
            .spiW0 = 0x40,
            .uartClkdiv = 0x60000014,
            .macEfuse = std::nullopt,
            .bootOffset = 0x0,
            .features = kFeat8266,
            .spiLegacy = true,
            .spiAttach = false,
            .xtalDivider = 2,
            .romBeginEncryptWord = false},
    // The ESP32's features are read from its eFuses.
    ChipDef{.name = "ESP32",
            .stub = "esp32",
            .family = ChipFamily::esp32,
            .chipId = std::nullopt,
            .imageChipId = 0,
            .magics = kMagic32,
            .spiBase = 0x3FF42000,
            .spiUsr = 0x1C,
            .spiUsr1 = 0x20,
            .spiUsr2 = 0x24,
            .spiMosiDlen = 0x28,
            .spiMisoDlen = 0x2C,
            .spiW0 = 0x80,
            .uartClkdiv = 0x3FF40014,
            .macEfuse = std::nullopt,
            .bootOffset = 0x1000,
            .features = {},
            .spiLegacy = false,
            .spiAttach = true,
            .xtalDivider = 1,
            .romBeginEncryptWord = false},
    ChipDef{.name = "ESP32-S2",
            .stub = "esp32s2",
            .family = ChipFamily::esp32s2,
            .chipId = std::nullopt,
            .imageChipId = 2,
            .magics = kMagicS2,
            .spiBase = 0x3F402000,
            .spiUsr = 0x18,
            .spiUsr1 = 0x1C,
            .spiUsr2 = 0x20,
            .spiMosiDlen = 0x24,
            .spiMisoDlen = 0x28,
            .spiW0 = 0x58,
            .uartClkdiv = 0x3F400014,
            .macEfuse = 0x3F41A044,
            .bootOffset = 0x1000,
            .features = kFeatS2,
            .spiLegacy = false,
            .spiAttach = true,
            .xtalDivider = 1},
    sharedLayoutChip("ESP32-S3", "esp32s3", ChipFamily::esp32s3, 9, kFeatS3, 0x60007044, {.magics = kMagicS3}),
    sharedLayoutChip("ESP32-C3", "esp32c3", ChipFamily::esp32c3, 5, kFeatC3, 0x60008844, {.magics = kMagicC3}),
    sharedLayoutChip("ESP32-C2", "esp32c2", ChipFamily::esp32c2, 12, kFeatC2, 0x60008840, {.magics = kMagicC2}),
    sharedLayoutChip("ESP32-C6", "esp32c6", ChipFamily::esp32c6, 13, kFeatC6, 0x600B0844,
                     {.magics = kMagicC6, .spi = kRiscvSpi3}),
    sharedLayoutChip("ESP32-H2", "esp32h2", ChipFamily::esp32h2, 16, kFeatH2, 0x600B0844,
                     {.magics = kMagicH2, .spi = kRiscvSpi3, .uart = std::nullopt}),
    sharedLayoutChip("ESP32-C5", "esp32c5", ChipFamily::esp32c5, 23, kFeatC5, 0x600B4844,
                     {.boot = 0x2000, .spi = kRiscvSpi3}),
    sharedLayoutChip("ESP32-C61", "esp32c61", ChipFamily::esp32c61, 20, kFeatC61, 0x600B4844, {.spi = kRiscvSpi3}),
    sharedLayoutChip("ESP32-P4", "esp32p4", ChipFamily::esp32p4, 18, kFeatP4, 0x5012D044,
                     {.boot = 0x2000, .spi = kP4Spi, .uart = std::nullopt}),
};

const ChipDef* chipById(std::optional<uint32_t> id) {
    // Returning here keeps the loop from dereferencing an empty optional.
    if (!id) return nullptr;
    // Rows with no chipId are skipped even if their image id equals the number asked for: 2 gives
    // null here, while chipByImageId(2) gives the ESP32-S2.
    for (const ChipDef& def : kChips)
        if (def.chipId && *def.chipId == *id) return &def;
    return nullptr;
}

// The ESP8266 row stores -1, so passing -1 as a "not known" value would return that row, not null.
const ChipDef* chipByImageId(int imageChipId) {
    for (const ChipDef& def : kChips)
        if (def.imageChipId == imageChipId) return &def;
    return nullptr;
}

// The comparison is exact and case-sensitive, and uses the display name: "ESP32-S3" matches, the
// stub name "esp32s3" does not.
const ChipDef* chipByName(std::string_view name) {
    for (const ChipDef& def : kChips)
        if (def.name == name) return &def;
    return nullptr;
}

// Rows with an empty list never match, so the ESP32-C5, ESP32-C61 and ESP32-P4 cannot be found
// this way; their chipId serves instead. For example, 0x1B31506F is the second ESP32-C3 value and
// returns that row.
const ChipDef* chipByMagic(uint32_t value) {
    for (const ChipDef& def : kChips)
        if (std::find(def.magics.begin(), def.magics.end(), value) != def.magics.end()) return &def;
    return nullptr;
}

// Expects only the manufacturer byte: a JEDEC id stored as 0x1640EF has to be cut to 0xEF, which
// gives Winbond. The fallback is translated at the time of the call, so a stored result does not
// follow a later language switch.
std::string flashManufacturer(uint8_t manufacturer) {
    switch (manufacturer) {
        case 0x0B:
            return "XTX";
        case 0x1C:
            return "EON";
        case 0x20:
            return "XMC / Micron";
        case 0x46:
            return "XMC";
        case 0x5E:
            return "Zbit";
        case 0x68:
            return "Boya";
        case 0x85:
            return "Puya";
        case 0x9D:
            return "ISSI";
        case 0xA1:
            return "Fudan";
        case 0xBA:
            return "Zetta";
        case 0xC2:
            return "Macronix";
        case 0xC8:
            return "GigaDevice";
        case 0xEF:
            return "Winbond";
        default:
            return tr("common.unknownVendor");
    }
}

}  // namespace vyn
