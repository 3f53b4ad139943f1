/*
 * Drives a simulated chip from the host side, single-threaded, with a clock that moves only
 * through the port. A request passes from command through send and sendFrame to the port; the
 * answer comes back through readFrame, which feeds raw bytes to an incremental decoder and queues
 * finished frames, and readReply picks replies from that queue. Decoder state and queue outlive
 * each call, so leftovers from one exchange are visible to the next until flush. A test first
 * calls reset to enter download mode, or startStub, which goes on to upload and start a program.
 */
#pragma once
// A minimal host for the simulated device's tests: SLIP framing, request
// packets and reply parsing written out here, independent of the device's own
// code, talking through an InProcessDevice on simulated time.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/wire_bytes.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

using vyn::testing_support::le32;
using vyn::testing_support::words;
inline Bytes slipEncode(const Bytes& data) { return vyn::testing_support::slipFrame(data); }
inline uint32_t checksum(const Bytes& block) { return vyn::testing_support::xorChecksum(block); }

// 36 bytes in total: four fixed ones, then 32 of the alternating bit pattern 0x55.
inline Bytes syncData() {
    Bytes d{0x07, 0x07, 0x12, 0x20};
    d.insert(d.end(), 32, 0x55);
    return d;
}

struct Reply {
    uint8_t op = 0;
    uint32_t value = 0;
    Bytes data;  // everything after the value: payload and status tail
};

// The greeting is a bare frame without a packet header. At four bytes it is shorter than the eight
// readReply demands, so it has to be fetched with readFrame.
inline const Bytes kOhai{0x4F, 0x48, 0x41, 0x49};

class RawHost {
public:
    // port is built from the member dev, not from the parameter, which the move has emptied. This
    // relies on dev being declared before port.
    explicit RawHost(std::shared_ptr<vyn::sim::SimEsp> device) : dev(std::move(device)), port(dev) {
        port.open("sim");
        port.setLine(115200);
    }

    // The auto-reset circuit's sequence: hold EN with RTS, release it while DTR holds GPIO0 low.
    void reset(bool download = true) {
        port.escape(vyn::LineRequest::clrDtr);
        port.escape(vyn::LineRequest::setRts);
        port.sleepMs(100);
        // The DTR level at the moment RTS is released selects the boot mode, so it must be set
        // before clrRts. With download false it stays released and the chip boots normally.
        port.escape(download ? vyn::LineRequest::setDtr : vyn::LineRequest::clrDtr);
        port.escape(vyn::LineRequest::clrRts);
        port.sleepMs(50);
        port.escape(vyn::LineRequest::clrDtr);
    }

