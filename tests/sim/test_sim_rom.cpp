// The simulated device in ROM download mode: reset and boot text, SYNC,
// chip identification per family, eFuse words, SPI flash id, RAM upload.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim_raw_host.h"

using namespace vyn::sim;
using namespace simtest;

namespace {

// Drives a simulated chip in ROM download mode over a raw host link and checks its replies byte by
// byte. A test builds its own device, resets it with the boot pin chosen, and usually drains the
// boot text so that it cannot mix with replies. It then sends commands by opcode, or reads
// registers, and recomputes from the raw bits what a host would conclude. Devices are not shared,
// so the order of tests does not matter, but the order of steps inside one does.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Leaves every field but the chip at its default, so a test spells out only the settings it
// depends on.
SimConfig chipConfig(ChipFamily f) {
    SimConfig c;
    c.chip = f;
    return c;
}

// Reads the SPI flash id the way a host does: user command 0x9F, 24 bits into W0.
uint32_t readFlashIdRegisters(RawHost& h, const SimChipSpec& c) {
    uint32_t base = c.spiBase;
    // Both branches ask for 24 bits, and the field holds the count minus one: 23 goes plainly into
    // its own register on newer chips, but sits from bit 8 up on the ESP8266, where 23 is 0x17 and
    // 0x17 << 8 is 0x1700.
    if (c.family == ChipFamily::esp8266)
        h.writeReg(base + c.spiUsr1, 0x1700);
    else
        h.writeReg(base + c.spiMisoDlen, 23);
    h.writeReg(base + c.spiUsr, 0x90000000);
    h.writeReg(base + c.spiUsr2, 0x7000009F);
    // Cleared before the start so that an id left by an earlier read cannot pass for this one's
    // result.
    h.writeReg(base + c.spiW0, 0);
    // This write starts the command, so all the setup above must come first. The same bit reads as
    // set while the command runs, and a single read is enough here because the simulator is
    // expected to be done by then.
    h.writeReg(base, 0x40000);
    EXPECT_EQ(h.readReg(base) & 0x40000, 0u) << "user command still busy";
    return h.readReg(base + c.spiW0);
}

// The first two bytes come from the low half of hi and the other four from lo, highest byte first:
// hi 0x7cdf with lo 0xa1010203 gives 7c:df:a1:01:02:03. The upper half of hi is ignored.
std::array<uint8_t, 6> macFromWords(uint32_t lo, uint32_t hi) {
    return {uint8_t(hi >> 8), uint8_t(hi), uint8_t(lo >> 24), uint8_t(lo >> 16), uint8_t(lo >> 8), uint8_t(lo)};
}

}  // namespace

TEST(SimRom, ResetWithBootPinLowPrintsDownloadBannerAndAnswersSync) {
    RawHost h(makeDevice());
    // True holds the boot pin low, which asks for download mode; false lets the chip start its
    // firmware.
    h.reset(true);
    std::string banner = text(h.readRaw(20));
    EXPECT_NE(banner.find("boot:0x3 (DOWNLOAD_BOOT"), std::string::npos) << banner;
    EXPECT_NE(banner.find("waiting for download"), std::string::npos);
    EXPECT_EQ(h.dev->mode(), SimMode::download);
    auto r = h.command(0x08, syncData());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, 0x08);
}

TEST(SimRom, NormalBootChipPrintsFlashBootBannerAndIgnoresSync) {
    SimConfig cfg;
    // Makes the chip boot from flash although reset(true) below asks for download mode, as the
    // boot code 0x13 in place of 0x3 shows.
    cfg.normalBoot = true;
    RawHost h(makeDevice(cfg));
    h.reset(true);
    std::string banner = text(h.readRaw(20));
    EXPECT_NE(banner.find("boot:0x13 (SPI_FAST_FLASH_BOOT)"), std::string::npos) << banner;
    EXPECT_EQ(banner.find("waiting for download"), std::string::npos);
    // The 0 is the checksum and 500 the time to wait. Silence is the passing result, so this test
    // always spends the whole wait.
    EXPECT_FALSE(h.command(0x08, syncData(), 0, 500));
}

TEST(SimRom, ResetWithBootPinHighBootsFirmware) {
    RawHost h(makeDevice());
    h.reset(false);
    EXPECT_NE(text(h.readRaw(20)).find("boot:0x13"), std::string::npos);
    EXPECT_EQ(h.dev->mode(), SimMode::firmware);
}

