/*
 * Simulates the serial bootloader of an Espressif chip as a peer on a UART whose clock is the time
 * its callers pass in. Bytes given to received() become SLIP frames, handleFrame() parses them,
 * and handleRequest() has dispatch() pick an op method, which returns an Outcome. sendReply()
 * turns that into bytes queued in out_ with a due time, and poll() hands over those that are due.
 * Line changes reset or boot the chip, and mode_ decides which commands it knows. The methods from
 * received() to pullCable() take mu_; the helpers they call do not lock and rely on it being held.
 */
#include "sim/sim_esp.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace vyn::sim {

namespace {

// Callers count in milliseconds, but a single byte is far shorter than that (86805 ns at 115200
// baud), so times are kept in nanoseconds inside.
constexpr uint64_t kNsPerMs = 1'000'000;
// Goes in the value field of a ROM's SYNC reply. The stub leaves that field 0, so a host can tell
// from it which of the two answered.
constexpr uint32_t kRomSyncValue = 0x20120707;
constexpr int kRomSyncReplies = 8;
// The frame startStub() sends on its own, with no reply header, to announce that the uploaded code
// is running.
const std::vector<uint8_t> kOhai = {0x4F, 0x48, 0x41, 0x49};

// Stub error codes; the ROM reports its own codes for the same failures.
constexpr uint8_t kBadDataLen = 0xC0;
constexpr uint8_t kBadDataChecksum = 0xC1;
constexpr uint8_t kBadBlockSize = 0xC2;
constexpr uint8_t kInvalidCommand = 0xC3;
constexpr uint8_t kSpiFailed = 0xC4;
constexpr uint8_t kNotInFlashMode = 0xC6;
constexpr uint8_t kInflateError = 0xC7;
constexpr uint8_t kNotEnoughData = 0xC8;
constexpr uint8_t kTooMuchData = 0xC9;

// Several stub codes fall together here, and whatever is not listed becomes 0x05: a bad length
// (0xC0), a bad block size (0xC2) and an invalid command (0xC3) look the same to a host talking to
// the ROM. The op methods therefore work in stub codes throughout, and translation waits until the
// reply or the log text is made.
uint8_t romCode(uint8_t stubCode) {
    switch (stubCode) {
        case kBadDataChecksum:
            return 0x07;
        case kSpiFailed:
            return 0x08;
        case kInflateError:
            return 0x0B;
        case kNotInFlashMode:
        case kNotEnoughData:
        case kTooMuchData:
            return 0x06;
        default:
            return 0x05;
    }
}

// Reads the i-th little-endian 32-bit word. A word that does not fit wholly in the data reads as
// 0, which looks like a real zero, so the op methods check the payload size before they trust a
// field.
uint32_t word(const std::vector<uint8_t>& d, size_t i) {
    size_t o = i * 4;
    if (o + 4 > d.size()) return 0;
    return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24;
}

void putU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// SYNC carries a fixed 36-byte payload: four leading bytes and then 32 times 0x55. One differing
// byte makes dispatch() stay silent instead of reporting an error.
bool isSyncPattern(const std::vector<uint8_t>& d) {
    if (d.size() != 36 || d[0] != 0x07 || d[1] != 0x07 || d[2] != 0x12 || d[3] != 0x20) return false;
    return std::all_of(d.begin() + 4, d.end(), [](uint8_t b) { return b == 0x55; });
}

// The capacity byte is the exponent of the smallest power of two that holds the size. For 4 MiB
// that is 22 (0x16), which gives 0x1640EF, with the manufacturer in the low byte as the SPI read
// returns it. A size between two powers rounds up.
uint32_t defaultFlashId(size_t size) {
    unsigned cap = 0;
    while ((size_t(1) << cap) < size && cap < 31) ++cap;
    return uint32_t(cap) << 16 | 0x40u << 8 | 0xEFu;  // a Winbond W25Q part of that size
}

std::string hex2(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

}  // namespace

std::string_view simModeName(SimMode mode) {
    switch (mode) {
        case SimMode::held:
            return "held in reset";
        case SimMode::firmware:
            return "firmware";
        case SimMode::download:
            return "rom";
        case SimMode::stub:
            return "stub";
        case SimMode::crashed:
            return "crashed";
    }
    return "?";
}

// What an op method wants done; handleRequest() carries it out. With noReply set, neither duration
// is charged and code is not sent, but the after callback still runs, which is how RUN_USER_CODE
// boots the firmware without answering.
struct SimEsp::Outcome {
    uint32_t value = 0;
    std::vector<uint8_t> payload;
    uint8_t code = 0;      // stub error code, 0 = success; translated for the ROM
    bool unknown = false;  // this mode does not know the command
    bool noReply = false;
    int repeat = 1;  // the ROM answers SYNC several times
    // Lets the reply go out even if a stop fault fired during the work, since the host would have
    // had the answer by then.
    bool replyBeforeWork = false;
    uint64_t durationNs = 0;              // work done before the reply
    uint64_t afterNs = 0;                 // work done after the reply; the device stays busy
    std::function<void(uint64_t)> after;  // runs once the reply is out
};

// spec_ is looked up through cfg_.chip, and members are initialised in their declaration order, so
// cfg_ must stay declared ahead of spec_ in the class.
SimEsp::SimEsp(SimConfig config) : cfg_(std::move(config)), spec_(simChip(cfg_.chip)) {
    // A file path wins over image bytes. With neither, the flash gets the configured size, or 4
    // MiB if that is 0.
    if (!cfg_.flashImagePath.empty())
        flash_ = SimFlash::fromFile(cfg_.flashImagePath, cfg_.flashSize);
    else if (!cfg_.flashImage.empty())
        flash_ = SimFlash::fromBytes(cfg_.flashImage, cfg_.flashSize);
    else
        flash_ = SimFlash(cfg_.flashSize ? cfg_.flashSize : (4u << 20));
    // The image is not read from the configuration again. clear() alone would keep the capacity
    // allocated, hence the request to shrink.
    cfg_.flashImage.clear();
    cfg_.flashImage.shrink_to_fit();
    flash_.setTiming(cfg_.timing);
    crystalMhz_ = cfg_.crystalMhz ? cfg_.crystalMhz : spec_.defaultCrystalMhz;
    // The derived id depends on the final flash size, so flash_ has to be set up before this.
    flashId_ = cfg_.flashId ? *cfg_.flashId : defaultFlashId(flash_.size());
    ChipIdentity id;
    id.mac = cfg_.mac;
    id.esp32 = cfg_.esp32;
    id.esp8266 = cfg_.esp8266;
    regs_ = identityRegisters(spec_, id);
    // The security bits are ORed over the identity words, so they can set bits there but not clear
    // any. The offset 24 is word 6, at four bytes a word.
    if (spec_.family == ChipFamily::esp32) {
        regs_[kEsp32EfuseBase] |= cfg_.security.esp32Word0;
        regs_[kEsp32EfuseBase + 24] |= cfg_.security.esp32Word6;
    }
    rng_.seed(cfg_.seed);
    // A running stub takes precedence over download mode, and the firmware is the fallback.
    mode_ = cfg_.stubRunning ? SimMode::stub : cfg_.startInDownload ? SimMode::download : SimMode::firmware;
    // The ESP8266 counts as attached from power-on. The other families need SPI_ATTACH or a
    // started stub before the flash id can be read.
    spiAttached_ = isEsp8266() || cfg_.stubRunning;
    declaredFlashSize_ = uint32_t(flash_.size());
    if (!cfg_.logPath.empty()) log_.openFile(cfg_.logPath);
}

// Closes an open session first to release its zlib state, then saves the flash as the last write
// or erase left it.
SimEsp::~SimEsp() {
    std::lock_guard lock(mu_);
    endWriteSession();
    if (!cfg_.saveFlashPath.empty()) flash_.saveTo(cfg_.saveFlashPath);
}

// ---------------------------------------------------------------- peer side

void SimEsp::opened(uint64_t) {}

// Takes a chunk from the host and handles the frames it completes. All frames of one chunk share
// one arrival time, that of the chunk's last byte.
void SimEsp::received(const uint8_t* data, size_t n, uint64_t nowMs) {
    std::lock_guard lock(mu_);
    if (!present_ || n == 0) return;
    uint64_t nowNs = nowMs * kNsPerMs;
    uint64_t atNs = nowNs;
    if (cfg_.baudEmulation) {
        // The chunk starts when the line is free and takes one byte time per byte: 100 bytes at
        // 115200 baud arriving at 1 ms end at 9,680,500 ns. This comes before the mode check
        // because the line is occupied even when nobody listens.
        rxFreeNs_ = std::max(rxFreeNs_, nowNs) + n * byteNs();
        atNs = rxFreeNs_;
    }
    if (mode_ != SimMode::download && mode_ != SimMode::stub) return;  // nobody listens to the UART
    std::vector<uint8_t> bytes(data, data + n);
    // A host baud of 0 means that no rate has been reported yet, and it turns the mismatch check
    // off.
    if (cfg_.modelHostBaud && hostBaud_ != 0 && hostBaud_ != deviceBaud_) {
        // Sampled at the wrong rate, every byte arrives as noise.
        for (auto& b : bytes) b = uint8_t(rng_());
    }
    for (auto& frame : reader_.feed(bytes.data(), bytes.size())) {
        handleFrame(frame, atNs);
        // A fault may have unplugged the device during this frame, in which case the rest of the
        // chunk must go unanswered.
        if (!present_) return;
    }
}

// Acts on edges of RTS only. DTR is looked at in the moment RTS is released, which is when the
// chip samples its boot pin, so a DTR change at another time has no effect.
void SimEsp::linesChanged(bool dtr, bool rts, uint64_t nowMs) {
    std::lock_guard lock(mu_);
    bool wasHeld = rts_;
    rts_ = rts;
    if (!present_) return;
    uint64_t nowNs = nowMs * kNsPerMs;
    // Auto-reset circuit: RTS asserted holds EN low; DTR asserted pulls GPIO0 low.
    if (rts && !wasHeld) {
        // Whatever the UART had not sent yet is lost with the reset.
        while (!out_.empty() && out_.back().dueNs > nowNs) out_.pop_back();
        // Both marks may still point past the bytes just dropped. Without pulling them back, the
        // boot text would wait for output that no longer exists.
        txFreeNs_ = std::min(txFreeNs_, nowNs);
        lastDueNs_ = std::min(lastDueNs_, nowNs);
        resetChip();
        log_.add({{"t", nowMs}, {"event", "reset"}});
    } else if (!rts && wasHeld) {
        // normalBoot makes the chip start its firmware even while DTR asks for download mode.
        bool download = dtr && !cfg_.normalBoot;
        // The reset cut short whatever the chip was doing. Otherwise the first request after it
        // would still wait for an erase begun before it.
        busyUntilNs_ = nowNs;
        bootChip(download, nowNs);
    }
}

void SimEsp::baudChanged(uint32_t baud, uint64_t) {
    std::lock_guard lock(mu_);
    hostBaud_ = baud;
}

// Moves the bytes due by now to the caller. Time advances only through these calls, so output
// stays queued until someone polls.
void SimEsp::poll(uint64_t nowMs, std::vector<uint8_t>& out) {
    std::lock_guard lock(mu_);
    if (!present_) return;
    uint64_t nowNs = nowMs * kNsPerMs;
    if (mode_ == SimMode::firmware && cfg_.bannerRepeatMs && !stopped_ && nowNs >= nextBannerNs_) {
        emitBanner(false, nowNs);
        // Counted from now rather than from the missed time, so that a late poll produces one
        // banner and not a burst of them.
        nextBannerNs_ = nowNs + uint64_t(cfg_.bannerRepeatMs) * kNsPerMs;
    }
    // Stopping at the first byte that is not due works because emitRaw() queues bytes in order of
    // due time.
    while (!out_.empty() && out_.front().dueNs <= nowNs) {
        out.push_back(out_.front().byte);
        out_.pop_front();
    }
}

// Tells the caller when to poll next; no value means that nothing is pending. The banner condition
// must match the one in poll(), or a caller would wake for nothing or sleep through a banner.
std::optional<uint64_t> SimEsp::nextOutputMs(uint64_t nowMs) const {
    std::lock_guard lock(mu_);
    if (!present_) return std::nullopt;
    std::optional<uint64_t> next;
    // Rounded up to the next whole millisecond: a byte due at 86,805 ns gives 1. Rounding down
    // would give 0, when poll() would not release it yet.
    if (!out_.empty()) next = (out_.front().dueNs + kNsPerMs - 1) / kNsPerMs;
    if (mode_ == SimMode::firmware && cfg_.bannerRepeatMs && !stopped_) {
        uint64_t b = (nextBannerNs_ + kNsPerMs - 1) / kNsPerMs;
        next = next ? std::min(*next, b) : b;
    }
    // Output that is already overdue is reported as due now, not as a time in the past.
    if (next) next = std::max(*next, nowMs);
    return next;
}

bool SimEsp::present() const {
    std::lock_guard lock(mu_);
    return present_;
}

SimMode SimEsp::mode() const {
    std::lock_guard lock(mu_);
    return mode_;
}

uint32_t SimEsp::deviceBaud() const {
    std::lock_guard lock(mu_);
    return deviceBaud_;
}

uint64_t SimEsp::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<nlohmann::json> SimEsp::requestLog() const {
    std::lock_guard lock(mu_);
    return log_.entries();
}

// The log also holds events such as resets and boots, which have no "op" field, hence the
// contains() test before the comparison.
std::vector<nlohmann::json> SimEsp::requests(std::string_view opName) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& e : log_.entries())
        if (e.contains("op") && e["op"] == opName) out.push_back(e);
    return out;
}

