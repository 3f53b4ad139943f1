// The application controller over the real worker thread with a scripted
// device: operation lifecycle, connect rules, cancel, port selection, log
// trimming, backup, and the settings file.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/controller.h"
#include "app/models.h"
#include "esp/esp_error.h"
#include "serial/serial_exception.h"
#include "support/fixtures.h"
#include "support/qt_events.h"
#include "support/scripted_device.h"

using namespace vyn;
using vyn::fakes::Script;
namespace fs = std::filesystem;

namespace {

// Forwards to the Qt application shared by the tests. The harness calls it before building a
// controller, because Qt's event delivery between threads needs an application object to exist
// first.
QCoreApplication& app() { return testing_support::qtApp(); }
using testing_support::pumpUntil;

using Op = AppController::Operation;
using Outcome = AppController::Outcome;

// The front end's side of a save question: records the proposed names and answers at once.
struct SaveHost {
    // Empty means the user dismissed the dialog; the harness then answers with a null QString.
    std::optional<std::string> answer;
    // Gets one entry per question, so an empty list proves that an operation stopped before asking
    // where to save.
    std::vector<std::string> asked;
};

// A copy of one operationFinished signal, with the message converted so that tests can compare it
// with plain strings.
struct Finished {
    Op op;
    Outcome outcome;
    std::string message;
};

// The chip most tests connect to. Its MAC supplies the digits of the proposed backup name, and its
// flash size of 4 << 20 = 4,194,304 bytes sets how much a full backup reads and where a range
// check must stop.
ChipInfo esp32Chip() {
    ChipInfo c;
    c.chip = "ESP32";
    c.description = "ESP32-D0WD-V3 (revision v3.0)";
    c.mac = {0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
    c.flashSize = 4u << 20;
    return c;
}

// Builds a controller whose ports, stubs, device and save dialog are all supplied by the test. A
// test sets callbacks on the script, starts an operation through run, and the event loop is pumped
// until the matching operationFinished signal has been appended to finished. The controller's
// callbacks capture this, so a harness must stay at one address for its whole life.
struct Harness {
    testing_support::TempDir tmp{"vyn-ctl-"};
    fs::path dir = tmp.path();
    // Shared with the device factory, so a test can replace callbacks after the controller is
    // built and read the command count to prove that nothing was sent.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Read afresh whenever the controller lists ports. A test plugs or unplugs a port by assigning
    // here and then calling refreshPorts.
    std::vector<SerialPortInfo> portList;
    SaveHost host;
    std::unique_ptr<AppController> c;
    // Counts every signal connected below except operationFinished and saveRequested; a test
    // compares the count before and after a step to show that nobody was notified.
    int notifications = 0;

    Harness() {
        app();
        // The language is shared by the whole process, so it is set here to make the literal
        // English texts match whatever ran before. Tests that switch it put it back themselves.
        L.lang = AppLang::en;
        AppController::Options o;
        o.listPorts = [this] { return portList; };
        // Exactly two names have a stub here, which is where the 2 in the start-up log line comes
        // from. Every other name reports none.
        o.readStub = [](const std::string& name) -> std::optional<std::string> {
            if (name == "esp32" || name == "esp8266") return std::string("{}");
            return std::nullopt;
        };
        o.makeDevice = fakes::scriptedDevice(script);
        o.settingsFile = dir / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        c = std::make_unique<AppController>(o);
        // The braced list works because these five signals have the same member function type; one
        // with other parameters would need its own connect, as the two below have.
        for (auto signal : {&AppController::portsChanged, &AppController::selectionChanged, &AppController::linkChanged,
                            &AppController::reportChanged, &AppController::resultChanged})
            QObject::connect(c.get(), signal, [this] { ++notifications; });
        QObject::connect(&c->logStore(), &LogStore::changed, [this] { ++notifications; });
        QObject::connect(c.get(), &AppController::operationFinished,
                         [this](Op op, Outcome outcome, const QString& message) {
                             finished.push_back({op, outcome, message.toStdString()});
                         });
        // The answer is given inside the signal, so the controller gets it before its own emit
        // returns. The name is recorded first, and stays recorded even when the answer is a
        // cancel.
        QObject::connect(c.get(), &AppController::saveRequested, [this](const QString& name) {
            host.asked.push_back(name.toStdString());
            c->answerSave(host.answer ? QString::fromStdString(*host.answer) : QString());
        });
    }
    std::vector<Finished> finished;
    // Starts an operation and waits for its outcome.
    Finished run(Op op, const std::function<void()>& start) {
        // Remembered before starting, because an operation that is refused or skipped can finish
        // inside start() itself. Taking the index afterwards would miss that outcome and wait for
        // one that never comes.
        const size_t from = finished.size();
        start();
        return waitFor(op, from);
    }
    // Looks only at outcomes from the given index on and passes over those of other operations,
    // such as a connect made on the way to an erase. If the wait ends without a match, the
    // returned message "never finished" shows it in the test output.
    Finished waitFor(Op op, size_t from) {
        auto found = [&]() -> const Finished* {
            for (size_t i = from; i < finished.size(); ++i)
                if (finished[i].op == op) return &finished[i];
            return nullptr;
        };
        pumpUntil([&] { return found() != nullptr; });
        // Searched again after pumping instead of keeping a pointer, since finished may have grown
        // and moved its elements meanwhile. The caller gets a copy for the same reason.
        return found() ? *found() : Finished{op, Outcome::skipped, "never finished"};
    }
    // The controller goes first, before the members its handlers use. Without this, finished,
    // declared after c, would be destroyed while the controller and its worker were still alive
    // and could still report an outcome.
    ~Harness() { c.reset(); }
    // The list must be filled before init, which picks the selected port from it. After this call
    // a test can connect at once.
    void initWithPort(const std::string& port = "COM3") {
        portList = {{port, "USB-SERIAL CH340", "USB\\VID_1A86&PID_7523"}};
        c->init();
    }
    // True only for Outcome::ok; a failed, cancelled, skipped or unfinished connect all give
    // false.
    bool connectAndWait() {
        return run(Op::connect, [this] { c->connectDevice(); }).outcome == Outcome::ok;
    }
    // Waits for the outcome but does not check it; tests look at the link state afterwards where
    // it matters.
    void disconnectAndWait() {
        run(Op::disconnect, [this] { c->disconnectDevice(); });
    }
    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        for (const auto& l : c->logStore().lines()) out.push_back(l.text);
        return out;
    }
};

}  // namespace

TEST(Controller, InitStartsTheWorkerAndCountsTheStubsItFound) {
    Harness h;
    h.c->init();
    // Checked without pumping events: the worker is ready and the log line is written by the time
    // init returns.
    EXPECT_TRUE(h.c->workerReady());
    ASSERT_EQ(h.c->logStore().lines().size(), 1u);
    EXPECT_EQ(h.c->logStore().lines()[0].text, "Ready. Built-in flasher stubs: 2");
    EXPECT_EQ(h.c->logStore().lines()[0].level, LogLevel::info);
}

TEST(Controller, EmbeddedStubsAreAllThere) {
    // The build embeds whatever scripts/fetch-stubs wrote; CI always fetches all eleven.
    int present = 0;
    for (const char* name : {"esp8266", "esp32", "esp32s2", "esp32s3", "esp32c2", "esp32c3", "esp32c5", "esp32c6",
                             "esp32c61", "esp32h2", "esp32p4"}) {
        // A missing stub is not counted and fails nothing here, so the total below reports how
        // many were found. A stub that is present must also contain the quoted key, which catches
        // an empty or wrong file.
        if (auto text = readEmbeddedStub(name)) {
            ++present;
            EXPECT_NE(text->find("\"entry\""), std::string::npos) << name;
        }
    }
    EXPECT_EQ(present, 11);
}

