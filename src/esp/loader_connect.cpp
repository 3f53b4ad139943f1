// Reset into download mode, synchronisation, chip identification and the
// reset back into the chip's own firmware.
#include <optional>

#include "esp/loader.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {
constexpr int kConnectAttempts = 8;
constexpr int kSyncTries = 5;
constexpr int kSyncTimeoutMs = 100;
constexpr int kSyncExtraReplies = 7;
constexpr unsigned kSyncPauseMs = 50;
constexpr unsigned kShortResetMs = 50;
constexpr unsigned kLongResetMs = 550;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string normalBootMode(std::string_view text) {
    // The first "boot:0x<hex>"; the ROM says "waiting for download" somewhere
    // after it when it entered download mode.
    for (size_t at = text.find("boot:0x"); at != std::string_view::npos; at = text.find("boot:0x", at + 1)) {
        size_t end = at + 7;
        while (end < text.size() && isHexDigit(text[end])) ++end;
        if (end == at + 7) continue;
        if (text.find("waiting for download", end) != std::string_view::npos) return {};
        return std::string(text.substr(at + 5, end - at - 5));
    }
    return {};
}

void EspLoader::_classicReset(unsigned delayMs) {
    // RTS holds the chip in reset; reset is released while DTR holds the boot
    // pin low, then DTR is released.
    port_.setDtr(false);
    port_.setRts(true);
    port_.sleepMs(100);
    port_.setDtr(true);
    port_.setRts(false);
    port_.sleepMs(delayMs);
    port_.setDtr(false);
}

void EspLoader::hardReset() {
    port_.setDtr(false);
    port_.setRts(true);
    port_.sleepMs(100);
    port_.setRts(false);
}

bool EspLoader::_sync() {
    std::vector<uint8_t> data = {0x07, 0x07, 0x12, 0x20};
    data.resize(36, 0x55);
    // The flasher stub answers SYNC with the value 0, the ROM with a non-zero one.
    bool stub = command(espOp::sync, data, 0, kSyncTimeoutMs).value == 0;
    // The ROM answers one SYNC with up to eight replies.
    for (int i = 0; i < kSyncExtraReplies; ++i) {
        std::vector<uint8_t> frame;
        try {
            frame = _readPacket(kSyncTimeoutMs);
        } catch (const EspTimeout&) {
            break;
        }
        if (frame.size() < 8 || frame[0] != 0x01) continue;
        if ((frame[4] | frame[5] | frame[6] | frame[7]) != 0) stub = false;
    }
    return stub;
}

void EspLoader::connect() {
    std::string bootText;
    for (int i = 0; i < kConnectAttempts; ++i) {
        checkCancel();
        port_.purge();
        _classicReset(i % 2 == 0 ? kShortResetMs : kLongResetMs);
        std::vector<uint8_t> boot = port_.readSome(0);
        bootText.assign(boot.begin(), boot.end());  // Latin-1: one byte, one character
        for (int j = 0; j < kSyncTries; ++j) {
            checkCancel();
            flushInput();
            try {
                inStub = _sync();
                flushInput();  // the remaining SYNC replies are not needed
                return;
            } catch (const EspException&) {
                port_.sleepMs(kSyncPauseMs);
            }
        }
        logLine(tr("esp.attemptFailed", {{"n", i + 1}, {"total", kConnectAttempts}}));
    }
    std::string mode = normalBootMode(bootText);
    if (!mode.empty()) throw EspException(tr("esp.wrongBootMode", {{"mode", mode}}));
    throw EspException(tr("esp.noResponse"));
}

const ChipDef& EspLoader::detectChip() {
    security.reset();
    std::optional<uint32_t> id;
    // The ROMs of the ESP32-S2 and later answer with their security state (and
    // most with their chip id); older ROMs do not know the command.
    std::optional<SecurityReply> reply;
    try {
        reply = parseSecurityReply(command(espOp::getSecurityInfo, {}, 0, 20).data);
    } catch (const EspException&) {
        // No answer at all: identified by the magic register below.
    }
    if (reply) {
        security = reply;
        id = reply->chipId;
    } else {
        port_.sleepMs(200);
        flushInput();
    }
    const ChipDef* def = chipById(id);
    if (!def && reply && (reply->flags & securityFlag::secureDownload)) {
        // Secure download mode refuses register reads: the reply is all there
        // is to know, and a reply without chip id comes from an ESP32-S2.
        def = chipByName("ESP32-S2");
    }
    if (!def) {
        uint32_t magic = readReg(kChipDetectMagicReg);
        def = chipByMagic(magic);
        if (!def) {
            TrValue idText = id ? TrValue(static_cast<long long>(*id)) : TrValue(std::nullopt);
            throw EspException(tr("esp.unknownChip", {{"id", idText}, {"magic", hexText(magic)}}));
        }
    }
    chip = def;
    return *def;
}

bool EspLoader::secureDownloadMode() const { return security && (security->flags & securityFlag::secureDownload); }

}  // namespace vyn
