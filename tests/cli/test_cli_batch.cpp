// Several boards in one vyn-esp run: the real executable against several
// esp-sim boards, each on its own pseudo-terminal. Every board gets its own
// plan and outcome; one that drops off or does not fit fails alone; Ctrl-C
// cancels them all and leaves every port free.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "support/cli_process.h"
#include "support/esp_sim_process.h"
#include "support/fixtures.h"

using namespace vyn;
namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CliRun;
using testing_support::readFile;

namespace {

// The tests start their simulators first, pass the terminal paths to one run of the program, and
// then judge the exit status, the JSON array or summary text, and the files left on disk. The
// fixture gives a test its own folder, which holds the program's home as well as saved flash
// images and backups. A simulator's saved image is read after stop(), because stopping is what
// writes it. Boards are matched to their results by port name, so a simulator has to stay alive as
// long as its port is in use.
const fs::path kImages = testing_support::fixturePath("flash_images");
const fs::path kFirmware = testing_support::fixturePath("firmware");

struct EspSim : testing_support::EspSimProcess {
    explicit EspSim(std::vector<std::string> args) : EspSimProcess(VYN_SIM_EXE, std::move(args)) {}
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A range that reaches past the end gives an empty vector, so a comparison with real file bytes
// fails instead of reading out of bounds. With a 4 MiB flash, 0x1000 bytes at 0x3FF800 would end
// at 0x400800, so nothing is returned.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t offset, size_t size) {
    if (offset + size > b.size()) return {};
    return {b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// Takes the expected text from the application's own translations, so a reworded message does not
// break a test. The language is dereferenced directly, so lang has to be a code the application
// knows.
std::string trOf(const std::string& lang, std::string_view key, const TrArgs& args = {}) {
    return trIn(*AppLang::byCode(lang), key, args);
}

class CliBatch : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id separates test processes running at the same time, and the test name
        // separates the tests of one process.
        dir = fs::temp_directory_path() / ("vyn-cli-batch-" + std::to_string(::getpid())) / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        fs::remove_all(dir);
        std::error_code ec;
        // A non-empty directory is not removed by this call, so the shared parent stays while
        // another test still has its folder there. The error code keeps that refusal from becoming
        // an exception.
        fs::remove(dir.parent_path(), ec);
    }
    // Runs of one test share a home folder, so settings and caches carry over from one call to the
    // next. The callback gets the process id and the text from standard error, which lets a test
    // send a signal at a chosen moment.
    CliRun cli(std::vector<std::string> args, const std::function<void(pid_t, const std::string&)>& onError = {}) {
        return testing_support::runCli(VYN_CLI_EXE, std::move(args), dir / "home", onError);
    }
    // The board at `port` in a batch's JSON array.
    static json boardOf(const json& doc, const std::string& port) {
        for (const json& b : doc)
            if (b.at("port") == port) return b;
        // The empty object makes the caller's next at() throw, so the test ends there with this
        // failure as its explanation.
        ADD_FAILURE() << "no board " << port << " in " << doc.dump();
        return json::object();
    }
};

TEST_F(CliBatch, EachBoardGetsItsOwnPlanAndOneThatDropsOffOrDoesNotFitFailsAlone) {
    const fs::path boot = kFirmware / "esp32_idf522_bootloader.bin", table = kFirmware / "esp32_arduino_partitions.bin",
                   app = kFirmware / "esp32_arduino_idf447_firmware.bin";
    std::vector<std::unique_ptr<EspSim>> sims;
    // Starts a 4 MiB board and returns its terminal path. The order of the calls fixes the indexes
    // used further down: sims[0] is a, sims[2] is c and sims[3] is d. The check is an EXPECT
    // because an ASSERT cannot be used in a lambda that returns a value.
    const auto board = [&](const std::string& chip, const std::string& mac, std::vector<std::string> more) {
        std::vector<std::string> args{"--chip", chip, "--flash-size", "4194304", "--mac", mac};
        args.insert(args.end(), more.begin(), more.end());
        sims.push_back(std::make_unique<EspSim>(args));
        EXPECT_FALSE(sims.back()->terminal.empty());
        return sims.back()->terminal;
    };
    const std::string a = board("esp32", "24:0a:c4:00:00:01", {"--save", (dir / "a.bin").string()});
    // The cable is pulled while the application is written.
    const std::string b = board("esp32", "24:0a:c4:00:00:02", {"--fault", "vanish-at-offset=0x30000"});
    const std::string c = board("esp32", "24:0a:c4:00:00:03", {"--save", (dir / "c.bin").string()});
    // A board of another family than the files were built for.
    const std::string d = board("esp32c3", "24:0a:c4:00:00:04", {"--save", (dir / "d.bin").string()});
    // Ends the test if the lambda above failed to start a board, so no empty port name reaches the
    // command line.
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The files carry no address, so the program has to work out where they go for each board by
    // itself.
    const CliRun run = cli({"flash", "--port", a, "--port", b, "--port", c, "--port", d, "--lang", "en", "--json",
                            boot.string(), table.string(), app.string()});
    // Two boards succeed and two fail; one failure is enough to turn the status of the whole run
    // into 1.
    EXPECT_EQ(run.status, 1) << run.err;
    const json doc = run.doc();
    ASSERT_TRUE(doc.is_array()) << run.out;
    ASSERT_EQ(doc.size(), 4u);
    // One object per port, in the order named.
    EXPECT_EQ(doc[0].at("port"), a);
    EXPECT_EQ(doc[3].at("port"), d);
    for (const std::string& ok : {a, c}) {
        const json r = boardOf(doc, ok);
        EXPECT_EQ(r.at("outcome"), "ok") << r.dump();
        EXPECT_EQ(r.at("chip"), "ESP32");
        EXPECT_TRUE(r.at("seconds").is_number());
    }
    EXPECT_EQ(boardOf(doc, a).at("mac"), "24:0a:c4:00:00:01");
    // The fault sits at 0x30000, which is 0x20000 bytes past the application's start at 0x10000.
    // The board has identified itself by then, so its failed entry still carries the MAC.
    const json dropped = boardOf(doc, b);
    EXPECT_EQ(dropped.at("outcome"), "failed");
    EXPECT_EQ(dropped.at("mac"), "24:0a:c4:00:00:02");
    EXPECT_FALSE(dropped.at("message").get<std::string>().empty());
    const json other = boardOf(doc, d);
    EXPECT_EQ(other.at("outcome"), "failed");
    EXPECT_EQ(other.at("chip"), "ESP32-C3");
    // The log names each line's board.
    EXPECT_TRUE(contains(run.err, "[" + b + "] ")) << run.err;
    EXPECT_TRUE(contains(run.err, "[" + d + "] ")) << run.err;

    // The two boards that completed hold the files where their own tables put them.
    for (size_t i : {size_t(0), size_t(2)}) sims[i]->stop();
    for (const char* name : {"a.bin", "c.bin"}) {
        const std::vector<uint8_t> flash = readFile(dir / name);
        // The full size is required first, since the offsets compared below assume a complete 4
        // MiB image.
        ASSERT_EQ(flash.size(), 4194304u) << name;
        for (const auto& [file, at] :
             std::vector<std::pair<fs::path, size_t>>{{boot, 0x1000}, {table, 0x8000}, {app, 0x10000}}) {
            const std::vector<uint8_t> bytes = readFile(file);
            EXPECT_TRUE(slice(flash, at, bytes.size()) == bytes) << name << ": " << file.filename();
        }
    }
    // Nothing was written to the board the files were not built for.
    sims[3]->stop();
    // Blank flash reads as 0xFF, so a single other byte would show that something was written.
    const std::vector<uint8_t> untouched = readFile(dir / "d.bin");
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 0xFF; }));
}