TEST(Controller, ConnectRefusesWithoutPortOrWorker) {
    {
        // Each case has its own block, so the first controller and its worker are gone before the
        // second is built.
        Harness h;
        h.c->init();  // no ports listed
        EXPECT_FALSE(h.connectAndWait());
        ASSERT_TRUE(h.c->result());
        EXPECT_FALSE(h.c->result()->ok);
        EXPECT_EQ(h.c->result()->text(), "No COM port selected");
        // The refusal appears twice with the same words: as the result on the page and as an error
        // line in the log. The command count of 0 shows that the device was not involved.
        EXPECT_EQ(h.c->logStore().lines().back().text, "No COM port selected");
        EXPECT_EQ(h.c->logStore().lines().back().level, LogLevel::error);
        EXPECT_EQ(h.c->link(), LinkState::disconnected);
        EXPECT_EQ(h.script->commands, 0);
    }
    {
        Harness h;
        h.c->selectPort("COM3");  // a port, but init never ran
        EXPECT_FALSE(h.connectAndWait());
        EXPECT_EQ(h.c->result()->text(), "Background worker is not ready yet, try again");
        // Just the refusal: the start-up line is written by init, which this case leaves out.
        EXPECT_EQ(h.c->logStore().lines().size(), 1u);
    }
}

TEST(Controller, ConnectFollowsTheConnectedEventAndLogsEachStep) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect& cmd) {
        // Expectations inside a script callback only record a failure and let the callback go on,
        // so the events below are still sent.
        EXPECT_EQ(cmd.port, "COM3");
        // The default speed, since the harness folder holds no settings file.
        EXPECT_EQ(cmd.baud, 921600);
        // The two events do different work. The first sets the link and the chip, the second
        // delivers the report; a connection that sends only the first has a chip but no new
        // report.
        w.send(EvConnected{esp32Chip()});
        DeviceReport r;
        r.chip = esp32Chip();
        w.send(EvReport{r});
    };
    h.initWithPort();
    EXPECT_TRUE(h.connectAndWait());
    EXPECT_EQ(h.c->link(), LinkState::connected);
    ASSERT_TRUE(h.c->chip());
    EXPECT_TRUE(h.c->report());
    EXPECT_FALSE(h.c->busy());
    auto log = h.logTexts();
    // Index 0 is the start-up line from init, so the connection's own lines begin at 1. More may
    // follow the two checked here, hence "at least".
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "Connecting to COM3 at 921600 baud…");
    EXPECT_EQ(log[2], "Connected: ESP32-D0WD-V3 (revision v3.0)");
    EXPECT_EQ(h.c->logStore().lines()[2].level, LogLevel::success);

    // Disconnect: the worker's event does the state change; chip and report stay, marked stale.
    h.disconnectAndWait();
    EXPECT_EQ(h.c->link(), LinkState::disconnected);
    EXPECT_TRUE(h.c->reportStale());
    EXPECT_TRUE(h.c->chip());
    EXPECT_EQ(h.logTexts().back(), "Disconnected, device rebooted");
}

TEST(Controller, AFailedConnectShowsTheWorkerMessage) {
    Harness h;
    // The exception thrown by the device becomes the failed outcome, and its text is shown
    // unchanged.
    h.script->connect = [](Worker&, const CmdConnect&) {
        throw SerialException("Port COM3 is in use by another program");
    };
    h.initWithPort();
    EXPECT_FALSE(h.connectAndWait());
    EXPECT_EQ(h.c->link(), LinkState::disconnected);
    EXPECT_EQ(h.c->result()->text(), "Port COM3 is in use by another program");
    EXPECT_EQ(h.c->logStore().lines().back().level, LogLevel::error);
}

