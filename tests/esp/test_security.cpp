// The security state from the ROM's security-info reply and from the ESP32's
// eFuse words, checked against reply bytes and register values written out by
// hand from the documented layouts; and which erases and writes put a board at risk.
#include <gtest/gtest.h>

#include <vector>

#include "esp/security.h"
#include "l10n/l10n.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// A 20-byte payload and its status: flags 0x00000045 (secure boot, secure
// download, JTAG soft-disabled), crypt count 0b001, purposes 4 9 0 0 0 0 0,
// chip id 9 (ESP32-S3), ECO version 2; status 0 0.
const Bytes kS3Reply = {0x45, 0x00, 0x00, 0x00, 0x01, 4,    9,    0,    0,    0,    0,
                        0,    0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(SecurityReply, ParsesBothLengthsAndRejectsFailuresAndOddSizes) {
    const auto full = parseSecurityReply(kS3Reply);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->flags, 0x45u);
    EXPECT_EQ(full->cryptCount, 1);
    EXPECT_EQ(full->keyPurposes[0], 4);
    EXPECT_EQ(full->keyPurposes[1], 9);
    EXPECT_EQ(full->chipId, 9u);
    EXPECT_EQ(full->ecoVersion, 2u);

    // The ESP32-S2's ROM: twelve bytes, no chip id, a 4-byte status.
    const Bytes s2 = {0x04, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00};
    const auto shortReply = parseSecurityReply(s2);
    ASSERT_TRUE(shortReply);
    EXPECT_EQ(shortReply->flags, 4u);
    EXPECT_FALSE(shortReply->chipId);

    // The ESP32 ROM answers the unknown command with status 1 and an error code.
    EXPECT_FALSE(parseSecurityReply(Bytes{0x01, 0x05}));
    Bytes failed = kS3Reply;
    failed[20] = 1;
    EXPECT_FALSE(parseSecurityReply(failed));
    EXPECT_FALSE(parseSecurityReply(Bytes(kS3Reply.begin(), kS3Reply.end() - 1)));
    Bytes fromRom = kS3Reply;
    fromRom.insert(fromRom.end(), {0x00, 0x00});  // the ROM's longer status
    EXPECT_EQ(parseSecurityReply(fromRom)->chipId, 9u);
    EXPECT_FALSE(parseSecurityReply(Bytes{}));
}

TEST(SecurityReply, FlagsCryptCountAndKeyPurposesPerChip) {
    const SecurityState s = securityFromReply(*parseSecurityReply(kS3Reply), ChipFamily::esp32s3);
    EXPECT_TRUE(s.secureBoot);
    EXPECT_TRUE(s.secureDownloadMode);
    EXPECT_TRUE(s.jtagDisabled);
    EXPECT_TRUE(s.flashEncryption);
    EXPECT_EQ(s.flashCryptCount, 1u);
    EXPECT_EQ(s.keyPurposes, (Strings{"XTS_AES_128_KEY", "SECURE_BOOT_DIGEST0", "USER", "USER", "USER", "USER"}));

    // Encryption is on while an odd number of the counter's bits is set.
    struct Case {
        uint8_t count;
        bool on;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{3, false}, Case{7, true}, Case{2, true}}) {
        SecurityReply r;
        r.cryptCount = c.count;
        EXPECT_EQ(securityFromReply(r, ChipFamily::esp32c3).flashEncryption, c.on) << int(c.count);
    }
    // JTAG hard-disabled alone counts as disabled; aggressive revoke alone changes nothing shown.
    SecurityReply hard;
    hard.flags = 0x80;
    EXPECT_TRUE(securityFromReply(hard, ChipFamily::esp32c6).jtagDisabled);
    SecurityReply revoke;
    revoke.flags = 0x02;
    const SecurityState rs = securityFromReply(revoke, ChipFamily::esp32c6);
    EXPECT_FALSE(rs.secureBoot || rs.jtagDisabled || rs.secureDownloadMode || rs.isProtected());
}

