// The controller with the operating system's serial backend, against esp-sim
// on a real pseudo-terminal: connect, scan and disconnect one fixture image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/controller.h"
#include "support/esp_sim_process.h"
#include "support/fixtures.h"
#include "worker/esp_device.h"

using namespace vyn;
namespace fs = std::filesystem;

namespace {

using testing_support::espSimPath;
using testing_support::EspSimProcess;

}  // namespace

// The simulator, the event loop and the controller all live in this one body, and each stage
// asserts before the next one builds on it: no terminal means no port, no report means no rows to
// compare.
TEST(ControllerPty, ConnectsScansAndDisconnectsOverARealTerminal) {
    ASSERT_TRUE(fs::exists(espSimPath())) << "esp-sim not built at " << espSimPath();
    const fs::path images = testing_support::fixturePath("flash_images");
    const nlohmann::json truth = testing_support::readJsonOrThrow(images / "flash_esp32_4mb.json");

    EspSimProcess sim(espSimPath(), {"--chip", "esp32", "--flash", (images / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    // QCoreApplication keeps references to argc and argv for its whole life, so both are static
    // like the application object itself.
    static int argc = 1;
    static char name[] = "test_controller_pty";
    static char* argv[] = {name, nullptr};
    static QCoreApplication qapp(argc, argv);
    L.lang = AppLang::en;
    const fs::path dir = fs::temp_directory_path() / ("vyn-ctlpty-" + std::to_string(::getpid()));

    AppController::Options o;
    // The one port offered is the path of the simulator's terminal, which is why the selected port
    // must equal sim.terminal after init().
    o.listPorts = [&] { return std::vector<SerialPortInfo>{{sim.terminal, "esp-sim", ""}}; };
    o.makeDevice = espDeviceFactory();  // the operating system's serial ports
    o.settingsFile = dir / "settings.json";
    o.localeName = "en_US";
    o.portRefreshMs = 0;
    o.persistSettings = false;
    AppController c(o);
    c.init();
    c.selectBaud(115200);
    ASSERT_EQ(c.selectedPort(), sim.terminal);

    // Runs the event loop on this thread until done() holds, giving up after 3000 rounds. With no
    // events pending that is at least 6 s of 2 ms sleeps; the closing call reports whether the
    // condition was met.
    auto pumpUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!done()) QThread::msleep(2);
        }
        return done();
    };
    // Empty means not finished yet. The handler files a connect under ok and whatever other
    // operation ends under closed.
    std::optional<AppController::Outcome> ok, closed;
    QObject::connect(&c, &AppController::operationFinished,
                     [&](AppController::Operation op, AppController::Outcome outcome, const QString&) {
                         (op == AppController::Operation::connect ? ok : closed) = outcome;
                     });
    c.connectDevice();
    ASSERT_TRUE(pumpUntil([&] { return ok.has_value(); }));
    ASSERT_EQ(*ok, AppController::Outcome::ok) << (c.result() ? c.result()->text() : "");
    ASSERT_TRUE(c.report().has_value());
    EXPECT_EQ(c.chip()->chip, truth.at("chip").get<std::string>());
    // The row counts must match before the loop uses one index for both lists.
    ASSERT_EQ(c.report()->partitions.size(), truth.at("partitions").size());
    for (size_t i = 0; i < c.report()->partitions.size(); ++i) {
        EXPECT_EQ(c.report()->partitions[i].partition.name, truth.at("partitions")[i].at("name").get<std::string>());
        EXPECT_EQ(c.report()->partitions[i].statusKey, truth.at("partitions")[i].at("statusKey").get<std::string>());
    }

    c.disconnectDevice();
    ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
    EXPECT_EQ(c.link(), LinkState::disconnected);
    EXPECT_EQ(c.logStore().lines().back().text, "Disconnected, device rebooted");
    // A disconnect that went well leaves no result behind, only the log line.
    EXPECT_FALSE(c.result().has_value());
}
