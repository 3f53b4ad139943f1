#pragma once
// The worker side of the channel: one command at a time, completions and
// failures reported with the command's id, failures mapped to the session
// handling they require.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "l10n/l10n.h"
#include "worker/messages.h"

namespace vyn {

using StubMap = std::map<std::string, std::string>;  // stub name → stub JSON text
using EventSink = std::function<void(WorkerEvent)>;

class Worker;

// What the worker does on a device: the open session and the commands that
// run on it. The real one talks to a chip over a serial port; tests use fakes.
class WorkerDevice {
public:
    virtual ~WorkerDevice() = default;
    virtual bool hasSession() const = 0;
    // Reboots the chip when the port is usable and closes it; never throws.
    virtual void closeSession() = 0;
    virtual void connect(Worker& w, const CmdConnect& cmd) = 0;
    virtual void scan(Worker& w) = 0;
    virtual std::vector<uint8_t> readFlash(Worker& w, const CmdReadFlash& cmd) = 0;
    virtual std::vector<uint8_t> readFile(Worker& w, const CmdReadFile& cmd) = 0;
    virtual void erase(Worker& w) = 0;
    // Writes the jobs: the elapsed time, the bytes left unchanged and what the OTA data selects afterwards.
    virtual FlashSummary flash(Worker& w, const CmdFlash& cmd) = 0;
    // Erases a sector-aligned range; devices without it say the operation is not available.
    virtual void eraseRegion(Worker& w, const CmdEraseRegion& cmd);
};

// Makes the worker's device from the stubs; called on the worker thread.
using WorkerDeviceFactory = std::function<std::unique_ptr<WorkerDevice>(const StubMap& stubs)>;

class Worker {
public:
    Worker(EventSink out, StubMap stubs, std::shared_ptr<std::atomic<uint8_t>> cancelFlag,
           std::unique_ptr<WorkerDevice> device);

    // Runs one command to its end and reports it (except CmdSetLanguage).
    void handle(uint64_t id, const WorkerCommand& command);

    // --- what device operations use ---
    void send(WorkerEvent ev) { out_(std::move(ev)); }
    void log(const std::string& text, LogLevel level = LogLevel::info);
    // Progress is throttled to one report per 40 ms unless forced; `skipped`
    // is the part of `done` that was not transferred (see EvProgress).
    void progress(const std::string& label, int64_t done, int64_t total, bool force = false, int64_t skipped = 0);
    void restartProgressWatch();
    bool cancelled() const { return cancelFlag_->load(std::memory_order_relaxed) != 0; }
    // The stop asked for is a scan giving way to another operation (the
    // session stays), not a cancel; taking it clears the flag.
    bool takeGiveWay() {
        uint8_t expected = kGiveWay;
        return cancelFlag_->compare_exchange_strong(expected, 0, std::memory_order_relaxed);
    }
    // The cancel byte's value for "give way" (any other non-zero value cancels).
    static constexpr uint8_t kGiveWay = 2;
    // Closes the session if there is one and, when notify is set, announces it.
    void drop(const std::optional<std::string>& message, bool notify = true);
    const StubMap& stubs() const { return stubs_; }
    WorkerDevice& device() { return *device_; }

    // Replaces the monotonic millisecond clock that throttles progress (tests).
    void setClock(std::function<int64_t()> clockMs);


private:
    EventSink out_;
    StubMap stubs_;
    std::shared_ptr<std::atomic<uint8_t>> cancelFlag_;
    std::unique_ptr<WorkerDevice> device_;
    std::function<int64_t()> clockMs_;
    int64_t lastProgressMs_ = 0;
    bool progressSent_ = false;

    WorkerResult dispatch(const WorkerCommand& command);
};

// A device for builds and tests without chip support: every command fails
// with a clear "not available" message; nothing pretends to succeed.
std::unique_ptr<WorkerDevice> makeUnavailableDevice();

}  // namespace vyn
