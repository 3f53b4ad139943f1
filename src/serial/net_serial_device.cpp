// Serial ports on another machine (ser2net and the like): rfc2217:// with the
// server setting the rate and the DTR/RTS lines, socket:// as raw bytes at
// the server's fixed rate. The server is an unchecked peer: every wait for it
// is bounded, and what it says is taken only as far as the codec allows.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "l10n/l10n.h"
#include "serial/net_port.h"
#include "serial/rfc2217.h"
#include "serial/serial_device.h"
#include "serial/tcp_link.h"

namespace vyn {

namespace {

constexpr int kConnectMs = 5000;
constexpr int kAnswerMs = 3000;  // for the server's answer to an option or a rate
constexpr int kFirstByteWaitMs = 20;
constexpr int kSettleMs = 250;      // a raw link's wait for a server that closes at once
constexpr int kBusyRetryMs = 3000;  // how long a busy server is asked again
constexpr unsigned kBusyPauseMs = 150;
constexpr int kWriteTimeoutMs = 5000;
// A raw link carries whatever rate its server's port is set to; the chip's
// bootloader starts at this one.
constexpr uint32_t kRawRate = 115200;

class NetSerialDevice final : public SerialDevice {
public:
    DeviceOpenResult open(const std::string& name) override {
        if (link_.isOpen()) return {DeviceOpenResult::busy, EBUSY, {}};
        // A server refuses a client while it still closes its serial port for
        // the previous one (a command run right after another): that passes
        // within moments, so a busy port is asked again for a while before
        // it is reported.
        const uint64_t until = nowMs() + kBusyRetryMs;
        for (;;) {
            const DeviceOpenResult r = _openOnce(name);
            if (r.kind != DeviceOpenResult::busy || nowMs() >= until) return r;
            sleepMs(kBusyPauseMs);
        }
    }

private:
    DeviceOpenResult _openOnce(const std::string& name) {
        const std::optional<NetPortAddress> address = parseNetPort(name);
        if (!address) return described(tr("serial.netBadAddress", {{"port", name}}));
        raw_ = address->kind == NetPortAddress::Kind::socket;
        lastError_ = 0;
        pending_.clear();
        std::string why;
        if (!link_.connect(address->host, address->port, kConnectMs, why))
            return described(tr("serial.netUnreachable", {{"port", name}, {"err", why}}));
        if (raw_) {
            // A server whose serial port is taken (or still being closed by the
            // previous client) accepts, may say so in a line of text ("Port's
            // device already in use"), and closes: that is a busy port. What a
            // server that stays says is the board's and goes with the first purge.
            const uint64_t until = nowMs() + kSettleMs;
            do {
                if (!_pump(kFirstByteWaitMs)) {
                    link_.close();
                    return {DeviceOpenResult::busy, EBUSY, {}};
                }
            } while (nowMs() < until);
            return {};
        }
        codec_ = Rfc2217Codec();
        if (!_send(codec_.opening())) {
            link_.close();
            return {DeviceOpenResult::busy, lastError_, {}};
        }
        const bool answered = _pumpUntil([this] { return codec_.comPortAccepted() || codec_.comPortRefused(); });
        if (!answered && lastError_ != 0) {
            // Closed during the negotiation: the server's port is taken.
            link_.close();
            return {DeviceOpenResult::busy, EBUSY, {}};
        }
        if (!answered || !codec_.comPortAccepted()) {
            link_.close();
            return described(tr("serial.netNoComPort", {{"port", name}}));
        }
        // Raw 8N1 without flow control, as on a local port.
        for (const auto& c : {Rfc2217Codec::command(comport::kSetDataSize, {8}),
                              Rfc2217Codec::command(comport::kSetParity, {comport::kParityNone}),
                              Rfc2217Codec::command(comport::kSetStopSize, {comport::kStopOne}),
                              Rfc2217Codec::setControl(comport::kNoFlowControl)})
            if (!_send(c)) {
                link_.close();
                return {DeviceOpenResult::busy, lastError_, {}};
            }
        // The bootloader's rate, confirmed before the port counts as open: a
        // server that cannot open its serial port closes the connection here.
        // Every setting is answered first, so that the server has configured
        // its port before the first byte for the board goes out.
        const std::optional<uint32_t> granted = _askRate(kRawRate);
        const bool settled = granted && _pumpUntil([this] {
                                 return codec_.answers(comport::kSetDataSize) && codec_.answers(comport::kSetParity) &&
                                        codec_.answers(comport::kSetStopSize) && codec_.answers(comport::kSetControl);
                             });
        if (!granted || (!settled && lastError_ != 0)) {
            link_.close();
            return {DeviceOpenResult::busy, lastError_ ? lastError_ : ETIMEDOUT, {}};
        }
        if (*granted != kRawRate) {
            link_.close();
            return described(
                tr("serial.baudUnsupported", {{"port", name}, {"baud", static_cast<long long>(kRawRate)}}));
        }
        rate_ = kRawRate;
        return {};
    }

public:
    bool setLine(uint32_t baud) override {
        if (!link_.isOpen()) return fail(EBADF), false;
        if (raw_) return baud == kRawRate || (fail(EINVAL), false);
        if (baud == rate_) return true;
        const std::optional<uint32_t> granted = _askRate(baud);
        if (granted == baud) {
            rate_ = baud;
            return true;
        }
        // Another rate or none: back to the one in use.
        if (rate_ != 0) _askRate(rate_);
        return fail(EINVAL), false;
    }

