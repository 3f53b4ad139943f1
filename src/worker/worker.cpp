/*
 * Runs one command at a time against a WorkerDevice and reports the outcome as events. handle
 * passes the command to dispatch, which calls the device synchronously; a returned value becomes
 * EvDone, and an exception becomes EvFailed with the same id. The exception's type also decides
 * whether the session is closed, which goes through drop. While a command runs, the device can
 * report through the Worker it is handed, with progress events throttled by a clock that tests or
 * callers can replace.
 */
#include "worker/worker.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <variant>

#include "esp/esp_error.h"
#include "serial/serial_exception.h"
#include "worker/steady_ms.h"

namespace vyn {

namespace {

// The call operators of all the given lambdas, as one visitor.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// Takes the device's place when none is supplied. It never has a session, so drop does nothing and
// a disconnect still completes, while the other operations throw and end as ordinary failures in
// handle.
class UnavailableDevice : public WorkerDevice {
public:
    bool hasSession() const override { return false; }
    void closeSession() override {}
    void connect(Worker&, const CmdConnect&) override { fail(); }
    void scan(Worker&) override { fail(); }
    std::vector<uint8_t> readFlash(Worker&, const CmdReadFlash&) override { fail(); }
    std::vector<uint8_t> readFile(Worker&, const CmdReadFile&) override { fail(); }
    void erase(Worker&) override { fail(); }
    FlashSummary flash(Worker&, const CmdFlash&) override { fail(); }
    void eraseRegion(Worker&, const CmdEraseRegion&) override { fail(); }

private:
    // [[noreturn]] lets the overrides that return a value consist of this call alone.
    [[noreturn]] static void fail() { throw std::runtime_error(tr("op.notImplemented")); }
};

}  // namespace

// The default for a device that does not override region erase: the command fails and the session
// stays open.
void WorkerDevice::eraseRegion(Worker&, const CmdEraseRegion&) { throw std::runtime_error(tr("op.notImplemented")); }

std::unique_ptr<WorkerDevice> makeUnavailableDevice() { return std::make_unique<UnavailableDevice>(); }

Worker::Worker(EventSink out, StubMap stubs, std::shared_ptr<std::atomic<uint8_t>> cancelFlag,
               std::unique_ptr<WorkerDevice> device)
    : out_(std::move(out)),
      stubs_(std::move(stubs)),
      cancelFlag_(std::move(cancelFlag)),
      device_(device ? std::move(device) : makeUnavailableDevice()),
      clockMs_(steadyMs),
      lastProgressMs_(steadyMs()) {}

void Worker::log(const std::string& text, LogLevel level) { send(EvLog{text, level}); }

void Worker::setClock(std::function<int64_t()> clockMs) {
    // The mark is taken again from the new clock, because a difference between two clocks with
    // different origins would mean nothing. The function must be callable, as it is called right
    // here.
    clockMs_ = std::move(clockMs);
    lastProgressMs_ = clockMs_();
}

// Starts the throttle interval anew, so the next unforced report is held back until 40 ms from
// now.
void Worker::restartProgressWatch() { lastProgressMs_ = clockMs_(); }

void Worker::progress(const std::string& label, int64_t done, int64_t total, bool force, int64_t skipped) {
    const int64_t now = clockMs_();
    // With the last report at 1000, one at 1039 is discarded and one at 1040 is sent. A discarded
    // report is not kept for later and does not move the mark, so a value that must be seen needs
    // `force`.
    if (!force && now - lastProgressMs_ < 40) return;
    lastProgressMs_ = now;
    send(EvProgress{label, done, total, skipped});
}

void Worker::drop(const std::optional<std::string>& message, bool notify) {
    // Without a session there is nothing to close and no EvDisconnected, so repeated calls
    // announce a disconnect once.
    if (!device_->hasSession()) return;
    device_->closeSession();
    if (notify) send(EvDisconnected{message.value_or(std::string())});
}

// An empty return yields the monostate alternative, meaning success without a value; reads yield
// bytes and a flash its summary. Exceptions from the device pass through to handle.
WorkerResult Worker::dispatch(const WorkerCommand& command) {
    // One case per command: a command added to WorkerCommand without its case
    // here does not compile.
    return std::visit(Overloaded{
                          [this](const CmdConnect& cmd) -> WorkerResult {
                              device_->connect(*this, cmd);
                              return {};
                          },
                          [this](const CmdDisconnect&) -> WorkerResult {
                              drop(tr("op.disconnected"));
                              return {};
                          },
                          [this](const CmdScan&) -> WorkerResult {
                              device_->scan(*this);
                              return {};
                          },
                          [this](const CmdReadFlash& cmd) -> WorkerResult { return device_->readFlash(*this, cmd); },
                          [this](const CmdReadFile& cmd) -> WorkerResult { return device_->readFile(*this, cmd); },
                          [this](const CmdErase&) -> WorkerResult {
                              device_->erase(*this);
                              return {};
                          },
                          [this](const CmdEraseRegion& cmd) -> WorkerResult {
                              device_->eraseRegion(*this, cmd);
                              return {};
                          },
                          [this](const CmdFlash& cmd) -> WorkerResult { return device_->flash(*this, cmd); },
                          [](const CmdSetLanguage& cmd) -> WorkerResult {
                              // An unknown code leaves the current language in place.
                              if (auto found = AppLang::byCode(cmd.code)) L.lang = *found;
                              return {};
                          },
                      },
                      command);
}

void Worker::handle(uint64_t id, const WorkerCommand& command) {
    // A language switch completes without any event.
    if (std::holds_alternative<CmdSetLanguage>(command)) {
        dispatch(command);
        return;
    }
    // Kept for the EspException case below, where a failed connect is treated differently.
    const bool isConnect = std::holds_alternative<CmdConnect>(command);
    try {
        WorkerResult result = dispatch(command);
        send(EvDone{id, std::move(result)});
    } catch (const EspCancelled&) {
        // In the handlers that close the session, drop comes first, so EvDisconnected goes out
        // before the failure that answers the caller.
        drop(tr("op.cancelledReboot"));
        send(EvFailed{id, tr("op.cancelled"), true});
    } catch (const SerialException& e) {
        // A port failure closes the session even during a connect, and both events carry the same
        // text.
        drop(e.message);
        send(EvFailed{id, e.message, false});
    } catch (const EspException& e) {
        // A failed connect reports only its own error: no broken link is announced, and the
        // session is left as the device left it.
        if (!isConnect) drop(tr("op.linkBroken"));
        send(EvFailed{id, e.message, false});
    } catch (const std::exception& e) {
        // Anything else (a file-system parse failure, say) leaves the session open.
        send(EvFailed{id, e.what(), false});
    } catch (...) {
        // Catches thrown values that are not standard exceptions, so the caller waiting on this id
        // is still answered.
        send(EvFailed{id, tr("common.unknown"), false});
    }
}

}  // namespace vyn