TEST(SimRom, SyncIsAnsweredSeveralTimesWithNonZeroValueAndTheFamilysStatusTail) {
    struct Case {
        ChipFamily chip;
        size_t tail;
    };
    for (Case c : {Case{ChipFamily::esp8266, 2}, Case{ChipFamily::esp32, 4}, Case{ChipFamily::esp32s3, 4},
                   Case{ChipFamily::esp32c3, 4}, Case{ChipFamily::esp32p4, 4}}) {
        SCOPED_TRACE(std::string(simChip(c.chip).name));
        RawHost h(makeDevice(chipConfig(c.chip)));
        h.reset();
        h.readRaw(20);
        // send() leaves the replies unread, so the loop below can count every one; command() would
        // take one of them itself.
        h.send(0x08, syncData());
        int replies = 0;
        // The loop ends at the first gap of 100 without a reply, not at a fixed count.
        while (auto r = h.readReply(100)) {
            ++replies;
            EXPECT_EQ(r->op, 0x08);
            // A non-zero value is what tells the ROM from the stub, which answers SYNC with zero.
            EXPECT_NE(r->value, 0u);
            // SYNC returns no payload, so the data is nothing but the status tail.
            EXPECT_EQ(r->data.size(), c.tail);
            EXPECT_EQ(r->data[0], 0);
        }
        EXPECT_GT(replies, 1);
    }
}

TEST(SimRom, SecurityStateAndSecureDownloadModeAsTheRomReportsThem) {
    SimConfig cfg = chipConfig(ChipFamily::esp32c3);
    cfg.security.flags = 0x45;  // secure boot, secure download mode, JTAG soft-disabled
    cfg.security.cryptCount = 3;
    cfg.security.keyPurposes = {4, 9, 0, 0, 0, 0, 0};
    RawHost h(makeDevice(cfg));
    h.reset();
    h.readRaw(20);
    auto r = h.command(0x14);
    ASSERT_TRUE(r);
    // The 20 bytes before the status are the flags (0 to 3), the crypt count (4), seven key
    // purposes (5 to 11) and two more words, the first of which is the chip id at 12.
    ASSERT_EQ(r->data.size(), 24u);  // the ESP32-family ROMs end with a 4-byte status
    EXPECT_EQ(le32(r->data, 0), 0x45u);
    EXPECT_EQ(r->data[4], 3);
    EXPECT_EQ(r->data[5], 4);
    EXPECT_EQ(r->data[6], 9);
    // Secure download mode: register reads, register writes and RAM uploads fail.
    for (uint8_t op : {uint8_t(0x0A), uint8_t(0x09), uint8_t(0x05)}) {
        // Each payload has the length its command expects, one address (0x40001000, low byte
        // first) or four words, so a refusal comes from the mode and not from a malformed request.
        const Bytes payload = op == 0x0A ? Bytes{0, 0x10, 0, 0x40} : Bytes(16, 0);
        auto refused = h.command(op, payload);
        ASSERT_TRUE(refused) << int(op);
        EXPECT_EQ(refused->data.at(0), 1) << int(op);
    }
    // SYNC still works.
    EXPECT_TRUE(h.command(0x08, syncData()));

    // The ESP32 keeps the same facts in eFuse words 0 and 6.
    SimConfig esp32 = chipConfig(ChipFamily::esp32);
    esp32.security.esp32Word0 = 1u << 20;
    esp32.security.esp32Word6 = 1u << 4;
    RawHost e(makeDevice(esp32));
    e.reset();
    e.readRaw(20);
    // Word n lies at 0x3FF5A000 + 4n, so word 6 is at 0x3FF5A018. The masks cover whole fields,
    // seven bits from bit 20 and four from bit 4, so a stray neighbouring bit fails the test too.
    EXPECT_EQ(e.readReg(0x3FF5A000) & (0x7Fu << 20), 1u << 20);
    EXPECT_EQ(e.readReg(0x3FF5A018) & 0xF0u, 1u << 4);
}

