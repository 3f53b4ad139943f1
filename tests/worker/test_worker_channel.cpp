// The worker channel: ids, ordering of events before completions, the cancel
// byte, the language switch and the mapping of failures to session handling.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "esp/esp_error.h"
#include "fs/littlefs.h"
#include "serial/serial_exception.h"
#include "support/scripted_device.h"
#include "worker/esp_worker.h"

using namespace vyn;
using vyn::fakes::Script;

namespace {

// Runs posted tasks on the test thread, as the controller's event loop would.
class TaskQueue {
public:
    // The returned callable holds this queue's address, so the queue must outlive whatever the
    // callable is handed to. Posting only stores the task under the lock; nothing runs until the
    // test thread pumps.
    EspWorker::Poster poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
            cv_.notify_all();
        };
    }
    // Runs tasks until `done` holds; fails the test after a generous bound.
    void pumpUntil(const std::function<bool()>& done) {
        // With nothing arriving, 10000 waits of 5 ms give up after roughly 50 seconds. The
        // condition is checked again before each round, so pumping stops as soon as it holds and
        // later tasks stay queued for the next call.
        for (int i = 0; i < 10000 && !done(); ++i) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // A timed-out wait is no failure; it goes back to the loop, which counts the round
                // and tests the condition again.
                if (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !tasks_.empty(); })) continue;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Called after the lock is released, because a task that posts another one would
            // otherwise block forever on the same non-recursive mutex.
            task();
        }
        // A fatal assertion leaves only this function, so callers continue even after a timeout
        // and must cope with a missing result.
        ASSERT_TRUE(done()) << "the worker did not answer";
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // First in, first out: the ordering checks in the tests rely on tasks running in the order
    // they were posted.
    std::deque<std::function<void()>> tasks_;
};

struct Fixture {
    // Declared before the worker so that it is destroyed after it; the worker holds a poster that
    // points into this queue.
    TaskQueue queue;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<EspWorker> worker;
    std::vector<WorkerEvent> events;

    explicit Fixture(const std::string& lang = "en") {
        worker = EspWorker::start({}, lang, queue.poster(), fakes::scriptedDevice(script));
        worker->subscribe([this](const WorkerEvent& ev) { events.push_back(ev); });
    }

    WorkerOutcome runAndWait(WorkerCommand cmd) {
        std::optional<WorkerOutcome> out;
        worker->run(std::move(cmd), [&](WorkerOutcome o) { out = std::move(o); });
        queue.pumpUntil([&] { return out.has_value(); });
        // After a timeout there is no answer, so a default outcome is returned instead of reading
        // an empty optional.
        return out.value_or(WorkerOutcome{});
    }

    // Returns copies of the events of one type in arrival order. Events are never cleared, so the
    // result covers every command run on this fixture so far.
    template <typename T>
    std::vector<T> eventsOf() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
};

}  // namespace