TEST(Controller, ASecondOperationIsIgnoredAndCancelReachesTheRunningOne) {
    Harness h;
    // Atomic because the scripted scan sets it on the worker thread while the test polls it from
    // its own.
    std::atomic<bool> started{false};
    // Gives the scripted device a session directly, so the rescan can run without a connect before
    // it.
    h.script->session = true;
    h.script->scan = [&](Worker& w) {
        started = true;
        // Stands for a long read: waits for the user's cancel as the loader does.
        for (int i = 0; i < 20000 && !w.cancelled(); ++i) QThread::msleep(1);
        // The wait is bounded: after 20,000 rounds of about 1 ms without a cancel, the scan
        // returns normally. The outcome is then not "cancelled" and the test fails instead of
        // hanging.
        if (w.cancelled()) throw EspCancelled();
    };
    h.initWithPort();
    const size_t from = h.finished.size();
    h.c->rescan();
    // Pumps until the scan is really running on the worker, so the disconnect and the cancel below
    // both meet a busy device and not a command still waiting in the queue.
    pumpUntil([&] { return started.load(); });
    ASSERT_TRUE(h.c->busy());
    const std::string title = h.c->progress()->title;
    const size_t logSize = h.c->logStore().lines().size();
    // (Flash, Back up, Erase and downloads are not ignored: a scan gives way to them.)
    h.c->disconnectDevice();
    // No events are pumped between the call and this check: an ignored operation reports its
    // outcome before the call returns.
    ASSERT_EQ(h.finished.size(), from + 1);
    EXPECT_EQ(h.finished.back().op, Op::disconnect);
    EXPECT_EQ(h.finished.back().outcome, Outcome::skipped);
    // An ignored operation leaves no trace: the running scan keeps its title, no log line is added
    // and no result is shown.
    EXPECT_EQ(h.c->progress()->title, title);
    EXPECT_EQ(h.c->logStore().lines().size(), logSize);
    EXPECT_FALSE(h.c->result());

    h.c->cancel();
    EXPECT_EQ(h.logTexts().back(), "Cancelling operation…");
    EXPECT_EQ(h.c->logStore().lines().back().level, LogLevel::warn);
    // Still the index from before the rescan. The first entry found there is the skipped
    // disconnect, which waitFor passes over because the operation differs.
    const Finished end = h.waitFor(Op::rescan, from);
    EXPECT_EQ(end.outcome, Outcome::cancelled);
    EXPECT_FALSE(h.c->busy());
    ASSERT_TRUE(h.c->result());
    EXPECT_EQ(h.c->result()->text(), "Operation cancelled");
    // The cancellation itself is no error line; the reboot notice is info.
    for (const auto& l : h.c->logStore().lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
    EXPECT_EQ(h.logTexts().back(), "Operation cancelled, device rebooted");
}

TEST(Controller, CancelWhileIdleDoesNothing) {
    Harness h;
    h.c->init();
    const size_t before = h.c->logStore().lines().size();
    h.c->cancel();
    EXPECT_EQ(h.c->logStore().lines().size(), before);
    EXPECT_FALSE(h.c->busy());
}

TEST(Controller, PortSelectionRule) {
    // Of the three ports only COM4 carries a USB hardware id. COM7 has a USB-like description but
    // an empty id, so it does not count as a known bridge, which the third case relies on.
    const SerialPortInfo com1{"COM1", "Communications Port", ""};
    const SerialPortInfo com4{"COM4", "Silicon Labs CP210x", "USB\\VID_10C4&PID_EA60"};
    const SerialPortInfo com7{"COM7", "USB Serial Device", ""};
    struct Case {
        const char* name;
        std::optional<std::string> preferred;
        std::vector<SerialPortInfo> ports;
        std::optional<std::string> expected;
    };
    // In the first case COM4 is a bridge and stands before COM7, yet the saved COM7 wins. Once
    // COM7 is unplugged the bridge beats COM1 although COM1 is listed first, and without either
    // the order of the list decides.
    const Case cases[] = {
        {"saved port present wins over a known bridge", "COM7", {com1, com4, com7}, "COM7"},
        {"saved port absent: first port with a bridge", "COM7", {com1, com4}, "COM4"},
        {"no bridge: first port", std::nullopt, {com1, com7}, "COM1"},
        {"empty list: none", "COM7", {}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new harness for each case, so neither a selection nor a settings file carries over to
        // the next one.
        Harness h;
        if (k.preferred)
            saveSettingsFile(h.dir / "settings.json", SettingsValues{k.preferred, 921600, true, true, AppLang::en});
        // The settings are loaded before the first listing, because the saved port has to be known
        // when the choice is made. Cases without a preferred port have no file and run on the
        // defaults.
        h.c->loadSettings();
        h.portList = k.ports;
        h.c->refreshPorts();
        EXPECT_EQ(h.c->selectedPort(), k.expected);
    }
}

TEST(Controller, UnchangedPortListNotifiesNobodyAndSelectionHoldsWhileConnected) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.initWithPort("COM3");
    // init has already listed COM3, so the refresh below sees an equal list and must emit nothing.
    const int before = h.notifications;
    h.c->refreshPorts();
    EXPECT_EQ(h.notifications, before);

    ASSERT_TRUE(h.connectAndWait());
    h.portList = {{"COM9", "Other", ""}};
    h.c->refreshPorts();
    EXPECT_EQ(h.c->selectedPort(), "COM3");  // vanished while connected: kept
    h.disconnectAndWait();
    EXPECT_EQ(h.c->selectedPort(), "COM3");  // kept until the list changes again
    // After the disconnect the list still held just COM9, so a refresh would have found no change.
    // Adding COM10 makes it differ; COM3 is gone from it, neither port is a bridge, and the first
    // one is taken.
    h.portList = {{"COM9", "Other", ""}, {"COM10", "Another", ""}};
    h.c->refreshPorts();
    EXPECT_EQ(h.c->selectedPort(), "COM9");
}

TEST(Controller, ATypedNetworkPortIsListedAndRememberedWithoutBeingReached) {
    Harness h;
    h.portList = {{"COM3", "USB-SERIAL CH340", "USB\\VID_1A86&PID_7523"}};
    h.c->init();
    // Malformed addresses are refused with the reason and change nothing.
    for (const char* bad : {"rfc2217://rack", "socket://:4000", "telnet://rack:23", "rfc2217://rack:99999"}) {
        SCOPED_TRACE(bad);
        // The hint and useNetPort are checked with the same input, because the hint shown while
        // typing must agree with what pressing the button does.
        const QVariantMap hint = h.c->netPortHint(bad);
        EXPECT_FALSE(hint.value("ok").toBool());
        EXPECT_EQ(hint.value("text").toString().toStdString(), tr("serial.netBadAddress", {{"port", bad}}));
        EXPECT_FALSE(h.c->useNetPort(bad));
    }
    EXPECT_EQ(h.c->selectedPort(), "COM3");
    EXPECT_EQ(h.c->netPortHint("").value("text").toString().toStdString(), tr("side.netPortHint"));
    // Spaces around the address are ignored, and an IPv6 host is accepted in brackets, which keep
    // its colons apart from the one before the port number.
    EXPECT_EQ(h.c->netPortHint(" socket://[::1]:4001 ").value("text").toString().toStdString(), tr("port.netSocket"));

    // A typed port is selected, listed after the system's ports with what it
    // can carry, and kept in the settings file for the next start.
    ASSERT_TRUE(h.c->useNetPort(" rfc2217://rack-pi:4000"));
    EXPECT_EQ(h.c->selectedPort(), "rfc2217://rack-pi:4000");
    // The system's COM3 and the typed address. The address stays listed although the port listing
    // itself does not contain it.
    ASSERT_EQ(h.c->ports().size(), 2u);
    EXPECT_EQ(h.c->ports()[1].name, "rfc2217://rack-pi:4000");
    EXPECT_EQ(h.c->ports()[1].description, tr("port.netRfc2217"));
    EXPECT_TRUE(h.c->property("selectedPortListed").toBool());
    // The description is translated again on a language switch, without the ports being refreshed
    // by the test.
    h.c->setLanguage(AppLang::de);
    EXPECT_EQ(h.c->ports()[1].description, trIn(AppLang::de, "port.netRfc2217"));
    h.c->setLanguage(AppLang::en);
    ASSERT_TRUE(h.c->useNetPort("socket://10.0.0.5:4001"));

    // A second controller on the same settings file stands for the next start of the program. Its
    // port listing is empty, so whatever it shows must come from the file.
    AppController::Options o;
    o.settingsFile = h.dir / "settings.json";
    o.localeName = "en_US";
    o.portRefreshMs = 0;
    o.listPorts = [] { return std::vector<SerialPortInfo>{}; };
    AppController next(o);
    next.loadSettings();
    next.refreshPorts();
    EXPECT_EQ(next.selectedPort(), "socket://10.0.0.5:4001");
    std::vector<std::string> names;
    for (const SerialPortInfo& p : next.ports()) names.push_back(p.name);
    // The address used last comes first, and it is also the one selected.
    EXPECT_EQ(names, (std::vector<std::string>{"socket://10.0.0.5:4001", "rfc2217://rack-pi:4000"}));
    // Listing and choosing reach no device and no server.
    EXPECT_EQ(h.script->commands, 0);
}

TEST(Controller, LogDropsFiveHundredOldestLinesPastThreeThousand) {
    Harness h;
    for (int i = 1; i <= 3001; ++i) h.c->log("line " + std::to_string(i));
    ASSERT_EQ(h.c->logStore().lines().size(), 2501u);
    EXPECT_EQ(h.c->logStore().lines().front().text, "line 501");
    EXPECT_EQ(h.c->logStore().lines().back().text, "line 3001");
}

TEST(Controller, BackupNeedsAChipAndASizeThenSavesTheBytes) {
    Harness h;
    h.initWithPort();
    // Set before the first attempt, so the skips below cannot come from a dismissed dialog.
    h.host.answer = (h.dir / "out.bin").string();

    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::skipped);
    EXPECT_TRUE(h.host.asked.empty());  // no chip was ever connected

    ChipInfo noSize = esp32Chip();
    // The chip is known but its flash size is not, so there is no telling how much to read.
    noSize.flashSize.reset();
    h.script->connect = [&](Worker& w, const CmdConnect&) { w.send(EvConnected{noSize}); };
    ASSERT_TRUE(h.connectAndWait());
    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::skipped);
    EXPECT_TRUE(h.host.asked.empty());  // flash size unknown

    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    // Connecting again while connected is allowed, and replaces the chip information with one that
    // has a size.
    ASSERT_TRUE(h.connectAndWait());
    h.script->readFlash = [](Worker&, const CmdReadFlash& c) {
        std::vector<uint8_t> data(c.size);
        // A pattern that changes from byte to byte and wraps at 256: byte 3 is 21, and byte 37 is
        // 259 - 256 = 3. A file filled with one value or shifted by a byte would not pass the
        // check on byte 3 below.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        return data;
    };
    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::ok);
    ASSERT_EQ(h.host.asked.size(), 1u);
    // The proposed name joins the chip name and the MAC as twelve lower-case hex digits without
    // separators, so backups of different boards do not get the same name.
    EXPECT_EQ(h.host.asked[0], "flash_ESP32_240ac4123456.bin");
    ASSERT_TRUE(h.c->result());
    EXPECT_TRUE(h.c->result()->ok);
    EXPECT_EQ(h.c->result()->text(), "Saved 4 MB to " + *h.host.answer);
    std::ifstream in(*h.host.answer, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. Stream buffer
    // iterators are used because they do not skip bytes that look like white space.
    std::vector<char> saved((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(saved.size(), 4u << 20);
    EXPECT_EQ(static_cast<uint8_t>(saved[3]), 21);

    // A range reaching past the flash's end is refused before the save question and any read.
    const int commands = h.script->commands;
    // 0x3FF000 + 0x2000 = 0x401000, which is 0x1000 past the end of a 4 MB flash at 0x400000. The
    // message prints the exclusive end of the range.
    const Finished beyond = h.run(Op::backup, [&] { h.c->backup(std::string("x.bin"), 0x3FF000, 0x2000); });
    EXPECT_EQ(beyond.outcome, Outcome::failed);
    EXPECT_EQ(beyond.message, "Nothing was read: 0x3FF000–0x401000 reaches past the end of the 4 MB flash");
    EXPECT_EQ(h.host.asked.size(), 1u);
    EXPECT_EQ(h.script->commands, commands);
}

TEST(Controller, BackupAfterDisconnectAsksThenFailsWithNotConnected) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.script->readFlash = [&](Worker&, const CmdReadFlash&) -> std::vector<uint8_t> {
        // The device would fail with the same text if it were asked. The message alone therefore
        // does not show who refused, and the unchanged command count below does.
        if (!h.script->session) throw EspException(tr("op.notConnected"));
        return {};
    };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    h.disconnectAndWait();
    h.host.answer = (h.dir / "never.bin").string();
    const int commands = h.script->commands;
    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::failed);
    // The question is still asked, because the chip of the last connection is kept after a
    // disconnect and gives the name and the size.
    EXPECT_EQ(h.host.asked.size(), 1u);
    EXPECT_EQ(h.script->commands, commands);  // nothing was sent to read
    EXPECT_FALSE(h.c->result()->ok);
    EXPECT_EQ(h.c->result()->text(), "Device not connected");
    EXPECT_FALSE(fs::exists(*h.host.answer));
}

