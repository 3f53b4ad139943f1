#pragma once
// A serial device whose other end lives in the same process: a test script or
// the simulated ESP. It can run on simulated time, so that a test of a 3-second
// timeout takes no real time, and it records every modem-line request so that
// reset sequences can be asserted exactly.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "serial/serial_device.h"

namespace vyn {

// The device end of the link. All calls come from the thread that uses the port.
class InProcessPeer {
public:
    virtual ~InProcessPeer() = default;
    virtual void opened(uint64_t /*nowMs*/) {}
    virtual void closed() {}
    // The host wrote these bytes at nowMs.
    virtual void received(const uint8_t* data, size_t n, uint64_t nowMs) = 0;
    // The host changed a modem line; the levels are the ones now in force.
    virtual void linesChanged(bool /*dtr*/, bool /*rts*/, uint64_t /*nowMs*/) {}
    virtual void baudChanged(uint32_t /*baud*/, uint64_t /*nowMs*/) {}
    virtual void purged() {}
    // Appends the bytes the device has sent by nowMs that the host has not had yet.
    virtual void poll(uint64_t nowMs, std::vector<uint8_t>& out) = 0;
    // The earliest time after nowMs at which poll can yield more; none when idle.
    virtual std::optional<uint64_t> nextOutputMs(uint64_t /*nowMs*/) const { return std::nullopt; }
    // False once the device has gone away (a pulled cable): reads and writes then fail.
    virtual bool present() const { return true; }
};

class InProcessDevice : public SerialDevice {
public:
    struct Options {
        bool simulatedTime = true;  // advance a virtual clock instead of waiting
    };
    explicit InProcessDevice(std::shared_ptr<InProcessPeer> peer);
    InProcessDevice(std::shared_ptr<InProcessPeer> peer, Options options);

    DeviceOpenResult open(const std::string& name) override;
    bool setLine(uint32_t baud) override;
    long readOnce(uint8_t* buf, size_t cap) override;
    long writeOnce(const uint8_t* data, size_t n) override;
    void purge() override;
    void escape(LineRequest req) override;
    void close() override;
    int lastError() const override { return lastError_; }
    uint64_t nowMs() override;
    void sleepMs(unsigned ms) override;

    // --- test verbs ---
    void setOpenResult(DeviceOpenResult r) { openResult_ = r; }
    void setSupportedBauds(std::vector<uint32_t> bauds) { supportedBauds_ = std::move(bauds); }  // empty = any
    void failReads(int code) { readError_ = code; }    // every read fails with this code from now on
    void failWrites(int code) { writeError_ = code; }  // every write fails with this code
    void stallWrites(bool on) { stallWrites_ = on; }   // writes accept nothing (a write timeout)
    void limitWriteChunk(size_t n) { writeChunk_ = n; }  // accept at most n bytes per write call
    const std::vector<LineRequest>& lineRequests() const { return lines_; }
    void clearLineRequests() { lines_.clear(); }
    const std::vector<uint8_t>& written() const { return written_; }
    bool isOpen() const { return open_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    uint32_t baud() const { return baud_; }
    size_t readCalls() const { return readCalls_; }
    size_t purges() const { return purges_; }

private:
    std::shared_ptr<InProcessPeer> peer_;
    Options options_;
    DeviceOpenResult openResult_{};
    std::vector<uint32_t> supportedBauds_;
    std::deque<uint8_t> pending_;
    std::vector<uint8_t> scratch_;
    std::vector<LineRequest> lines_;
    std::vector<uint8_t> written_;
    bool open_ = false;
    bool dtr_ = false;
    bool rts_ = false;
    uint32_t baud_ = 0;
    int lastError_ = 0;
    int readError_ = 0;
    int writeError_ = 0;
    bool stallWrites_ = false;
    size_t writeChunk_ = 0;
    size_t readCalls_ = 0;
    size_t purges_ = 0;
    uint64_t virtualNow_ = 1'000'000;  // arbitrary non-zero start

    void pull();
};

}  // namespace vyn
