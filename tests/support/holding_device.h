#pragma once
// A serial device that lets a test stop the link at a chosen moment: once
// armed, the next read of the port waits (in real time) until the test
// releases it. Between the two the test cancels, pulls the cable, or looks at
// the state the controller is in (for example "connecting").

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "serial/serial_device.h"

namespace vyn::testing_support {

struct Hold {
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> released{true};
    // When set (before the link is used): arms the hold as soon as the host
    // writes bytes it accepts, so that the read of the answer waits. Called
    // on the worker's thread.
    std::function<bool(const uint8_t* data, size_t n)> armWhenWritten;
};

class HoldingDevice : public SerialDevice {
public:
    HoldingDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<Hold> hold, int maxWaitMs = 60000)
        : inner_(std::move(inner)), hold_(std::move(hold)), maxWaitMs_(maxWaitMs) {}
    DeviceOpenResult open(const std::string& name) override { return inner_->open(name); }
    bool setLine(uint32_t baud) override { return inner_->setLine(baud); }
    long readOnce(uint8_t* buf, size_t cap) override {
        if (hold_->armed.exchange(false)) {
            hold_->holding = true;
            for (int i = 0; i < maxWaitMs_ && !hold_->released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hold_->holding = false;
        }
        return inner_->readOnce(buf, cap);
    }
    long writeOnce(const uint8_t* data, size_t n) override {
        if (hold_->armWhenWritten && hold_->armWhenWritten(data, n)) hold_->armed = true;
        return inner_->writeOnce(data, n);
    }
    void purge() override { inner_->purge(); }
    void escape(LineRequest req) override { inner_->escape(req); }
    void close() override { inner_->close(); }
    int lastError() const override { return inner_->lastError(); }
    uint64_t nowMs() override { return inner_->nowMs(); }
    void sleepMs(unsigned ms) override { inner_->sleepMs(ms); }

private:
    std::unique_ptr<SerialDevice> inner_;
    std::shared_ptr<Hold> hold_;
    int maxWaitMs_;
};

}  // namespace vyn::testing_support
