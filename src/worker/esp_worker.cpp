#include "worker/esp_worker.h"

#include <future>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace vyn {

EspWorker::EspWorker(Poster post)
    : post_(std::move(post)),
      cancelFlag_(std::make_shared<std::atomic<uint8_t>>(0)),
      self_(std::make_shared<EspWorker*>(this)) {}

std::unique_ptr<EspWorker> EspWorker::start(StubMap stubs, std::string langCode, Poster post,
                                            WorkerDeviceFactory makeDevice) {
    std::unique_ptr<EspWorker> w(new EspWorker(std::move(post)));
    std::promise<void> ready;
    auto readyFuture = ready.get_future();
    w->thread_ = std::thread([raw = w.get(), stubs = std::move(stubs), langCode = std::move(langCode),
                              makeDevice = std::move(makeDevice), ready = std::move(ready)]() mutable {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "esp-worker");
#endif
        // The handshake: the worker is listening from here on.
        ready.set_value();
        raw->threadMain(std::move(stubs), std::move(langCode), std::move(makeDevice));
    });
    readyFuture.wait();
    return w;
}

EspWorker::~EspWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    // A command still running is asked to stop so that the thread can end.
    requestCancel();
    cv_.notify_all();
    *self_ = nullptr;
    if (thread_.joinable()) thread_.join();
}

void EspWorker::threadMain(StubMap stubs, std::string langCode, WorkerDeviceFactory makeDevice) {
    L.lang = AppLang::byCode(langCode).value_or(AppLang::en);
    std::weak_ptr<EspWorker*> weakSelf = self_;
    Poster post = post_;
    EventSink sink = [post, weakSelf](WorkerEvent ev) {
        // Each event is handed over as its own copy and routed on the controller's thread.
        post([weakSelf, ev = std::move(ev)]() {
            if (auto self = weakSelf.lock(); self && *self) (*self)->onEvent(ev);
        });
    };
    std::unique_ptr<WorkerDevice> device = makeDevice ? makeDevice(stubs) : makeUnavailableDevice();
    Worker worker(std::move(sink), std::move(stubs), cancelFlag_, std::move(device));
    for (;;) {
        std::pair<uint64_t, WorkerCommand> msg;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            msg = std::move(queue_.front());
            queue_.pop_front();
        }
        worker.handle(msg.first, msg.second);
    }
    // The program is ending: release the device (reboots the chip if connected).
    worker.drop(std::nullopt, false);
}

void EspWorker::send(uint64_t id, WorkerCommand command) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(id, std::move(command));
    }
    cv_.notify_one();
}

uint64_t EspWorker::run(WorkerCommand command, Completion done) {
    const uint64_t id = nextId_++;
    pending_.emplace(id, std::move(done));
    // A cancel meant for an earlier command never reaches this one.
    cancelFlag_->store(0, std::memory_order_relaxed);
    send(id, std::move(command));
    return id;
}

void EspWorker::setLanguage(AppLang language) { send(0, CmdSetLanguage{std::string(language.code())}); }

void EspWorker::subscribe(Listener listener) { listeners_.push_back(std::move(listener)); }

void EspWorker::onEvent(const WorkerEvent& ev) {
    if (const auto* done = std::get_if<EvDone>(&ev)) {
        auto it = pending_.find(done->id);
        if (it == pending_.end()) return;  // no waiter: a stray or second answer
        Completion c = std::move(it->second);
        pending_.erase(it);
        if (c) c(WorkerOutcome{true, done->result, {}});
        return;
    }
    if (const auto* failed = std::get_if<EvFailed>(&ev)) {
        auto it = pending_.find(failed->id);
        if (it == pending_.end()) return;
        Completion c = std::move(it->second);
        pending_.erase(it);
        if (c) c(WorkerOutcome{false, {}, WorkerFailure{failed->message, failed->cancelled}});
        return;
    }
    // Copy the list: a listener may subscribe another one.
    auto listeners = listeners_;
    for (auto& l : listeners) l(ev);
}

}  // namespace vyn