std::vector<uint8_t> SimEsp::flashContents() const {
    std::lock_guard lock(mu_);
    return flash_.bytes();
}

bool SimEsp::saveFlash(const std::string& path) const {
    std::lock_guard lock(mu_);
    return flash_.saveTo(path);
}

// Takes the same path as the disappear fault, so queued output is lost with the connection.
void SimEsp::pullCable() {
    std::lock_guard lock(mu_);
    fireVanish();
}

// ---------------------------------------------------------------- chip life

void SimEsp::resetChip() {
    // Drops what a real reset loses: the write session, a streamed read, the RAM segments, a
    // raised baud rate and a partly received frame. The flash, the register map, the request count
    // and the fault counters survive, so a fault set to fire once does not fire again after a
    // reset.
    mode_ = SimMode::held;
    endWriteSession();
    rs_.active = false;
    mem_.clear();
    spiAttached_ = isEsp8266();
    deviceBaud_ = 115200;
    // Half a frame from before the reset would otherwise be joined to the first bytes that follow
    // it.
    reader_.reset();
}

// Used for the release of reset, for RUN_USER_CODE and for FLASH_END with flag 0.
void SimEsp::bootChip(bool download, uint64_t atNs) {
    mode_ = download ? SimMode::download : SimMode::firmware;
    // A device that has stopped answering still changes mode but prints nothing. Neither this nor
    // resetChip() clears stopped_, so resetting does not revive it.
    if (stopped_) return;
    emitBanner(download, atNs);
    nextBannerNs_ = atNs + uint64_t(cfg_.bannerRepeatMs) * kNsPerMs;
    log_.add({{"t", atNs / kNsPerMs}, {"event", "boot"}, {"mode", simModeName(mode_)}});
}

