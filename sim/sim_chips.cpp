/*
 * Holds the table of simulated chips and works out the register values by which a host can tell
 * them apart. The table is built once, on first use, and simChip and chipFamilyByName search it in
 * order. identityRegisters turns a chip and an identity into a map from address to value; the
 * ESP8266 and ESP32 pack their identity bits in their own ways, through esp8266Words and
 * esp32Words. uartClockDivider computes the divider that belongs to a crystal and a baud rate.
 */
#include "sim/sim_chips.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vyn::sim {

namespace {

// Fills in the values that the later chips share, among them the register offsets; the ESP32-S3
// uses it too, though it is not a RISC-V chip. The initializer is positional, so its order must
// match the fields of SimChipSpec. The banner is just a prefix that each caller replaces.
SimChipSpec riscv(ChipFamily f, std::string_view name, std::string_view key, uint32_t chipId, uint32_t magic,
                  uint32_t spiBase, std::optional<uint32_t> uart, uint32_t macEfuse, unsigned crystal) {
    return SimChipSpec{f,        name,    key,  chipId, magic, spiBase, 0x18, 0x1C,     0x20, 0x24,
                       0x28,     0x58,    uart, macEfuse, 1,   crystal, 20,   "ESP-ROM:"};
}

std::vector<SimChipSpec> buildChips() {
    std::vector<SimChipSpec> v;
    // This entry must stay first unless the fallback in simChip is meant to change. It has no MAC
    // efuse address, because esp8266Words spreads the MAC over the OTP words.
    v.push_back({ChipFamily::esp8266, "ESP8266", "esp8266", std::nullopt, 0xFFF0C101, 0x60000200, 0x1C, 0x20, 0x24,
                 0, 0, 0x40, 0x60000014, std::nullopt, 2, 26, 0, " ets Jan  8 2013"});
    v.push_back({ChipFamily::esp32, "ESP32", "esp32", std::nullopt, 0x00F01D83, 0x3FF42000, 0x1C, 0x20, 0x24, 0x28,
                 0x2C, 0x80, 0x3FF40014, kEsp32EfuseBase + 4, 1, 40, 0, "ets Jun  8 2016 00:22:57"});
    v.push_back({ChipFamily::esp32s2, "ESP32-S2", "esp32s2", std::nullopt, 0x000007C6, 0x3F402000, 0x18, 0x1C, 0x20,
                 0x24, 0x28, 0x58, 0x3F400014, 0x3F41A044, 1, 40, 12, "ESP-ROM:esp32s2-rc4-20191025"});
    auto s3 = riscv(ChipFamily::esp32s3, "ESP32-S3", "esp32s3", 9, 0x00000009, 0x60002000, 0x60000014, 0x60007044, 40);
    s3.romBanner = "ESP-ROM:esp32s3-20210327";
    v.push_back(s3);
    auto c3 = riscv(ChipFamily::esp32c3, "ESP32-C3", "esp32c3", 5, 0x6921506F, 0x60002000, 0x60000014, 0x60008844, 40);
    c3.romBanner = "ESP-ROM:esp32c3-api1-20210207";
    v.push_back(c3);
    auto c2 = riscv(ChipFamily::esp32c2, "ESP32-C2", "esp32c2", 12, 0x6F51306F, 0x60002000, 0x60000014, 0x60008840, 26);
    c2.romBanner = "ESP-ROM:esp8684-api2-20220127";
    v.push_back(c2);
    auto c6 = riscv(ChipFamily::esp32c6, "ESP32-C6", "esp32c6", 13, 0x2CE0806F, 0x60003000, 0x60000014, 0x600B0844, 40);
    c6.romBanner = "ESP-ROM:esp32c6-20220919";
    v.push_back(c6);
    auto h2 = riscv(ChipFamily::esp32h2, "ESP32-H2", "esp32h2", 16, 0xD7B73E80, 0x60003000, std::nullopt, 0x600B0844, 32);
    h2.romBanner = "ESP-ROM:esp32h2-20221101";
    v.push_back(h2);
    // A magic of 0 means the chip has none: identityRegisters then leaves that register out of the
    // map.
    auto c5 = riscv(ChipFamily::esp32c5, "ESP32-C5", "esp32c5", 23, 0, 0x60003000, 0x60000014, 0x600B4844, 48);
    c5.romBanner = "ESP-ROM:esp32c5-eco2-20240214";
    v.push_back(c5);
    auto c61 = riscv(ChipFamily::esp32c61, "ESP32-C61", "esp32c61", 20, 0, 0x60003000, 0x60000014, 0x600B4844, 40);
    c61.romBanner = "ESP-ROM:esp32c61-20240411";
    v.push_back(c61);
    auto p4 = riscv(ChipFamily::esp32p4, "ESP32-P4", "esp32p4", 18, 0, 0x5008D000, std::nullopt, 0x5012D044, 40);
    p4.romBanner = "ESP-ROM:esp32p4-eco2-20240710";
    v.push_back(p4);
    return v;
}

std::string lower(std::string_view s) {
    std::string out;
    // Dropping dashes and underscores as well as case lets "ESP32-S3", "esp32_s3" and "esp32s3"
    // all compare equal.
    for (char c : s)
        if (c != '-' && c != '_') out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

uint32_t macLow(const std::array<uint8_t, 6>& m) {
    // The MAC 18:FE:34:01:02:03 gives 0x34010203 here and 0x000018FE from macHigh.
    return uint32_t(m[2]) << 24 | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 8 | m[5];
}
uint32_t macHigh(const std::array<uint8_t, 6>& m) { return uint32_t(m[0]) << 8 | m[1]; }

void esp32Words(const Esp32Variant& v, std::map<uint32_t, uint32_t>& regs) {
    uint32_t w3 = 0, w5 = 0, apb = 0;
    unsigned pkg = v.package & 0xF;
    // The package number is split: its low three bits go to bits 9 to 11, its fourth to bit 2.
    // Package 9 gives 0x204.
    w3 |= (pkg & 7u) << 9;
    if (pkg & 8u) w3 |= 1u << 2;
    if (v.singleCore) w3 |= 1u;
    // The major revision is spread over three bits in three places.
    unsigned combined = v.majorRevision == 1 ? 1 : v.majorRevision == 2 ? 3 : v.majorRevision == 3 ? 7 : 0;
    // Each major revision adds one more set bit: 1 sets the first, 2 the first two, 3 all three,
    // and other values set none. Revision 3.1 gives bit 15 in w3, 0x01100000 in w5 and bit 31 in
    // apb.
    if (combined & 1) w3 |= 1u << 15;
    if (combined & 2) w5 |= 1u << 20;
    if (combined & 4) apb |= 1u << 31;
    w5 |= (v.minorRevision & 3u) << 24;
    // These words start at offset 12 because identityRegisters puts the ESP32's MAC at offsets 4
    // and 8.
    regs[kEsp32EfuseBase + 12] = w3;
    regs[kEsp32EfuseBase + 16] = 0;
    regs[kEsp32EfuseBase + 20] = w5;
    regs[kEsp32EfuseBase + 24] = 0;
    regs[kEsp32ApbCtrlDate] = apb;
}

void esp8266Words(const ChipIdentity& id, std::map<uint32_t, uint32_t>& regs) {
    const auto& m = id.mac;
    uint32_t w0 = uint32_t(m[5]) << 24, w1 = uint32_t(m[3]) << 8 | m[4], w2 = 0, w3 = 0;
    // The variant has to be settled before the OUI below, since the two 16 variants set bit 26 of
    // w3 and so change how the OUI is stored.
    switch (id.esp8266) {
        case Esp8266Variant::esp8266ex: break;
        case Esp8266Variant::esp8285n08: w0 |= 1u << 4; break;
        case Esp8266Variant::esp8285h08: w0 |= 1u << 4 | 1u << 5; break;
        case Esp8266Variant::esp8285n16: w0 |= 1u << 4; w3 |= 1u << 26; break;
        case Esp8266Variant::esp8285h16: w0 |= 1u << 4 | 1u << 5; w3 |= 1u << 26; break;
    }
    uint32_t oui = uint32_t(m[0]) << 16 | uint32_t(m[1]) << 8 | m[2];
    if (w3 == 0 && oui == 0x18FE34) {
        // Espressif's first OUI: the ROM derives it from word 1.
    } else if (w3 == 0 && oui == 0xACD074) {
        w1 |= 1u << 16;
    } else if (w3 == 0 && oui == 0) {
        w1 |= 2u << 16;
    } else {
        // The OUI is written out in the low 24 bits, clear of bit 26. This also happens for a
        // known OUI once w3 is in use: 18:FE:34 on an esp8285n16 gives 0x0418FE34.
        w3 |= oui;
    }
    regs[kEsp8266OtpBase] = w0;
    regs[kEsp8266OtpBase + 4] = w1;
    regs[kEsp8266OtpBase + 8] = w2;
    regs[kEsp8266OtpBase + 12] = w3;
}

}  // namespace

const std::vector<SimChipSpec>& simChips() {
    // The table lives until the program ends, so references returned by simChip stay valid.
    static const std::vector<SimChipSpec> chips = buildChips();
    return chips;
}

const SimChipSpec& simChip(ChipFamily family) {
    for (const auto& c : simChips())
        if (c.family == family) return c;
    // A family that is not in the table gets the first entry, the ESP8266, and no error.
    return simChips().front();
}

std::optional<ChipFamily> chipFamilyByName(std::string_view name) {
    std::string want = lower(name);
    for (const auto& c : simChips())
        if (lower(c.name) == want || lower(c.key) == want) return c.family;
    return std::nullopt;
}

std::map<uint32_t, uint32_t> identityRegisters(const SimChipSpec& chip, const ChipIdentity& id) {
    std::map<uint32_t, uint32_t> regs;
    if (chip.magic != 0) regs[kChipDetectMagicReg] = chip.magic;
    if (chip.family == ChipFamily::esp8266) {
        esp8266Words(id, regs);
        return regs;
    }
    if (chip.family == ChipFamily::esp32) esp32Words(id.esp32, regs);
    if (chip.macEfuse) {
        // The low four MAC bytes go in the first word and the top two in the next.
        regs[*chip.macEfuse] = macLow(id.mac);
        regs[*chip.macEfuse + 4] = macHigh(id.mac);
    }
    return regs;
}

uint32_t uartClockDivider(const SimChipSpec& chip, unsigned crystalMhz, uint32_t baud) {
    // Baud 0 would divide by zero below, so it gives 0.
    if (baud == 0) return 0;
    double div = double(crystalMhz) * 1e6 * chip.xtalDivider / double(baud);
    // Rounds to the nearest integer and keeps 20 bits. With an xtalDivider of 1, 40 MHz at 115200
    // baud is 347.2 and gives 347. Rates so low that the divider passes 1048575 wrap around: 38
    // baud gives 4056.
    return uint32_t(std::lround(div)) & 0xFFFFF;
}

}  // namespace vyn::sim
