#pragma once
// The controller's handle on the worker thread: starts it, sends commands with
// ids counting up from 1, matches completions and failures to their callers,
// passes every other event on, switches the worker's language, and owns the
// one byte both threads may touch, the cancel flag.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "worker/messages.h"
#include "worker/worker.h"

namespace vyn {

class EspWorker {
public:
    // Runs a task on the controller's thread; tasks must run in the order posted.
    using Poster = std::function<void(std::function<void()>)>;
    using Listener = std::function<void(const WorkerEvent&)>;
    using Completion = std::function<void(WorkerOutcome)>;

    // Starts the worker thread and returns once it is ready for commands.
    static std::unique_ptr<EspWorker> start(StubMap stubs, std::string langCode, Poster post,
                                            WorkerDeviceFactory makeDevice = nullptr);
    ~EspWorker();
    EspWorker(const EspWorker&) = delete;
    EspWorker& operator=(const EspWorker&) = delete;

    // Sends a command; `done` is called on the controller's thread with its
    // outcome, after every event the command produced. Returns the id.
    uint64_t run(WorkerCommand command, Completion done);
    // Sends the language switch with id 0; it is never answered.
    void setLanguage(AppLang language);
    // Adds a listener for every event other than completions and failures.
    void subscribe(Listener listener);
    // Sets the shared cancel byte; the running command polls it.
    void requestCancel() { cancelFlag_->store(1, std::memory_order_relaxed); }
    // Asks a running scan to stop where it is and keep the session, so that
    // another operation can start; a command that is no scan takes it as a cancel.
    void requestGiveWay() { cancelFlag_->store(2, std::memory_order_relaxed); }
    uint8_t cancelByte() const { return cancelFlag_->load(std::memory_order_relaxed); }
    size_t pendingCount() const { return pending_.size(); }

    // Routes one event on the controller's thread (public for tests).
    void onEvent(const WorkerEvent& ev);

private:
    EspWorker(Poster post);
    void send(uint64_t id, WorkerCommand command);
    void threadMain(StubMap stubs, std::string langCode, WorkerDeviceFactory makeDevice);

    Poster post_;
    std::shared_ptr<std::atomic<uint8_t>> cancelFlag_;
    std::vector<Listener> listeners_;
    std::map<uint64_t, Completion> pending_;
    uint64_t nextId_ = 1;
    // Routes posted events to this object only while it is alive.
    std::shared_ptr<EspWorker*> self_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<uint64_t, WorkerCommand>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vyn