TEST(Controller, ASaveThatCannotBeWrittenIsAFailureNotASuccess) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.initWithPort();
    // The count is taken after the connect and compared after both attempts, so neither of them
    // may send a command.
    ASSERT_TRUE(h.connectAndWait());
    // A location that cannot take the file is refused before anything is read, and says why.
    const int commands = h.script->commands;
    h.host.answer = (h.dir / "no-such-folder" / "x.bin").string();
    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::failed);
    ASSERT_TRUE(h.c->result());
    EXPECT_FALSE(h.c->result()->ok);
    EXPECT_EQ(h.c->result()->text(),
              "Cannot save to " + *h.host.answer + ": there is no folder " + (h.dir / "no-such-folder").string());
    // The folder exists this time, but the path names the folder itself and not a file in it.
    h.host.answer = h.dir.string();
    EXPECT_EQ(h.run(Op::backup, [&] { h.c->backup(); }).outcome, Outcome::failed);
    EXPECT_EQ(h.c->result()->text(), "Cannot save to " + h.dir.string() + ": it is a folder");
    EXPECT_EQ(h.script->commands, commands);
}

TEST(Controller, EraseConnectsFirstAndShowsTheResult) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    // Set by the worker's callback and read only after the erase outcome has arrived.
    bool erased = false;
    h.script->erase = [&](Worker&) { erased = true; };
    h.initWithPort();
    // Started while disconnected. The connect happens as part of the erase, and run waits for the
    // erase outcome alone.
    const Finished end = h.run(Op::erase, [&] { h.c->eraseFlash(); });
    EXPECT_EQ(end.outcome, Outcome::ok);
    EXPECT_EQ(end.message, "Flash fully erased");
    EXPECT_TRUE(erased);
    EXPECT_EQ(h.c->link(), LinkState::connected);
    EXPECT_TRUE(h.c->result()->ok);
    EXPECT_EQ(h.c->result()->text(), "Flash fully erased");
}

// A result shows on the page its operation was started from, even when the
// user moved on meanwhile, and its own words follow a language switch.
TEST(Controller, AResultBelongsToItsPageAndFollowsTheLanguage) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.script->erase = [&](Worker&) {};
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    h.c->setActivePage("device");
    const size_t from = h.finished.size();
    h.c->eraseFlash();
    // Checked right after the call: the page is fixed when the operation starts, not when its
    // result arrives.
    EXPECT_EQ(h.c->busyPage(), "device");
    h.c->setActivePage("log");
    EXPECT_EQ(h.waitFor(Op::erase, from).outcome, Outcome::ok);
    EXPECT_EQ(h.c->resultPage(), "device");
    EXPECT_EQ(h.c->resultText(), "Flash fully erased");
    int notified = 0;
    QObject::connect(h.c.get(), &AppController::resultChanged, [&] { ++notified; });
    h.c->setLanguage(AppLang::de);
    // The language switch announces the result once more, so that a page showing it reads the text
    // again.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(h.c->resultText().toStdString(), trIn(AppLang::de, "result.erased"));
    // A refusal made while no operation runs belongs to the page shown.
    h.c->eraseRegion(0x1001, 0x1000);
    // 0x1001 is not on a 4 KiB sector boundary, so the region is refused before any operation
    // starts. The result goes to "log", the page active since the switch above.
    EXPECT_EQ(h.c->resultPage(), "log");
    h.c->setLanguage(AppLang::en);
}

// Removing files, clearing the list and clearing the log are undone within the
// time limit: items come back where they were, before what was added since.
TEST(Controller, RemovalsAreUndoneWhereTheyWere) {
    Harness h;
    const std::string fw = std::string(VYN_FIXTURES_DIR) + "/firmware/";
    h.c->files().add({fw + "esp32_arduino_idf447_bootloader.bin", fw + "esp32_arduino_partitions.bin",
                      fw + "esp32_arduino_idf447_firmware.bin"});
    // Reads the list anew on each call, so the same helper shows the order before and after every
    // step.
    auto names = [&] {
        std::vector<std::string> out;
        for (const FlashItem& i : h.c->files().items()) out.push_back(i.name);
        return out;
    };
    const std::vector<std::string> all = names();
    ASSERT_EQ(all.size(), 3u);
    h.c->setActivePage("flash");
    // The middle one of three is removed on purpose: putting it back at the front or the end would
    // give a different order.
    h.c->removeFile(h.c->files().items()[1].id);
    EXPECT_EQ(names(), (std::vector<std::string>{all[0], all[2]}));
    EXPECT_TRUE(h.c->canUndo());
    EXPECT_EQ(h.c->undoPage(), "flash");
    EXPECT_EQ(h.c->undoText().toStdString(), "esp32_arduino_partitions.bin removed from the list");
    h.c->undo();
    EXPECT_EQ(names(), all);
    EXPECT_FALSE(h.c->canUndo());
    h.c->undo();  // nothing left to undo
    EXPECT_EQ(names(), all);

    // Clearing removes bootloader, partitions and firmware, then firmware is added again. The undo
    // puts the three back in front, giving bootloader, partitions, firmware, firmware; the same
    // file may be listed twice.
    h.c->clearFiles();
    EXPECT_TRUE(names().empty());
    h.c->files().add({fw + "esp32_arduino_idf447_firmware.bin"});
    h.c->undo();
    // The list as it was, and the file added since after it.
    std::vector<std::string> more = all;
    more.push_back(all[2]);
    EXPECT_EQ(names(), more);

    // Dismissing drops the undo.
    h.c->removeFile(h.c->files().items()[0].id);
    h.c->dismissUndo();
    h.c->undo();
    // The list held four files, one was removed, and the undo after the dismissal brings nothing
    // back.
    EXPECT_EQ(names().size(), 3u);

    h.c->log("first");
    h.c->log("second", LogLevel::error);
    h.c->setActivePage("log");
    h.c->clearLog();
    EXPECT_EQ(h.c->logStore().count(), 0);
    // The error mark goes away with the error line and returns with it after the undo, so it
    // follows the lines held in the log.
    EXPECT_FALSE(h.c->logStore().hasError());
    EXPECT_EQ(h.c->undoPage(), "log");
    h.c->log("third");
    h.c->undo();
    const std::vector<std::string> lines = h.logTexts();
    ASSERT_GE(lines.size(), 3u);
    // Compares just the last three lines, because file operations earlier in the test may have
    // logged lines of their own.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(h.c->logStore().hasError());
}

