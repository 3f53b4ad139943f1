// The chip catalogue, chip descriptions from eFuse words, MAC, crystal.
#include <gtest/gtest.h>

#include "loader_script.h"

namespace vyn {
namespace {

using namespace vyn::test;
using Strings = std::vector<std::string>;

// Checks the chip table kChips and its lookups, then the chip description that readChipInfo builds
// from register words. The lookup tests compare rows or row addresses directly. The register tests
// make a fresh Rig, point its loader's chip at a catalogue row, fill the scripted registers and
// call readChipInfo, so the chip and the register values have to be in place before that call. The
// port's baud rate also enters the crystal estimate and is set first where a test depends on it.
// The helpers row and readEsp32 carry the setup that several tests share.
TEST(Chips, LookupByIdAndMagic) {
    EXPECT_EQ(chipById(9)->name, "ESP32-S3");
    EXPECT_EQ(chipById(23)->name, "ESP32-C5");
    // 2 and 0 are the image chip ids of the ESP32-S2 and the ESP32, yet nothing is found: this
    // lookup goes by chipId, a separate field from imageChipId.
    EXPECT_EQ(chipById(2), nullptr);
    EXPECT_EQ(chipById(0), nullptr);
    // An absent id is a valid argument and gives null, so a caller can pass on an optional id
    // without testing it first.
    EXPECT_EQ(chipById(std::nullopt), nullptr);
    EXPECT_EQ(chipByMagic(0x1B31506F)->name, "ESP32-C3");
    EXPECT_EQ(chipByMagic(0x00F01D83)->name, "ESP32");
    EXPECT_EQ(chipByMagic(0x7C41A06F)->name, "ESP32-C2");
    // Rows with an empty magic list must not match a zero register value.
    EXPECT_EQ(chipByMagic(0), nullptr);
}

TEST(Chips, NewestFamiliesAreFoundByIdOnly) {
    for (const char* name : {"ESP32-C5", "ESP32-C61", "ESP32-P4"}) {
        auto it = std::find_if(kChips.begin(), kChips.end(), [&](const ChipDef& d) { return d.name == name; });
        // ASSERT rather than EXPECT, because the next lines dereference the iterator.
        ASSERT_NE(it, kChips.end());
        EXPECT_TRUE(it->magics.empty()) << name;
        // Compares addresses, not contents: if an earlier row had the same chipId and were
        // returned instead, this would fail.
        EXPECT_EQ(chipById(*it->chipId), &*it) << name;
    }
}

TEST(Chips, RowsKeepCatalogueOrderAndLayouts) {
    const char* order[] = {"ESP8266",  "ESP32",    "ESP32-S2", "ESP32-S3",  "ESP32-C3", "ESP32-C2",
                           "ESP32-C6", "ESP32-H2", "ESP32-C5", "ESP32-C61", "ESP32-P4"};
    // Runs to kChips.size(), so order needs an entry for each row. The fixed indexes used below
    // rely on this order; inserting a row in the middle shifts them.
    for (size_t i = 0; i < kChips.size(); ++i) EXPECT_EQ(kChips[i].name, order[i]);
    EXPECT_TRUE(kChips[0].spiLegacy);
    EXPECT_FALSE(kChips[0].spiAttach);
    EXPECT_EQ(kChips[0].xtalDivider, 2u);
    EXPECT_EQ(kChips[1].spiW0, 0x80u);
    EXPECT_EQ(kChips[6].spiBase, 0x60003000u);      // C6
    // The H2 row has no divider register, which is why its crystal stays unknown in
    // ChipsWithoutDividerReadNoDividerRegister.
    EXPECT_EQ(kChips[7].uartClkdiv, std::nullopt);  // H2
    EXPECT_EQ(kChips[8].bootOffset, 0x2000u);       // C5
    EXPECT_EQ(kChips[10].spiBase, 0x5008D000u);     // P4
    EXPECT_EQ(kChips[10].macEfuse, 0x5012D044u);
    EXPECT_EQ(kChips[3].spiW0, 0x58u);
    // Starts at index 3, the ESP32-S3. Rows 1 and 2 are left out of this rule.
    for (size_t i = 3; i < kChips.size(); ++i) EXPECT_TRUE(kChips[i].spiAttach && !kChips[i].spiLegacy);
}

TEST(Chips, FlashManufacturerNames) {
    // The language lives outside the test, so it is set before literal English text is compared.
    L.lang = AppLang::en;
    EXPECT_EQ(flashManufacturer(0x20), "XMC / Micron");
    EXPECT_EQ(flashManufacturer(0xEF), "Winbond");
    EXPECT_EQ(flashManufacturer(0xC8), "GigaDevice");
    // An id without a vendor entry falls back to the translated unknown text instead of an empty
    // string.
    EXPECT_EQ(flashManufacturer(0x00), tr("common.unknownVendor"));
}

TEST(ChipInfoTexts, MacAndFlashSize) {
    L.lang = AppLang::en;
    ChipInfo info;
    // The two missing values differ: a MAC without bytes gives an empty string, a missing flash
    // size gives the translated unknown text.
    EXPECT_EQ(info.macString(), "");
    EXPECT_EQ(info.flashSizeString(), tr("common.unknown"));
    // Bytes print in stored order as two lowercase digits each, so 0x0a keeps its leading zero.
    info.mac = {0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
    // 4194304 is 4 × 1024 × 1024, hence "4 MB".
    info.flashSize = 4194304;
    EXPECT_EQ(info.macString(), "24:0a:c4:12:34:56");
    EXPECT_EQ(info.flashSizeString(), "4 MB");
}

// The name must be in the catalogue, since the search result is dereferenced without a check. The
// reference points into kChips itself, so its address can be stored as the loader's chip.
const ChipDef& row(std::string_view name) {
    return *std::find_if(kChips.begin(), kChips.end(), [&](const ChipDef& d) { return d.name == name; });
}

// eFuse words of an ESP32, by word number, plus the APB date register.
struct Esp32Fuses {
    // Everything defaults to 0, so a case names just the words that have bits set. Designated
    // initialisers must follow this declaration order.
    uint32_t w3 = 0, w4 = 0, w5 = 0, w6 = 0, apb = 0;
};

// Each call builds its own Rig, so no register value carries over from one case to the next.
ChipInfo readEsp32(const Esp32Fuses& f) {
    Rig rig;
    rig.l().chip = &row("ESP32");
    auto& r = rig.peer->registers;
    r[0x3FF5A000] = 0;  // no flash encryption
    // Word n sits at 0x3FF5A000 + 4 × n: word 3 at +12, word 6 at +24.
    r[0x3FF5A000 + 12] = f.w3;
    r[0x3FF5A000 + 16] = f.w4;
    r[0x3FF5A000 + 20] = f.w5;
    r[0x3FF5A000 + 24] = f.w6;
    // Bit 31 of this register supplies the highest of the three revision bits.
    r[0x3FF6607C] = f.apb;
    // The MAC is the high 16 bits followed by the low word, most significant byte first: 240A then
    // 12345678 gives 24:0a:12:34:56:78.
    r[0x3FF5A004] = 0x12345678;  // MAC low word
    r[0x3FF5A008] = 0x0000240A;  // MAC high 16 bits
    r[0x3FF40014] = 0x000002D6;  // 726 × 115200 / 10^6 = 83.6: no crystal matches
    return rig.l().readChipInfo();
}

TEST(ChipInfoEsp32, DescriptionAndFeaturesFromEfuses) {
    struct Case {
        const char* name;
        // The package number starts at bit 9 of word 3, and bit 2 adds 8. 6u << 9 is package 6,
        // the PICO-V3-02; bit 2 with 1u << 9 makes 9, which has no name.
        Esp32Fuses fuses;
        // The major revision combines word 3 bit 15 (1), word 5 bit 20 (2) and APB bit 31 (4). All
        // three make 7, which is revision 3, while 5 and 6 fall back to 0. The minor number comes
        // from word 5 at bit 24: 2u << 24 gives v0.2.
        std::string description;
        // Compared as a vector, so order counts. In word 3, bit 0 means single core, bit 1 removes
        // BT, bit 13 adds a clock entry and bit 12 makes that 160MHz instead of 240MHz. Word 6
        // selects the coding scheme: 0 None, 1 3/4, 2 Repeat, 3 Invalid.
        Strings features;
    } cases[] = {
        {"single core S0WD, package 1, revision 0",
         {.w3 = 1u | (1u << 9)},
         "ESP32-S0WD (revision v0.0)",
         {"WiFi", "BT", "Single Core", "Coding Scheme None"}},
        {"D0WD-V3, revision 3.0 from all three bits",
         {.w3 = (1u << 9) | (1u << 15), .w5 = 1u << 20, .apb = 1u << 31},
         "ESP32-D0WD-V3 (revision v3.0)",
         {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {"combined 5 is revision 0",
         {.w3 = 1u << 15, .apb = 1u << 31},
         "ESP32-D0WDQ6 (revision v0.0)",
         {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {"combined 6 is revision 0, minor from word 5",
         {.w5 = (1u << 20) | (2u << 24), .apb = 1u << 31},
         "ESP32-D0WDQ6 (revision v0.2)",
         {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {"package 3 is unknown",
         {.w3 = 3u << 9, .w5 = 1u << 24},
         "Unknown ESP32 (revision v0.1)",
         {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {"PICO-V3-02 with every optional feature",
         {.w3 = (6u << 9) | (1u << 1) | (1u << 13) | (1u << 12) | (1u << 14), .w4 = 1u << 8, .w6 = 1},
         "ESP32-PICO-V3-02 (revision v0.0)",
         {"WiFi", "Dual Core", "160MHz", "Embedded Flash", "Embedded PSRAM", "VRef calibration in efuse",
          "BLK3 partially reserved", "Coding Scheme 3/4"}},
        {"PICO-D4 at 240MHz, repeat coding",
         {.w3 = (5u << 9) | (1u << 13), .w6 = 2},
         "ESP32-PICO-D4 (revision v0.0)",
         {"WiFi", "BT", "Dual Core", "240MHz", "Embedded Flash", "Coding Scheme Repeat (UNSUPPORTED)"}},
        {"bit 2 adds 8 to the package: unknown",
         {.w3 = (1u << 2) | (1u << 9)},
         "Unknown ESP32 (revision v0.0)",
         {"WiFi", "BT", "Dual Core", "Coding Scheme None"}},
        {"invalid coding scheme",
         {.w3 = 2u << 9, .w6 = 3},
         "ESP32-D2WD (revision v0.0)",
         {"WiFi", "BT", "Dual Core", "Embedded Flash", "Coding Scheme Invalid"}},
    };
    for (const auto& c : cases) {
        ChipInfo info = readEsp32(c.fuses);
        EXPECT_EQ(info.chip, "ESP32") << c.name;
        EXPECT_EQ(info.description, c.description) << c.name;
        EXPECT_EQ(info.features, c.features) << c.name;
        EXPECT_EQ(info.macString(), "24:0a:12:34:56:78") << c.name;
        EXPECT_EQ(info.crystalMhz, std::nullopt) << c.name;
        EXPECT_EQ(info.bootOffset, 0x1000u) << c.name;
        EXPECT_EQ(info.flashId, std::nullopt) << c.name;
        // Stops here if no security data was read, because the next line dereferences it. The zero
        // word at 0x3FF5A000 is what makes isProtected false.
        ASSERT_TRUE(info.security) << c.name;
        EXPECT_FALSE(info.security->isProtected()) << c.name;
    }
}

TEST(ChipInfoEsp8266, VariantAndMacFromOtpWords) {
    struct Case {
        const char* name;
        // The last three MAC bytes are the low 16 bits of w1 and the top byte of w0: 0xBEEF and
        // 0x9A give be:ef:9a. The first three are the low 24 bits of w3 when w3 is non-zero;
        // otherwise bits 16 and up of w1 choose them, 0 for 18:fe:34 and 1 for ac:d0:74. That is
        // why rows setting only high bits in w3 expect zeros.
        uint32_t w0, w1, w2, w3;
        // Bit 4 of w0 or bit 16 of w2 marks an ESP8285. Bits 25 and 26 of w3 then help select the
        // size suffix: bit 4 alone gives 08, bit 4 with bit 26 gives 16, and the w2 route needs
        // bit 25 for 16. The H row also sets bit 5 of w0.
        std::string description;
        Strings features;
        std::string mac;
    } cases[] = {
        {"ESP8266EX, OUI from word 1", 0x9A000000, 0x0000BEEF, 0, 0, "ESP8266EX", {"WiFi"}, "18:fe:34:be:ef:9a"},
        {"second OUI", 0x01000000, 0x00010203, 0, 0, "ESP8266EX", {"WiFi"}, "ac:d0:74:02:03:01"},
        {"unknown OUI gives zeros", 0, 0x00020000, 0, 0, "ESP8266EX", {"WiFi"}, "00:00:00:00:00:00"},
        {"OUI from word 3", 0, 0x00001122, 0, 0x00A1B2C3, "ESP8266EX", {"WiFi"}, "a1:b2:c3:11:22:00"},
        {"ESP8285N08", 1u << 4, 0, 0, 0, "ESP8285N08", {"WiFi", "Embedded Flash"}, "18:fe:34:00:00:00"},
        {"ESP8285H16",
         (1u << 4) | (1u << 5),
         0,
         0,
         1u << 26,
         "ESP8285H16",
         {"WiFi", "Embedded Flash"},
         "00:00:00:00:00:00"},
        {"ESP8285N16 via word 2",
         0,
         0,
         1u << 16,
         1u << 25,
         "ESP8285N16",
         {"WiFi", "Embedded Flash"},
         "00:00:00:00:00:00"},
        {"size code 4 is plain ESP8285",
         0,
         0,
         1u << 16,
         (1u << 25) | (1u << 26),
         "ESP8285",
         {"WiFi", "Embedded Flash"},
         "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.l().chip = &row("ESP8266");
        auto& r = rig.peer->registers;
        r[0x3FF00050] = c.w0;
        r[0x3FF00054] = c.w1;
        r[0x3FF00058] = c.w2;
        r[0x3FF0005C] = c.w3;
        // The crystal estimate reads this divider as well; the test leaves its result unchecked.
        r[0x60000014] = 0;
        ChipInfo info = rig.l().readChipInfo();
        EXPECT_EQ(info.description, c.description) << c.name;
        EXPECT_EQ(info.features, c.features) << c.name;
        EXPECT_EQ(info.macString(), c.mac) << c.name;
    }
}

// The port runs at 500000 baud so the estimate is divider ÷ 2 (exact halves):
// 41.5 → 40, 37.5 and 45.5 are more than 2 MHz from the standard value → none, 46 → 48.
TEST(ChipInfoCrystal, EstimateRoundsToNearbyStandardFrequency) {
    struct Case {
        uint32_t divider;
        std::optional<int> mhz;
    } cases[] = {{83, 40}, {75, std::nullopt}, {92, 48},           {91, std::nullopt}, {52, 26},
                 {80, 40}, {96, 48},           {62, std::nullopt}, {0x100000 + 80, 40}};  // bits above 19 are not part
                                                                                          // of the divider
    for (const auto& c : cases) {
        Rig rig;
        // The baud rate must be set before readChipInfo, since the estimate is divider × baud ÷
        // 10^6. At 500000 baud, divider 92 gives 46.
        rig.port->setBaud(500000);
        rig.l().chip = &row("ESP32-C3");
        rig.peer->registers[0x60000014] = c.divider;
        // Low MAC word here, the high 16 bits in the next register; the high part is printed
        // first.
        rig.peer->registers[0x60008844] = 0xAABBCCDD;
        rig.peer->registers[0x60008848] = 0x00001122;
        ChipInfo info = rig.l().readChipInfo();
        EXPECT_EQ(info.crystalMhz, c.mhz) << c.divider;
        EXPECT_EQ(info.macString(), "11:22:aa:bb:cc:dd");
        EXPECT_EQ(info.description, "ESP32-C3");
        EXPECT_EQ(info.features, (Strings{"Wi-Fi", "BLE", "Single Core RISC-V", "160MHz"}));
    }
}

TEST(ChipInfoCrystal, Esp8266DividesEstimateByTwo) {
    Rig rig;
    rig.port->setBaud(1000000);
    rig.l().chip = &row("ESP8266");
    // Fills the four OTP words, 0x50 to 0x5C inclusive, that readChipInfo uses for the variant and
    // the MAC.
    for (uint32_t a = 0x3FF00050; a <= 0x3FF0005C; a += 4) rig.peer->registers[a] = 0;
    rig.peer->registers[0x60000014] = 52;  // 52 ÷ 2 = 26
    EXPECT_EQ(rig.l().readChipInfo().crystalMhz, 26);
}

TEST(ChipInfoCrystal, ChipsWithoutDividerReadNoDividerRegister) {
    for (const char* name : {"ESP32-H2", "ESP32-P4"}) {
        Rig rig;
        const ChipDef& def = row(name);
        rig.l().chip = &def;
        // The MAC takes two consecutive words starting at macEfuse. No divider value is set up, as
        // these rows have none to read.
        rig.peer->registers[*def.macEfuse] = 0;
        rig.peer->registers[*def.macEfuse + 4] = 0;
        ChipInfo info = rig.l().readChipInfo();
        EXPECT_EQ(info.crystalMhz, std::nullopt) << name;
        EXPECT_EQ(rig.peer->requests(espOp::readReg).size(), 2u) << name;  // the two MAC words only
        EXPECT_EQ(info.bootOffset, def.bootOffset) << name;
    }
}

// Image chip id, boot offset and family of every row, as the image header names
// the chip and as the bootloader of an image built for it is placed.
TEST(Chips, EveryRowIsFoundByItsImageChipIdWithItsBootOffset) {
    struct Case {
        const char* name;
        // The ESP8266 row uses -1, so chipByImageId must accept a negative id and return that row.
        int imageChipId;
        uint32_t bootOffset;
        ChipFamily family;
    } cases[] = {
        {"ESP8266", -1, 0x0, ChipFamily::esp8266},     {"ESP32", 0, 0x1000, ChipFamily::esp32},
        {"ESP32-S2", 2, 0x1000, ChipFamily::esp32s2},  {"ESP32-S3", 9, 0x0, ChipFamily::esp32s3},
        {"ESP32-C3", 5, 0x0, ChipFamily::esp32c3},     {"ESP32-C2", 12, 0x0, ChipFamily::esp32c2},
        {"ESP32-C6", 13, 0x0, ChipFamily::esp32c6},    {"ESP32-H2", 16, 0x0, ChipFamily::esp32h2},
        {"ESP32-C5", 23, 0x2000, ChipFamily::esp32c5}, {"ESP32-C61", 20, 0x0, ChipFamily::esp32c61},
        {"ESP32-P4", 18, 0x2000, ChipFamily::esp32p4},
    };
    // A row added to the catalogue without a case here fails at once.
    ASSERT_EQ(std::size(cases), kChips.size());
    for (const Case& c : cases) {
        const ChipDef* def = chipByImageId(c.imageChipId);
        ASSERT_NE(def, nullptr) << c.name;
        EXPECT_EQ(def->name, c.name);
        EXPECT_EQ(def->bootOffset, c.bootOffset) << c.name;
        EXPECT_EQ(def->family, c.family) << c.name;
        EXPECT_EQ(chipByName(c.name), def) << c.name;
    }
    // Address equality also shows that no two rows share an image chip id, as one id can return
    // just one row.
    for (const ChipDef& def : kChips) EXPECT_EQ(chipByImageId(def.imageChipId), &def) << def.name;
    // Gaps between known ids and a value above them must not fall to a neighbouring row.
    for (int id : {1, 3, 4, 6, 99}) EXPECT_EQ(chipByImageId(id), nullptr) << id;
    EXPECT_EQ(chipByName("ESP32-X"), nullptr);
}

TEST(Chips, ChipInfoNamesItsFamily) {
    ChipInfo info;
    // The family is derived from the chip name, so a default ChipInfo with no name has none.
    EXPECT_EQ(info.family(), std::nullopt);
    info.chip = "ESP8266";
    EXPECT_EQ(info.family(), ChipFamily::esp8266);
    info.chip = "ESP32-C61";
    EXPECT_EQ(info.family(), ChipFamily::esp32c61);
}

}  // namespace
}  // namespace vyn