TEST(WorkerChannel, CommandsGetIdsFromOneAndAreAnsweredInOrder) {
    Fixture f;
    std::vector<uint64_t> answered;
    const uint64_t a = f.worker->run(CmdReadFlash{0, 4}, [&](WorkerOutcome o) {
        // A failure here leaves only the callback before it records its answer, so the count stays
        // short and the pump below times out as well.
        ASSERT_TRUE(o.ok);
        answered.push_back(1);
    });
    // Asking for 8 bytes instead of 4 lets the size check prove that this callback got its own
    // reply and not the first one's.
    const uint64_t b = f.worker->run(CmdReadFlash{0, 8}, [&](WorkerOutcome o) {
        ASSERT_TRUE(o.bytes());
        EXPECT_EQ(o.bytes()->size(), 8u);
        answered.push_back(2);
    });
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    f.queue.pumpUntil([&] { return answered.size() == 2; });
    EXPECT_EQ(answered, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(f.worker->pendingCount(), 0u);
}

TEST(WorkerChannel, EventsOfACommandArriveBeforeItsCompletion) {
    Fixture f;
    f.script->scan = [](Worker& w) {
        w.log("first");
        // Forced, so throttling cannot drop it and the total of three events does not depend on
        // timing.
        w.progress("stage", 1, 2, true);
        w.log("last", LogLevel::success);
    };
    f.script->session = true;
    size_t eventsAtCompletion = 0;
    bool done = false;
    f.worker->run(CmdScan{}, [&](WorkerOutcome) {
        // The count is taken inside the completion; counted after the pump, an event that came
        // late could not be told from one that came in time.
        eventsAtCompletion = f.events.size();
        done = true;
    });
    f.queue.pumpUntil([&] { return done; });
    ASSERT_EQ(eventsAtCompletion, 3u);
    EXPECT_EQ(std::get<EvLog>(f.events[0]).text, "first");
    EXPECT_EQ(std::get<EvLog>(f.events[2]).level, LogLevel::success);
}

TEST(WorkerChannel, AnUnconsumedCancelDoesNotReachTheNextCommand) {
    Fixture f;
    ASSERT_TRUE(f.runAndWait(CmdReadFlash{0, 1}).ok);
    f.worker->requestCancel();  // too late for the finished command
    // Starts as true so that the final check also fails if the scripted flash never runs.
    bool sawCancel = true;
    f.script->flash = [&](Worker& w, const CmdFlash&) {
        sawCancel = w.cancelled();
        return int64_t{7};
    };
    WorkerOutcome o = f.runAndWait(CmdFlash{});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(*o.elapsedMs(), 7);
    EXPECT_FALSE(sawCancel);
}

TEST(WorkerChannel, LanguageSwitchIsNeverAnsweredAndIgnoresUnknownCodes) {
    Fixture f("de");
    f.script->scan = [](Worker& w) { w.log(tr("op.notConnected")); };
    // The worker starts in German, so a French log line proves that this switch took effect and
    // that the unknown code after it neither undid nor replaced it.
    f.worker->setLanguage(AppLang::fr);
    f.worker->run(CmdSetLanguage{"xx"}, nullptr);  // unknown: no change, no answer
    ASSERT_TRUE(f.runAndWait(CmdScan{}).ok);
    ASSERT_EQ(f.eventsOf<EvLog>().size(), 1u);
    EXPECT_EQ(f.eventsOf<EvLog>()[0].text, trIn(AppLang::fr, "op.notConnected"));
    // The unknown-code command was registered as pending but never answered.
    EXPECT_EQ(f.worker->pendingCount(), 1u);
}

TEST(WorkerChannel, FailuresMapToSessionHandling) {
    struct Case {
        const char* name;
        // Sets the scripted session before the command and, for a connect, the session state at
        // the moment of the failure.
        bool sessionBefore;
        bool isConnect;  // the connect opens its session before the failure when sessionBefore is set
        std::function<void()> raise;
        std::string failText;
        bool cancelled;
        std::optional<std::string> disconnectText;  // none: no EvDisconnected
    };
    L.lang = AppLang::en;
    // The rows pin down one rule: a disconnect is announced when a session is open and the failure
    // is a serial error, a cancel or a protocol error during a scan. Without a session, for a
    // protocol error in a connect, or for a file-system error, only the failure is reported.
    const std::vector<Case> cases = {
        {"serial failure during a command with a session drops it with the serial text", true, false,
         [] { throw SerialException("Connection to COM3 lost (Windows error 22)"); },
         "Connection to COM3 lost (Windows error 22)", false, "Connection to COM3 lost (Windows error 22)"},
        {"timeout while connecting sends only the failure", false, true, [] { throw EspTimeout("Timed out"); },
         "Timed out", false, std::nullopt},
        {"protocol failure on an open connect is not dropped", true, true, [] { throw EspException("bad reply"); },
         "bad reply", false, std::nullopt},
        {"protocol failure during a scan breaks the link", true, false, [] { throw EspUnsupported("unsupported"); },
         "unsupported", false, "Bootloader link broken, device rebooted"},
        {"cancel before a session exists sends only the cancellation", false, true, [] { throw EspCancelled(); },
         "Operation cancelled", true, std::nullopt},
        {"cancel with a session reboots the device", true, false, [] { throw EspCancelled(); }, "Operation cancelled",
         true, "Operation cancelled, device rebooted"},
        {"a file-system failure keeps the session", true, false,
         [] { throw LittleFsException(tr("lfs.noSuperblock")); }, "LittleFS: superblock not found", false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.script->session = c.sessionBefore;
        auto raise = c.raise;
        // A plain pointer, because the lambda is stored in the script itself and a shared pointer
        // would make the script own itself and never be freed.
        auto script = f.script.get();
        const bool openFirst = c.sessionBefore;
        f.script->connect = [raise, script, openFirst](Worker&, const CmdConnect&) {
            // A connect drops any old session first; a failure in its scan comes with the new one open.
            script->session = openFirst;
            raise();
        };
        // Both hooks raise the same failure; the command chosen below decides which one runs.
        f.script->scan = [raise](Worker&) { raise(); };
        WorkerOutcome o =
            f.runAndWait(c.isConnect ? WorkerCommand{CmdConnect{"COM3", 115200}} : WorkerCommand{CmdScan{}});
        // This ends the whole test, so later rows do not run, while the softer checks below let
        // the loop go on.
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.failure.message, c.failText);
        EXPECT_EQ(o.failure.cancelled, c.cancelled);
        auto gone = f.eventsOf<EvDisconnected>();
        if (c.disconnectText) {
            ASSERT_EQ(gone.size(), 1u);
            EXPECT_EQ(gone[0].message, *c.disconnectText);
            EXPECT_FALSE(f.script->session);
        } else {
            EXPECT_TRUE(gone.empty());
            // With no announcement the session must be as it was: still open after the file-system
            // failure, still closed after the connect timeout.
            EXPECT_EQ(f.script->session, c.sessionBefore);
        }
    }
}

TEST(WorkerChannel, DisconnectAnnouncesOnlyAnOpenSession) {
    Fixture f;
    // Disconnecting without a session still succeeds, but it adds neither an event nor a close,
    // which is why both counts are exactly one at the end.
    ASSERT_TRUE(f.runAndWait(CmdDisconnect{}).ok);
    EXPECT_TRUE(f.eventsOf<EvDisconnected>().empty());
    f.script->session = true;
    ASSERT_TRUE(f.runAndWait(CmdDisconnect{}).ok);
    ASSERT_EQ(f.eventsOf<EvDisconnected>().size(), 1u);
    EXPECT_EQ(f.eventsOf<EvDisconnected>()[0].message, "Disconnected, device rebooted");
    EXPECT_EQ(f.script->closes, 1);
}

TEST(WorkerChannel, ADeviceWithoutChipSupportFailsClearly) {
    TaskQueue queue;
    // No device is passed here, unlike in the fixture, so the connect meets the default one and
    // must come back as a failed outcome.
    auto worker = EspWorker::start({}, "en", queue.poster());
    std::optional<WorkerOutcome> out;
    worker->run(CmdConnect{"COM1", 115200}, [&](WorkerOutcome o) { out = o; });
    queue.pumpUntil([&] { return out.has_value(); });
    ASSERT_FALSE(out->ok);
    EXPECT_EQ(out->failure.message, "This operation is not available in this build yet");
}

TEST(WorkerSide, ProgressIsThrottledUnlessForced) {
    std::vector<WorkerEvent> sent;
    // Built directly with a sink that stores events at once, so this test needs neither a queue
    // nor pumping.
    Worker w([&](WorkerEvent e) { sent.push_back(std::move(e)); }, {}, std::make_shared<std::atomic<uint8_t>>(0),
             nullptr);
    // A hand-driven clock makes the gaps exact: a goes out at 1050, b and c are tried at 1060, d
    // at 1100. The results place the minimum gap above 10 ms and at most 40 ms.
    int64_t now = 1000;
    w.setClock([&] { return now; });
    now += 50;
    w.progress("a", 1, 10);  // 50 ms after the start: sent
    now += 10;
    w.progress("b", 2, 10);        // 10 ms later: dropped
    w.progress("c", 3, 10, true);  // forced: sent
    now += 40;
    w.progress("d", 4, 10);  // 40 ms after the last one: sent
    std::vector<std::string> labels;
    for (auto& e : sent) labels.push_back(std::get<EvProgress>(e).label);
    // The missing b shows that a throttled report is discarded, not held back and sent later.
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "c", "d"}));
}