void SimEsp::emitBanner(bool download, uint64_t atNs) {
    std::string text;
    if (isEsp8266()) {
        text = std::string("\r\n") + std::string(spec_.romBanner) +
               (download ? ",rst cause:2, boot mode:(1,7)\r\n\r\n"
                         : ",rst cause:2, boot mode:(3,6)\r\n\r\nload 0x4010f000, len 3460, room 16 \r\n");
    } else {
        text = std::string(spec_.romBanner) + "\r\n" + (spec_.family == ChipFamily::esp32 ? "\r\n" : "");
        if (download)
            text +=
                "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
                "waiting for download\r\n";
        else
            text +=
                "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n"
                "configsip: 0, SPIWP:0xee\r\nmode:DIO, clock div:2\r\nentry 0x400805e4\r\n";
    }
    // Boot text goes out raw, without SLIP framing, so a host has to skip it to find the first
    // frame.
    emitRaw(std::vector<uint8_t>(text.begin(), text.end()), atNs);
}

// Runs as the after callback of MEM_END, so the greeting is queued behind the ROM's reply to that
// command.
void SimEsp::startStub(uint64_t atNs) {
    mode_ = SimMode::stub;
    spiAttached_ = true;  // the stub attaches the flash as it starts
    endWriteSession();
    rs_.active = false;
    emitFrame(kOhai, atNs);
    log_.add({{"t", atNs / kNsPerMs}, {"event", "stub started"}});
}

// The early return keeps the event in the log once, however many triggers fire.
void SimEsp::fireStop() {
    if (stopped_) return;
    stopped_ = true;
    log_.add({{"event", "stopped answering"}, {"requests", requests_}});
}

// Unlike a stop, this also discards bytes already queued, so a reply that is only partly out is
// cut off.
void SimEsp::fireVanish() {
    if (!present_) return;
    present_ = false;
    out_.clear();
    log_.add({{"event", "disappeared"}, {"requests", requests_}});
}

// endOffset is the first address after the range. With the trigger at 0x10000, a write ending at
// 0x10000 does not fire it, while one reaching a byte further does. The two flags make each offset
// trigger fire once.
void SimEsp::checkOffsetTrigger(uint32_t endOffset) {
    const auto& f = cfg_.faults;
    if (f.stopAnswering && f.stopAnswering->atFlashOffset && !offsetStopFired_ &&
        endOffset > *f.stopAnswering->atFlashOffset) {
        offsetStopFired_ = true;
        fireStop();
    }
    if (f.disappear && f.disappear->atFlashOffset && !offsetVanishFired_ && endOffset > *f.disappear->atFlashOffset) {
        offsetVanishFired_ = true;
        fireVanish();
    }
}

// ---------------------------------------------------------------- output

uint64_t SimEsp::byteNs() const { return 10'000'000'000ull / std::max<uint32_t>(deviceBaud_, 1); }

// When the last byte queued so far leaves the device. Follow-up work starts from here, and an
// emptied queue still answers with the time of its last byte.
uint64_t SimEsp::finishNs() const { return out_.empty() ? lastDueNs_ : out_.back().dueNs; }

// The single way into out_. Each byte's time, noise and corruption are settled here as it is
// queued, so a later change of baud rate does not affect it.
void SimEsp::emitRaw(const std::vector<uint8_t>& bytes, uint64_t atNs) {
    if (!present_) return;
    bool garbled = cfg_.modelHostBaud && hostBaud_ != 0 && hostBaud_ != deviceBaud_;
    const auto& corrupt = cfg_.faults.corruptBytes;
    // With afterRequests at 5, output is clean up to request 5 and open to corruption from request
    // 6.
    bool corrupting = corrupt && corrupt->rate > 0 && requests_ > corrupt->afterRequests;
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (uint8_t b : bytes) {
        if (garbled) b = uint8_t(rng_());
        // Flips one random bit, so a chosen byte is certain to change. The choice is made for each
        // byte separately.
        if (corrupting && uni(rng_) < corrupt->rate) b ^= uint8_t(1u << (rng_() % 8));
        uint64_t due;
        if (cfg_.baudEmulation) {
            // A byte starts once the work is done and the line is free, and is due one byte time
            // later. Two bytes queued at time 0 at 115200 baud are due at 86,805 and 173,610 ns.
            due = std::max({atNs, txFreeNs_, lastDueNs_}) + byteNs();
            txFreeNs_ = due;
        } else {
            // Without baud emulation a whole reply is due at once, but not before output queued
            // earlier. That keeps the queue sorted even if atNs lies behind a delayed reply.
            due = std::max(atNs, lastDueNs_);
        }
        lastDueNs_ = due;
        out_.push_back({due, b});
    }
}

// The payload is encoded before emitRaw() corrupts it, so a flipped bit can hit the framing bytes
// as well as the content.
void SimEsp::emitFrame(const std::vector<uint8_t>& payload, uint64_t atNs) { emitRaw(simSlipEncode(payload), atNs); }

// Sends one frame of a flash read, or loses or damages it if the fault applies. The caller counts
// the packet as sent either way, so the host sees a gap or a wrong byte and not a resend.
void SimEsp::emitReadFrame(std::vector<uint8_t> payload, bool digest, uint64_t atNs) {
    const auto& f = cfg_.faults.readFrames;
    if (f && (digest || !f->digestOnly) && requests_ > f->afterRequests && readFrameFaultsUsed_ < f->count &&
        !payload.empty() && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < f->rate) {
        ++readFrameFaultsUsed_;
        log_.add(
            {{"event", f->damage ? "read frame damaged" : "read frame lost"}, {"digest", digest}, {"sent", rs_.sent}});
        if (!f->damage) return;
        // The damage happens before SLIP encoding, so the frame arrives well formed with one bit
        // wrong and shows up only in the digest.
        payload[rng_() % payload.size()] ^= uint8_t(1u << (rng_() % 8));
    }
    emitFrame(payload, atNs);
}

// Decides whether a reply fault applies and uses up one of its hits. The counter belongs to the
// caller, so drops and delays are counted apart. With afterRequests 10 and count 2, at most two
// replies from request 11 onward are hit, and each of the repeated SYNC replies counts as one.
bool SimEsp::windowHits(const FaultWindow& w, uint8_t op, uint32_t& used) {
    if (requests_ <= w.afterRequests || used >= w.count) return false;
    if (w.opcode && *w.opcode != op) return false;
    if (w.rate < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) >= w.rate) return false;
    ++used;
    return true;
}