// The folder a file dialog opens in: the last one used for its kind while it
// exists, kept in the settings; a chosen file keeps its folder.
TEST(Controller, FileDialogsRememberTheirFolderPerKind) {
    Harness h;
    const auto home = QUrl::fromLocalFile(QDir::homePath());
    EXPECT_EQ(h.c->lastFolder("backups"), home);
    fs::create_directories(h.dir / "fw");
    // The file itself is never created. A path that is not a folder is remembered by the folder it
    // is in, while the folder passed on the next line is kept as it is.
    h.c->rememberFolder("firmware", QUrl::fromLocalFile(QString::fromStdString((h.dir / "fw" / "app.bin").string())));
    h.c->rememberFolder("backups", QUrl::fromLocalFile(QString::fromStdString(h.dir.string())));
    // An unknown kind is ignored, and the check on the saved file below shows that it is not
    // written either.
    h.c->rememberFolder("nonsense", QUrl::fromLocalFile(QString::fromStdString(h.dir.string())));
    EXPECT_EQ(h.c->lastFolder("firmware").toLocalFile().toStdString(), (h.dir / "fw").string());
    EXPECT_EQ(h.c->lastFolder("backups").toLocalFile().toStdString(), h.dir.string());
    EXPECT_EQ(h.c->lastFolder("downloads"), home);
    // Read back into separate values, so this checks what reached the disk and not what the
    // controller holds in memory.
    SettingsValues saved;
    loadSettingsFile(h.dir / "settings.json", saved);
    EXPECT_EQ(saved.folders.at("firmware"), (h.dir / "fw").string());
    EXPECT_EQ(saved.folders.count("nonsense"), 0u);
    // A folder that is gone is not offered.
    fs::remove_all(h.dir / "fw");
    EXPECT_EQ(h.c->lastFolder("firmware"), home);
}

TEST(OpProgressTest, SpeedIsSampledOnlyWithATotalAndRebasesOnRestart) {
    int64_t now = 0;
    // The clock is a function reading now by reference, so the test moves time by assigning to it
    // and needs no sleeping.
    OpProgress p("t", false, true, [&] { return now; });
    now = 500;
    // A total of 0 means the size is unknown. Without it there is no fraction, no remaining time
    // and no speed.
    p.update("read", 1000, 0);
    EXPECT_FALSE(p.fraction());
    EXPECT_FALSE(p.eta());
    EXPECT_EQ(p.speed, 0.0);

    // The update without a total must not have become the starting sample. Counted from 0 units at
    // 0 ms, 1000 units at 1000 ms make 1000 per second; counted from the 1000 units at 500 ms they
    // would make 0.
    now = 1000;
    p.update("read", 1000, 10000);  // 1000 units in the first second
    EXPECT_DOUBLE_EQ(p.speed, 1000.0);
    // The skipped sample also leaves the starting point alone: the next rate is counted from 1000
    // units at 1000 ms, not from 1500 units at 1100 ms.
    now = 1100;
    p.update("read", 1500, 10000);  // < 200 ms since the sample: no new sample
    EXPECT_DOUBLE_EQ(p.speed, 1000.0);
    now = 2000;
    p.update("read", 3000, 10000);  // 2000 units in 1 s: 0.7 × 1000 + 0.3 × 2000
    EXPECT_DOUBLE_EQ(p.speed, 1300.0);
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.3);
    EXPECT_EQ(*p.eta(), 5);  // 7000 ÷ 1300 ≈ 5.38

    // Against the last sample of 3000 units the count went down, which would give a negative
    // speed. The new starting point is 100 units at 2100 ms and the old speed is kept.
    now = 2100;
    p.update("second file", 100, 5000);  // restarted lower: re-based, no negative rate
    EXPECT_DOUBLE_EQ(p.speed, 1300.0);
    now = 3100;
    // 1300 units in the second since the restart give a rate of 1300, which mixed with the old
    // 1300 changes nothing. A starting point left in the first file would show here.
    p.update("second file", 1400, 5000);
    EXPECT_DOUBLE_EQ(p.speed, 0.7 * 1300.0 + 0.3 * 1300.0);
}

// ---------------------------------------------------------------- settings

TEST(Settings, FileRulesAndBrokenFiles) {
    struct Case {
        const char* name;
        const char* fileText;  // null: no file
        std::optional<std::string> port;
        int baud;
        bool verify;
        bool resetAfter;
        AppLang lang;
    };
    // The table separates a value that is skipped from one that ends the reading. The speed 12345
    // is skipped and the verify after it is still taken. A speed stored as text stops there: COM2,
    // read before it, stays, while verify and the language after it keep their defaults.
    const Case cases[] = {
        {"no file: defaults", nullptr, std::nullopt, 921600, true, true, AppLang::de},
        {"all values taken", R"({"port":"COM7","baud":1500000,"verify":false,"resetAfter":false,"lang":"ja"})", "COM7",
         1500000, false, false, AppLang::ja},
        {"a baud outside the list is ignored", R"({"port":null,"baud":12345,"verify":false})", std::nullopt, 921600,
         false, true, AppLang::de},
        {"a baud stored as text stops the reading", R"({"port":"COM2","baud":"921600","verify":false,"lang":"fr"})",
         "COM2", 921600, true, true, AppLang::de},
        {"an unknown language keeps the locale's", R"({"lang":"xx"})", std::nullopt, 921600, true, true, AppLang::de},
        {"bad JSON changes nothing", "{\"port\":\"COM5\",", std::nullopt, 921600, true, true, AppLang::de},
        {"not an object changes nothing", "[1,2]", std::nullopt, 921600, true, true, AppLang::de},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Supplies a new folder and resets the language. The controller under test is a second
        // one, because the harness has its own fixed to an English locale.
        Harness h;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before loadSettings reads it.
        if (k.fileText) std::ofstream(h.dir / "settings.json") << k.fileText;
        AppController::Options o;
        o.settingsFile = h.dir / "settings.json";
        // A German locale, so that "de" in the table can only come from the locale and not from a
        // fixed English default.
        o.localeName = "de_DE.UTF-8";
        AppController c(o);
        c.loadSettings();
        EXPECT_EQ(c.preferredPort(), k.port);
        EXPECT_EQ(c.baud(), k.baud);
        EXPECT_EQ(c.verify(), k.verify);
        EXPECT_EQ(c.resetAfter(), k.resetAfter);
        EXPECT_EQ(L.lang, k.lang);
        L.lang = AppLang::en;
    }
}

TEST(Settings, ChangesAreWrittenAndTheSameLanguageWritesNothing) {
    Harness h;
    h.c->init();
    // The port is in no list, yet it is selected and saved, so a port that is unplugged now can be
    // found again later.
    h.c->selectPort("COM7");
    h.c->selectBaud(460800);
    h.c->setVerify(false);
    h.c->setLanguage(AppLang::it);
    const fs::path file = h.dir / "settings.json";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(
        text,
        R"({"port":"COM7","baud":460800,"verify":false,"resetAfter":true,"lang":"it","writeChangedOnly":true,"bootSwitch":true})");
    // With the file gone, any write would create it again. Its absence proves that setting the
    // current language saves nothing.
    fs::remove(file);
    h.c->setLanguage(AppLang::it);
    EXPECT_FALSE(fs::exists(file));
    L.lang = AppLang::en;
}

TEST(Settings, LocationFollowsAppDataElseTheConfigFolder) {
    const char* saved = std::getenv("APPDATA");
    // Copied at once, because the pointer from getenv may stop being valid when the environment is
    // changed below.
    std::string savedText = saved ? saved : "";
    setenv("APPDATA", "/tmp/appdata-x", 1);
    EXPECT_EQ(settingsPath(), fs::path("/tmp/appdata-x/VYN-ESP-Programmer/settings.json"));
    // Removed before the second check, since APPDATA wins over the configuration folder whenever
    // it is set.
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-y", 1);
    EXPECT_EQ(settingsPath(), fs::path("/tmp/xdg-y/VYN-ESP-Programmer/settings.json"));
    unsetenv("XDG_CONFIG_HOME");
    if (saved) setenv("APPDATA", savedText.c_str(), 1);
}

