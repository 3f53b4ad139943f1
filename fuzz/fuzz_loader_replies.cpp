// The loader's reading of what a device sends, with the device's bytes taken
// from the input: reply frames of commands, the chip's identity and flash
// information, digests, and the streamed flash read with its acknowledgements
// and closing digest. The device is in-process on simulated time, so the
// time-outs that end most of these runs cost nothing. Every outcome must be a
// result or an EspException (or the range error of a length that cannot be
// read); anything else is a finding. The security reply and the ESP32's
// eFuse words are also decoded straight from the input, for every family.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/chips.h"
#include "esp/esp_error.h"
#include "esp/loader.h"
#include "esp/security.h"
#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "serial/win_serial.h"

namespace {

// A device that answers the host's first request with the input's bytes, cut
// into pieces that arrive `gapMs` apart, and keeps silent after that.
class FuzzedDevice : public vyn::InProcessPeer {
public:
    FuzzedDevice(const uint8_t* data, size_t size, size_t piece, uint64_t gapMs)
        : bytes_(data, data + size), piece_(piece), gapMs_(gapMs) {}
    void received(const uint8_t*, size_t, uint64_t nowMs) override {
        if (!started_) {
            started_ = true;
            nextMs_ = nowMs;
        }
    }
    void poll(uint64_t nowMs, std::vector<uint8_t>& out) override {
        while (started_ && sent_ < bytes_.size() && nowMs >= nextMs_) {
            const size_t n = std::min(piece_, bytes_.size() - sent_);
            out.insert(out.end(), bytes_.begin() + long(sent_), bytes_.begin() + long(sent_ + n));
            sent_ += n;
            nextMs_ += gapMs_;
        }
    }
    std::optional<uint64_t> nextOutputMs(uint64_t) const override {
        if (!started_ || sent_ >= bytes_.size()) return std::nullopt;
        return nextMs_;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t piece_;
    uint64_t gapMs_;
    bool started_ = false;
    size_t sent_ = 0;
    uint64_t nextMs_ = 0;
};

// Any reply bytes decode to a state whose facts agree with the raw values.
void decodeSecurity(const uint8_t* data, size_t size) {
    if (const auto reply = vyn::parseSecurityReply({data, size})) {
        for (const vyn::ChipDef& def : vyn::kChips) {
            const vyn::SecurityState s = vyn::securityFromReply(*reply, def.family);
            if (s.flashCryptCount != reply->cryptCount || s.keyPurposes.size() > reply->keyPurposes.size())
                std::abort();
            if (s.secureBoot != bool(reply->flags & 1)) std::abort();
        }
    }
    if (size >= 9) {
        auto word = [data](size_t at) {
            return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                   uint32_t(data[at + 3]) << 24;
        };
        const vyn::SecurityState s = vyn::esp32Security(word(0), word(4), data[8] % 4);
        if (s.flashCryptCount > 0x7F || !s.keyPurposes.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    vyn::L.lang = vyn::AppLang::en;
    decodeSecurity(data + 2, size - 2);
    const uint8_t op = data[0] % 8;
    const size_t piece = size_t(data[1] % 64) * 64 + 1;  // 1 to 4033 bytes per arrival
    const uint64_t gapMs = data[1] & 0x80 ? 1000 : 1;    // some gaps outlast a frame's wait
    auto device = std::make_shared<FuzzedDevice>(data + 2, size - 2, piece, gapMs);
    vyn::WinSerialPort port("COM9", std::make_unique<vyn::InProcessDevice>(device));
    port.open();
    vyn::EspLoader loader(port, [] { return false; }, [](const std::string&) {}, {});
    loader.chip = &vyn::kChips[1];  // an ESP32
    loader.inStub = op >= 4;
    try {
        switch (op) {
            case 0: (void)loader.readReg(0x40001000); break;
            case 1: (void)loader.detectChip(); break;
            case 2: (void)loader.readChipInfo(); break;
            case 3: {
                vyn::ChipInfo info;
                loader.detectFlash(info);
                break;
            }
            case 4: (void)loader.flashMd5(0x10000, 0x1000); break;
            case 5:
                if (loader.readFlash(0, 4096).size() != 4096) std::abort();
                break;
            case 6:
                if (loader.readFlash(0x1000, 3 * 4096 + 100).size() != 3 * 4096 + 100) std::abort();
                break;
            case 7: {
                std::vector<uint8_t> received;
                loader.readFlashInto(0, 2 * 4096, received);
                if (received.size() > 2 * 4096) std::abort();
                break;
            }
        }
    } catch (const vyn::EspException&) {
    }
    return 0;
}