TEST_F(CliBatch, ABackupOfSeveralBoardsNamesEachFileAfterItsPortAndMac) {
    const fs::path image = kImages / "flash_esp32_4mb.bin";
    const json truth = testing_support::readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const json& nvs = truth.at("partitions")[0];
    // The partition is taken by position, so its name is checked before its offset and size are
    // used.
    ASSERT_EQ(nvs.at("name"), "nvs");
    EspSim one({"--chip", "esp32", "--flash", image.string(), "--mac", "24:0a:c4:00:00:11"});
    EspSim two({"--chip", "esp32", "--flash", image.string(), "--mac", "24:0a:c4:00:00:12"});
    ASSERT_FALSE(one.terminal.empty());
    ASSERT_FALSE(two.terminal.empty());
    const std::string missing = "/dev/vyn-no-such-port";

    // The folder does not exist yet. With several ports, -o names a folder that the program
    // creates, not a file.
    const fs::path out = dir / "backups";
    // The missing port stands between the two real ones, so the second board's backup also shows
    // that a failure does not end the batch.
    const CliRun run = cli({"read", "--port", one.terminal, "--port", missing, "--port", two.terminal, "--partition",
                            "nvs", "-o", out.string(), "--lang", "de"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<uint8_t> expected = slice(readFile(image), nvs.at("offset"), nvs.at("size"));
    for (const auto& [port, mac] :
         {std::pair{one.terminal, "24-0a-c4-00-00-11"}, {two.terminal, "24-0a-c4-00-00-12"}}) {
        // The name joins the last folder of the port path, the port's own name and the MAC with
        // hyphens. A board on /dev/pts/5 would give pts_5_24-0a-c4-00-00-11.bin.
        const fs::path file = out / (fs::path(port).parent_path().filename().string() + "_" +
                                     fs::path(port).filename().string() + "_" + mac + ".bin");
        EXPECT_TRUE(readFile(file) == expected) << file;
        EXPECT_TRUE(contains(run.out, port)) << run.out;
    }
    // The summary: one line a board, the missing one failed, then the count.
    EXPECT_TRUE(contains(run.out, missing)) << run.out;
    EXPECT_TRUE(contains(run.out, trOf("de", "batch.failed"))) << run.out;
    EXPECT_TRUE(contains(run.out, trOf("de", "batch.summary", {{"ok", 2}, {"n", 3}}))) << run.out;

    // A file where the folder should be is refused before any board is opened.
    fs::path existing;
    // Either backup will do here; the loop simply keeps the last one it meets.
    for (const auto& e : fs::directory_iterator(out)) existing = e.path();
    const CliRun refused = cli({"read", "--port", one.terminal, "--port", two.terminal, "--all", "-o",
                                existing.string(), "--lang", "en", "--json"});
    EXPECT_EQ(refused.status, 1);
    const json doc = refused.doc();
    ASSERT_EQ(doc.size(), 2u);
    for (const json& r : doc) {
        EXPECT_EQ(r.at("outcome"), "failed");
        EXPECT_EQ(r.at("message"), trOf("en", "cli.outputNotFolder", {{"path", existing.string()}}));
        EXPECT_TRUE(r.at("chip").is_null());
    }
}

TEST_F(CliBatch, CtrlCCancelsEveryBoardAndLeavesTheirPortsFree) {
    // 115200 baud with the line rate emulated makes the writes long enough to interrupt.
    std::vector<std::unique_ptr<EspSim>> sims;
    std::vector<std::string> args{"flash"};
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<EspSim>(
            std::vector<std::string>{"--chip", "esp32", "--flash-size", "4194304", "--baud-emulation"}));
        ASSERT_FALSE(sims.back()->terminal.empty());
        args.insert(args.end(), {"--port", sims.back()->terminal});
    }
    const fs::path app = kFirmware / "esp32_arduino_idf447_firmware.bin";
    args.insert(args.end(), {"--baud", "115200", "--lang", "en", "--json", app.string() + "@0x10000"});
    // Matching from the percent sign on leaves the number open, so the signal goes out at whatever
    // progress is reported first.
    const std::string writing = "%  " + trOf("en", "op.writing", {{"name", app.filename().string()}});
    // The callback can run again after the signal, and a second Ctrl-C would end the program at
    // once instead of letting it cancel.
    bool sent = false;
    const CliRun run = cli(args, [&](pid_t pid, const std::string& err) {
        if (!sent && contains(err, writing)) {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent) << run.err;
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(run.status, 130) << run.err;
    const json doc = run.doc();
    ASSERT_EQ(doc.size(), 3u);
    for (const json& r : doc) EXPECT_EQ(r.at("outcome"), "cancelled") << r.dump();

    // The process is gone and every port is free again, each board in download mode.
    std::vector<std::string> info{"info", "--baud", "115200", "--lang", "en", "--json"};
    // The simulators are the same processes as before, so a port still held by the cancelled run
    // would make this one fail.
    for (const auto& sim : sims) info.insert(info.end(), {"--port", sim->terminal});
    const CliRun again = cli(info);
    ASSERT_EQ(again.status, 0) << again.err;
    for (const json& r : again.doc()) EXPECT_EQ(r.at("outcome"), "ok") << r.dump();
}

}  // namespace