TEST(SimRom, EachFamilyIdentifiesByMagicOrSecurityInfo) {
    struct Case {
        ChipFamily chip;
        std::optional<uint32_t> magic;   // none: not identifiable by magic
        std::optional<uint32_t> chipId;  // none: GET_SECURITY_INFO gives no id
        bool romKnowsSecurityInfo;
    };
    const Case cases[] = {
        {ChipFamily::esp8266, 0xFFF0C101, std::nullopt, false},
        {ChipFamily::esp32, 0x00F01D83, std::nullopt, false},
        {ChipFamily::esp32s2, 0x000007C6, std::nullopt, true},
        {ChipFamily::esp32s3, 0x00000009, 9, true},
        {ChipFamily::esp32c3, 0x6921506F, 5, true},
        {ChipFamily::esp32c2, 0x6F51306F, 12, true},
        {ChipFamily::esp32c6, 0x2CE0806F, 13, true},
        {ChipFamily::esp32h2, 0xD7B73E80, 16, true},
        {ChipFamily::esp32c5, std::nullopt, 23, true},
        {ChipFamily::esp32c61, std::nullopt, 20, true},
        {ChipFamily::esp32p4, std::nullopt, 18, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(simChip(c.chip).name));
        RawHost h(makeDevice(chipConfig(c.chip)));
        h.reset();
        h.readRaw(20);
        auto r = h.command(0x14);
        ASSERT_TRUE(r);
        // Three outcomes are possible: the ROM does not know the command, it answers with a chip
        // id, or it answers with the shorter form that has none.
        if (!c.romKnowsSecurityInfo) {
            // An unknown command: a failure reply for another opcode, invalid-message code.
            EXPECT_NE(r->op, 0x14);
            EXPECT_EQ(r->data[0], 1);
            EXPECT_EQ(r->data[1], 0x05);
        } else if (c.chipId) {
            // 20 payload bytes and at least two of status, which keeps the index 20 below in
            // range.
            ASSERT_GE(r->data.size(), 22u);
            EXPECT_EQ(r->op, 0x14);
            EXPECT_EQ(le32(r->data, 12), *c.chipId);
            EXPECT_EQ(r->data[20], 0);
        } else {
            // ESP32-S2: a 12-byte payload without chip id, then the status.
            ASSERT_GE(r->data.size(), 14u);
            EXPECT_EQ(r->data[12], 0);
        }
        // Chips without a magic value skip the read, so the table claims nothing about what that
        // address holds on them.
        if (c.magic) {
            EXPECT_EQ(h.readReg(0x40001000), *c.magic);
        }
    }
}

TEST(SimRom, MacEfuseWordsGiveTheConfiguredMac) {
    const std::array<uint8_t, 6> mac = {0x7c, 0xdf, 0xa1, 0x01, 0x02, 0x03};
    for (ChipFamily f : {ChipFamily::esp32, ChipFamily::esp32s2, ChipFamily::esp32c3, ChipFamily::esp32p4}) {
        const auto& spec = simChip(f);
        SCOPED_TRACE(std::string(spec.name));
        SimConfig cfg = chipConfig(f);
        cfg.mac = mac;
        RawHost h(makeDevice(cfg));
        h.reset();
        h.readRaw(20);
        // On the ESP32 the MAC starts at eFuse word 1, 0x3FF5A000 + 4. The other families take the
        // address from their spec, so a family added to the list must have macEfuse set.
        uint32_t base = f == ChipFamily::esp32 ? 0x3FF5A004 : *spec.macEfuse;
        EXPECT_EQ(macFromWords(h.readReg(base), h.readReg(base + 4)), mac);
    }
}

TEST(SimRom, Esp8266OtpWordsGiveMacAndVariant) {
    struct Case {
        std::array<uint8_t, 6> mac;
        Esp8266Variant variant;
        bool esp8285;
        int sizeCode;  // 0 = unknown, 1 = 1 MB, 2 = 2 MB
    };
    const Case cases[] = {
        {{0x18, 0xFE, 0x34, 0xAA, 0xBB, 0xCC}, Esp8266Variant::esp8266ex, false, 0},
        {{0xAC, 0xD0, 0x74, 0x01, 0x02, 0x03}, Esp8266Variant::esp8266ex, false, 0},
        {{0x5C, 0xCF, 0x7F, 0x10, 0x20, 0x30}, Esp8266Variant::esp8285n08, true, 1},
        {{0x18, 0xFE, 0x34, 0x10, 0x20, 0x30}, Esp8266Variant::esp8285h16, true, 2},
    };
    for (const Case& c : cases) {
        SimConfig cfg = chipConfig(ChipFamily::esp8266);
        cfg.mac = c.mac;
        cfg.esp8266 = c.variant;
        RawHost h(makeDevice(cfg));
        h.reset();
        h.readRaw(20);
        uint32_t m0 = h.readReg(0x3FF00050), m1 = h.readReg(0x3FF00054), m2 = h.readReg(0x3FF00058),
                 m3 = h.readReg(0x3FF0005C);
        std::array<uint8_t, 6> got{};
        // A non-zero m3 carries the first three MAC bytes itself. In the last case the size code 2
        // needs bit 26 of m3, so even the common prefix 18:FE:34 has to be read from there and not
        // from the kind byte.
        if (m3 != 0) {
            got = {uint8_t(m3 >> 16), uint8_t(m3 >> 8), uint8_t(m3), 0, 0, 0};
        } else {
            unsigned kind = (m1 >> 16) & 0xFF;
            // With m3 zero, the kind byte selects one of two known prefixes. Any other kind leaves
            // zeros, which then fail the comparison with the configured MAC.
            got = kind == 0   ? std::array<uint8_t, 6>{0x18, 0xFE, 0x34}
                  : kind == 1 ? std::array<uint8_t, 6>{0xAC, 0xD0, 0x74}
                              : std::array<uint8_t, 6>{};
        }
        // The last three bytes are stored the same way in both layouts: for 5C:CF:7F:10:20:30, the
        // low half of m1 is 0x1020 and the top byte of m0 is 0x30.
        got[3] = uint8_t(m1 >> 8);
        got[4] = uint8_t(m1);
        got[5] = uint8_t(m0 >> 24);
        EXPECT_EQ(got, c.mac);
        bool is8285 = (m0 & (1u << 4)) || (m2 & (1u << 16));
        EXPECT_EQ(is8285, c.esp8285);
        int code = 0;
        // A size is known only with bit 4 of m0 set and bits 25 and 27 of m3 clear; bit 26 then
        // chooses 2 over 1. Otherwise the code stays 0.
        if ((m0 & (1u << 4)) && !(m3 & (1u << 25)) && !(m3 & (1u << 27))) code = (m3 & (1u << 26)) ? 2 : 1;
        if (is8285) {
            EXPECT_EQ(code, c.sizeCode);
        }
    }
}

