// The controller with the operating system's serial backend, against esp-sim
// on a real pseudo-terminal: connect, scan and disconnect one fixture image.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/controller.h"
#include "worker/esp_device.h"

extern char** environ;

using namespace vyn;
namespace fs = std::filesystem;

namespace {

fs::path espSimPath() {
    auto self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "sim" / "esp-sim";
}

// esp-sim in its own process; its first output line names the terminal.
struct EspSimProcess {
    pid_t pid = 0;
    std::string terminal;

    explicit EspSimProcess(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> all{espSimPath().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        char ch = 0;
        for (int waited = 0; pid && waited < 5000 && (line.empty() || line.back() != '\n');) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                if (::read(out[0], &ch, 1) != 1) break;
                line.push_back(ch);
            } else {
                waited += 50;
            }
        }
        close(out[0]);
        if (!line.empty() && line.back() == '\n') terminal = line.substr(0, line.size() - 1);
    }
    ~EspSimProcess() {
        if (pid) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

}  // namespace

TEST(ControllerPty, ConnectsScansAndDisconnectsOverARealTerminal) {
    if (!fs::exists(espSimPath())) GTEST_SKIP() << "esp-sim not built at " << espSimPath();
    const fs::path images = fs::path(VYN_FIXTURES_DIR) / "flash_images";
    std::ifstream truthIn(images / "flash_esp32_4mb.json");
    const nlohmann::json truth = nlohmann::json::parse(truthIn);

    EspSimProcess sim({"--chip", "esp32", "--flash", (images / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    static int argc = 1;
    static char name[] = "test_controller_pty";
    static char* argv[] = {name, nullptr};
    static QCoreApplication qapp(argc, argv);
    L.lang = AppLang::en;
    const fs::path dir = fs::temp_directory_path() / ("vyn-ctlpty-" + std::to_string(::getpid()));

    AppController::Options o;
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

    auto pumpUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!done()) QThread::msleep(2);
        }
        return done();
    };
    std::optional<bool> ok;
    c.connect([&](bool r) { ok = r; });
    ASSERT_TRUE(pumpUntil([&] { return ok.has_value(); }));
    ASSERT_TRUE(*ok) << (c.result() ? c.result()->text : "");
    ASSERT_TRUE(c.report().has_value());
    EXPECT_EQ(c.chip()->chip, truth.at("chip").get<std::string>());
    ASSERT_EQ(c.report()->partitions.size(), truth.at("partitions").size());
    for (size_t i = 0; i < c.report()->partitions.size(); ++i) {
        EXPECT_EQ(c.report()->partitions[i].partition.name, truth.at("partitions")[i].at("name").get<std::string>());
        EXPECT_EQ(c.report()->partitions[i].statusKey, truth.at("partitions")[i].at("statusKey").get<std::string>());
    }

    bool closed = false;
    c.disconnect([&] { closed = true; });
    ASSERT_TRUE(pumpUntil([&] { return closed; }));
    EXPECT_EQ(c.link(), LinkState::disconnected);
    EXPECT_EQ(c.logLines().back().text, "Disconnected, device rebooted");
    EXPECT_FALSE(c.result().has_value());
}
