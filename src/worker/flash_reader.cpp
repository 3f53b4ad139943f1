#include "worker/flash_reader.h"

#include <algorithm>
#include <exception>

#include "esp/chips.h"
#include "esp/md5.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {
constexpr int kDrainSliceMs = 20;
}  // namespace

FlashReader::FlashReader(EspLoader& loader, LogFn log) : loader_(loader), log_(std::move(log)) {}

void FlashReader::recover() {
    // The stub sends one packet ahead of the acknowledgements, so once the
    // host stops acknowledging it falls silent after at most one frame.
    WinSerialPort& port = loader_.port();
    const uint64_t start = port.nowMs();
    uint64_t lastByte = start;
    for (;;) {
        loader_._checkCancel();
        const uint64_t now = port.nowMs();
        if (now - lastByte >= static_cast<uint64_t>(kQuietMs) || now - start >= static_cast<uint64_t>(kQuietLimitMs))
            break;
        if (!port.readSome(kDrainSliceMs).empty()) lastByte = port.nowMs();
    }
    loader_.flushInput();
    loader_.readReg(kChipDetectMagicReg, kProbeTimeoutMs);
}

size_t FlashReader::confirmedPrefix(uint32_t address, std::span<const uint8_t> data) {
    if (data.empty() || !md5Available_) return 0;
    auto good = [&](size_t n) { return loader_.flashMd5(address, static_cast<uint32_t>(n)) == md5Hex(data.first(n)); };
    try {
        if (good(data.size())) return data.size();
        // A prefix matches exactly when it ends before the first damaged
        // frame: halve on frame boundaries between a good and a bad end.
        const size_t packet = EspLoader::kReadPacket;
        size_t lo = 0, hi = (data.size() + packet - 1) / packet;  // in frames: lo good, hi bad
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (good(std::min(mid * packet, data.size())))
                lo = mid;
            else
                hi = mid;
        }
        return std::min(lo * packet, data.size());
    } catch (const EspUnsupported&) {
        // A stub without the digest command: nothing can be confirmed, so
        // everything is read again, now and for the rest of this reader's life.
        md5Available_ = false;
        return 0;
    }
}

std::vector<uint8_t> FlashReader::read(uint32_t offset, uint32_t length, const EspLoader::ProgressFn& progress) {
    silent_ = false;
    std::vector<uint8_t> out;
    out.reserve(length);
    std::vector<uint8_t> pending;  // what the last failed read received, not yet confirmed
    std::vector<uint8_t> got;
    int failures = 0;  // failures since the kept data last grew
    for (;;) {
        const size_t before = out.size();
        bool reading = false;
        bool probing = false;
        try {
            if (failures > 0) {
                probing = true;
                recover();
                probing = false;
                const size_t keep = confirmedPrefix(offset + static_cast<uint32_t>(out.size()), pending);
                out.insert(out.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(keep));
                pending.clear();
                // Everything had arrived; only the digest was lost or damaged.
                if (out.size() == length) return out;
            }
            const uint32_t at = offset + static_cast<uint32_t>(out.size());
            const uint32_t rest = length - static_cast<uint32_t>(out.size());
            got.clear();
            reading = true;
            EspLoader::ProgressFn inner;
            if (progress) inner = [&, kept = out.size()](uint64_t done, uint64_t) { progress(kept + done, length); };
            loader_.readFlashInto(at, rest, got, inner);
            out.insert(out.end(), got.begin(), got.end());
            return out;
        } catch (const EspUnsupported&) {
            throw;  // asking again cannot help
        } catch (const EspException&) {
            if (out.size() > before) failures = 0;
            ++failures;
            if (reading) {
                // Whole frames only, and nothing from a read that overran its length.
                const size_t rest = length - out.size();
                pending = got.size() <= rest ? std::move(got) : std::vector<uint8_t>();
                if (pending.size() < rest)
                    pending.resize(pending.size() / EspLoader::kReadPacket * EspLoader::kReadPacket);
            }
            if (failures >= kAttempts) {
                silent_ = probing;
                throw;
            }
            // Where the data stopped; when it had all arrived and only the
            // digest failed, the whole unconfirmed range is in question.
            const bool allArrived = pending.size() == length - out.size();
            const uint64_t failedAt = uint64_t(offset) + out.size() + (allArrived ? 0 : pending.size());
            if (log_)
                log_(tr("esp.retryRead", {{"addr", EspLoader::_hex(failedAt)},
                                          {"attempt", static_cast<long long>(failures + 1)},
                                          {"attempts", static_cast<long long>(kAttempts)}}));
        }
    }
}

}  // namespace vyn