// Builds the frame: direction, opcode, length, value, payload, status. The status bytes sit behind
// the payload and are part of the length.
void SimEsp::sendReply(uint8_t op, const Outcome& o, uint64_t atNs) {
    bool rom = romMode();
    std::vector<uint8_t> data = o.payload;
    uint8_t code = o.unknown ? kInvalidCommand : o.code;
    if (rom) {
        // A ROM sends a failure flag and then its own code. A bad checksum on an ESP32 gives 01 07
        // 00 00, and on an ESP8266 just 01 07.
        data.push_back(code ? 1 : 0);
        data.push_back(code ? romCode(code) : 0);
        if (!isEsp8266()) {
            data.push_back(0);  // ESP32-family ROMs send a 4-byte status
            data.push_back(0);
        }
    } else {
        // The stub's status is two bytes, with its own code first and untranslated.
        data.push_back(code);
        data.push_back(0);
    }
    // A ROM answers a command it does not know with a reply for another opcode.
    uint8_t replyOp = (rom && o.unknown) ? 0x00 : op;
    std::vector<uint8_t> frame = {0x01, replyOp, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    putU32(frame, o.value);
    frame.insert(frame.end(), data.begin(), data.end());

    const auto& f = cfg_.faults;
    // Dropping is tried first, so a dropped reply does not use up a hit of the delay fault. The
    // notes put in cur_ get into the log because the callers add the entry after this returns.
    if (f.dropReplies && windowHits(f.dropReplies->when, op, dropsUsed_)) {
        cur_["replyDropped"] = true;
        return;
    }
    if (f.delayReplies && windowHits(f.delayReplies->when, op, delaysUsed_)) {
        atNs += uint64_t(f.delayReplies->delayMs) * kNsPerMs;
        cur_["replyDelayedMs"] = f.delayReplies->delayMs;
    }
    emitFrame(frame, atNs);
}

// ---------------------------------------------------------------- requests

void SimEsp::handleFrame(const std::vector<uint8_t>& frame, uint64_t atNs) {
    if (stopped_) return;
    // During a streamed read the host sends bare 4-byte frames with the number of bytes it has
    // received. They carry no request header, so they must be caught before the header check
    // below.
    if (rs_.active && mode_ == SimMode::stub && frame.size() == 4) {
        // Limited to what was sent: a larger figure would make sent - acked wrap around in
        // pumpReadStream() and look like a huge backlog.
        rs_.acked = std::min(word(frame, 0), rs_.sent);
        pumpReadStream(std::max(atNs, finishNs()));
        return;
    }
    // A request has an 8-byte header: direction 0, opcode, 16-bit length and 32-bit checksum.
    if (frame.size() < 8 || frame[0] != 0x00) return;  // not a request: ignored
    rs_.active = false;                                // a request ends a streamed read the host gave up on
    uint8_t op = frame[1];
    uint32_t len = uint32_t(frame[2]) | uint32_t(frame[3]) << 8;
    uint32_t chk = word(frame, 1);
    std::vector<uint8_t> data(frame.begin() + 8, frame.end());
    if (len != data.size()) {
        // A request whose length field disagrees with its frame.
        ++requests_;
        cur_ = {{"t", atNs / kNsPerMs}, {"op", opcodeName(op)}, {"mode", simModeName(mode_)}, {"n", requests_}};
        Outcome o;
        o.code = kBadDataLen;
        // Waits for earlier work just as a well-formed request does, so replies keep their order.
        sendReply(op, o, std::max(atNs, busyUntilNs_));
        cur_["result"] = "error " + hex2(romMode() ? romCode(kBadDataLen) : kBadDataLen);
        log_.add(cur_);
        return;
    }
    handleRequest(op, data, chk, atNs);
}

// Takes a request from counting to follow-up: triggers by request count, dispatch, reply, log
// entry, after callback. The log entry goes in before the callback, so events such as a stub start
// appear behind the request that caused them.
void SimEsp::handleRequest(uint8_t op, const std::vector<uint8_t>& data, uint32_t chk, uint64_t atNs) {
    ++requests_;
    cur_ = {{"t", atNs / kNsPerMs}, {"op", opcodeName(op)}, {"mode", simModeName(mode_)}, {"n", requests_}};
    const auto& f = cfg_.faults;
    // The request is already counted, so with afterRequests at 5 the sixth one fires the fault and
    // gets no answer.
    if (f.disappear && f.disappear->afterRequests && requests_ > *f.disappear->afterRequests) fireVanish();
    if (f.stopAnswering && f.stopAnswering->afterRequests && requests_ > *f.stopAnswering->afterRequests) fireStop();
    if (!present_ || stopped_) {
        cur_["result"] = "ignored";
        log_.add(cur_);
        return;
    }
    // The chip does one thing at a time. If a stub block keeps it busy until 100 ms, a request
    // arriving at 10 ms is started at 100 ms.
    uint64_t startNs = std::max(atNs, busyUntilNs_);
    Outcome o = dispatch(op, data, chk, startNs);
    // The work in dispatch() may itself cross an offset trigger. A vanished device sends nothing,
    // while a stopped one still sends a reply that was due before the work.
    bool stoppedDuringWork = !present_ || (stopped_ && !o.replyBeforeWork);
    if (o.noReply || stoppedDuringWork) {
        cur_["result"] = "ignored";
    } else {
        // The flash contents change at once in dispatch(); the durations only shift the reply and
        // the busy time, and count as nothing while flashTiming is off.
        uint64_t replyNs = startNs + (cfg_.flashTiming ? o.durationNs : 0);
        for (int i = 0; i < o.repeat; ++i) sendReply(op, o, replyNs);
        busyUntilNs_ = replyNs + (cfg_.flashTiming ? o.afterNs : 0);
        uint8_t code = o.unknown ? kInvalidCommand : o.code;
        if (o.unknown)
            cur_["result"] = "unsupported";
        else if (code)
            cur_["result"] = "error " + hex2(romMode() ? romCode(code) : code);
        else
            cur_["result"] = "ok";
    }
    log_.add(cur_);
    // Starts once the last queued byte has left. The max() covers requests without a reply, where
    // that byte may have gone out long before this request began.
    if (o.after && present_ && !stopped_) o.after(std::max(finishNs(), startNs));
}

// Checks in layers: injected faults, secure download mode, commands common to all, commands beyond
// the ESP8266 ROM, and those the stub alone knows. A new command belongs in the layer of the least
// capable loader that has it.
SimEsp::Outcome SimEsp::dispatch(uint8_t op, const std::vector<uint8_t>& d, uint32_t chk, uint64_t startNs) {
    const bool rom = romMode();
    const bool romEsp8266 = rom && isEsp8266();
    Outcome o;
    const auto& unsupported = cfg_.faults.unsupportedOps;
    // Comes first, so a listed opcode is refused in ROM and stub mode alike.
    if (std::find(unsupported.begin(), unsupported.end(), op) != unsupported.end()) {
        cur_["fault"] = "unsupported";
        o.unknown = true;
        return o;
    }
    if (rom && spec_.securityInfoLen && cfg_.security.secureDownload()) {
        // Secure download mode: no register access, no RAM upload, no reading.
        switch (op) {
            case 0x05:
            case 0x06:
            case 0x07:
            case 0x09:
            case 0x0A:
            case 0x0E:
                // Reported as an error code and not as unknown, so the reply keeps the request's
                // opcode.
                cur_["fault"] = "secure download mode";
                o.code = kInvalidCommand;
                return o;
            default:
                break;
        }
    }
    switch (op) {
        case 0x08:  // SYNC
            // A malformed SYNC gets no answer at all, not even an error.
            if (!isSyncPattern(d)) {
                o.noReply = true;
            } else if (rom) {
                o.value = kRomSyncValue;
                o.repeat = kRomSyncReplies;
            }
            return o;
        case 0x0A:
            return opReadReg(d);
        case 0x09:
            return opWriteReg(d);
        case 0x05:
            return opMemBegin(d);
        case 0x07:
            return opMemData(d, chk);
        case 0x06:
            return opMemEnd(d);
        case 0x02:
            return opFlashBegin(d, false);
        case 0x03:
            return opFlashData(d, chk, false, startNs);
        case 0x04:
            return opFlashEnd(d);
        case 0x14:
            return opSecurityInfo();
        default:
            break;
    }
    if (romEsp8266) {
        // The ESP8266 ROM knows only the commands above.
        o.unknown = true;
        return o;
    }
    switch (op) {
        case 0x0B:  // SPI_SET_PARAMS
            if (d.size() != 24) {
                o.code = kBadDataLen;
                return o;
            }
            // Of the six words in the payload, just the second, the total size, is kept.
            declaredFlashSize_ = word(d, 1);
            cur_["size"] = declaredFlashSize_;
            return o;
        case 0x0D:  // SPI_ATTACH
            // One or two words are accepted, whichever loader is running.
            if (d.size() != 4 && d.size() != 8) {
                o.code = kBadDataLen;
                return o;
            }
            cur_["words"] = d.size() / 4;
            spiAttached_ = true;
            return o;
        case 0x0F: {  // CHANGE_BAUDRATE: answered at the old rate, then switched
            // A rate of 0 is refused with the same code as a wrong length.
            if (d.size() != 8 || word(d, 0) == 0) {
                o.code = kBadDataLen;
                return o;
            }
            uint32_t baud = word(d, 0);
            cur_["baud"] = baud;
            cur_["oldBaud"] = word(d, 1);
            // Changing the rate here, after the reply is queued, keeps that reply at the old
            // timing. The second word, the host's idea of the old rate, is logged but not
            // compared.
            o.after = [this, baud](uint64_t) {
                deviceBaud_ = baud;
                log_.add({{"event", "baud"}, {"baud", baud}});
            };
            return o;
        }
        case 0x10:
            return opFlashBegin(d, true);
        case 0x11:
            return opFlashData(d, chk, true, startNs);
        case 0x12:
            return opFlashEnd(d);
        case 0x13:
            return opMd5(d);
        default:
            break;
    }
    if (rom) {
        o.unknown = true;
        return o;
    }
    switch (op) {
        // An open write session is dropped, since its record of what is erased and written would
        // no longer hold. The flash model reports microseconds, hence the factor 1000.
        case 0xD0: {  // ERASE_FLASH
            endWriteSession();
            o.durationNs = flash_.eraseAll() * 1000;
            return o;
        }
        case 0xD1:
            return opEraseRegion(d);
        case 0xD2:
            return opReadFlash(d);
        case 0xD3:  // RUN_USER_CODE: no answer, the firmware starts
            o.noReply = true;
            o.after = [this](uint64_t at) { bootChip(false, at); };
            return o;
        default:
            break;
    }
    o.unknown = true;
    return o;
}

SimEsp::Outcome SimEsp::opSecurityInfo() {
    Outcome o;
    // A ROM's answer follows its family's table entry. A stub answers in the 20-byte form where
    // the family has a chip id and does not know the command otherwise.
    unsigned len = romMode() ? spec_.securityInfoLen : (spec_.chipId ? 20 : 0);
    if (len == 0) {
        o.unknown = true;
        return o;
    }
    // flags, flash crypt count, key purposes
    putU32(o.payload, cfg_.security.flags);
    o.payload.push_back(cfg_.security.cryptCount);
    o.payload.insert(o.payload.end(), cfg_.security.keyPurposes.begin(), cfg_.security.keyPurposes.end());
    if (len >= 20) {
        // A family listed with length 20 must have its chipId set, because it is read here without
        // a test.
        putU32(o.payload, *spec_.chipId);
        putU32(o.payload, 0);  // eco version
    }
    return o;
}

SimEsp::Outcome SimEsp::opReadReg(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 4) {
        o.code = kBadDataLen;
        return o;
    }
    cur_["addr"] = word(d, 0);
    o.value = readRegister(word(d, 0));
    return o;
}