    // Everything the device sends within ms of simulated time, unframed.
    Bytes readRaw(unsigned ms) {
        Bytes all;
        uint64_t end = port.nowMs() + ms;
        uint8_t buf[4096];
        // Bytes taken here bypass feed, so frames among them are never queued. A failed read ends
        // the loop early and whatever was collected is still returned.
        while (port.nowMs() < end) {
            long n = port.readOnce(buf, sizeof buf);
            if (n < 0) break;
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }

    void sendFrame(const Bytes& payload) {
        Bytes enc = slipEncode(payload);
        port.writeOnce(enc.data(), enc.size());
    }

    void send(uint8_t op, const Bytes& data, uint32_t chk = 0) {
        // The length is 16 bits, low byte first, and counts data only: a 6144-byte block with its
        // 16-byte header is 6160, sent as 0x10 0x18.
        Bytes pkt{0x00, op, uint8_t(data.size()), uint8_t(data.size() >> 8)};
        Bytes c = words({chk});
        pkt.insert(pkt.end(), c.begin(), c.end());
        pkt.insert(pkt.end(), data.begin(), data.end());
        sendFrame(pkt);
    }

    // The next frame within timeoutMs of simulated time.
    std::optional<Bytes> readFrame(unsigned timeoutMs = 3000) {
        uint64_t end = port.nowMs() + timeoutMs;
        uint8_t buf[4096];
        // A queued frame is returned without touching the port, even with a zero timeout. One read
        // may complete several frames; the extra ones wait for later calls. Timeout and lost port
        // both give an empty result.
        while (frames_.empty()) {
            if (port.nowMs() >= end) return std::nullopt;
            long n = port.readOnce(buf, sizeof buf);
            if (n < 0) return std::nullopt;
            feed(buf, size_t(n));
        }
        Bytes f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }

    // The next reply frame (OHAI and data frames are skipped).
    std::optional<Reply> readReply(unsigned timeoutMs = 3000) {
        // The timeout restarts for each frame, so skipped frames can lengthen the total wait.
        while (auto f = readFrame(timeoutMs)) {
            if (f->size() < 8 || (*f)[0] != 0x01) continue;
            Reply r;
            r.op = (*f)[1];
            r.value = le32(*f, 4);
            r.data.assign(f->begin() + 8, f->end());
            return r;
        }
        return std::nullopt;
    }

    // The next reply counts as the answer whatever its opcode, so stale replies have to be flushed
    // before a new command.
    std::optional<Reply> command(uint8_t op, const Bytes& data = {}, uint32_t chk = 0, unsigned timeoutMs = 3000) {
        send(op, data, chk);
        return readReply(timeoutMs);
    }

    uint32_t readReg(uint32_t addr) {
        auto r = command(0x0A, words({addr}));
        // 0xDEADBEEF stands for no reply, so an expectation on a register value fails visibly.
        return r ? r->value : 0xDEADBEEF;
    }
    void writeReg(uint32_t addr, uint32_t value) { command(0x09, words({addr, value, 0xFFFFFFFF, 0})); }

    // Drains frames already decoded and bytes already due.
    void flush() {
        frames_.clear();
        readRaw(1);
        frames_.clear();
        // Draining can cut a frame in half. Leaving the decoder outside a frame makes the next
        // 0xC0 a start; cur_ is emptied at that point.
        inFrame_ = escaped_ = false;
    }

    // Reset, sync, upload a small program and start it: the stub is running.
    bool startStub() {
        reset(true);
        readRaw(20);
        send(0x08, syncData());
        // Swallows everything the sync produces, so no late sync reply is taken as the answer to
        // the upload.
        readRaw(300);
        flush();
        // 7000 bytes make one full block of 6144 and a short one of 856, so the clamp in the loop
        // below is exercised.
        Bytes code(7000);
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7);
        const uint32_t addr = 0x40080000;
        if (!ok(command(0x05, words({uint32_t(code.size()), 2, 6144, addr})))) return false;
        for (uint32_t seq = 0; seq < 2; ++seq) {
            Bytes block(code.begin() + seq * 6144, code.begin() + std::min<size_t>((seq + 1) * 6144, code.size()));
            Bytes data = words({uint32_t(block.size()), seq, 0, 0});
            data.insert(data.end(), block.begin(), block.end());
            if (!ok(command(0x07, data, checksum(block)))) return false;
        }
        if (!ok(command(0x06, words({0, addr + 0x100})))) return false;
        auto greet = readFrame(3000);
        return greet && *greet == kOhai;
    }

    // Looks at the first byte after the value, so it fits only replies without payload, where the
    // status comes first.
    static bool ok(const std::optional<Reply>& r) { return r && r->data.size() >= 2 && r->data[0] == 0; }

    std::shared_ptr<vyn::sim::SimEsp> dev;
    vyn::InProcessDevice port;

private:
    // Keeps its state between calls, so a frame or an escape pair may be split across reads. For
    // example C0 01 DB DC C0 yields the frame 01 C0.
    void feed(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = p[i];
            if (!inFrame_) {
                if (b == 0xC0) {
                    inFrame_ = true;
                    cur_.clear();
                }
            } else if (escaped_) {
                escaped_ = false;
                if (b == 0xDC) {
                    cur_.push_back(0xC0);
                } else if (b == 0xDD) {
                    cur_.push_back(0xDB);
                } else {
                    // An invalid escape discards the whole frame; bytes are then ignored until the
                    // next 0xC0.
                    inFrame_ = false;
                    cur_.clear();
                }
            } else if (b == 0xDB) {
                escaped_ = true;
            } else if (b == 0xC0) {
                // An empty frame is not queued and the decoder stays inside, so with two adjacent
                // 0xC0 bytes the second acts as the start.
                if (!cur_.empty()) {
                    frames_.push_back(cur_);
                    cur_.clear();
                    inFrame_ = false;
                }
            } else {
                cur_.push_back(b);
            }
        }
    }

    std::deque<Bytes> frames_;
    Bytes cur_;
    bool inFrame_ = false;
    bool escaped_ = false;
};

inline std::shared_ptr<vyn::sim::SimEsp> makeDevice(vyn::sim::SimConfig cfg = {}) {
    return std::make_shared<vyn::sim::SimEsp>(std::move(cfg));
}

}  // namespace simtest
