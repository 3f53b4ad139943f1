#pragma once
// Flash reads that survive a lost or damaged frame. The loader's streamed read
// is one-shot: a frame that never arrives, a short or damaged frame, a missing
// digest or a digest that does not match ends it, with the stub possibly still
// streaming. FlashReader reads through it and, after such a failure, brings
// the link back to a known state and reads again from where the good data
// ended:
//
//   1. waits until the line has been quiet for kQuietMs (the stub has stopped
//      streaming; it sends nothing more without acknowledgements), at most
//      kQuietLimitMs;
//   2. drops everything buffered (port, decoder, queued frames);
//   3. sends a plain command (a register read) that must be answered within
//      kProbeTimeoutMs;
//   4. keeps the frames that arrived before the failure as far as the flash's
//      own MD5 confirms them (halving down to the damaged frames);
//   5. reads what is still missing, the first missing run at a time.
//
// A failure that is followed by no confirmed progress counts towards
// kAttempts; the last one is raised unchanged. A device that is gone or silent
// therefore fails after the first read's own time-out plus two short
// recoveries, and a closed port (SerialException) or a cancel fails at once.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "esp/loader.h"

namespace vyn {

class FlashReader {
public:
    using LogFn = std::function<void(const std::string&)>;

    static constexpr int kAttempts = 3;
    static constexpr int kQuietMs = 100;
    static constexpr int kQuietLimitMs = 3000;
    static constexpr int kProbeTimeoutMs = 1000;

    // `log` receives the "Retrying read at …" lines.
    FlashReader(EspLoader& loader, LogFn log);

    // Exactly `length` bytes of flash at `offset`. `progress(done, length)` as
    // the loader's, counting only data kept; it may step back when damaged
    // frames are read again. Raises what the last failed attempt raised.
    std::vector<uint8_t> read(uint32_t offset, uint32_t length, const EspLoader::ProgressFn& progress = {});

    // True when the last read gave up because the chip did not answer a plain
    // command any more: the link is dead, not merely noisy.
    bool deviceSilent() const { return silent_; }

    // After a read stopped half way (a scan giving way): waits for the stub to
    // fall silent, drops what is buffered and checks that the chip answers.
    void settle() { recover(); }

private:
    EspLoader& loader_;
    LogFn log_;
    bool md5Available_ = true;
    bool silent_ = false;

    void recover();
    // Calls keep(from, to) for the frame-aligned pieces of `data`, read at
    // `address`, whose digest the flash confirms.
    void confirm(uint32_t address, std::span<const uint8_t> data, const std::function<void(size_t, size_t)>& keep);
};

}  // namespace vyn