SimEsp::Outcome SimEsp::opWriteReg(const std::vector<uint8_t>& d) {
    Outcome o;
    // The payload is one or more groups of four words: address, value, mask and a fourth that is
    // not used here.
    if (d.empty() || d.size() % 16 != 0) {
        o.code = kBadDataLen;
        return o;
    }
    cur_["addr"] = word(d, 0);
    cur_["value"] = word(d, 1);
    // Groups apply in order, so one request can fill the SPI registers and then start the command
    // with its last group. The log shows just the first group.
    for (size_t i = 0; i < d.size() / 16; ++i) {
        uint32_t addr = word(d, i * 4), value = word(d, i * 4 + 1), mask = word(d, i * 4 + 2);
        // Bits outside the mask keep their old value: 0xF0 with value 0x0F and mask 0x03 becomes
        // 0xF3.
        writeRegister(addr, (readRegister(addr) & ~mask) | (value & mask));
    }
    return o;
}

uint32_t SimEsp::readRegister(uint32_t addr) const {
    // Computed from the current baud rate at each read, so it follows CHANGE_BAUDRATE and takes
    // precedence over anything written to that address.
    if (spec_.uartClkdiv && addr == *spec_.uartClkdiv) return uartClockDivider(spec_, crystalMhz_, deviceBaud_);
    auto it = regs_.find(addr);
    // An address nothing was stored at reads as 0.
    return it == regs_.end() ? 0 : it->second;
}