TEST(SecurityReply, KeyPurposeNamesFollowEachChipsTable) {
    struct Case {
        ChipFamily family;
        unsigned value;
        const char* name;
    };
    const Case cases[] = {
        {ChipFamily::esp32s2, 2, "XTS_AES_256_KEY_1"},
        {ChipFamily::esp32s3, 8, "HMAC_UP"},
        {ChipFamily::esp32c3, 2, "PURPOSE_2"},  // no 256-bit keys on the C3
        {ChipFamily::esp32c3, 11, "SECURE_BOOT_DIGEST2"},
        {ChipFamily::esp32h2, 1, "ECDSA_KEY"},
        {ChipFamily::esp32p4, 12, "KM_INIT_KEY"},
        {ChipFamily::esp32c2, 1, "XTS_AES_128_KEY"},
        {ChipFamily::esp32s3, 14, "PURPOSE_14"},
        {ChipFamily::esp32c6, 255, "PURPOSE_255"},
        {ChipFamily::esp32, 0, "PURPOSE_0"},
    };
    for (const Case& c : cases) EXPECT_EQ(keyPurposeName(c.family, c.value), c.name) << c.value;
    // The ESP32-C2 has one key block.
    EXPECT_EQ(securityFromReply(SecurityReply{}, ChipFamily::esp32c2).keyPurposes, Strings{"USER"});
}

TEST(SecurityEsp32, EfuseWordsAsTheRegistersHoldThem) {
    struct Case {
        uint32_t word0, word6;
        int revision;
        bool encryption, secureBoot, jtag;
        uint32_t count;
    };
    const Case cases[] = {
        {0, 0, 3, false, false, false, 0},
        {1u << 20, 0, 1, true, false, false, 1},                  // FLASH_CRYPT_CNT = 1
        {3u << 20, 0, 1, false, false, false, 3},                 // two bits: off again
        {0x7Fu << 20, 0, 1, true, false, false, 0x7F},            // seven bits: on for good
        {(1u << 19) | (1u << 27), 0, 1, false, false, false, 0},  // neighbours of the field
        {0, 1u << 4, 1, false, true, false, 0},                   // ABS_DONE_0: secure boot V1
        {0, 1u << 5, 1, false, false, false, 0},                  // ABS_DONE_1 before revision 3: not V2
        {0, 1u << 5, 3, false, true, false, 0},                   // ABS_DONE_1 on revision 3
        {0, 1u << 6, 3, false, false, true, 0},                   // JTAG_DISABLE
        {0, 1u << 7, 3, false, false, false, 0},                  // download encryption off: not shown
    };
    for (const Case& c : cases) {
        const SecurityState s = esp32Security(c.word0, c.word6, c.revision);
        EXPECT_EQ(s.flashEncryption, c.encryption) << std::hex << c.word0 << " " << c.word6;
        EXPECT_EQ(s.secureBoot, c.secureBoot) << std::hex << c.word0 << " " << c.word6;
        EXPECT_EQ(s.jtagDisabled, c.jtag) << std::hex << c.word0 << " " << c.word6;
        EXPECT_EQ(s.flashCryptCount, c.count);
        EXPECT_FALSE(s.secureDownloadMode);
        EXPECT_TRUE(s.keyPurposes.empty());
    }
}

TEST(SecurityRisk, WhatEachProtectionRefuses) {
    L.lang = AppLang::en;
    SecurityState plain, crypt, boot;
    crypt.flashEncryption = true;
    boot.secureBoot = true;
    const uint64_t table = 0x8000;
    EXPECT_FALSE(eraseRefusal(plain));
    EXPECT_TRUE(eraseRefusal(crypt));
    EXPECT_TRUE(eraseRefusal(boot));
    EXPECT_NE(eraseRefusal(boot)->find("secure boot"), std::string::npos);

    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_FALSE(writeRefusal(plain, Ranges{{0x1000, 0x2000}}, table));
    EXPECT_TRUE(writeRefusal(crypt, Ranges{{0x10000, 0x20000}}, table));  // any write over ciphertext
    EXPECT_FALSE(writeRefusal(boot, Ranges{{0x10000, 0x20000}}, table));  // an application: its signature is its own
    EXPECT_TRUE(writeRefusal(boot, Ranges{{0x10000, 0x20000}, {0x0, 0x5000}}, table));
    EXPECT_TRUE(writeAtRisk(boot, 0x7000, 0x9000, table));    // reaches into the table's start from below
    EXPECT_FALSE(writeAtRisk(boot, 0x8000, 0x9000, table));   // the table itself is not signed code
    EXPECT_FALSE(writeAtRisk(crypt, 0x1000, 0x1000, table));  // nothing written
}

}  // namespace
}  // namespace vyn
