/*
 * Works out which protections a chip has switched on and which flash operations must be refused
 * because of them. The state comes from one of two sources: a security reply, first parsed and
 * then interpreted for the chip family, or raw eFuse words for the ESP32. Both end in the same
 * state structure, so the summary and the refusals do not depend on the source. Refusals are
 * returned as translated text, and an absent value means the operation may go ahead.
 */
#include "esp/security.h"

#include <bit>

#include "l10n/l10n.h"

namespace vyn {

namespace {

// Little-endian, without a bounds check: the caller must make sure that at + 3 lies inside the
// span.
uint32_t u32At(std::span<const uint8_t> d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// n must be below 32, since a shift by the full width of the word is undefined.
constexpr bool bitOf(uint32_t word, unsigned n) { return (word >> n) & 1; }

// Key purposes of the chips whose key blocks carry them, by value. Empty
// names are values the chip does not define.
using PurposeTable = std::array<const char*, 16>;

// ESP32-S2 and ESP32-S3: 128- and 256-bit flash encryption keys.
constexpr PurposeTable kPurposesS = {"USER",
                                     "RESERVED",
                                     "XTS_AES_256_KEY_1",
                                     "XTS_AES_256_KEY_2",
                                     "XTS_AES_128_KEY",
                                     "HMAC_DOWN_ALL",
                                     "HMAC_DOWN_JTAG",
                                     "HMAC_DOWN_DIGITAL_SIGNATURE",
                                     "HMAC_UP",
                                     "SECURE_BOOT_DIGEST0",
                                     "SECURE_BOOT_DIGEST1",
                                     "SECURE_BOOT_DIGEST2",
                                     "",
                                     "",
                                     "",
                                     ""};
// ESP32-C3 and ESP32-C6: 128-bit flash encryption keys only.
constexpr PurposeTable kPurposesC = {"USER",
                                     "RESERVED",
                                     "",
                                     "",
                                     "XTS_AES_128_KEY",
                                     "HMAC_DOWN_ALL",
                                     "HMAC_DOWN_JTAG",
                                     "HMAC_DOWN_DIGITAL_SIGNATURE",
                                     "HMAC_UP",
                                     "SECURE_BOOT_DIGEST0",
                                     "SECURE_BOOT_DIGEST1",
                                     "SECURE_BOOT_DIGEST2",
                                     "",
                                     "",
                                     "",
                                     ""};
// ESP32-H2 and ESP32-C61: an ECDSA key, 128-bit flash encryption keys.
constexpr PurposeTable kPurposesH = {"USER",
                                     "ECDSA_KEY",
                                     "RESERVED",
                                     "",
                                     "XTS_AES_128_KEY",
                                     "HMAC_DOWN_ALL",
                                     "HMAC_DOWN_JTAG",
                                     "HMAC_DOWN_DIGITAL_SIGNATURE",
                                     "HMAC_UP",
                                     "SECURE_BOOT_DIGEST0",
                                     "SECURE_BOOT_DIGEST1",
                                     "SECURE_BOOT_DIGEST2",
                                     "KM_INIT_KEY",
                                     "",
                                     "",
                                     ""};
// ESP32-C5 and ESP32-P4: ECDSA, 128- and 256-bit flash encryption, key manager.
constexpr PurposeTable kPurposesP = {"USER",
                                     "ECDSA_KEY",
                                     "XTS_AES_256_KEY_1",
                                     "XTS_AES_256_KEY_2",
                                     "XTS_AES_128_KEY",
                                     "HMAC_DOWN_ALL",
                                     "HMAC_DOWN_JTAG",
                                     "HMAC_DOWN_DIGITAL_SIGNATURE",
                                     "HMAC_UP",
                                     "SECURE_BOOT_DIGEST0",
                                     "SECURE_BOOT_DIGEST1",
                                     "SECURE_BOOT_DIGEST2",
                                     "KM_INIT_KEY",
                                     "",
                                     "",
                                     ""};
// ESP32-C2: one key block, shared between encryption and secure boot.
constexpr PurposeTable kPurposesC2 = {"USER",
                                      "XTS_AES_128_KEY",
                                      "XTS_AES_128_KEY_DERIVED_FROM_128_EFUSE_BITS",
                                      "SECURE_BOOT_DIGEST",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      ""};

// The pointer refers to a constant table that lives as long as the program. Null means the family
// has no table here, and keyPurposeName then falls back to the number. The switch has no default,
// so compilers that warn about unhandled enumerators can point out a newly added family.
const PurposeTable* purposeTable(ChipFamily family) {
    switch (family) {
        case ChipFamily::esp32s2:
        case ChipFamily::esp32s3:
            return &kPurposesS;
        case ChipFamily::esp32c3:
        case ChipFamily::esp32c6:
            return &kPurposesC;
        case ChipFamily::esp32h2:
        case ChipFamily::esp32c61:
            return &kPurposesH;
        case ChipFamily::esp32c5:
        case ChipFamily::esp32p4:
            return &kPurposesP;
        case ChipFamily::esp32c2:
            return &kPurposesC2;
        case ChipFamily::esp8266:
        case ChipFamily::esp32:
            break;
    }
    return nullptr;
}

// The ESP32-C2 has one key block; the others have six (the reply carries seven
// purpose bytes, the last unused).
size_t keyBlocks(ChipFamily family) { return family == ChipFamily::esp32c2 ? 1 : 6; }

}  // namespace

std::optional<SecurityReply> parseSecurityReply(std::span<const uint8_t> data) {
    // 12 bytes of payload (the ESP32-S2's ROM) or 20 (with chip id and ECO
    // version), then the status: two bytes from the stub, four from the ROMs.
    size_t payload = 0;
    // The total length alone tells the forms apart: 12 + 2 = 14, 12 + 4 = 16, 20 + 2 = 22 and 20 +
    // 4 = 24. Any other length is refused, so the fixed offsets used below lie inside the data.
    if (data.size() == 14 || data.size() == 16)
        payload = 12;
    else if (data.size() == 22 || data.size() == 24)
        payload = 20;
    else
        return std::nullopt;
    // The first status byte follows the payload directly; a nonzero value means the command
    // failed, so the payload is not interpreted.
    if (data[payload] != 0) return std::nullopt;
    SecurityReply r;
    r.flags = u32At(data, 0);
    r.cryptCount = data[4];
    // The purposes start right after the count byte at offset 4; seven of them fill offsets 5 to
    // 11, up to where the chip id starts in the longer form.
    for (size_t i = 0; i < r.keyPurposes.size(); ++i) r.keyPurposes[i] = data[5 + i];
    // In the short form offset 12 already holds the status, so the chip id and ECO version must
    // not be read from there.
    if (payload == 20) {
        r.chipId = u32At(data, 12);
        r.ecoVersion = u32At(data, 16);
    }
    return r;
}

SecurityState securityFromReply(const SecurityReply& reply, ChipFamily family) {
    SecurityState s;
    s.flags = reply.flags;
    s.secureBoot = reply.flags & securityFlag::secureBoot;
    s.secureDownloadMode = reply.flags & securityFlag::secureDownload;
    // Either flag is enough; which of the two was set can still be told from the flags copied
    // above.
    s.jtagDisabled = reply.flags & (securityFlag::jtagSoftDisabled | securityFlag::jtagHardDisabled);
    s.flashCryptCount = reply.cryptCount;
    // Encryption is on when an odd number of bits is set, not when the value is nonzero: 0b001 is
    // on, 0b011 is off and 0b111 is on again. eFuse bits can only go from 0 to 1, so each further
    // bit burned flips the state.
    s.flashEncryption = std::popcount(static_cast<unsigned>(reply.cryptCount)) % 2 == 1;
    // Limits the list to the blocks the chip has, so the unused last purpose byte is not shown as
    // a key; an ESP32-C2 gives one name.
    const size_t n = std::min(keyBlocks(family), reply.keyPurposes.size());
    for (size_t i = 0; i < n; ++i) s.keyPurposes.push_back(keyPurposeName(family, reply.keyPurposes[i]));
    return s;
}

// Builds the state from two eFuse words and the chip revision instead of a reply. Flags, key
// purposes and secure download mode are not set here and keep their defaults.
SecurityState esp32Security(uint32_t efuseWord0, uint32_t efuseWord6, int majorRevision) {
    SecurityState s;
    // The count is the seven bits 20 to 26. A word of 0x00100000 gives 1, one bit set, so
    // encryption is on; 0x00300000 gives 3, two bits set, so it is off.
    s.flashCryptCount = (efuseWord0 >> 20) & 0x7F;
    s.flashEncryption = std::popcount(s.flashCryptCount) % 2 == 1;
    // Secure boot V1 (ABS_DONE_0) on every revision, V2 (ABS_DONE_1) from revision 3.
    s.secureBoot = bitOf(efuseWord6, 4) || (majorRevision >= 3 && bitOf(efuseWord6, 5));
    s.jtagDisabled = bitOf(efuseWord6, 6);
    return s;
}

// Gives a printable name for any value, so callers need no error path: 16 lies beyond every table
// and becomes "PURPOSE_16".
std::string keyPurposeName(ChipFamily family, unsigned value) {
    const PurposeTable* table = purposeTable(family);
    // The order of the tests matters: the table must exist and the value be inside it before the
    // entry's first character is read.
    if (table && value < table->size() && *(*table)[value]) return (*table)[value];
    return "PURPOSE_" + std::to_string(value);
}

std::string securitySummary(const SecurityState& state) {
    std::string out;
    // Appends the translated name only when the protection is on, and puts the comma before every
    // name but the first, so no separator is left at the end.
    auto add = [&out](bool on, const char* key) {
        if (on) out += (out.empty() ? "" : ", ") + tr(key);
    };
    add(state.flashEncryption, "sec.flashEncryption");
    add(state.secureBoot, "sec.secureBoot");
    add(state.secureDownloadMode, "sec.secureDownload");
    add(state.jtagDisabled, "sec.jtagDisabled");
    return out.empty() ? tr("sec.noneOn") : out;
}

std::optional<std::string> eraseRefusal(const SecurityState& state) {
    // The combined case has to come first, or the secure boot test would catch it and the message
    // would leave out encryption. Secure download mode and disabled JTAG do not refuse an erase.
    if (state.secureBoot && state.flashEncryption) return tr("sec.eraseRefusedBoth");
    if (state.secureBoot) return tr("sec.eraseRefusedBoot");
    if (state.flashEncryption) return tr("sec.eraseRefusedCrypt");
    return std::nullopt;
}

// Judges one half-open range. Under flash encryption any non-empty range is at risk; under secure
// boot alone, only one that starts below the partition table. With the table at 0x8000, [0x7000,
// 0x9000) is at risk and [0x8000, 0x9000) is not.
bool writeAtRisk(const SecurityState& state, uint64_t start, uint64_t end, uint64_t tableOffset) {
    if (end <= start) return false;
    return state.flashEncryption || (state.secureBoot && start < tableOffset);
}

std::optional<std::string> writeRefusal(const SecurityState& state,
                                        const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                                        uint64_t tableOffset) {
    // Encryption is settled before the loop, so a hit inside the loop can only come from secure
    // boot and its message fits. This test looks only at whether the list has elements: under
    // encryption even a list holding just an empty range is refused, although writeAtRisk would
    // pass that range.
    if (state.flashEncryption && !ranges.empty()) return tr("sec.writeRefusedCrypt");
    for (const auto& [start, end] : ranges)
        if (writeAtRisk(state, start, end, tableOffset)) return tr("sec.writeRefusedBoot");
    return std::nullopt;
}

}  // namespace vyn