void SimEsp::writeRegister(uint32_t addr, uint32_t value) {
    regs_[addr] = value;
    // Bit 18 of the command register starts a user command. The value is stored first, because the
    // command clears that bit in the stored word.
    if (addr == spec_.spiBase && (value & 0x40000)) runSpiUserCommand();
}

void SimEsp::runSpiUserCommand() {
    // The SPI controller's user command: the command byte is in USR2, the data
    // read back lands in W0. Only the identification and status reads matter here.
    uint32_t usr2 = readRegister(spec_.spiBase + spec_.spiUsr2);
    uint8_t command = uint8_t(usr2 & 0xFF);
    uint32_t w0 = spec_.spiBase + spec_.spiW0;
    if (command == 0x9F)
        regs_[w0] = spiAttached_ ? (flashId_ & 0xFFFFFF) : 0xFFFFFF;  // an unattached bus reads all ones
    else if (command == 0x05 || command == 0x35)
        regs_[w0] = 0;
    // The command finishes within the write, so a host polling the start bit finds it clear on its
    // first read.
    regs_[spec_.spiBase] &= ~0x40000u;
}

// ---------------------------------------------------------------- RAM upload

SimEsp::Outcome SimEsp::opMemBegin(const std::vector<uint8_t>& d) {
    // Opens a new RAM segment. Segments add up until a reset, so code and data can be loaded one
    // after the other and MEM_END can search them all.
    Outcome o;
    if (d.size() != 16) {
        o.code = kBadDataLen;
        return o;
    }
    MemSegment seg;
    seg.size = word(d, 0);
    seg.blocks = word(d, 1);
    seg.blockSize = word(d, 2);
    seg.addr = word(d, 3);
    cur_["size"] = seg.size;
    cur_["blocks"] = seg.blocks;
    cur_["blockSize"] = seg.blockSize;
    cur_["addr"] = seg.addr;
    mem_.push_back(std::move(seg));
    return o;
}

SimEsp::Outcome SimEsp::opMemData(const std::vector<uint8_t>& d, uint32_t chk) {
    Outcome o;
    // Sixteen bytes of header come before the data, of which the length and the sequence number
    // are used. The length must match what really follows.
    if (d.size() < 16 || d.size() - 16 != word(d, 0)) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t len = word(d, 0), seq = word(d, 1);
    cur_["seq"] = seq;
    cur_["len"] = len;
    if (mem_.empty()) {
        o.code = kNotInFlashMode;
        return o;
    }
    // The checksum is the XOR of the data bytes, without the header, starting from 0xEF: the bytes
    // 01 02 give 0xEC. It is compared with the full 32-bit field, so that field's upper bits must
    // be zero.
    uint8_t sum = 0xEF;
    for (size_t i = 16; i < d.size(); ++i) sum ^= d[i];
    if (chk != sum) {
        o.code = kBadDataChecksum;
        return o;
    }
    // Data goes to the segment begun last; an earlier one cannot be continued.
    MemSegment& seg = mem_.back();
    // Blocks must arrive in order and once each, so a repeated block is refused and not appended
    // twice.
    if (seq != seg.nextSeq || len > seg.blockSize) {
        o.code = kBadBlockSize;
        return o;
    }
    seg.data.insert(seg.data.end(), d.begin() + 16, d.end());
    ++seg.nextSeq;
    return o;
}

SimEsp::Outcome SimEsp::opMemEnd(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 8) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t flag = word(d, 0), entry = word(d, 1);
    cur_["flag"] = flag;
    cur_["entry"] = entry;
    // A nonzero flag ends the upload without a jump, and the loader stays in its mode.
    if (flag != 0) return o;
    // Looks for the entry point among bytes that really arrived, not within the declared size.
    // With 0x100 bytes at 0x40380000, 0x403800FF counts as loaded and 0x40380100 does not.
    // Subtracting the address avoids the overflow that adding the size to it could cause.
    bool loaded = std::any_of(mem_.begin(), mem_.end(), [entry](const MemSegment& s) {
        return entry >= s.addr && entry - s.addr < s.data.size();
    });
    o.after = [this, loaded](uint64_t at) {
        if (loaded) {
            startStub(at);
        } else {
            // Jumping into memory nothing was loaded to: the chip crashes.
            mode_ = SimMode::crashed;
            log_.add({{"t", at / kNsPerMs}, {"event", "crashed"}});
        }
    };
    return o;
}

// ---------------------------------------------------------------- flash

void SimEsp::endWriteSession() {
    // Frees zlib's state if inflateInit() succeeded. Overwriting ws_ directly would leak it, so
    // sessions have to be ended through this method.
    if (ws_.zInit) inflateEnd(&ws_.zs);
    ws_ = WriteSession{};
}

