#pragma once
// A board's security state: flash encryption, secure boot, secure download
// mode, JTAG and the purposes of its key blocks, from the ROM's security-info
// reply (ESP32-S2 and later) or from the ESP32's eFuse words; and what the
// program may do to a board that has them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "esp/chips.h"

namespace vyn {

struct SecurityState {
    bool flashEncryption = false;          // the flash holds ciphertext the chip decrypts on the fly
    bool secureBoot = false;               // the bootloader checks the application's signature
    bool secureDownloadMode = false;       // the ROM answers only a few commands
    bool jtagDisabled = false;             // soft- or hard-disabled
    uint32_t flashCryptCount = 0;          // the raw encryption counter (odd number of set bits: on)
    uint32_t flags = 0;                    // the reply's raw flags word; 0 on the ESP32
    std::vector<std::string> keyPurposes;  // one name per key block; empty on the ESP32

    // A write or erase can leave this board unable to start.
    bool isProtected() const { return flashEncryption || secureBoot; }
    bool operator==(const SecurityState&) const = default;
};

// The GET_SECURITY_INFO reply: flags, crypt count, seven key purposes and,
// from most ROMs after the ESP32-S2's, the chip id and ECO version.
struct SecurityReply {
    uint32_t flags = 0;
    uint8_t cryptCount = 0;
    std::array<uint8_t, 7> keyPurposes{};
    std::optional<uint32_t> chipId;
    std::optional<uint32_t> ecoVersion;
};

// Bits of the reply's flags word.
namespace securityFlag {
inline constexpr uint32_t secureBoot = 1u << 0;
inline constexpr uint32_t aggressiveRevoke = 1u << 1;
inline constexpr uint32_t secureDownload = 1u << 2;
inline constexpr uint32_t jtagSoftDisabled = 1u << 6;
inline constexpr uint32_t jtagHardDisabled = 1u << 7;
}  // namespace securityFlag

// The reply's data as the command layer received it: the 12- or 20-byte
// payload followed by the status (two bytes from a stub, four from a ROM). Nothing for a failure status (a
// ROM that does not know the command) or a reply of another length.
std::optional<SecurityReply> parseSecurityReply(std::span<const uint8_t> data);

// The state a reply describes for a chip of `family`.
SecurityState securityFromReply(const SecurityReply& reply, ChipFamily family);

// The ESP32's state from eFuse words 0 and 6 (base 0x3FF5A000) and its major
// silicon revision.
SecurityState esp32Security(uint32_t efuseWord0, uint32_t efuseWord6, int majorRevision);

// The eFuse table's name of a key purpose value on `family`; PURPOSE_<n> for a
// value the program does not know there.
std::string keyPurposeName(ChipFamily family, unsigned value);

// The protections that are on, by their translated names joined by ", ", or
// the translated "none".
std::string securitySummary(const SecurityState& state);

// Why an erase (whole flash or a region) must not go ahead on this board
// without the user's explicit consent; nothing when nothing is at risk. The
// text is translated.
std::optional<std::string> eraseRefusal(const SecurityState& state);

// Why writing these ranges ([start, end) flash offsets) must not go ahead
// without explicit consent: any write while flash encryption is on (the
// program writes plaintext), and any write below the partition table at
// `tableOffset` while secure boot is on (an unsigned bootloader does not
// start). Nothing when nothing is at risk. The text is translated.
std::optional<std::string> writeRefusal(const SecurityState& state,
                                        const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t tableOffset);
// Whether this one range is what writeRefusal refuses.
bool writeAtRisk(const SecurityState& state, uint64_t start, uint64_t end, uint64_t tableOffset);

}  // namespace vyn
