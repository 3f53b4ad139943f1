#pragma once
// A scripted bootloader for the loader's unit tests: it decodes what the host
// writes, records every frame with its (simulated) time, and answers requests
// from a table of rules or from a test's own handler. Bytes can be scheduled
// for a later simulated time, so waits and timeouts are exercised exactly.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "esp/loader.h"
#include "esp/slip.h"
#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "serial/win_serial.h"
#include "support/wire_bytes.h"

namespace vyn::test {

using Bytes = std::vector<uint8_t>;

inline uint32_t le32At(const Bytes& b, size_t at) { return testing_support::le32(b, at); }

using testing_support::slipFrame;
using testing_support::words;
using testing_support::xorChecksum;

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One frame the host sent.
struct HostFrame {
    Bytes bytes;
    uint64_t atMs = 0;
    bool isRequest() const { return bytes.size() >= 8 && bytes[0] == 0x00; }
    uint8_t op() const { return bytes[1]; }
    uint32_t chk() const { return le32At(bytes, 4); }
    Bytes data() const { return Bytes(bytes.begin() + 8, bytes.end()); }
    uint32_t word(size_t i) const { return le32At(bytes, 8 + 4 * i); }
    size_t wordCount() const { return (bytes.size() - 8) / 4; }
};

// A reply frame as the chip sends it: direction 1, opcode, length, value, data.
inline Bytes replyFrame(uint8_t op, uint32_t value, const Bytes& data) {
    Bytes f = {0x01, op, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    f = cat(f, words({value}));
    return cat(f, data);
}

class ScriptPeer : public InProcessPeer {
public:
    // A rule answers requests with `op`: `times` replies (-1 = every request).
    struct Rule {
        uint32_t value = 0;
        Bytes data = {0, 0};
        int times = -1;
        uint64_t delayMs = 0;
    };
    // A handler sees every frame first; returning true means it answered (or chose silence).
    using Handler = std::function<bool(ScriptPeer&, const HostFrame&)>;

    std::vector<HostFrame> frames;    // everything the host sent, in order
    std::vector<uint64_t> lineTimes;  // time of every modem-line change
    std::vector<uint32_t> bauds;
    Handler handler;
    std::function<void(uint64_t)> onPoll;  // called on every poll with the time
    std::map<uint8_t, std::deque<Rule>> rules;
    std::map<uint32_t, uint32_t> registers;  // answered by READ_REG unless a rule or handler does

    void answer(uint8_t op, uint32_t value = 0, Bytes data = {0, 0}, int times = -1, uint64_t delayMs = 0) {
        rules[op].push_back(Rule{value, std::move(data), times, delayMs});
    }
    // Queues raw bytes to reach the host delayMs after the current time.
    void send(const Bytes& raw, uint64_t delayMs = 0) { out_.push_back({now_ + delayMs, raw}); }
    void sendFrame(const Bytes& frame, uint64_t delayMs = 0) { send(slipFrame(frame), delayMs); }
    void reply(uint8_t op, uint32_t value, const Bytes& data, uint64_t delayMs = 0) {
        sendFrame(replyFrame(op, value, data), delayMs);
    }

    std::vector<HostFrame> requests(uint8_t op) const {
        std::vector<HostFrame> r;
        for (const auto& f : frames)
            if (f.isRequest() && f.op() == op) r.push_back(f);
        return r;
    }
    std::vector<HostFrame> bareFrames() const {
        std::vector<HostFrame> r;
        for (const auto& f : frames)
            if (!f.isRequest()) r.push_back(f);
        return r;
    }
    uint64_t now() const { return now_; }

    void received(const uint8_t* data, size_t n, uint64_t nowMs) override {
        now_ = nowMs;
        for (auto& bytes : decoder_.feed(std::span<const uint8_t>(data, n))) {
            frames.push_back(HostFrame{bytes, nowMs});
            const HostFrame& f = frames.back();
            if (handler && handler(*this, f)) continue;
            if (!f.isRequest()) continue;
            auto it = rules.find(f.op());
            if (it != rules.end() && !it->second.empty()) {
                Rule& r = it->second.front();
                reply(f.op(), r.value, r.data, r.delayMs);
                if (r.times > 0 && --r.times == 0) it->second.pop_front();
                continue;
            }
            if (f.op() == espOp::readReg) {
                auto reg = registers.find(f.word(0));
                if (reg != registers.end()) reply(f.op(), reg->second, {0, 0});
            } else if (f.op() == espOp::writeReg) {
                registers[f.word(0)] = f.word(1);
                reply(f.op(), 0, {0, 0});
            }
        }
    }
    void linesChanged(bool, bool, uint64_t nowMs) override {
        now_ = nowMs;
        lineTimes.push_back(nowMs);
        if (onLines) onLines(*this);
    }
    std::function<void(ScriptPeer&)> onLines;
    void baudChanged(uint32_t baud, uint64_t nowMs) override {
        now_ = nowMs;
        bauds.push_back(baud);
    }
    void purged() override {
        // A purge drops only what had already arrived; scheduled bytes still come.
        std::erase_if(out_, [&](const Pending& p) { return p.atMs <= now_; });
    }
    void poll(uint64_t nowMs, std::vector<uint8_t>& out) override {
        now_ = nowMs;
        if (onPoll) onPoll(nowMs);
        for (auto it = out_.begin(); it != out_.end();) {
            if (it->atMs <= nowMs) {
                out.insert(out.end(), it->bytes.begin(), it->bytes.end());
                it = out_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::optional<uint64_t> nextOutputMs(uint64_t nowMs) const override {
        std::optional<uint64_t> next;
        for (const auto& p : out_)
            if (p.atMs > nowMs && (!next || p.atMs < *next)) next = p.atMs;
        return next;
    }

private:
    struct Pending {
        uint64_t atMs;
        Bytes bytes;
    };
    std::deque<Pending> out_;  // delivered in sending order once due
    SlipDecoder decoder_;
    uint64_t now_ = 0;
};

// A loader on an open port over the scripted peer, in English.
struct Rig {
    std::shared_ptr<ScriptPeer> peer = std::make_shared<ScriptPeer>();
    InProcessDevice* device = nullptr;
    std::unique_ptr<WinSerialPort> port;
    std::atomic<bool> cancel{false};
    std::vector<std::string> logs;
    std::unique_ptr<EspLoader> loader;

    explicit Rig(EspLoader::StubMap stubs = {}) {
        L.lang = AppLang::en;
        auto dev = std::make_unique<InProcessDevice>(peer);
        device = dev.get();
        port = std::make_unique<WinSerialPort>("COM7", std::move(dev));
        port->open();
        loader = std::make_unique<EspLoader>(
            *port, [this] { return cancel.load(); }, [this](const std::string& s) { logs.push_back(s); },
            std::move(stubs));
        device->clearLineRequests();
        peer->lineTimes.clear();
    }
    EspLoader& l() { return *loader; }
    uint64_t now() { return port->nowMs(); }
    // Sets the cancel flag once the simulated clock reaches atMs.
    void cancelAt(uint64_t atMs) {
        peer->onPoll = [this, atMs](uint64_t t) {
            if (t >= atMs) cancel = true;
        };
    }
};

}  // namespace vyn::test