TEST(SimRom, Esp32EfuseWordsCarryPackageRevisionAndCores) {
    SimConfig cfg;
    cfg.esp32 = Esp32Variant{5, 3, 1, true};
    RawHost h(makeDevice(cfg));
    h.reset();
    h.readRaw(20);
    uint32_t w3 = h.readReg(0x3FF5A00C), w5 = h.readReg(0x3FF5A014), apb = h.readReg(0x3FF6607C);
    // The package number is split: its low three bits start at bit 9 and its fourth is bit 2.
    // Package 5 is 101 in binary, so bit 2 stays clear.
    EXPECT_EQ(((w3 >> 2) & 1) * 8 + ((w3 >> 9) & 7), 5u);
    // The major revision is spread over one bit in each of three registers and is not a plain
    // number: revision 3 sets all three, 4 + 2 + 1 = 7.
    EXPECT_EQ((apb >> 31) * 4 + ((w5 >> 20) & 1) * 2 + ((w3 >> 15) & 1), 7u);  // major revision 3
    EXPECT_EQ((w5 >> 24) & 3, 1u);
    EXPECT_EQ(w3 & 1, 1u);
}

TEST(SimRom, UartClockDividerGivesTheConfiguredCrystalAtTheCurrentBaud) {
    struct Case {
        ChipFamily chip;
        unsigned crystal;
    };
    // The ESP32 appears with two crystals, which shows that the result follows the configured
    // crystal and not just the family.
    for (Case c : {Case{ChipFamily::esp8266, 26}, Case{ChipFamily::esp32, 40}, Case{ChipFamily::esp32, 26},
                   Case{ChipFamily::esp32c5, 48}, Case{ChipFamily::esp32s3, 40}}) {
        const auto& spec = simChip(c.chip);
        SCOPED_TRACE(std::string(spec.name) + " " + std::to_string(c.crystal));
        SimConfig cfg = chipConfig(c.chip);
        cfg.crystalMhz = c.crystal;
        RawHost h(makeDevice(cfg));
        h.reset();
        h.readRaw(20);
        // Divider times baud gives the UART clock. With an xtalDivider of 1, a divider of 347
        // gives 347 * 115200 / 1e6 = 39.97. One divider step is about 0.12 MHz, so rounding stays
        // well within the 0.5 allowed.
        double est = double(h.readReg(*spec.uartClkdiv) & 0xFFFFF) * 115200 / 1e6 / spec.xtalDivider;
        EXPECT_NEAR(est, c.crystal, 0.5);
    }
}

TEST(SimRom, FlashIdReadsAllOnesUntilSpiAttach) {
    SimConfig cfg;
    cfg.flashId = 0x1840C8;
    RawHost h(makeDevice(cfg));
    h.reset();
    h.readRaw(20);
    const auto& spec = simChip(ChipFamily::esp32);
    EXPECT_EQ(readFlashIdRegisters(h, spec), 0xFFFFFFu);
    // Between the two reads only this attach changes anything, so it alone accounts for the id
    // appearing.
    ASSERT_TRUE(RawHost::ok(h.command(0x0D, words({0, 0}))));
    EXPECT_EQ(readFlashIdRegisters(h, spec), 0x1840C8u);
}