SimEsp::Outcome SimEsp::opFlashBegin(const std::vector<uint8_t>& d, bool deflate) {
    Outcome o;
    const bool rom = romMode();
    // Real stubs take exactly four words, as do the ROMs of the ESP8266 and the
    // ESP32; the ROMs of the ESP32-S2 and later also take a fifth (the
    // encryption flag).
    const bool romTakesFifth = rom && !isEsp8266() && spec_.family != ChipFamily::esp32;
    // A fifth word is accepted from hosts talking to a ROM that takes it, or from any host when
    // lenientBeginLength is set.
    bool lengthOk = d.size() == 16 || (d.size() == 20 && (romTakesFifth || cfg_.lenientBeginLength));
    cur_["words"] = d.size() / 4;
    if (!lengthOk) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t size = word(d, 0), blocks = word(d, 1), blockSize = word(d, 2), offset = word(d, 3);
    cur_["size"] = size;
    cur_["blocks"] = blocks;
    cur_["blockSize"] = blockSize;
    cur_["offset"] = offset;
    // Done before the range check, so a refused begin leaves no older session open for data to
    // land in.
    endWriteSession();
    if (!flash_.inRange(offset, size)) {
        o.code = kTooMuchData;
        return o;
    }
    ws_.active = true;
    ws_.deflate = deflate;
    ws_.offset = offset;
    ws_.size = size;
    ws_.blocks = blocks;
    ws_.blockSize = blockSize;
    // Rounded down to the start of a sector, as erasing works on whole sectors: with 4096-byte
    // sectors, 0x1234 gives 0x1000.
    ws_.eraseNext = offset & ~(kSectorSize - 1);
    if (deflate) {
        if (inflateInit(&ws_.zs) != Z_OK) {
            o.code = kInflateError;
            return o;
        }
        ws_.zInit = true;
    }
    if (rom) {
        // The ROM erases the whole region before it answers.
        uint64_t end = (uint64_t(offset) + size + kSectorSize - 1) & ~uint64_t(kSectorSize - 1);
        uint64_t us = 0;
        // Leaves eraseNext at the rounded-up end of the region, so writeToFlash() finds nothing
        // left to erase. With 4096-byte sectors, offset 0x1234 and size 0x1000 end at 0x3000, and
        // two sectors are erased.
        for (; ws_.eraseNext < end; ws_.eraseNext += kSectorSize) us += flash_.eraseSector(ws_.eraseNext / kSectorSize);
        o.durationNs = us * 1000;
    }
    return o;
}

// Writes at the session's current position, erases what the data needs first, and returns the time
// in nanoseconds. On failure it sets error and changes nothing.
uint64_t SimEsp::writeToFlash(const uint8_t* data, size_t n, uint8_t& error) {
    uint64_t start = uint64_t(ws_.offset) + ws_.written;
    uint64_t end = start + n;
    if (end > flash_.size()) {
        error = kSpiFailed;
        return 0;
    }
    uint64_t us = 0;
    uint64_t sessionEnd = (uint64_t(ws_.offset) + ws_.size + kSectorSize - 1) & ~uint64_t(kSectorSize - 1);
    // Erase ahead of the data, a 64 KiB block at a time where the write covers one.
    while (ws_.eraseNext < end) {
        // A block is erased whole only if it starts on a block boundary and ends inside the
        // session's sectors, so data behind the region survives. A session from 0xF000 to 0x20000
        // erases one sector and then one block.
        if (ws_.eraseNext % kBlockSize == 0 && uint64_t(ws_.eraseNext) + kBlockSize <= sessionEnd) {
            us += flash_.eraseBlock(ws_.eraseNext / kBlockSize);
            ws_.eraseNext += kBlockSize;
        } else {
            us += flash_.eraseSector(ws_.eraseNext / kSectorSize);
            ws_.eraseNext += kSectorSize;
        }
    }
    us += flash_.program(uint32_t(start), data, n);
    ws_.written += uint32_t(n);
    // Checked after programming, so the data that crosses the trigger is already in the flash when
    // the device stops or vanishes.
    checkOffsetTrigger(uint32_t(end));
    return us * 1000;
}

// Inflates one compressed block and writes what comes out. The zlib state lives in ws_, so a
// stream may be split anywhere between blocks. Callers pass error as 0.
uint64_t SimEsp::inflateBlock(const uint8_t* data, size_t n, uint8_t& error) {
    uint64_t ns = 0;
    std::vector<uint8_t> buf(65536);
    ws_.zs.next_in = const_cast<Bytef*>(data);
    ws_.zs.avail_in = uInt(n);
    // Once the stream has ended, further input is ignored.
    while (!ws_.streamEnd) {
        ws_.zs.next_out = buf.data();
        ws_.zs.avail_out = uInt(buf.size());
        int r = inflate(&ws_.zs, Z_NO_FLUSH);
        size_t produced = buf.size() - ws_.zs.avail_out;
        if (produced) {
            // The session size counts uncompressed bytes. Output beyond it is cut off, and the
            // part that fits is written before the error is reported.
            size_t room = ws_.size - ws_.written;
            ns += writeToFlash(buf.data(), std::min(produced, room), error);
            if (error) return ns;
            if (produced > room) {
                error = kTooMuchData;
                return ns;
            }
        }
        if (r == Z_STREAM_END) {
            ws_.streamEnd = true;
            break;
        }
        // zlib could make no progress without more input, which is normal between blocks and not a
        // failure.
        if (r == Z_BUF_ERROR) break;  // needs the next block
        if (r != Z_OK) {
            error = kInflateError;
            return ns;
        }
        // All input is used and there was output space to spare, so nothing is pending. A full
        // buffer may hide more output, and the loop then runs again.
        if (ws_.zs.avail_in == 0 && ws_.zs.avail_out != 0) break;
    }
    return ns;
}

SimEsp::Outcome SimEsp::opFlashData(const std::vector<uint8_t>& d, uint32_t chk, bool deflate, uint64_t) {
    Outcome o;
    const bool rom = romMode();
    if (d.size() < 16 || d.size() - 16 != word(d, 0)) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t len = word(d, 0), seq = word(d, 1);
    cur_["seq"] = seq;
    cur_["len"] = len;
    // Plain data needs a plain begin and compressed data a compressed one; mixing the two is
    // refused.
    if (!ws_.active || ws_.deflate != deflate) {
        o.code = kNotInFlashMode;
        return o;
    }
    // For compressed blocks this covers the bytes as sent, not the inflated ones.
    uint8_t sum = 0xEF;
    for (size_t i = 16; i < d.size(); ++i) sum ^= d[i];
    if (chk != sum) {
        o.code = kBadDataChecksum;
        return o;
    }
    const auto& fb = cfg_.faults.failBlock;
    // The injected failure comes before the sequence check and the write, so the host can send the
    // same block again and have it accepted once the failures are used up.
    if (fb && seq == fb->seq && blockFailsUsed_ < fb->times) {
        ++blockFailsUsed_;
        cur_["fault"] = "failing block";
        o.code = fb->stubCode;
        return o;
    }
    const uint8_t* block = d.data() + 16;
    if (rom) {
        // The ROM checks the sequence and writes before it answers.
        if (seq != ws_.nextSeq) {
            o.code = kBadBlockSize;
            return o;
        }
        ++ws_.nextSeq;
        uint8_t err = 0;
        // Plain blocks are cut to the session size, which drops the padding of the last one: of
        // 1024 bytes sent for a size of 1000, 1000 are written.
        o.durationNs = deflate ? inflateBlock(block, len, err)
                               : writeToFlash(block, std::min<size_t>(len, ws_.size - ws_.written), err);
        o.code = err;
        return o;
    }
    // The stub acknowledges first and writes afterwards; a failure of this
    // block is reported with the next one or at the end. Sequence numbers are
    // not checked.
    o.replyBeforeWork = true;
    // The error stays until the session ends, so later blocks are answered with it and not
    // written.
    if (ws_.error) {
        o.code = ws_.error;
        return o;
    }
    uint8_t err = 0;
    // Charged after the reply, so the host gets its answer quickly and the next request waits for
    // the write.
    o.afterNs = deflate ? inflateBlock(block, len, err)
                        : writeToFlash(block, std::min<size_t>(len, ws_.size - ws_.written), err);
    if (err) {
        ws_.error = err;
        log_.add({{"event", "write failed"}, {"seq", seq}, {"code", hex2(err)}});
    }
    return o;
}