TEST(Controller, FlashSendsTheEnabledFilesInAddressOrderAndReportsTheResult) {
    Harness h;
    const std::string fw = std::string(VYN_FIXTURES_DIR) + "/firmware/";
    std::vector<FlashJob> sent;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.script->flash = [&](Worker& w, const CmdFlash& cmd) {
        // Copied out of the command, which is gone by the time the test looks at the jobs.
        sent = cmd.jobs;
        EXPECT_TRUE(cmd.verify);
        EXPECT_TRUE(cmd.resetAfter);
        // Ends the session from the worker's side, as a reboot after flashing does. This is why
        // the link is down at the end although the flash succeeded.
        w.drop(tr("op.rebooted"));
        // The duration in milliseconds: 12345 is shown as 12.3 s in the result.
        return int64_t{12345};
    };
    h.initWithPort();
    // Added out of address order: the application first, the bootloader last.
    h.c->files().add({fw + "esp32_arduino_idf447_firmware.bin", fw + "esp32_arduino_partitions.bin",
                      fw + "esp32_arduino_idf447_bootloader.bin"});
    ASSERT_EQ(h.c->files().items().size(), 3u);

    EXPECT_EQ(h.run(Op::flash, [&] { h.c->flash(); }).outcome, Outcome::ok);  // not connected yet: connects first
    ASSERT_EQ(sent.size(), 3u);
    // The test gives no addresses. They are worked out when the files are added, and the jobs are
    // then sent in ascending order whatever the order of adding.
    EXPECT_EQ(sent[0].address, 0x1000u);
    EXPECT_EQ(sent[1].address, 0x8000u);
    EXPECT_EQ(sent[2].address, 0x10000u);
    EXPECT_EQ(sent[0].name, "esp32_arduino_idf447_bootloader.bin");
    uint64_t total = 0;
    for (const auto& j : sent) total += j.data.size();
    ASSERT_TRUE(h.c->result());
    EXPECT_TRUE(h.c->result()->ok);
    EXPECT_EQ(h.c->result()->text(),
              "Flashing complete: " + formatSize(total) + " in 12.3 s · MD5 verified · device rebooted");
    EXPECT_EQ(h.c->link(), LinkState::disconnected);
}

TEST(Controller, FlashWithEveryItemDisabledDoesNothingEvenWhileDisconnected) {
    Harness h;
    h.initWithPort();
    h.c->files().add({std::string(VYN_FIXTURES_DIR) + "/firmware/esp32_arduino_partitions.bin"});
    h.c->files().toggle(h.c->files().items()[0].id, false);
    const size_t logBefore = h.c->logStore().lines().size();
    h.c->flash();
    // No events are pumped: with nothing enabled the flash ends inside the call, before the
    // connect that it would otherwise begin with. The command count of 0 confirms that.
    ASSERT_FALSE(h.finished.empty());
    EXPECT_EQ(h.finished.back().outcome, Outcome::skipped);
    EXPECT_EQ(h.script->commands, 0);
    EXPECT_EQ(h.c->logStore().lines().size(), logBefore);
    EXPECT_FALSE(h.c->busy());
}

TEST(Controller, AFileNameFromTheDeviceCannotLeaveTheChosenFolder) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    PartitionReport part;
    part.partition.offset = 0x310000;
    FsEntry entry;
    // The name mixes both kinds of path separator with a colon. Each of the three becomes an
    // underscore while the dots stay, so "../..\evil:name" is proposed as ".._.._evil_name", a
    // single file name.
    entry.name = "../..\\evil:name";
    entry.path = "/" + entry.name;
    // The question is what matters here, so it is dismissed: the download ends as skipped, but the
    // proposed name has been recorded.
    h.host.answer.reset();  // the user cancels the dialog
    h.c->downloadFsFile(part, entry);
    ASSERT_FALSE(h.finished.empty());
    EXPECT_EQ(h.finished.back().outcome, Outcome::skipped);
    ASSERT_EQ(h.host.asked.size(), 1u);
    EXPECT_EQ(h.host.asked[0], ".._.._evil_name");
}

// ---------------------------------------------------------------- outcomes

