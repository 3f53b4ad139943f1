// Describing the connected chip from its eFuse/OTP words and registers,
// read through READ_REG before the stub runs.
#include <cmath>

#include "esp/loader.h"

namespace vyn {

namespace {
constexpr uint32_t kEsp32MacEfuse = 0x3FF5A004;
constexpr uint32_t kEsp32ApbCtrlDate = 0x3FF6607C;

constexpr bool bit(uint32_t word, unsigned n) { return (word >> n) & 1; }
// Both ends are inclusive, so bits(w, 11, 9) is a three-bit field. A full 32-bit range would shift
// by the word's width, which is undefined; the widest field asked for here is five bits.
constexpr uint32_t bits(uint32_t word, unsigned hi, unsigned lo) { return (word >> lo) & ((1u << (hi - lo + 1)) - 1); }
// Byte 0 is the least significant, and n must stay within 0 to 3.
constexpr uint8_t byteOf(uint32_t word, unsigned n) { return static_cast<uint8_t>(word >> (8 * n)); }
}  // namespace

EspLoader::Esp32Description EspLoader::esp32Description() {
    const uint32_t w3 = efuse(3), w4 = efuse(4), w5 = efuse(5), w6 = efuse(6);
    const uint32_t apb = readReg(kEsp32ApbCtrlDate);

    // Three flags from three different words form a number that counts as a revision only when
    // they fill up from the lowest. With bit 31 of apb clear and the other two set, it is 2 + 1 =
    // 3, so major is 2; a gap such as 5 falls back to 0.
    const uint32_t combined = uint32_t(bit(apb, 31)) * 4 + uint32_t(bit(w5, 20)) * 2 + uint32_t(bit(w3, 15));
    const int major = combined == 1 ? 1 : combined == 3 ? 2 : combined == 7 ? 3 : 0;
    const bool rev3 = major == 3;
    const uint32_t minor = bits(w5, 25, 24);
    const bool singleCore = bit(w3, 0);
    // The package number is split: bit 2 of the word is its fourth, highest bit, above the three
    // bits at 11..9.
    const uint32_t package = uint32_t(bit(w3, 2)) * 8 + bits(w3, 11, 9);

    std::string name;
    switch (package) {
        case 0:
            name = singleCore ? "ESP32-S0WDQ6" : rev3 ? "ESP32-D0WDQ6-V3" : "ESP32-D0WDQ6";
            break;
        case 1:
            name = singleCore ? "ESP32-S0WD" : rev3 ? "ESP32-D0WD-V3" : "ESP32-D0WD";
            break;
        case 2:
            name = "ESP32-D2WD";
            break;
        case 4:
            name = "ESP32-U4WDH";
            break;
        case 5:
            name = rev3 ? "ESP32-PICO-V3" : "ESP32-PICO-D4";
            break;
        case 6:
            name = "ESP32-PICO-V3-02";
            break;
        case 7:
            name = "ESP32-D0WDR2-V3";
            break;
        default:
            name = "Unknown ESP32";
            break;
    }
    std::string description = name + " (revision v" + std::to_string(major) + "." + std::to_string(minor) + ")";

    std::vector<std::string> features = {"WiFi"};
    // The bit is inverted: set means Bluetooth is absent.
    if (!bit(w3, 1)) features.push_back("BT");
    features.push_back(singleCore ? "Single Core" : "Dual Core");
    // Bit 13 tells whether bit 12 holds a rating; when it is clear, no speed is listed.
    if (bit(w3, 13)) features.push_back(bit(w3, 12) ? "160MHz" : "240MHz");
    if (package == 2 || package == 4 || package == 5 || package == 6) features.push_back("Embedded Flash");
    if (package == 6) features.push_back("Embedded PSRAM");
    if (bits(w4, 12, 8) != 0) features.push_back("VRef calibration in efuse");
    if (bit(w3, 14)) features.push_back("BLK3 partially reserved");
    static constexpr const char* kCoding[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"};
    features.push_back(std::string("Coding Scheme ") + kCoding[bits(w6, 1, 0)]);
    // Word 6 and the major revision go back with the text because readChipInfo passes them on to
    // esp32Security.
    return {description, features, major, w6};
}

std::pair<std::string, std::vector<std::string>> EspLoader::esp8266Description() {
    const uint32_t w0 = efuse8266(0), w2 = efuse8266(2), w3 = efuse8266(3);
    // Either marker bit is enough to make it an ESP8285.
    if (!bit(w0, 4) && !bit(w2, 16)) return {"ESP8266EX", {"WiFi"}};
    // An ESP8285: the flash embedded in the package is coded in the OTP words.
    int code = 0;
    // The same bit 26 counts differently by branch: with bit 4 of w0 set it selects 2 over 1,
    // otherwise 4 over 2. Any other combination leaves code at 0.
    if (bit(w0, 4) && !bit(w3, 25) && !bit(w3, 27))
        code = bit(w3, 26) ? 2 : 1;
    else if (!bit(w0, 4) && bit(w3, 25) && !bit(w3, 27))
        code = bit(w3, 26) ? 4 : 2;
    const bool hot = bit(w0, 5);
    // Codes 0 and 4 get the plain name, without a temperature or size suffix.
    std::string name = code == 1   ? (hot ? "ESP8285H08" : "ESP8285N08")
                       : code == 2 ? (hot ? "ESP8285H16" : "ESP8285N16")
                                   : "ESP8285";
    return {name, {"WiFi", "Embedded Flash"}};
}

std::vector<uint8_t> EspLoader::esp8266Mac() {
    const uint32_t m0 = efuse8266(0), m1 = efuse8266(1), m3 = efuse8266(3);
    std::vector<uint8_t> mac;
    // A non-zero word 3 supplies the first three bytes itself; otherwise byte 2 of word 1 selects
    // a fixed prefix.
    if (m3 != 0) {
        mac = {byteOf(m3, 2), byteOf(m3, 1), byteOf(m3, 0)};
    } else if (byteOf(m1, 2) == 0) {
        mac = {0x18, 0xFE, 0x34};
    } else if (byteOf(m1, 2) == 1) {
        mac = {0xAC, 0xD0, 0x74};
    } else {
        mac = {0x00, 0x00, 0x00};
    }
    // The last three bytes straddle two words: m1 = 0x00012345 and m0 = 0x67000000 end the address
    // in 23:45:67.
    mac.push_back(byteOf(m1, 1));
    mac.push_back(byteOf(m1, 0));
    mac.push_back(byteOf(m0, 3));
    return mac;
}

// Dereferences chip unchecked, so detectChip must have succeeded first; it also leaves the
// security reply used here.
ChipInfo EspLoader::readChipInfo() {
    const ChipDef& def = *chip;
    ChipInfo info;
    info.chip = std::string(def.name);
    info.description = std::string(def.name);
    info.features.assign(def.features.begin(), def.features.end());
    if (def.family == ChipFamily::esp32) {
        Esp32Description d = esp32Description();
        info.description = std::move(d.name);
        info.features = std::move(d.features);
        info.security = esp32Security(efuse(0), d.word6, d.majorRevision);
    } else if (def.family != ChipFamily::esp8266 && security) {
        info.security = securityFromReply(*security, def.family);
    }
    if (def.family == ChipFamily::esp8266) std::tie(info.description, info.features) = esp8266Description();

    if (def.family == ChipFamily::esp8266) {
        info.mac = esp8266Mac();
    } else {
        std::optional<uint32_t> base =
            def.family == ChipFamily::esp32 ? std::optional<uint32_t>(kEsp32MacEfuse) : def.macEfuse;
        if (base) {
            const uint32_t lo = readReg(*base), hi = readReg(*base + 4);
            // The high word comes first and its upper 16 bits are ignored: hi = 0x1122 and lo =
            // 0x33445566 give 11:22:33:44:55:66.
            info.mac = {byteOf(hi, 1), byteOf(hi, 0), byteOf(lo, 3), byteOf(lo, 2), byteOf(lo, 1), byteOf(lo, 0)};
        }
    }

    if (def.uartClkdiv) {
        // The ROM set the UART divider from the crystal, so divider × baud
        // gives the crystal frequency.
        const double est =
            static_cast<double>(readReg(*def.uartClkdiv) & 0xFFFFF) * port_.baud() / 1000000.0 / def.xtalDivider;
        // A divider of 347 at 115200 baud with xtalDivider 1 gives about 39.97, hence 40.
        const int norm = est > 45 ? 48 : est > 33 ? 40 : 26;
        // An estimate more than 2 MHz off, such as 36 against 40, leaves crystalMhz unset here.
        if (std::fabs(norm - est) <= 2) info.crystalMhz = norm;
    }
    info.bootOffset = def.bootOffset;
    return info;
}

}  // namespace vyn