SimEsp::Outcome SimEsp::opFlashEnd(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 4) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t flag = word(d, 0);
    cur_["flag"] = flag;
    // A deferred write error wins over an incomplete stream. FLASH_END is where the stub can still
    // report a failure of the last block.
    if (ws_.error)
        o.code = ws_.error;
    else if (ws_.active && ws_.deflate && ws_.written < ws_.size)
        o.code = kNotEnoughData;
    // Must follow the checks above, which read ws_. The reboot waits for the reply to go out.
    endWriteSession();
    if (flag == 0) o.after = [this](uint64_t at) { bootChip(false, at); };  // run the application
    return o;
}

SimEsp::Outcome SimEsp::opMd5(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 16) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t offset = word(d, 0), size = word(d, 1);
    cur_["offset"] = offset;
    cur_["size"] = size;
    // The range must be checked before the pointer below is formed, as nothing after this limits
    // offset or size.
    if (!flash_.inRange(offset, size)) {
        o.code = kSpiFailed;
        return o;
    }
    auto digest = vyn::md5(std::span<const uint8_t>(flash_.bytes().data() + offset, size));
    // The same digest is 32 characters from a ROM and 16 raw bytes from the stub, so a host must
    // know which one it is talking to.
    if (romMode()) {
        // ROMs answer with the digest as 32 lowercase hexadecimal characters.
        const std::string text = toHexLower(digest);
        o.payload.assign(text.begin(), text.end());
    } else {
        o.payload.assign(digest.begin(), digest.end());
    }
    o.durationNs = flash_.md5TimeUs(size) * 1000;
    return o;
}

SimEsp::Outcome SimEsp::opEraseRegion(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 8) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t offset = word(d, 0), size = word(d, 1);
    cur_["offset"] = offset;
    cur_["size"] = size;
    // Both values must be whole sectors; the request is refused and not rounded, which would erase
    // more than was asked for.
    if (offset % kSectorSize || size % kSectorSize) {
        o.code = kBadDataLen;
        return o;
    }
    if (!flash_.inRange(offset, size)) {
        o.code = kSpiFailed;
        return o;
    }
    // 64 KiB blocks where the range covers one, sectors elsewhere, as the stubs do.
    uint64_t us = 0;
    const uint64_t end = uint64_t(offset) + size;
    for (uint64_t a = offset; a < end;) {
        // With 4096-byte sectors, a range from 0xF000 to 0x21000 takes sector 0xF, then the block
        // at 0x10000, then sector 0x20.
        if (a % kBlockSize == 0 && a + kBlockSize <= end) {
            us += flash_.eraseBlock(uint32_t(a / kBlockSize));
            a += kBlockSize;
        } else {
            us += flash_.eraseSector(uint32_t(a / kSectorSize));
            a += kSectorSize;
        }
    }
    o.durationNs = us * 1000;
    checkOffsetTrigger(offset + size);
    return o;
}

SimEsp::Outcome SimEsp::opReadFlash(const std::vector<uint8_t>& d) {
    Outcome o;
    if (d.size() != 16) {
        o.code = kBadDataLen;
        return o;
    }
    uint32_t offset = word(d, 0), length = word(d, 1), packet = word(d, 2), inFlight = word(d, 3);
    cur_["offset"] = offset;
    cur_["length"] = length;
    cur_["packetSize"] = packet;
    cur_["maxInFlight"] = inFlight;
    // A packet size of 0 would keep pumpReadStream() looping without progress.
    if (packet == 0) {
        o.code = kBadDataLen;
        return o;
    }
    if (!flash_.inRange(offset, length)) {
        o.code = kSpiFailed;
        return o;
    }
    // The stream begins after the reply, so the host sees the status before the first data frame.
    // A fresh ReadStream also restarts the digest.
    o.after = [this, offset, length, packet, inFlight](uint64_t at) {
        rs_ = ReadStream{};
        rs_.active = true;
        rs_.offset = offset;
        rs_.length = length;
        rs_.packetSize = packet;
        rs_.maxInFlight = inFlight;
        pumpReadStream(at);
    };
    return o;
}

// Runs once when the read starts and again on each acknowledgement. For 10000 bytes in packets of
// 4096 with 8192 in flight, it sends two packets and stops; an acknowledgement of 4096 releases
// the last 1808.
void SimEsp::pumpReadStream(uint64_t atNs) {
    // The stub counts what is in flight in bytes: it sends while fewer than
    // maxInFlight bytes are unacknowledged.
    while (rs_.active && rs_.sent < rs_.length && rs_.sent - rs_.acked < rs_.maxInFlight) {
        uint32_t n = std::min(rs_.packetSize, rs_.length - rs_.sent);
        uint32_t start = rs_.offset + rs_.sent;
        // Checked before sending, so the packet that would cross the trigger is not sent.
        checkOffsetTrigger(start + n);
        if (!present_ || stopped_) {
            rs_.active = false;
            return;
        }
        std::vector<uint8_t> packet(flash_.bytes().begin() + start, flash_.bytes().begin() + start + n);
        // Taken from the true flash contents before emitReadFrame() can damage or lose the packet,
        // so the host's own digest then differs.
        rs_.md5.update(packet);
        if (cfg_.flashTiming) atNs += flash_.readTimeUs(n) * 1000;
        emitReadFrame(std::move(packet), false, atNs);
        rs_.sent += n;
    }
    // The digest waits until the host has acknowledged every byte. A read of length 0 meets this
    // at once and consists of the digest alone.
    if (rs_.active && rs_.acked >= rs_.length) {
        auto digest = rs_.md5.finish();
        emitReadFrame(std::vector<uint8_t>(digest.begin(), digest.end()), true, atNs);
        rs_.active = false;
    }
}

}  // namespace vyn::sim