TEST(Controller, EveryOperationEndsWithOneTypedOutcomeForEachDeviceBehaviour) {
    enum class Behaviour { ok, portLost, timeout, cancel };
    struct Case {
        const char* name;
        Op op;
        Behaviour behaviour;
        Outcome outcome;
        LinkState link;
        bool report;  // a report is present afterwards
    };
    // Each operation is paired with each behaviour. Any failure or cancel leaves the link down.
    // The report survives it, except for a connect, which is the first connection here and so has
    // no earlier report to keep.
    const Case cases[] = {
        {"connect ok", Op::connect, Behaviour::ok, Outcome::ok, LinkState::connected, true},
        {"connect, port lost", Op::connect, Behaviour::portLost, Outcome::failed, LinkState::disconnected, false},
        {"connect, timeout", Op::connect, Behaviour::timeout, Outcome::failed, LinkState::disconnected, false},
        {"connect cancelled", Op::connect, Behaviour::cancel, Outcome::cancelled, LinkState::disconnected, false},
        {"rescan ok", Op::rescan, Behaviour::ok, Outcome::ok, LinkState::connected, true},
        {"rescan, port lost", Op::rescan, Behaviour::portLost, Outcome::failed, LinkState::disconnected, true},
        {"rescan, timeout", Op::rescan, Behaviour::timeout, Outcome::failed, LinkState::disconnected, true},
        {"rescan cancelled", Op::rescan, Behaviour::cancel, Outcome::cancelled, LinkState::disconnected, true},
        {"backup ok", Op::backup, Behaviour::ok, Outcome::ok, LinkState::connected, true},
        {"backup, port lost", Op::backup, Behaviour::portLost, Outcome::failed, LinkState::disconnected, true},
        {"backup, timeout", Op::backup, Behaviour::timeout, Outcome::failed, LinkState::disconnected, true},
        {"backup cancelled", Op::backup, Behaviour::cancel, Outcome::cancelled, LinkState::disconnected, true},
        {"erase ok", Op::erase, Behaviour::ok, Outcome::ok, LinkState::connected, true},
        {"erase, port lost", Op::erase, Behaviour::portLost, Outcome::failed, LinkState::disconnected, true},
        {"erase, timeout", Op::erase, Behaviour::timeout, Outcome::failed, LinkState::disconnected, true},
        {"erase cancelled", Op::erase, Behaviour::cancel, Outcome::cancelled, LinkState::disconnected, true},
        {"flash ok", Op::flash, Behaviour::ok, Outcome::ok, LinkState::connected, true},
        {"flash, port lost", Op::flash, Behaviour::portLost, Outcome::failed, LinkState::disconnected, true},
        {"flash, timeout", Op::flash, Behaviour::timeout, Outcome::failed, LinkState::disconnected, true},
        {"flash cancelled", Op::flash, Behaviour::cancel, Outcome::cancelled, LinkState::disconnected, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Harness h;
        auto connectOk = [](Worker& w, const CmdConnect&) {
            w.send(EvConnected{esp32Chip()});
            DeviceReport r;
            r.chip = esp32Chip();
            w.send(EvReport{r});
        };
        h.script->connect = connectOk;
        h.initWithPort();
        h.host.answer = (h.dir / "backup.bin").string();
        h.c->files().add({std::string(VYN_FIXTURES_DIR) + "/firmware/esp32_arduino_partitions.bin"});
        // For a connect the first connection is itself the case under test; the others need a
        // working one before their callback is replaced.
        if (k.op != Op::connect) {
            ASSERT_TRUE(h.connectAndWait());
        }

        // What the device does with the command under test.
        auto act = [b = k.behaviour](Worker& w) {
            switch (b) {
                case Behaviour::ok:
                    return;
                case Behaviour::portLost:
                    throw SerialException("Connection to COM3 lost (Windows error 22)");
                case Behaviour::timeout:
                    throw EspTimeout(tr("esp.timeout"));
                case Behaviour::cancel:
                    // Waits for the user's cancel as the loader does.
                    for (int i = 0; i < 20000 && !w.cancelled(); ++i) QThread::msleep(1);
                    throw EspCancelled();
            }
        };
        // The callback is put in place before the operation starts. These callbacks refer to act
        // and connectOk, which go out of scope before the harness does, so the operation must be
        // over by the end of each round; waitFor sees to that.
        switch (k.op) {
            case Op::connect:
                h.script->connect = [&](Worker& w, const CmdConnect& c) {
                    // Runs before the events are sent, so a connect that fails has reported
                    // neither a chip nor a report.
                    act(w);
                    connectOk(w, c);
                };
                break;
            case Op::rescan:
                h.script->scan = [&](Worker& w) { act(w); };
                break;
            case Op::backup:
                h.script->readFlash = [&](Worker& w, const CmdReadFlash& c) {
                    act(w);
                    // As many bytes as were asked for, so the backup is complete and can be saved.
                    return std::vector<uint8_t>(c.size, 0x5A);
                };
                break;
            case Op::erase:
                h.script->erase = [&](Worker& w) { act(w); };
                break;
            case Op::flash:
                h.script->flash = [&](Worker& w, const CmdFlash&) {
                    act(w);
                    return int64_t{100};
                };
                break;
            default:
                FAIL();
        }
        const size_t from = h.finished.size();
        switch (k.op) {
            case Op::connect:
                h.c->connectDevice();
                break;
            case Op::rescan:
                h.c->rescan();
                break;
            case Op::backup:
                h.c->backup();
                break;
            case Op::erase:
                h.c->eraseFlash();
                break;
            case Op::flash:
                h.c->flash();
                break;
            default:
                break;
        }
        if (k.behaviour == Behaviour::cancel) {
            // A cancel while idle does nothing, so the operation must be under way before it is
            // sent.
            pumpUntil([&] { return h.c->busy(); });
            h.c->cancel();
        }
        const Finished end = h.waitFor(k.op, from);
        EXPECT_EQ(end.outcome, k.outcome);
        EXPECT_EQ(h.c->link(), k.link);
        EXPECT_EQ(h.c->report().has_value(), k.report);
        EXPECT_FALSE(h.c->busy());
        // The outcome's message is the banner's text.
        ASSERT_TRUE(h.c->result() || k.op == Op::connect || k.op == Op::rescan);
        // A successful connect or rescan may leave no result to show, so the texts are compared
        // only when there is one.
        if (h.c->result()) {
            EXPECT_EQ(h.c->result()->text(), end.message);
        }
        if (k.outcome == Outcome::failed) {
            EXPECT_FALSE(end.message.empty());
        }
        if (k.outcome == Outcome::cancelled) {
            EXPECT_EQ(end.message, "Operation cancelled");
        }
    }
}

TEST(Controller, AReportOfAnEarlierConnectionStaysStaleUntilTheNewReportArrives) {
    Harness h;
    // Called through a reference, so each connection in this test can behave differently after the
    // chip is identified. It is replaced only between operations, when the worker is not using it.
    std::function<void(Worker&)> afterConnected;
    h.script->connect = [&](Worker& w, const CmdConnect&) {
        w.send(EvConnected{esp32Chip()});
        if (afterConnected) afterConnected(w);
    };
    afterConnected = [](Worker& w) {
        DeviceReport r;
        r.chip = esp32Chip();
        w.send(EvReport{r});
    };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    EXPECT_FALSE(h.c->reportStale());
    const int firstSerial = h.c->reportSerial();
    h.disconnectAndWait();
    ASSERT_TRUE(h.c->reportStale());

    // The next connection identifies a chip, then its scan fails: the old report stays stale.
    std::vector<bool> staleWhenConnected;
    // Notes whether the report is stale at each signal that finds the link up. Looking only after
    // the failed connect would miss a short moment in which the old report passed for current.
    QObject::connect(h.c.get(), &AppController::linkChanged, [&] {
        if (h.c->link() == LinkState::connected) {
            staleWhenConnected.push_back(h.c->reportStale());
        }
    });
    afterConnected = [](Worker&) { throw EspTimeout(tr("esp.timeout")); };
    EXPECT_FALSE(h.connectAndWait());
    // Exactly one entry: the link came up once, and the old report was already marked stale at
    // that point.
    EXPECT_EQ(staleWhenConnected, std::vector<bool>{true});
    EXPECT_TRUE(h.c->reportStale());
    // The serial counts reports that arrived, not connections. The failed scan delivered none, so
    // it stays, and the next report raises it by one.
    EXPECT_EQ(h.c->reportSerial(), firstSerial);

    // A connection whose report arrives makes the report current again.
    afterConnected = [](Worker& w) {
        DeviceReport r;
        r.chip = esp32Chip();
        w.send(EvReport{r});
    };
    ASSERT_TRUE(h.connectAndWait());
    EXPECT_FALSE(h.c->reportStale());
    EXPECT_EQ(h.c->reportSerial(), firstSerial + 1);
}

TEST(Controller, ASaveAnsweredAfterTheBoardChangedReadsNothing) {
    Harness h;
    // Captured by reference, so changing it between two connections swaps the board behind the
    // same port.
    ChipInfo board = esp32Chip();
    h.script->connect = [&](Worker& w, const CmdConnect&) { w.send(EvConnected{board}); };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());

    // The front end answers later, as a file dialog does.
    QObject::disconnect(h.c.get(), &AppController::saveRequested, nullptr, nullptr);
    std::vector<QString> asked;
    QObject::connect(h.c.get(), &AppController::saveRequested, [&](const QString& name) { asked.push_back(name); });
    h.c->backup();
    ASSERT_EQ(asked.size(), 1u);
    // The backup has asked and is waiting; it has no outcome until the question is answered.
    EXPECT_TRUE(h.c->saveQuestionPending());

    // Meanwhile another board is connected on the same port.
    h.disconnectAndWait();
    // The chip type and flash size are unchanged, so the MAC alone tells the two boards apart.
    board.mac = {0x24, 0x0a, 0xc4, 0x99, 0x99, 0x99};
    ASSERT_TRUE(h.connectAndWait());
    // Counted after the second connect, so the connect itself is not mistaken for a read.
    const int commands = h.script->commands;
    const fs::path target = h.dir / "late.bin";
    const Finished end = h.run(Op::backup, [&] { h.c->answerSave(QString::fromStdString(target.string())); });
    EXPECT_EQ(end.outcome, Outcome::failed);
    EXPECT_EQ(end.message, "The board changed before the save location was chosen; nothing was read");
    EXPECT_EQ(h.logTexts().back(), end.message);
    EXPECT_EQ(h.script->commands, commands);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(h.c->saveQuestionPending());
}

TEST(Controller, AFailedOverwriteKeepsTheUsersPreviousFile) {
    Harness h;
    h.script->connect = [](Worker& w, const CmdConnect&) { w.send(EvConnected{esp32Chip()}); };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    const fs::path target = h.dir / "backup.bin";
    std::ofstream(target, std::ios::binary) << "previous backup";
    h.host.answer = target.string();

    // Files may grow to 1000 bytes only: writing the 4 KiB backup fails half way.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default the signal for passing the file size limit ends the process. Ignored as above, it
    // turns into a failed write, which is the case to test.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    rlimit small = saved;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    const Finished end = h.run(Op::backup, [&] { h.c->backup(); });
    // Restored before any check, because the limit holds for the whole process and would also
    // affect files written by the test run.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(end.outcome, Outcome::failed);
    // The message names the file; the system's reason may follow it.
    EXPECT_EQ(end.message.rfind("Could not save " + target.string(), 0), 0u) << end.message;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "previous backup");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(h.dir), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- log texts and one-run values