    // A raw link has the one rate. An RFC 2217 server is trusted to grant
    // what it is asked (it is not probed: setting another rate and back could
    // disturb a board); setLine checks the rate it answers with.
    bool canUseRate(uint32_t baud) override { return !raw_ || baud == kRawRate; }

    bool hasModemLines() const override { return !raw_; }

    long readOnce(uint8_t* buf, size_t cap) override {
        if (!link_.isOpen()) return fail(EBADF), -1;
        if (pending_.empty() && !_pump(kFirstByteWaitMs)) return -1;
        const size_t n = std::min(cap, pending_.size());
        std::copy_n(pending_.begin(), n, buf);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
        return static_cast<long>(n);
    }

    long writeOnce(const uint8_t* data, size_t n) override {
        if (!link_.isOpen()) return fail(EBADF), -1;
        if (n == 0) return 0;
        std::vector<uint8_t> out;
        if (raw_)
            out.assign(data, data + n);
        else
            Rfc2217Codec::escape(data, n, out);
        if (!link_.writeAll(out.data(), out.size(), kWriteTimeoutMs)) return fail(link_.lastError()), -1;
        return static_cast<long>(n);
    }

    void purge() override {
        // What has reached this machine is dropped, as a local port's driver
        // drops its buffered input: the serial data waiting in the socket too
        // (the server's answers in it are still taken).
        for (int i = 0; i < 64 && link_.isOpen(); ++i) {
            const size_t before = pending_.size();
            if (!_pump(0) || pending_.size() == before) break;
        }
        pending_.clear();
        if (link_.isOpen() && !raw_) _send(Rfc2217Codec::command(comport::kPurgeData, {comport::kPurgeBoth}));
    }

    void escape(LineRequest req) override {
        if (!link_.isOpen() || raw_) return;
        uint8_t value = 0;
        switch (req) {
            case LineRequest::setDtr:
                value = comport::kDtrOn;
                break;
            case LineRequest::clrDtr:
                value = comport::kDtrOff;
                break;
            case LineRequest::setRts:
                value = comport::kRtsOn;
                break;
            case LineRequest::clrRts:
                value = comport::kRtsOff;
                break;
        }
        _send(Rfc2217Codec::setControl(value));
    }

    void close() override {
        link_.close();
        pending_.clear();
        rate_ = 0;
    }

    int lastError() const override { return lastError_; }

private:
    TcpLink link_;
    Rfc2217Codec codec_;
    bool raw_ = false;
    uint32_t rate_ = 0;  // the rate the server confirmed last (0: none yet)
    std::vector<uint8_t> pending_;
    int lastError_ = 0;

    void fail(int err) { lastError_ = err; }
    DeviceOpenResult described(std::string text) {
        link_.close();
        return {DeviceOpenResult::described, 0, std::move(text)};
    }

    bool _send(const std::vector<uint8_t>& bytes) {
        if (link_.writeAll(bytes.data(), bytes.size(), kWriteTimeoutMs)) return true;
        fail(link_.lastError());
        return false;
    }

    // Takes what the server sent within `waitMs` (serial data kept for reads,
    // negotiation answered). false when the connection failed.
    bool _pump(int waitMs) {
        uint8_t buf[16384];
        const long n = link_.read(buf, sizeof buf, waitMs);
        if (n < 0) return fail(link_.lastError()), false;
        if (n == 0) return true;
        if (raw_) {
            pending_.insert(pending_.end(), buf, buf + n);
            return true;
        }
        std::vector<uint8_t> reply;
        codec_.receive(buf, static_cast<size_t>(n), pending_, reply);
        return reply.empty() || _send(reply);
    }

    template <class Done>
    bool _pumpUntil(Done done) {
        const uint64_t deadline = nowMs() + kAnswerMs;
        while (!done()) {
            if (nowMs() >= deadline) return false;
            if (!_pump(kFirstByteWaitMs)) return false;
        }
        return true;
    }

    // Asks the server for a rate: the rate it answers with; none without an answer.
    std::optional<uint32_t> _askRate(uint32_t baud) {
        const unsigned before = codec_.answers(comport::kSetBaud);
        if (!_send(Rfc2217Codec::setBaud(baud))) return std::nullopt;
        if (!_pumpUntil([&] { return codec_.answers(comport::kSetBaud) > before; })) return std::nullopt;
        return codec_.grantedBaud();
    }
};

}  // namespace

std::unique_ptr<SerialDevice> makeSerialDeviceFor(const std::string& portName) {
    if (isNetPortName(portName)) return std::make_unique<NetSerialDevice>();
    return makePlatformSerialDevice();
}

}  // namespace vyn
