// The demo board through the controller, as the window uses it: the demo port
// described in the user's language, a connection that reports the composed
// flash, and changes that stay on the board from one connection to the next.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/controller.h"
#include "sim/demo_port.h"
#include "support/fixtures.h"
#include "support/qt_events.h"
#include "worker/esp_device.h"

using namespace vyn;

namespace {

using testing_support::pumpUntil;

// Lets a test drive the controller in a straight line: the constructor wires the signals, run()
// starts an operation and waits for its outcome, and status() reads the resulting report. The two
// lambdas capture this, so the bench must stay where it was built.
struct DemoBench {
    testing_support::TempDir tmp{"vyn-ctldemo-"};
    std::unique_ptr<AppController> c;
    std::filesystem::path saveTo;  // the answer to every save question
    // Grows for the whole life of the bench and is never cleared, so run() has to tell new entries
    // from old ones.
    std::vector<std::pair<AppController::Operation, AppController::Outcome>> outcomes;

    DemoBench() {
        testing_support::qtApp();
        // L is global, and the expected status texts are English.
        L.lang = AppLang::en;
        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{sim::demoPortInfo()}; };
        // One factory is made per bench, so the first and later connections of a test go through
        // the same one.
        o.makeDevice = espDeviceFactory(sim::withDemoPort());
        // The download test later saves its own file to this same path.
        o.settingsFile = tmp.path() / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        c = std::make_unique<AppController>(o);
        // With no context object the lambda runs inside the emit, so saveTo must be set before the
        // operation that asks for it starts.
        QObject::connect(c.get(), &AppController::saveRequested,
                         [this](const QString&) { c->answerSave(QString::fromStdString(saveTo.string())); });
        QObject::connect(c.get(), &AppController::operationFinished,
                         [this](AppController::Operation op, AppController::Outcome outcome, const QString&) {
                             outcomes.emplace_back(op, outcome);
                         });
        // Both handlers are connected by now, so signals from these two calls are not missed.
        c->loadSettings();
        c->init();
    }
    ~DemoBench() {
        // Members die in reverse order, which would destroy outcomes and saveTo before the
        // controller. Resetting it here keeps them alive for signals sent during its teardown.
        c.reset();
        L.lang = AppLang::en;
    }
    // Returns the first outcome of op recorded after the call began. The result failed also covers
    // an operation that reported nothing before pumpUntil gave up.
    AppController::Outcome run(AppController::Operation op, const std::function<void()>& start) {
        // Taken before start(), so an operation that finishes at once still counts, while an
        // earlier one does not: a second connect cannot pick up the first one's ok.
        const size_t from = outcomes.size();
        start();
        auto ended = [&] {
            for (size_t i = from; i < outcomes.size(); ++i)
                if (outcomes[i].first == op) return true;
            return false;
        };
        pumpUntil(ended);
        for (size_t i = from; i < outcomes.size(); ++i)
            if (outcomes[i].first == op) return outcomes[i].second;
        return AppController::Outcome::failed;
    }
    // Needs a report, so call it only after a successful connect. An absent partition gives text
    // such as "<no ota_1>", which names it in the failed comparison.
    std::string status(const std::string& name) const {
        for (const auto& r : c->report()->partitions)
            if (r.partition.name == name) return r.status();
        return "<no " + name + ">";
    }
};

struct LangCase {
    const char* code;
    const char* description;
};

TEST(DemoPort, IsNamedDemoAndDescribedInTheCurrentLanguage) {
    const LangCase cases[] = {{"en", "Simulated ESP32 (demo)"},
                              {"de", "Simulierter ESP32 (Demo)"},
                              {"ja", "シミュレートされた ESP32（デモ）"}};
    for (const LangCase& c : cases) {
        L.lang = *AppLang::byCode(c.code);
        const SerialPortInfo p = sim::demoPortInfo();
        EXPECT_EQ(p.name, "demo");
        EXPECT_EQ(p.description, c.description) << c.code;
        EXPECT_EQ(p.bridge(), "");
    }
    // The language outlives this test, so it is put back for the next one.
    L.lang = AppLang::en;
}

TEST(DemoPort, ChangesStayOnTheBoardForLaterConnections) {
    DemoBench b;
    ASSERT_EQ(b.c->selectedPort(), std::optional<std::string>("demo"));
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    // Fatal, because the lines below dereference the report.
    ASSERT_TRUE(b.c->report().has_value());
    EXPECT_EQ(b.c->report()->partitions.size(), 7u);
    EXPECT_EQ(b.status("ota_1"), "vyn-demo 1.4.0");
    EXPECT_EQ(b.status("coredump"), "core dump: task `main` crashed at 0x400D2F1C (StoreProhibited)");

    // Erasing the core dump partition rescans: the dump is gone.
    EXPECT_EQ(b.run(AppController::Operation::erase, [&] { b.c->eraseRegion(0x3F0000, 0x10000); }),
              AppController::Outcome::ok);
    // The erased range runs from 0x3F0000 up to 0x400000.
    EXPECT_EQ(b.status("coredump"), "no dump");

    // A new connection finds the board as it was left.
    EXPECT_EQ(b.run(AppController::Operation::disconnect, [&] { b.c->disconnectDevice(); }),
              AppController::Outcome::ok);
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    EXPECT_EQ(b.status("coredump"), "no dump");
    // The erase left the other partition's files alone.
    EXPECT_EQ(b.status("storage"), "LittleFS v2.1, files: 6");
}

// Reads bytes untranslated. A file that cannot be opened gives an empty string, on which the JSON
// parse throws and fails the test.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoPort, BackUpFlashAndDownloadWorkOnTheBoard) {
    DemoBench b;
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);

    // A file of the LittleFS tree.
    b.saveTo = b.tmp.path() / "settings.json";
    ASSERT_EQ(b.run(AppController::Operation::downloadFile,
                    [&] { b.c->downloadFsFile(QStringLiteral("storage"), QStringLiteral("/config/settings.json")); }),
              AppController::Outcome::ok);
    EXPECT_EQ(nlohmann::json::parse(fileText(b.saveTo)).at("device"), "vyn-demo");

    // The older build, saved from ota_0 and written over ota_1, is what ota_1 then holds.
    b.saveTo = b.tmp.path() / "ota_0.bin";
    ASSERT_EQ(b.run(AppController::Operation::backup, [&] { b.c->backupPartition(QStringLiteral("ota_0")); }),
              AppController::Outcome::ok);
    // 0x180000 bytes is 1.5 MiB, so written at 0x190000 the backup reaches up to 0x310000.
    EXPECT_EQ(std::filesystem::file_size(b.saveTo), 0x180000u);
    b.c->files().add(std::vector<std::string>{b.saveTo.string()});
    // Guards the front() call below, which is undefined on an empty list.
    ASSERT_EQ(b.c->files().items().size(), 1u);
    b.c->files().setAddress(b.c->files().items().front().id, 0x190000);
    ASSERT_EQ(b.run(AppController::Operation::flash, [&] { b.c->flash(); }), AppController::Outcome::ok);
    // A new connection reads the board as the flash left it.
    if (b.c->link() == LinkState::connected)
        b.run(AppController::Operation::disconnect, [&] { b.c->disconnectDevice(); });
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    // Version 1.3.2 came from ota_0; a fresh board shows 1.4.0 here.
    EXPECT_EQ(b.status("ota_1"), "vyn-demo 1.3.2");
}

}  // namespace
