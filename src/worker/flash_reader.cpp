#include "worker/flash_reader.h"

#include <algorithm>
#include <exception>

#include "esp/chips.h"
#include "esp/hex_text.h"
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
        loader_.checkCancel();
        const uint64_t now = port.nowMs();
        if (now - lastByte >= static_cast<uint64_t>(kQuietMs) || now - start >= static_cast<uint64_t>(kQuietLimitMs))
            break;
        if (!port.readSome(kDrainSliceMs).empty()) lastByte = port.nowMs();
    }
    loader_.flushInput();
    loader_.readReg(kChipDetectMagicReg, kProbeTimeoutMs);
}

void FlashReader::confirm(uint32_t address, std::span<const uint8_t> data,
                          const std::function<void(size_t, size_t)>& keep) {
    if (data.empty() || !md5Available_) return;
    const size_t packet = EspLoader::kReadPacket;
    // Halving: a range whose digest matches the flash's is kept whole, a
    // mismatching one is split down to the single frames that were damaged.
    std::function<void(size_t, size_t)> check = [&](size_t from, size_t to) {
        const std::span<const uint8_t> part = data.subspan(from, to - from);
        if (loader_.flashMd5(address + static_cast<uint32_t>(from), static_cast<uint32_t>(part.size())) ==
            md5Hex(part)) {
            keep(from, to);
            return;
        }
        if (to - from <= packet) return;
        const size_t mid = from + (to - from + packet - 1) / packet / 2 * packet;
        check(from, mid);
        check(mid, to);
    };
    try {
        check(0, data.size());
    } catch (const EspUnsupported&) {
        // A stub without the digest command: nothing more can be confirmed, so
        // the rest is read again, now and for the rest of this reader's life.
        md5Available_ = false;
    }
}

std::vector<uint8_t> FlashReader::read(uint32_t offset, uint32_t length, const EspLoader::ProgressFn& progress) {
    silent_ = false;
    const uint32_t packet = EspLoader::kReadPacket;
    const size_t frames = (size_t(length) + packet - 1) / packet;
    std::vector<uint8_t> out(length);
    std::vector<bool> have(frames, false);
    uint64_t haveBytes = 0;  // bytes of `out` that are confirmed
    auto frameEnd = [&](size_t f) {
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(f + 1) * packet, length));
    };
    // Copies confirmed bytes at `from` (a frame boundary) into place.
    auto take = [&](uint32_t from, std::span<const uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), out.begin() + from);
        for (size_t f = from / packet; f < frames && f * packet < from + bytes.size(); ++f)
            if (!have[f]) {
                have[f] = true;
                haveBytes += frameEnd(f) - f * packet;
            }
    };

    std::vector<uint8_t> got;  // what the last failed read received, not yet confirmed
    uint32_t gotFrom = 0;      // where in `out` it belongs
    bool pending = false;
    uint64_t failedAt = offset;
    int failures = 0;  // failures since data was last confirmed
    for (;;) {
        const uint64_t before = haveBytes;
        bool reading = false;
        bool probing = false;
        uint32_t from = 0, to = 0;
        try {
            if (failures > 0) {
                probing = true;
                recover();
                probing = false;
                if (pending) {
                    pending = false;
                    confirm(offset + gotFrom, got, [&](size_t a, size_t b) {
                        take(gotFrom + static_cast<uint32_t>(a), std::span<const uint8_t>(got).subspan(a, b - a));
                    });
                }
            }
            // The first run of missing frames: the rest of the range, or a
            // damaged frame between confirmed ones.
            const auto first = std::find(have.begin(), have.end(), false);
            if (first == have.end()) return out;
            const size_t f0 = static_cast<size_t>(first - have.begin());
            const size_t f1 = static_cast<size_t>(std::find(first, have.end(), true) - have.begin());
            from = static_cast<uint32_t>(f0 * packet);
            to = frameEnd(f1 - 1);
            got.clear();
            reading = true;
            EspLoader::ProgressFn inner;
            if (progress) inner = [&, kept = haveBytes](uint64_t done, uint64_t) { progress(kept + done, length); };
            loader_.readFlashInto(offset + from, to - from, got, inner);
            take(from, got);
            failures = 0;
        } catch (const EspUnsupported&) {
            throw;  // asking again cannot help
        } catch (const EspException&) {
            if (haveBytes > before) failures = 0;
            ++failures;
            if (reading) {
                const size_t runLength = to - from;
                // Where the data stopped; when it had all arrived and only the
                // digest failed, the whole run is in question.
                failedAt = uint64_t(offset) + from + (got.size() >= runLength ? 0 : got.size());
                // Whole frames only. A read that overran its length (a damaged
                // byte split a frame in two) keeps its first run's worth: the
                // flash digests confirm the frames before the damage and
                // reject the shifted ones, so a long run that is rarely read
                // clean still makes progress.
                if (got.size() > runLength) got.resize(runLength);
                if (got.size() < runLength) got.resize(got.size() / packet * packet);
                gotFrom = from;
                pending = !got.empty();
            }
            if (failures >= kAttempts) {
                silent_ = probing;
                throw;
            }
            if (log_)
                log_(tr("esp.retryRead", {{"addr", hexText(failedAt)},
                                          {"attempt", static_cast<long long>(failures + 1)},
                                          {"attempts", static_cast<long long>(kAttempts)}}));
        }
    }
}

}  // namespace vyn
