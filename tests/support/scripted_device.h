/*
 * Routes each worker command to the matching callback in a Script that the test and the device
 * hold together through a shared_ptr. The test can therefore set callbacks and read the counters
 * while the worker owns the device. A command whose callback is unset still completes, with a
 * default result.
 */
#pragma once
// A worker device whose commands do what a test scripts: the stand-in for a
// chip when the channel and the controller are under test.

#include <functional>
#include <memory>

#include "worker/worker.h"

namespace vyn::fakes {

struct Script {
    std::function<void(Worker&, const CmdConnect&)> connect;
    std::function<void(Worker&)> scan;
    std::function<std::vector<uint8_t>(Worker&, const CmdReadFlash&)> readFlash;
    std::function<std::vector<uint8_t>(Worker&, const CmdReadFile&)> readFile;
    std::function<void(Worker&)> erase;
    std::function<int64_t(Worker&, const CmdFlash&)> flash;
    bool session = false;
    int closes = 0;
    // Raised before the callback runs, so a command whose callback throws still counts;
    // closeSession() counts in `closes` instead.
    int commands = 0;
};

class ScriptedDevice : public WorkerDevice {
public:
    explicit ScriptedDevice(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    bool hasSession() const override { return s_->session; }
    void closeSession() override {
        s_->session = false;
        ++s_->closes;
    }
    void connect(Worker& w, const CmdConnect& c) override {
        ++s_->commands;
        w.drop(std::nullopt, false);
        if (s_->connect) s_->connect(w, c);
        // Reached only if the callback returned: a connect that throws leaves `session` as it was.
        s_->session = true;
    }
    void scan(Worker& w) override {
        ++s_->commands;
        if (s_->scan) s_->scan(w);
    }
    std::vector<uint8_t> readFlash(Worker& w, const CmdReadFlash& c) override {
        ++s_->commands;
        // Unscripted reads return exactly the requested length: a size of 16 gives sixteen 0xAB
        // bytes.
        return s_->readFlash ? s_->readFlash(w, c) : std::vector<uint8_t>(c.size, 0xAB);
    }
    std::vector<uint8_t> readFile(Worker& w, const CmdReadFile& c) override {
        ++s_->commands;
        return s_->readFile ? s_->readFile(w, c) : std::vector<uint8_t>{};
    }
    void erase(Worker& w) override {
        ++s_->commands;
        if (s_->erase) s_->erase(w);
    }
    FlashSummary flash(Worker& w, const CmdFlash& c) override {
        ++s_->commands;
        FlashSummary summary;
        summary.elapsedMs = s_->flash ? s_->flash(w, c) : 0;
        return summary;
    }

private:
    std::shared_ptr<Script> s_;
};

inline WorkerDeviceFactory scriptedDevice(std::shared_ptr<Script> s) {
    // Every device made here shares one Script, so session state and counts carry over from one
    // device to the next.
    return [s](const StubMap&) { return std::make_unique<ScriptedDevice>(s); };
}

}  // namespace vyn::fakes