TEST(SimRom, Esp8266ReadsFlashIdThroughLegacyRegistersWithoutAttach) {
    SimConfig cfg = chipConfig(ChipFamily::esp8266);
    // No flash id is set, so the expected one follows from the size: 1 << 20 bytes gives 20, or
    // 0x14, as the top byte.
    cfg.flashSize = 1u << 20;
    RawHost h(makeDevice(cfg));
    h.reset();
    h.readRaw(20);
    EXPECT_EQ(readFlashIdRegisters(h, simChip(ChipFamily::esp8266)), 0x1440EFu);  // 1 MiB, capacity code 0x14
    auto r = h.command(0x0D, words({0, 0}));
    ASSERT_TRUE(r);
    EXPECT_NE(r->op, 0x0D) << "the ESP8266 ROM has no SPI_ATTACH";
}

TEST(SimRom, MemUploadAndRunStartsTheStubWhichGreetsWithOhai) {
    RawHost h(makeDevice());
    ASSERT_TRUE(h.startStub());
    EXPECT_EQ(h.dev->mode(), SimMode::stub);
    auto r = h.command(0x08, syncData());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0u);
    // Two status bytes, where this chip's ROM sends four: together with the zero value this shows
    // that the stub is answering.
    EXPECT_EQ(r->data.size(), 2u);
    EXPECT_FALSE(h.readReply(100)) << "the stub answers SYNC once";
}

TEST(SimRom, MemDataWithBadChecksumOrSequenceIsRejected) {
    RawHost h(makeDevice());
    h.reset();
    h.readRaw(20);
    // Announces 8 bytes as 2 blocks of 4, to be loaded at 0x40080000.
    ASSERT_TRUE(RawHost::ok(h.command(0x05, words({8, 2, 4, 0x40080000}))));
    Bytes block{1, 2, 3, 4};
    Bytes data = words({4, 0, 0, 0});
    data.insert(data.end(), block.begin(), block.end());
    // Flipping one bit of the checksum leaves header and data valid, so nothing else can cause the
    // rejection.
    auto bad = h.command(0x07, data, checksum(block) ^ 0x01);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->data[0], 1);
    // This 0x07 is the error code for a bad checksum; that it equals the opcode is a coincidence.
    EXPECT_EQ(bad->data[1], 0x07);
    // Sequence 1 arrives while block 0 has still not been accepted. Its checksum is correct, so
    // only the order is wrong.
    Bytes skipped = words({4, 1, 0, 0});
    skipped.insert(skipped.end(), block.begin(), block.end());
    auto outOfOrder = h.command(0x07, skipped, checksum(block));
    ASSERT_TRUE(outOfOrder);
    EXPECT_EQ(outOfOrder->data[0], 1);
}

TEST(SimRom, RunningAnEntryPointNothingWasLoadedToCrashesSilently) {
    RawHost h(makeDevice());
    h.reset();
    h.readRaw(20);
    // The jump itself is acknowledged; the crash shows only afterwards, as silence.
    ASSERT_TRUE(RawHost::ok(h.command(0x06, words({0, 0x40080000}))));
    EXPECT_FALSE(h.readFrame(500));
    EXPECT_EQ(h.dev->mode(), SimMode::crashed);
}

TEST(SimRom, ChangeBaudAnswersAtTheOldRateThenTrafficIsNoiseUntilTheHostFollows) {
    RawHost h(makeDevice());
    h.reset();
    h.readRaw(20);
    auto r = h.command(0x0F, words({921600, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, 0x0F);
    EXPECT_EQ(h.dev->deviceBaud(), 921600u);
    EXPECT_FALSE(h.command(0x0A, words({0x40001000}), 0, 300)) << "host still at 115200";
    h.port.setLine(921600);
    // Drops whatever arrived while the two rates differed, so that noise is not taken for the
    // start of the next reply.
    h.flush();
    EXPECT_EQ(h.readReg(0x40001000), 0x00F01D83u);
}

TEST(SimRom, RequestLogRecordsOpcodeFieldsAndResult) {
    RawHost h(makeDevice());
    h.reset();
    h.readRaw(20);
    h.readReg(0x40001000);
    h.command(0xD2, words({0, 16, 4096, 64}));  // a stub command the ROM does not know
    auto reads = h.dev->requests("READ_REG");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["addr"], 0x40001000u);
    EXPECT_EQ(reads[0]["result"], "ok");
    EXPECT_EQ(reads[0]["mode"], "rom");
    // A command the ROM refuses is still logged under its name, with the refusal as its result.
    auto unknown = h.dev->requests("READ_FLASH");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0]["result"], "unsupported");
}