TEST(Controller, LogTimesAreZeroPaddedAndTheCopyIsOneLinePerEntry) {
    // Fixed times with small values make the padding visible: 9:05:03 and 7 ms must come out as
    // 09:05:03.007.
    const QDate day(2026, 1, 2);
    std::vector<LogLine> lines = {
        {QDateTime(day, QTime(9, 5, 3, 7)), "Connecting to COM3 at 921600 baud…", LogLevel::info},
        {QDateTime(day, QTime(23, 59, 59, 999)), "<b>x</b>", LogLevel::error}};
    EXPECT_EQ(logTimeText(lines[0].time), "09:05:03.007");
    EXPECT_EQ(logCopyText(lines),
              QString::fromUtf8("09:05:03.007 Connecting to COM3 at 921600 baud…\n23:59:59.999 <b>x</b>"));
    // An empty log gives an empty text and not a lone line break.
    EXPECT_EQ(logCopyText({}), "");

    Harness h;
    QString clipboard;
    AppController::Options o;
    o.settingsFile = h.dir / "s.json";
    // Takes the place of the system clipboard and keeps the copied text for the test.
    o.setClipboard = [&](const QString& t) { clipboard = t; };
    AppController c(o);
    c.log("one");
    c.log("two", LogLevel::error);
    c.logStore().copy();
    const QStringList copied = clipboard.split('\n');
    // Exactly two parts, so there is a line break between the entries and none after the last.
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].endsWith(" one"));
    // Twelve characters of time, as in 09:05:03.007, then a space and "one".
    EXPECT_EQ(copied[0].size(), 12 + 4);
    EXPECT_TRUE(copied[1].endsWith(" two"));
}

TEST(Controller, LogErrorBadgeFollowsClearingAndDroppedLines) {
    Harness h;
    EXPECT_FALSE(h.c->logStore().property("hasError").toBool());
    h.c->log("broken", LogLevel::error);
    EXPECT_TRUE(h.c->logStore().property("hasError").toBool());
    h.c->logStore().clear();
    EXPECT_FALSE(h.c->logStore().property("hasError").toBool());
    h.c->log("broken", LogLevel::error);
    // One error line and 3000 more make 3001, which passes the limit. The 500 oldest go, the error
    // first, and the mark has to be worked out again from the 2501 lines left.
    for (int i = 0; i < 3000; ++i) h.c->log("line");  // the error line is among the dropped 500
    EXPECT_FALSE(h.c->logStore().property("hasError").toBool());
}

// Names and descriptions from files and boards reach the log and the window's
// lists as the terminal shows them: control characters and bidirectional
// overrides as escapes.
TEST(Controller, TextsFromFilesAndBoardsReachTheLogAndTheWindowEscaped) {
    Harness h;
    // The description holds an escape sequence that clears a terminal and a character that
    // reverses the text after it, which would make the file ending look different from what it is.
    h.portList = {{"COM3", "evil\x1b[2J\u202Etxt.exe", "USB\\VID_1A86&PID_7523"}};
    h.c->init();
    const QModelIndex row = h.c->portModel().index(0, 0);
    EXPECT_EQ(h.c->portModel().data(row, PortListModel::DescriptionRole).toString(),
              QStringLiteral("evil\\x1B[2J\\u202Etxt.exe"));
    EXPECT_EQ(h.c->portModel().data(row, PortListModel::NameRole).toString(), QStringLiteral("COM3"));

    // Escaped when the line is stored, so everything that reads the log, including the copy, gets
    // the harmless form.
    h.c->log("saved harmless\u202Etxt.exe\x1b]0;title\x07");
    EXPECT_EQ(h.logTexts().back(), "saved harmless\\u202Etxt.exe\\x1B]0;title\\x07");
    EXPECT_EQ(shownText("a\u2066b\u200Fc\r"), QStringLiteral("a\\u2066b\\u200Fc\\x0D"));
}

TEST(Settings, CommandLineValuesAreForThisRunOnly) {
    Harness h;
    const fs::path file = h.dir / "settings.json";
    saveSettingsFile(file, SettingsValues{std::string("COM7"), 460800, true, true, AppLang::fr});
    h.c->loadSettings();
    // Applied after loading, since loading sets the same values from the file.
    h.c->overridePort("/dev/ttyUSB9");
    h.c->overrideBaud(115200);
    h.c->overrideLanguage(AppLang::ja);
    EXPECT_EQ(h.c->selectedPort(), "/dev/ttyUSB9");
    EXPECT_EQ(h.c->baud(), 115200);
    EXPECT_EQ(L.lang, AppLang::ja);
    auto text = [&] {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    // Another setting saved later keeps the file's own port, baud and language.
    h.c->setVerify(false);
    // In memory the run uses /dev/ttyUSB9, 115200 and Japanese. Saving the changed verify setting
    // writes the file's own three values back beside it, so a one-time option does not become
    // permanent.
    EXPECT_EQ(
        text(),
        R"({"port":"COM7","baud":460800,"verify":false,"resetAfter":true,"lang":"fr","writeChangedOnly":true,"bootSwitch":true})");
    // A choice the user makes in the run is saved as usual.
    h.c->selectBaud(230400);
    // Choosing a speed ends the override for the speed alone; the port and the language in the
    // file are still the ones stored there before.
    EXPECT_EQ(
        text(),
        R"({"port":"COM7","baud":230400,"verify":false,"resetAfter":true,"lang":"fr","writeChangedOnly":true,"bootSwitch":true})");
    L.lang = AppLang::en;
}

TEST(Controller, AnEraseConfirmedForAnotherBoardErasesNothing) {
    Harness h;
    ChipInfo board = esp32Chip();
    h.script->connect = [&](Worker& w, const CmdConnect&) { w.send(EvConnected{board}); };
    int erases = 0;
    h.script->erase = [&](Worker&) { ++erases; };
    h.initWithPort();
    ASSERT_TRUE(h.connectAndWait());
    // Taken while the first board is connected, as a confirmation dialog would do when it opens.
    const QString askedFor = QString::fromStdString(board.macString());

    // Confirmed after the board went away: nothing is erased and no connection is made.
    h.disconnectAndWait();
    const int commands = h.script->commands;
    // Unlike eraseFlash, which connects first when needed, this form is tied to the board that was
    // asked about. Connecting here could reach a different one, so it fails instead.
    Finished end = h.run(Op::erase, [&] { h.c->eraseFlashOf(askedFor); });
    EXPECT_EQ(end.outcome, Outcome::failed);
    EXPECT_EQ(end.message, "Device not connected");
    EXPECT_EQ(h.script->commands, commands);
    EXPECT_EQ(h.c->link(), LinkState::disconnected);

    // Confirmed while another board is connected.
    board.mac = {0x24, 0x0a, 0xc4, 0x99, 0x99, 0x99};
    ASSERT_TRUE(h.connectAndWait());
    end = h.run(Op::erase, [&] { h.c->eraseFlashOf(askedFor); });
    EXPECT_EQ(end.outcome, Outcome::failed);
    EXPECT_EQ(end.message, "The board changed before the erase was confirmed; nothing was erased");
    EXPECT_EQ(h.logTexts().back(), end.message);
    // Covers both refused attempts above: the device's erase was not called in either.
    EXPECT_EQ(erases, 0);

    // The same board: erased.
    end = h.run(Op::erase, [&] { h.c->eraseFlashOf(QString::fromStdString(board.macString())); });
    // By now board holds the new MAC, so the confirmation names the board that is connected and
    // the erase runs once.
    EXPECT_EQ(end.outcome, Outcome::ok);
    EXPECT_EQ(erases, 1);
}
