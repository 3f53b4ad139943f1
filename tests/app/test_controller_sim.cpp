// The whole road from the controller to the simulated board: controller →
// worker thread → session → loader → in-process serial device (simulated
// time) → simulated chip serving a whole-flash fixture image. The report the
// controller receives, backups and downloaded files are compared with the
// fixtures' ground truth; a cancel and a pulled cable end operations cleanly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/controller.h"
#include "app/device_info.h"
#include "app/models.h"
#include "app/storage_view.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/holding_device.h"
#include "support/qt_events.h"
#include "support/read_since_truth.h"
#include "worker/esp_device.h"

using namespace vyn;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {

using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;

// imageNames() lists this directory when the parameterised tests are registered, before a test
// body runs.
const fs::path kImages = testing_support::fixturePath("flash_images");

QCoreApplication& app() { return testing_support::qtApp(); }
using testing_support::pumpUntil;

using testing_support::Hold;
using testing_support::HoldingDevice;

// The front end's side of a save question: records the proposed names and answers at once.
struct SaveHost {
    // Has to be set before the operation starts, because the handler replies from inside the
    // signal.
    std::string answer;
    // Proposed names in the order they were asked, so back() belongs to the latest save.
    std::vector<std::string> asked;
};

// A controller whose only port, SIM1, leads to a simulated board serving a
// fixture image.
struct Bench {
    json truth;
    testing_support::TempDir tmp{"vyn-ctlsim-"};
    // Initialised from tmp, so it has to stay declared after it.
    fs::path dir = tmp.path();
    // Shared with the devices the factory makes, so a test can read the flash, count requests or
    // pull the cable while a connection is open.
    std::shared_ptr<sim::SimEsp> board;
    // The switch that stops and releases the link. It is shared with every device made later, so a
    // test can arm it before or after the device exists.
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    SaveHost host;
    std::unique_ptr<AppController> c;

    // tweak runs once the chip and image path are filled in and before the board is built, so a
    // test can replace either of them or add faults and security settings.
    explicit Bench(const std::string& image, const std::function<void(sim::SimConfig&)>& tweak = {}) {
        app();
        L.lang = AppLang::en;
        truth = readJsonOrThrow(kImages / (image + ".json"));
        sim::SimConfig cfg;
        // value() throws on a chip name the simulator does not know, which ends the test here
        // rather than with a wrong board.
        cfg.chip = sim::chipFamilyByName(truth.at("chip").get<std::string>()).value();
        cfg.flashImagePath = (kImages / (image + ".bin")).string();
        if (tweak) tweak(cfg);
        board = std::make_shared<sim::SimEsp>(cfg);

        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{{"SIM1", "Simulated board", ""}}; };
        // Two layers: the in-process link to the board, wrapped in the device that can hold it at
        // a read. The port name plays no part.
        o.makeDevice = espDeviceFactory([this](const std::string&) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<HoldingDevice>(std::make_unique<InProcessDevice>(board), hold);
        });
        o.settingsFile = dir / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        c = std::make_unique<AppController>(o);
        // Records the name and answers within the same call, so a save needs no second step from
        // the test. With an operation that asks nothing, asked simply stays as it was.
        QObject::connect(c.get(), &AppController::saveRequested, [this](const QString& name) {
            host.asked.push_back(name.toStdString());
            c->answerSave(QString::fromStdString(host.answer));
        });
        QObject::connect(c.get(), &AppController::operationFinished,
                         [this](AppController::Operation op, AppController::Outcome outcome, const QString&) {
                             outcomes.emplace_back(op, outcome);
                         });
        // Both handlers are connected by now, so nothing that init() sets off can go unnoticed.
        c->init();
    }
    // Append-only, in the order operations end. It is declared after c, which is why the
    // destructor has to drop the controller itself.
    std::vector<std::pair<AppController::Operation, AppController::Outcome>> outcomes;
    // True once an operation other than a connect made inside it has finished since `from`.
    bool endedSince(size_t from) const {
        // Connects are passed over because an operation may reconnect on its way; its own outcome
        // follows later in the list.
        for (size_t i = from; i < outcomes.size(); ++i)
            if (outcomes[i].first != AppController::Operation::connect) return true;
        return false;
    }
    // Drops the controller while outcomes and host still exist, since its handlers write to both.
    // Then the global language returns to English for the next test.
    ~Bench() {
        c.reset();
        L.lang = AppLang::en;
    }
    // Looks at the first outcome after the call and treats a wait that ran out as a failure, so
    // callers can assert on the return value alone.
    bool connect() {
        const size_t from = outcomes.size();
        c->connectDevice();
        pumpUntil([&] { return outcomes.size() > from; });
        return outcomes.size() > from && outcomes[from].second == AppController::Outcome::ok;
    }
    // Starts an operation and waits for its end.
    void runOp(const std::function<void()>& start) {
        const size_t from = outcomes.size();
        start();
        pumpUntil([&] { return endedSince(from); });
    }
    // Starts an operation, holds the link at its next read, does `strike`, lets go, and waits for the end.
    void interrupt(const std::function<void()>& start, const std::function<void()>& strike) {
        const size_t from = outcomes.size();
        // Cleared before arming. With released still true from an earlier use, the held read could
        // pass straight through and the strike would come too late.
        hold->released = false;
        hold->armed = true;
        start();
        // The hold is reached on the worker's side while this thread keeps handling events, so the
        // operation can get under way before it is stopped.
        pumpUntil([&] { return hold->holding.load(); });
        ASSERT_TRUE(c->busy());
        // The operation is known to be in the middle of a read here, so the cancel or the pulled
        // cable always hits it running and not before or after.
        strike();
        hold->released = true;
        pumpUntil([&] { return endedSince(from); });
    }
    // Returns the first row of that name as a reference into the current report. With repeated
    // names, or after a new report, go by index or keep a copy.
    const PartitionReport& row(const std::string& name) const {
        for (const auto& r : c->report()->partitions)
            if (r.partition.name == name) return r;
        throw std::runtime_error("no row " + name);
    }
    // A copy of the lines from index n on; n must not exceed the number of lines. Taking the size
    // after connecting keeps the connect's own lines out of the checks.
    std::vector<LogLine> logSince(size_t n) const {
        return std::vector<LogLine>(c->logStore().lines().begin() + static_cast<long>(n), c->logStore().lines().end());
    }
};

std::vector<std::string> imageNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kImages))
        if (e.path().extension() == ".bin") names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting gives the tests the same order on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns the ground truth's arguments into the form trIn() takes: a string stays a string, and
// anything else is read as an integer.
TrArgs argsFrom(const json& args) {
    TrArgs out;
    for (const auto& [name, value] : args.items()) {
        if (value.is_string())
            out.emplace_back(name, value.get<std::string>());
        else
            out.emplace_back(name, value.get<long long>());
    }
    return out;
}

// Keeps a JSON null apart from an empty string, so the result compares directly with the report's
// optional fields.
std::optional<std::string> optText(const json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<std::string>();
}

// ---------------------------------------------------------------------------

class ReportOverTheWholeRoad : public ::testing::TestWithParam<std::string> {};

// Runs once per .bin file in the directory. Adding an image with its .json beside it adds a test
// without touching the code.
TEST_P(ReportOverTheWholeRoad, MatchesTheImagesGroundTruth) {
    Bench b(GetParam());
    const json& t = b.truth;
    ASSERT_TRUE(b.connect()) << (b.c->result() ? b.c->result()->text() : "");
    EXPECT_EQ(b.c->link(), LinkState::connected);
    EXPECT_FALSE(b.c->result().has_value());
    ASSERT_TRUE(b.c->chip().has_value());
    EXPECT_EQ(b.c->chip()->chip, t.at("chip").get<std::string>());
    EXPECT_EQ(b.c->chip()->flashSize, t.at("flashSize").get<uint32_t>());
    ASSERT_TRUE(b.c->report().has_value());
    const DeviceReport& rep = *b.c->report();
    EXPECT_FALSE(b.c->reportStale());
    EXPECT_EQ(rep.hasTable, t.at("hasTable").get<bool>());
    EXPECT_EQ(rep.isEsp8266, t.at("isEsp8266").get<bool>());

    const json& boot = t.at("bootloader");
    // Presence is compared first: a null in the ground truth means the report must have no
    // bootloader either, and only then are the fields read.
    ASSERT_EQ(rep.bootloader.has_value(), !boot.is_null());
    if (rep.bootloader) {
        EXPECT_EQ(rep.bootloader->imageSize, boot.at("imageSize").get<uint64_t>());
        EXPECT_EQ(rep.bootloader->segments, boot.at("segments").get<int>());
        EXPECT_EQ(rep.bootloader->projectName, optText(boot.at("projectName")));
    }

    // The scan's own log lines reach the controller's log.
    std::set<std::string> logged;
    for (const auto& l : b.c->logStore().lines()) logged.insert(l.text);
    for (const auto& line : t.at("expectedLog"))
        EXPECT_TRUE(logged.count(testing_support::sizesAsShownIn(AppLang::en, line.get<std::string>()))) << line;

    const json& parts = t.at("partitions");
    // Rows are matched by position, so a missing or extra one has to stop the test before indexing
    // goes astray.
    ASSERT_EQ(rep.partitions.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const json w = testing_support::currentTruth(GetParam(), parts[i]);
        const PartitionReport& r = rep.partitions[i];
        SCOPED_TRACE(w.at("name").get<std::string>());
        EXPECT_EQ(r.partition.name, w.at("name").get<std::string>());
        EXPECT_EQ(r.partition.type, w.at("type").get<int>());
        EXPECT_EQ(r.partition.subtype, w.at("subtype").get<int>());
        EXPECT_EQ(r.partition.offset, w.at("offset").get<uint32_t>());
        EXPECT_EQ(r.partition.size, w.at("size").get<uint32_t>());
        // A null means the used size is unknown, which is a different statement from 0 bytes used.
        EXPECT_EQ(r.used,
                  w.at("used").is_null() ? std::nullopt : std::optional<uint64_t>(w.at("used").get<uint64_t>()));
        EXPECT_EQ(r.erased, w.at("erased").get<bool>());
        EXPECT_EQ(r.boot, w.at("boot").get<bool>());
        EXPECT_EQ(r.error, optText(w.at("error")));
        EXPECT_EQ(r.statusKey, w.at("statusKey").get<std::string>());
        // The status in English and, after a language switch, in German.
        const TrArgs args = argsFrom(w.at("statusArgs"));
        EXPECT_EQ(r.status(), testing_support::sizesAsShownIn(AppLang::en, trIn(AppLang::en, r.statusKey, args)));
        // r stays the same row throughout: status() builds its text from the key and arguments
        // when called, so it follows the language without a new scan. English is restored before
        // the next row, whose first check expects it.
        b.c->setLanguage(AppLang::de);
        EXPECT_EQ(r.status(), testing_support::sizesAsShownIn(AppLang::de, trIn(AppLang::de, r.statusKey, args)));
        // Catches a key that is shown in place of its text.
        EXPECT_NE(r.status(), r.statusKey);
        b.c->setLanguage(AppLang::en);

        if (w.contains("app")) {
            ASSERT_TRUE(r.app.has_value());
            EXPECT_EQ(r.app->imageSize, w.at("app").at("imageSize").get<uint64_t>());
            EXPECT_EQ(r.app->projectName, optText(w.at("app").at("projectName")));
            EXPECT_EQ(r.app->version, optText(w.at("app").at("version")));
        }
        if (w.contains("nvs")) {
            ASSERT_TRUE(r.nvs.has_value());
            const json full = readJsonOrThrow(kImages / w.at("nvs").at("truthFile").get<std::string>());
            // Compares namespace and key of each entry, in order, for example "wifi/ssid" as one
            // string. The values are not part of this check.
            std::vector<std::string> want, got;
            for (const json& e : full.at("entries"))
                want.push_back(e.at("ns").get<std::string>() + "/" + e.at("key").get<std::string>());
            for (const NvsEntry& e : r.nvs->entries) got.push_back(e.ns + "/" + e.key);
            EXPECT_EQ(got, want);
        }
        if (w.contains("fs")) {
            ASSERT_TRUE(r.fs.has_value());
            EXPECT_EQ(r.fs->version, w.at("fs").at("versionString").get<std::string>());
            const json full = readJsonOrThrow(kImages / w.at("fs").at("truthFile").get<std::string>());
            std::vector<std::pair<std::string, uint32_t>> want, got;
            // An entry marked specListed false is left out of the expectation; one without the
            // mark counts as listed.
            for (const json& e : full.at("entries"))
                if (e.value("specListed", true))
                    want.emplace_back(e.at("path").get<std::string>(), e.at("size").get<uint32_t>());
            // A std::function, because the lambda has to call itself. Each entry is added before
            // its children, so the order of the ground truth has to be parent first as well.
            std::function<void(const FsEntry&)> walk = [&](const FsEntry& n) {
                for (const FsEntry& ch : n.children) {
                    got.emplace_back(ch.path, ch.size);
                    walk(ch);
                }
            };
            walk(r.fs->root);
            EXPECT_EQ(got, want);
        }
    }
}

// The image's name becomes the test's name, so file names must keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(FlashImages, ReportOverTheWholeRoad, ::testing::ValuesIn(imageNames()),
                         [](const auto& p) { return p.param; });

// ---------------------------------------------------------------------------

TEST(ControllerOnSim, BackupOfAPartitionAndOfTheWholeFlashEqualTheImage) {
    Bench b("flash_esp32_4mb");
    ASSERT_TRUE(b.connect());
    const Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");

    // A reference into the report, used until the comparison below; the backup of one partition
    // must therefore leave the report in place.
    const PartitionReport& nvs = b.row("nvs");
    b.host.answer = (b.dir / "nvs.bin").string();
    b.runOp([&] { b.c->backupPartition("nvs"); });
    // The proposal joins the partition's name and its offset, here nvs at 0x9000.
    EXPECT_EQ(b.host.asked.back(), "nvs_0x9000.bin");
    ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
    EXPECT_EQ(readFileOrThrow(b.host.answer),
              Bytes(image.begin() + nvs.partition.offset, image.begin() + nvs.partition.offset + nvs.partition.size));

    b.host.answer = (b.dir / "whole.bin").string();
    // Without arguments the backup covers the whole flash, so the 4 MB file must equal the image
    // from first byte to last. The proposed name carries the chip and the board's MAC instead of
    // an offset.
    b.runOp([&] { b.c->backup(); });
    ASSERT_TRUE(b.c->result() && b.c->result()->ok);
    EXPECT_EQ(b.c->result()->text(), "Saved 4 MB to " + b.host.answer);
    EXPECT_EQ(b.host.asked.back(), "flash_ESP32_240ac4123456.bin");
    EXPECT_TRUE(readFileOrThrow(b.host.answer) == image);
    EXPECT_EQ(b.c->link(), LinkState::connected);
}

class FileDownload : public ::testing::TestWithParam<std::string> {};

TEST_P(FileDownload, EveryLittleFsFileEqualsTheOriginal) {
    Bench b(GetParam());
    ASSERT_TRUE(b.connect());
    // Found by position in the ground truth, which has the same row order as the report. If
    // several partitions had a file system, the last one would be taken.
    const PartitionReport* lfs = nullptr;
    std::string truthFile;
    for (size_t i = 0; i < b.truth.at("partitions").size(); ++i) {
        const json& w = b.truth.at("partitions")[i];
        if (w.contains("fs")) {
            lfs = &b.c->report()->partitions[i];
            truthFile = w.at("fs").at("truthFile").get<std::string>();
        }
    }
    ASSERT_NE(lfs, nullptr);
    ASSERT_TRUE(lfs->fs.has_value());
    const json parts = readJsonOrThrow(kImages / truthFile);
    // The originals directory is given relative to the truth file's own place, not to kImages.
    const fs::path originals = (kImages / truthFile).parent_path() / parts.at("originals").get<std::string>();
    const PartitionReport row = *lfs;  // the report may be replaced; keep the row

    const auto files = row.fs->root.allFiles();
    ASSERT_FALSE(files.empty());
    for (const FsEntry& f : files) {
        SCOPED_TRACE(f.path);
        // Only the file's name is used, so equal names from different directories would share one
        // target. Each download is compared before the next one starts, so that does no harm.
        b.host.answer = (b.dir / ("got_" + f.name)).string();
        b.runOp([&] { b.c->downloadFsFile(row, f); });
        ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
        EXPECT_EQ(b.host.asked.back(), f.name);
        // substr(1) drops the leading slash: "/a/b.txt" becomes "a/b.txt". Left in, it would make
        // the right side an absolute path, and joining would discard the originals directory.
        EXPECT_TRUE(readFileOrThrow(b.host.answer) == readFileOrThrow(originals / f.path.substr(1)));
    }
}

INSTANTIATE_TEST_SUITE_P(FlashImages, FileDownload, ::testing::Values("flash_esp32_4mb", "flash_esp8266_4mb"),
                         [](const auto& p) { return p.param; });

// ---------------------------------------------------------------------------
// Interruptions seen from the controller.

struct Op {
    // Becomes the last part of the test's name, so it has to be a plain word.
    std::string name;
    std::function<void(AppController&)> start;
};

// Shared by the cancel and the cable tests, so an operation added here is tried against both
// interruptions. Each has to read from the link after it starts, or interrupt() would find nothing
// to hold.
std::vector<Op> longOps() {
    return {
        {"Rescan", [](AppController& c) { c.rescan(); }},
        {"Backup", [](AppController& c) { c.backup("part.bin", 0x10000, 0x100000); }},
        {"Erase", [](AppController& c) { c.eraseFlash(); }},
    };
}

class CancelFromTheController : public ::testing::TestWithParam<Op> {};

TEST_P(CancelFromTheController, RebootsTheBoardAndShowsOperationCancelledWithoutAnErrorLine) {
    Bench b("flash_esp32_4mb");
    ASSERT_TRUE(b.connect());
    b.host.answer = (b.dir / "part.bin").string();
    // Taken after the connect, so that its lines are not searched for errors or missing messages.
    const size_t logStart = b.c->logStore().lines().size();

    // The cancel is called on this thread while the worker's read is held; the operation can
    // notice it only once the read is let go.
    b.interrupt([&] { GetParam().start(*b.c); }, [&] { b.c->cancel(); });

    EXPECT_FALSE(b.c->busy());
    EXPECT_EQ(b.c->link(), LinkState::disconnected);
    EXPECT_TRUE(b.c->reportStale());
    ASSERT_TRUE(b.c->result().has_value());
    EXPECT_FALSE(b.c->result()->ok);
    EXPECT_EQ(b.c->result()->text(), "Operation cancelled");
    // The board itself has to be running its firmware again, not merely be reported as rebooted.
    EXPECT_EQ(b.board->mode(), sim::SimMode::firmware);
    const auto lines = b.logSince(logStart);
    bool sawCancelling = false, sawRebooted = false;
    // One pass collects two required lines and checks two forbidden kinds. In the |= lines the
    // comparisons and && bind first, so text and level must match on the same line, and one match
    // is enough.
    for (const auto& l : lines) {
        EXPECT_NE(l.level, LogLevel::error) << l.text;
        sawCancelling |= l.text == "Cancelling operation…" && l.level == LogLevel::warn;
        sawRebooted |= l.text == "Operation cancelled, device rebooted" && l.level == LogLevel::info;
        // rfind with position 0 can match only at the very start, so this rejects lines beginning
        // with "Saved" and no others.
        EXPECT_EQ(l.text.rfind("Saved", 0), std::string::npos) << l.text;
    }
    EXPECT_TRUE(sawCancelling);
    EXPECT_TRUE(sawRebooted);
    // A cancelled backup must not leave a partial file under the chosen name. Rescan and erase
    // create none, so for them this holds from the start.
    EXPECT_FALSE(fs::exists(b.host.answer));
}

INSTANTIATE_TEST_SUITE_P(LongOperations, CancelFromTheController, ::testing::ValuesIn(longOps()),
                         [](const auto& p) { return p.param.name; });

class CableFromTheController : public ::testing::TestWithParam<Op> {};

TEST_P(CableFromTheController, EndsDisconnectedWithARedBannerAndNothingSucceeds) {
    Bench b("flash_esp32_4mb");
    ASSERT_TRUE(b.connect());
    b.host.answer = (b.dir / "part.bin").string();
    const size_t logStart = b.c->logStore().lines().size();

    // The cable is pulled on the board's side; the controller gets no call and has to learn of it
    // through the failing link.
    b.interrupt([&] { GetParam().start(*b.c); }, [&] { b.board->pullCable(); });

    EXPECT_FALSE(b.c->busy());
    EXPECT_EQ(b.c->link(), LinkState::disconnected);
    EXPECT_TRUE(b.c->reportStale());
    ASSERT_TRUE(b.c->result().has_value());
    EXPECT_FALSE(b.c->result()->ok);
    const std::string message = b.c->result()->text();
    // The text is compared with the log below instead of being spelled out here, so only the
    // port's name is required of it.
    EXPECT_NE(message.find("SIM1"), std::string::npos) << message;
    // Logged twice: the disconnection at info, then the failure at error.
    const auto lines = b.logSince(logStart);
    std::vector<LogLevel> levels;
    for (const auto& l : lines) {
        if (l.text == message) levels.push_back(l.level);
        EXPECT_NE(l.level, LogLevel::success) << l.text;
    }
    // Comparing the whole list checks number and order at once: a third copy, a missing one or the
    // two swapped would each fail.
    EXPECT_EQ(levels, (std::vector<LogLevel>{LogLevel::info, LogLevel::error}));
    EXPECT_FALSE(fs::exists(b.host.answer));
}

INSTANTIATE_TEST_SUITE_P(LongOperations, CableFromTheController, ::testing::ValuesIn(longOps()),
                         [](const auto& p) { return p.param.name; });

TEST(ControllerOnSim, BoardVanishingDuringTheConnectScanEndsDisconnectedWithTheSerialMessage) {
    Bench b("flash_esp32_4mb", [](sim::SimConfig& cfg) {
        cfg.faults.disappear = sim::FaultTrigger{std::nullopt, 0x10000};
    });
    // The connect has to fail as a whole even though part of the report was already delivered.
    EXPECT_FALSE(b.connect());
    EXPECT_EQ(b.c->link(), LinkState::disconnected);
    ASSERT_TRUE(b.c->result().has_value());
    EXPECT_FALSE(b.c->result()->ok);
    EXPECT_NE(b.c->result()->text().find("SIM1"), std::string::npos) << b.c->result()->text();
    // The chip and the table were read before the board went away; the rows
    // whose contents were not read by then say so, none shows older data.
    EXPECT_TRUE(b.c->chip().has_value());
    ASSERT_TRUE(b.c->report().has_value());
    size_t notRead = 0;
    for (const PartitionReport& r : b.c->report()->partitions) {
        // A row the scan did not reach may show neither an application nor NVS nor files, and its
        // status has to be the matching key.
        if (!r.examined) {
            EXPECT_EQ(r.statusKey, "part.notRead") << r.partition.name;
            EXPECT_FALSE(r.app || r.nvs || r.fs) << r.partition.name;
        }
        notRead += !r.examined;
    }
    // Without at least one such row the checks in the loop would have passed without testing
    // anything.
    EXPECT_GT(notRead, 0u);
    EXPECT_EQ(b.c->logStore().lines().back().text, b.c->result()->text());
    EXPECT_EQ(b.c->logStore().lines().back().level, LogLevel::error);
}

TEST(ControllerOnSim, AGarbageFileSystemGetsItsOwnReadErrorRowAndTheRestIsReported) {
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    // 0 stands for not found; the assertion after the loop stops the test before noise is written
    // to the wrong place.
    uint32_t fsOffset = 0;
    for (const json& w : truth.at("partitions"))
        if (w.at("name") == "spiffs") fsOffset = w.at("offset").get<uint32_t>();
    ASSERT_NE(fsOffset, 0u);
    // Both superblock copies keep their magic; everything after it is noise.
    Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");
    // A fixed start value gives the same noise on every run, so a failure can be repeated.
    uint32_t x = 99;
    for (uint32_t block : {0u, 1u})
        for (uint32_t i = 24; i < 4096; ++i) {
            // Unsigned arithmetic wraps at 2^32 by definition, and the byte stored on the next
            // line is bits 16 to 23 of the product.
            x = x * 1103515245 + 12345;
            image[fsOffset + block * 4096 + i] = static_cast<uint8_t>(x >> 16);
        }
    Bench b("flash_esp32_4mb", [&](sim::SimConfig& cfg) {
        // The path set by Bench is cleared so that the altered bytes are the only image the board
        // is given.
        cfg.flashImagePath.clear();
        cfg.flashImage = image;
    });
    ASSERT_TRUE(b.connect());
    ASSERT_TRUE(b.c->report().has_value());
    const auto& parts = truth.at("partitions");
    ASSERT_EQ(b.c->report()->partitions.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartitionReport& r = b.c->report()->partitions[i];
        SCOPED_TRACE(r.partition.name);
        // Only the damaged partition may differ from the ground truth. The other rows still have
        // to match it, which shows that the scan went on after the error.
        if (r.partition.name == "spiffs") {
            EXPECT_EQ(r.statusKey, "part.readError");
            ASSERT_TRUE(r.error.has_value());
            // rfind at position 0 returning 0 means the text starts with this prefix; what follows
            // the prefix is left open.
            EXPECT_EQ(r.error->rfind("LittleFS: ", 0), 0u) << *r.error;
            EXPECT_FALSE(r.fs.has_value());
            bool logged = false;
            for (const auto& l : b.c->logStore().lines()) logged |= l.text == "Partition spiffs: " + *r.error;
            EXPECT_TRUE(logged);
        } else {
            EXPECT_EQ(r.statusKey, parts[i].at("statusKey").get<std::string>());
            EXPECT_EQ(r.error, std::nullopt);
            EXPECT_EQ(r.boot, parts[i].at("boot").get<bool>());
        }
    }
    // One unreadable partition is a matter for its row: the connect still succeeds and leaves no
    // failed result behind.
    EXPECT_EQ(b.c->link(), LinkState::connected);
    EXPECT_FALSE(b.c->result().has_value());
}

// ---------------------------------------------------------------------------
// The window's models, fed by a real scan of the simulated board.

TEST(ControllerOnSim, ModelsStayConsistentAndKeepRowsByItemId) {
    Bench b("flash_esp32_4mb");
    using Tester = QAbstractItemModelTester;
    // The testers listen for the rest of the test, and in Fatal mode they abort at the first
    // signal that contradicts the model's rows. They are declared after the bench, so they are
    // destroyed before the models they watch.
    Tester portTest(&b.c->portModel(), Tester::FailureReportingMode::Fatal);
    Tester fileTest(&b.c->files().model(), Tester::FailureReportingMode::Fatal);
    Tester logTest(&b.c->logStore().model(), Tester::FailureReportingMode::Fatal);

    PortListModel& ports = b.c->portModel();
    ASSERT_EQ(ports.rowCount(), 1);
    EXPECT_EQ(ports.data(ports.index(0), PortListModel::LabelRole).toString(), "SIM1");
    EXPECT_EQ(ports.indexOf("SIM1"), 0);

    LogModel& log = b.c->logStore().model();
    // Used twice: the count must still be 0 after a connect that logs many lines, and exactly 1
    // after the clear at the end.
    QSignalSpy logResets(&log, &QAbstractItemModel::modelReset);
    ASSERT_TRUE(b.connect());
    EXPECT_EQ(logResets.count(), 0);  // lines were appended, never reset
    ASSERT_EQ(log.rowCount(), static_cast<int>(b.c->logStore().lines().size()));
    const QModelIndex last = log.index(log.rowCount() - 1);
    EXPECT_EQ(log.data(last, LogModel::TextRole).toString().toStdString(), b.c->logStore().lines().back().text);
    EXPECT_EQ(log.data(last, LogModel::TimeRole).toString(), logTimeText(b.c->logStore().lines().back().time));

    // A build folder's files get their addresses from the board's partition table.
    const std::string fw = std::string(VYN_FIXTURES_DIR) + "/firmware/";
    // Four entries in both forms the list accepts, URL and plain path. The web link is dropped, so
    // three rows remain. The board must be connected by now, since its table supplies the
    // application's address 0x010000.
    b.c->files().add(
        QVariantList{QUrl::fromLocalFile(QString::fromStdString(fw + "esp32_arduino_idf447_bootloader.bin")),
                     QString::fromStdString(fw + "esp32_arduino_partitions.bin"),
                     QString::fromStdString(fw + "esp32_arduino_idf447_firmware.bin"),
                     QStringLiteral("https://example.com/firmware.bin")});  // a link is no file
    FlashListModel& files = b.c->files().model();
    ASSERT_EQ(files.rowCount(), 3);
    EXPECT_EQ(files.data(files.index(0), FlashListModel::KindRole).toString(), "bootloader");
    EXPECT_EQ(files.data(files.index(2), FlashListModel::AddressTextRole).toString(), "0x010000");
    // A row number shifts when a row above is removed, so the edits below name the file by its id.
    const int appId = files.data(files.index(2), FlashListModel::ItemIdRole).toInt();
    // Qt moves a persistent index along when rows are removed and invalidates it when the model is
    // reset, so it tells the two kinds of update apart.
    const QPersistentModelIndex appRow(files.index(2));

    // Editing one row changes that row only; removing another keeps the edited row itself.
    QSignalSpy fileResets(&files, &QAbstractItemModel::modelReset);
    QSignalSpy changedRows(&files, &QAbstractItemModel::dataChanged);
    // Two edits but one signal: the valid address is reported for row 2, while "0xZZ" is refused
    // without touching the row.
    ASSERT_TRUE(b.c->files().setAddressText(appId, "0x20000"));
    EXPECT_FALSE(b.c->files().setAddressText(appId, "0xZZ"));
    ASSERT_EQ(changedRows.count(), 1);
    EXPECT_EQ(changedRows[0][0].value<QModelIndex>().row(), 2);
    // Removes the bootloader in row 0, so the application moves from row 2 to row 1 and must keep
    // its id and its new address.
    b.c->files().remove(files.data(files.index(0), FlashListModel::ItemIdRole).toInt());
    ASSERT_TRUE(appRow.isValid());
    EXPECT_EQ(appRow.row(), 1);
    EXPECT_EQ(appRow.data(FlashListModel::ItemIdRole).toInt(), appId);
    EXPECT_EQ(appRow.data(FlashListModel::AddressTextRole).toString(), "0x020000");
    // The address typed in is marked as manual, and that mark has to survive the removal of
    // another row.
    EXPECT_TRUE(appRow.data(FlashListModel::ManualAddressRole).toBool());
    EXPECT_EQ(fileResets.count(), 0);

    b.c->files().toggle(appId, false);
    EXPECT_FALSE(appRow.data(FlashListModel::EnabledRole).toBool());
    // Two files are left after the removal; with one switched off, one counts as enabled.
    EXPECT_EQ(b.c->files().property("enabledCount").toInt(), 1);
    b.c->files().clear();
    EXPECT_EQ(files.rowCount(), 0);

    b.c->logStore().clear();
    EXPECT_EQ(log.rowCount(), 0);
    EXPECT_EQ(logResets.count(), 1);
}

// ---------------------------------------------------------------------------
// A backup asked for while the Connect button's scan still reads the
// partitions: the scan stops where it is, the backup runs on the same
// connection, and the rows the scan did not reach say "not read". The link
// is held at the scan's first read of an application partition (at 0x10000
// and up), so the scan is surely still running when the backup is asked for.
TEST(ControllerOnSim, AScanGivesWayToABackupAndTheRowsItDidNotReachSayNotRead) {
    Bench b("flash_esp32_4mb");
    b.host.answer = (b.dir / "nvs.bin").string();
    // Atomic, because the filter below is called for data written to the device, while the test
    // body runs on its own thread.
    std::atomic<bool> fired{false};
    // Set before the connect, so that the first matching request finds the link closed and stays
    // held.
    b.hold->released = false;
    b.hold->armWhenWritten = [&fired](const uint8_t* d, size_t n) {
        // A READ_FLASH request (SLIP frame: 0xC0, direction 0, opcode 0xD2,
        // length, checksum, then the offset) at 0x10000 or above; once.
        if (fired || n < 13 || d[0] != 0xC0 || d[1] != 0x00 || d[2] != 0xD2) return false;
        // The offset is little-endian: the bytes 00 00 01 00 give 0x10000, the lowest value that
        // matches. exchange() then lets only the first such request arm the hold.
        const uint32_t offset = uint32_t(d[9]) | uint32_t(d[10]) << 8 | uint32_t(d[11]) << 16 | uint32_t(d[12]) << 24;
        return offset >= 0x10000 && !fired.exchange(true);
    };
    // heldMidScan keeps what the handler saw, so it can be asserted after the link has been
    // released.
    bool asked = false, heldMidScan = false;
    QObject::connect(b.c.get(), &AppController::reportChanged, [&] {
        // The signal can come more than once. The handler acts only on the first one that has a
        // report and a scan willing to give way.
        if (asked || !b.c->scanGivesWay() || !b.c->report()) return;
        asked = true;
        // Waits up to 30000 ms without handling events, so the controller cannot move on
        // meanwhile; the worker reaches the held read on its own.
        for (int i = 0; i < 30000 && !b.hold->holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heldMidScan = b.hold->holding;
        b.c->backupPartition(QStringLiteral("nvs"));
        // Released only after the backup was asked for. The other way round, the scan could finish
        // first and there would be nothing to interrupt.
        b.hold->released = true;
    });
    const size_t from = b.outcomes.size();
    b.c->connectDevice();
    pumpUntil([&] {
        // Waits for the backup by name, since the connect ends first and is only half of what is
        // expected.
        for (size_t i = from; i < b.outcomes.size(); ++i)
            if (b.outcomes[i].first == AppController::Operation::backup) return true;
        return false;
    });
    // If the handler never released the link, it is opened here before an assertion can leave the
    // test, so that the worker is not stuck when the bench is torn down.
    b.hold->released = true;
    ASSERT_TRUE(heldMidScan) << "the scan ended before the backup was asked for";
    ASSERT_GE(b.outcomes.size(), from + 2);
    // The connect counts as ok although its scan stopped early, and it has to be reported before
    // the backup.
    EXPECT_EQ(b.outcomes[from], std::make_pair(AppController::Operation::connect, AppController::Outcome::ok));
    EXPECT_EQ(b.outcomes.back(), std::make_pair(AppController::Operation::backup, AppController::Outcome::ok));
    EXPECT_EQ(b.c->link(), LinkState::connected);

    const Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");
    const PartitionReport* nvs = nullptr;
    size_t notRead = 0;
    for (const PartitionReport& r : b.c->report()->partitions) {
        if (r.partition.name == "nvs") nvs = &r;
        if (!r.examined) {
            ++notRead;
            EXPECT_EQ(r.status(), "not read") << r.partition.name;
        }
    }
    ASSERT_NE(nvs, nullptr);
    // At least one row must have been left out, or the scan did not really give way.
    EXPECT_GT(notRead, 0u);
    EXPECT_EQ(readFileOrThrow(b.host.answer), Bytes(image.begin() + nvs->partition.offset,
                                                    image.begin() + nvs->partition.offset + nvs->partition.size));
    const auto& lines = b.c->logStore().lines();
    // Looked up through tr(), so the check follows the wording of the current language.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& l) { return l.text == tr("scan.gaveWay"); }));
}

// The Flash & FS page's save and download buttons, on the simulated board.

TEST(ControllerOnSim, TheStoragePageSavesTheShownPartitionAndDownloadsItsFilesByteForByte) {
    Bench b("flash_esp32_4mb");
    ASSERT_TRUE(b.connect());
    const Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");
    StorageView& view = b.c->storage();
    ASSERT_TRUE(view.hasReport());
    EXPECT_FALSE(view.property("subtitle").toString().contains("last connection"));
    // A copy, because the operations started below may replace the controller's report while the
    // loops still go through it.
    const DeviceReport report = *b.c->report();

    for (int i = 0; i < static_cast<int>(report.partitions.size()); ++i) {
        const Partition& p = report.partitions[static_cast<size_t>(i)].partition;
        // Only partitions above 0x40000 bytes, 256 KB, are skipped; one of exactly that size is
        // still saved.
        if (p.size > 0x40000) continue;  // the applications: the whole-flash backup test covers large reads
        SCOPED_TRACE(p.name);
        // savePartition() takes no argument and saves the row shown, so the selection has to come
        // first.
        view.select(i);
        // Named by index, so the target does not depend on what a partition is called.
        b.host.answer = (b.dir / ("part" + std::to_string(i) + ".bin")).string();
        b.runOp([&] { view.savePartition(); });
        ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
        EXPECT_EQ(b.host.asked.back(), partitionSaveName(p));
        EXPECT_TRUE(readFileOrThrow(b.host.answer) ==
                    Bytes(image.begin() + p.offset, image.begin() + p.offset + p.size));
    }

    // The file system's files, through the page's download button.
    int fsIndex = -1;
    for (size_t i = 0; i < report.partitions.size(); ++i)
        if (report.partitions[i].fs) fsIndex = static_cast<int>(i);
    // -1 means that no row had a file system; it must not be used as an index below.
    ASSERT_GE(fsIndex, 0);
    std::string truthFile;
    for (const json& w : b.truth.at("partitions"))
        if (w.contains("fs")) truthFile = w.at("fs").at("truthFile").get<std::string>();
    const json parts = readJsonOrThrow(kImages / truthFile);
    const fs::path originals = (kImages / truthFile).parent_path() / parts.at("originals").get<std::string>();
    view.select(fsIndex);
    const auto files = report.partitions[static_cast<size_t>(fsIndex)].fs->root.allFiles();
    ASSERT_FALSE(files.empty());
    for (const FsEntry& f : files) {
        SCOPED_TRACE(f.path);
        b.host.answer = (b.dir / ("got_" + f.name)).string();
        // The page is given only the path text and has to find the file in the selected partition
        // itself, which is why that row was selected before the loop.
        b.runOp([&] { view.downloadFile(QString::fromStdString(f.path)); });
        ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
        EXPECT_EQ(b.host.asked.back(), f.name);
        EXPECT_TRUE(readFileOrThrow(b.host.answer) == readFileOrThrow(originals / f.path.substr(1)));
    }

    // A pulled cable leaves the report on the page, marked as old.
    b.runOp([&] { b.c->disconnectDevice(); });
    EXPECT_TRUE(view.hasReport());
    EXPECT_TRUE(view.subtitle().contains("data from the last connection"));
    // Losing the connection must not move the selection either; it is still the row chosen for the
    // downloads.
    EXPECT_EQ(view.selected(), fsIndex);
}

TEST(ControllerOnSim, HostileAndRepeatedPartitionNamesAreSavedByTheRowShown) {
    // Rename nvs (entry 0) to "../n/v" and coredump (entry 5) to "otadata", the name of entry 1.
    Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");
    auto rename = [&](size_t entry, const std::string& name) {
        // The table starts at 0x8000, each entry takes 32 bytes and the name begins at byte 12.
        // Entry 5 therefore has its name at 0x8000 + 160 + 12 = 0x80AC.
        uint8_t* field = image.data() + 0x8000 + 32 * entry + 12;
        // The whole 16-byte field is cleared first, so nothing of a longer old name stays behind a
        // shorter new one. A new name must fit into those 16 bytes.
        std::fill(field, field + 16, uint8_t{0});
        std::copy(name.begin(), name.end(), field);
    };
    rename(0, "../n/v");
    rename(5, "otadata");
    Bench b("flash_esp32_4mb", [&](sim::SimConfig& cfg) {
        cfg.flashImagePath.clear();
        cfg.flashImage = image;
    });
    ASSERT_TRUE(b.connect());
    const DeviceReport& report = *b.c->report();
    // Confirms that the altered table was accepted with all its rows before the cases pick rows by
    // index.
    ASSERT_EQ(report.partitions.size(), 6u);
    ASSERT_EQ(report.partitions[0].partition.name, "../n/v");
    ASSERT_EQ(report.partitions[5].partition.name, "otadata");

    struct Case {
        int index;
        std::string proposed;
    };
    // The slashes of "../n/v" turn into underscores, so the proposal is a single file name. Rows 5
    // and 1 share the name otadata and differ in the offset; row 5 comes first because a lookup by
    // name would stop at row 1 and save the wrong bytes.
    for (const Case& c :
         std::vector<Case>{{0, ".._n_v_0x9000.bin"}, {5, "otadata_0x3f0000.bin"}, {1, "otadata_0xe000.bin"}}) {
        SCOPED_TRACE(c.proposed);
        const Partition& p = report.partitions[static_cast<size_t>(c.index)].partition;
        b.c->storage().select(c.index);
        b.host.answer = (b.dir / ("saved" + std::to_string(c.index))).string();
        b.runOp([&] { b.c->storage().savePartition(); });
        ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
        EXPECT_EQ(b.host.asked.back(), c.proposed);
        EXPECT_TRUE(readFileOrThrow(b.host.answer) ==
                    Bytes(image.begin() + p.offset, image.begin() + p.offset + p.size));
    }
}

TEST(ControllerOnSim, TheCoreDumpCardListsTheTasksAndSavesTheDumpAsStored) {
    const Bytes image = readFileOrThrow(testing_support::fixturePath("storage_board/flash_esp32_4mb_storage.bin"));
    // The bench still takes the chip from flash_esp32_4mb.json, but the flash bytes come from
    // another image. Its truth member does not describe them and is not used in this test.
    Bench b("flash_esp32_4mb", [&](sim::SimConfig& cfg) {
        cfg.flashImagePath.clear();
        cfg.flashImage = image;
    });
    ASSERT_TRUE(b.connect());
    const DeviceReport& report = *b.c->report();
    int index = -1;
    for (size_t i = 0; i < report.partitions.size(); ++i)
        if (report.partitions[i].partition.name == "coredump") index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    StorageView& view = b.c->storage();
    view.select(index);
    // A missing key yields an empty value rather than an error, so a renamed entry shows up as a
    // failed comparison below.
    const QVariantMap detail = view.detail();
    EXPECT_EQ(detail["kind"].toString(), "coredump");
    const QVariantList tasks = detail["tasks"].toList();
    // The count is asserted first because the next lines index into the list.
    ASSERT_EQ(tasks.size(), 6);
    EXPECT_EQ(tasks[0].toMap()["name"].toString(), "main");
    EXPECT_TRUE(tasks[0].toMap()["crashed"].toBool());
    EXPECT_FALSE(tasks[1].toMap()["crashed"].toBool());
    // The board boots an application other than the one that crashed.
    bool otherBuild = false;
    for (const QVariant& r : detail["rows"].toList())
        if (r.toMap()["label"].toString() == QString::fromStdString(tr("cd.build")))
            otherBuild = r.toMap()["tone"].toString() == "error";
    EXPECT_TRUE(otherBuild);

    // Saved exactly as stored: the dump's own 9396 bytes, not the whole partition.
    const Partition& p = report.partitions[static_cast<size_t>(index)].partition;
    b.host.answer = (b.dir / "dump.bin").string();
    b.runOp([&] { view.saveCoreDump(); });
    ASSERT_TRUE(b.c->result() && b.c->result()->ok) << (b.c->result() ? b.c->result()->text() : "");
    EXPECT_EQ(b.host.asked.back(), "coredump_0x250000_dump.bin");
    // The 9396 bytes start at the partition's first byte, so header and checksum are kept as they
    // lie in the flash and nothing behind the dump is added.
    EXPECT_TRUE(readFileOrThrow(b.host.answer) == Bytes(image.begin() + p.offset, image.begin() + p.offset + 9396));
}

// ---------------------------------------------------------------------------
// Protected boards: the security state each chip reports, an encrypted flash
// described as encrypted, and erases and writes refused without the explicit
// yes, leaving the simulated flash byte for byte as it was.

struct SecurityCase {
    // Used as the test's name, so only letters, digits and underscores will do.
    const char* name;
    const char* image;
    // Empty keeps the family named in the image's ground truth.
    std::optional<sim::ChipFamily> chip;  // another family serving the image
    // What the simulated chip is given; the fields after it are what the controller must make of
    // it.
    sim::SimSecurity security;
    bool encryption, secureBoot, secureDownload;
    std::vector<std::string> keyPurposes;
};

// For the classic ESP32, whose state is read from two fuse words. The cases show the rule: 1 or 7
// at bit 20 of word 0, both an odd number of set bits, means encryption, and bit 4 or bit 5 of
// word 6 means secure boot.
sim::SimSecurity esp32Fuses(uint32_t word0, uint32_t word6) {
    sim::SimSecurity s;
    s.esp32Word0 = word0;
    s.esp32Word6 = word6;
    return s;
}

// For chips that report their state in one reply. In the cases, flag 1 stands for secure boot and
// flag 4 for secure download, so 5 is both; a crypt count of 1 or 7 means encryption and 0 means
// none.
sim::SimSecurity romReply(uint32_t flags, uint8_t cryptCount, std::array<uint8_t, 7> purposes = {}) {
    sim::SimSecurity s;
    s.flags = flags;
    s.cryptCount = cryptCount;
    s.keyPurposes = purposes;
    return s;
}

// Expected for the ESP32 cases, which report no key purposes at all.
const std::vector<std::string> kNoKeys;
// Six entries, although the simulated reply carries seven numbers: the cases expect names for the
// first six, and 0 is named USER.
const std::vector<std::string> kUserKeys(6, "USER");

std::vector<SecurityCase> securityCases() {
    return {
        {"esp32_plain", "flash_esp32_4mb", std::nullopt, {}, false, false, false, kNoKeys},
        {"esp32_encryption", "flash_esp32_4mb", std::nullopt, esp32Fuses(1u << 20, 0), true, false, false, kNoKeys},
        {"esp32_secure_boot", "flash_esp32_4mb", std::nullopt, esp32Fuses(0, 1u << 5), false, true, false, kNoKeys},
        {"esp32_both", "flash_esp32_4mb", std::nullopt, esp32Fuses(7u << 20, 1u << 4), true, true, false, kNoKeys},
        {"s3_plain", "flash_esp32s3_8mb", std::nullopt, {}, false, false, false, kUserKeys},
        {"s3_encryption",
         "flash_esp32s3_8mb",
         std::nullopt,
         romReply(0, 1, {4, 0, 0, 0, 0, 0, 0}),
         true,
         false,
         false,
         {"XTS_AES_128_KEY", "USER", "USER", "USER", "USER", "USER"}},
        {"s3_secure_boot",
         "flash_esp32s3_8mb",
         std::nullopt,
         romReply(1, 0, {9, 10, 0, 0, 0, 0, 0}),
         false,
         true,
         false,
         {"SECURE_BOOT_DIGEST0", "SECURE_BOOT_DIGEST1", "USER", "USER", "USER", "USER"}},
        {"s3_both",
         "flash_esp32s3_8mb",
         std::nullopt,
         romReply(1, 7, {2, 3, 9, 0, 0, 0, 0}),
         true,
         true,
         false,
         {"XTS_AES_256_KEY_1", "XTS_AES_256_KEY_2", "SECURE_BOOT_DIGEST0", "USER", "USER", "USER"}},
        {"s3_secure_download", "flash_esp32s3_8mb", std::nullopt, romReply(5, 1), true, true, true, kUserKeys},
        // The ESP32-S2's ROM gives no chip id: secure download mode names the S2 from that alone.
        {"s2_secure_download", "flash_esp32s3_8mb", sim::ChipFamily::esp32s2, romReply(4, 0), false, false, true,
         kUserKeys},
    };
}

class ProtectedBoard : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(ProtectedBoard, StateShownAndNothingHarmedWithoutConsent) {
    const SecurityCase& sc = GetParam();
    Bench b(sc.image, [&](sim::SimConfig& cfg) {
        // Changes the family only; the image named by the case is still the one served.
        if (sc.chip) cfg.chip = *sc.chip;
        cfg.security = sc.security;
    });
    ASSERT_TRUE(b.connect()) << (b.c->result() ? b.c->result()->text() : "");
    // Both levels are checked before sec is bound, since it refers into the chip's optional
    // security state.
    ASSERT_TRUE(b.c->chip() && b.c->chip()->security);
    const SecurityState& sec = *b.c->chip()->security;
    EXPECT_EQ(sec.flashEncryption, sc.encryption);
    EXPECT_EQ(sec.secureBoot, sc.secureBoot);
    EXPECT_EQ(sec.secureDownloadMode, sc.secureDownload);
    EXPECT_EQ(sec.keyPurposes, sc.keyPurposes);
    EXPECT_TRUE(b.c->device().view().hasSecurity);

    // Read from the simulator itself and not over the link, so it is available even when the chip
    // refuses flash reads.
    const Bytes before = b.board->flashContents();
    // Secure download mode alone is not counted here, because such boards leave the test in the
    // branch below.
    const bool isProtected = sc.encryption || sc.secureBoot;

    if (sc.secureDownload) {
        // Identity and security only: no register read, no stub, no flash read, no report.
        EXPECT_EQ(b.c->chip()->chip, sc.chip ? "ESP32-S2" : "ESP32-S3");
        EXPECT_TRUE(b.board->requests("READ_REG").empty());
        EXPECT_TRUE(b.board->requests("MEM_BEGIN").empty());
        EXPECT_FALSE(b.c->report());
        // The erase has to be refused with the mode's own message, and the flash compared
        // afterwards shows that the refusal came in time.
        b.runOp([&] { b.c->eraseFlash(); });
        ASSERT_TRUE(b.c->result());
        EXPECT_EQ(b.c->result()->text(), tr("sec.sdmRefused"));
        EXPECT_EQ(b.board->flashContents(), before);
        return;
    }

    ASSERT_TRUE(b.c->report());
    EXPECT_EQ(b.c->report()->encrypted, sc.encryption);
    // Ciphertext is never decoded: an encrypted board lists no partitions.
    if (sc.encryption)
        EXPECT_TRUE(b.c->report()->partitions.empty());
    else
        EXPECT_FALSE(b.c->report()->partitions.empty());

    // A file below the partition table, as a bootloader would be written.
    const fs::path file = b.dir / "low.bin";
    // 4096 bytes placed at 0x1000 end at 0x2000, well below the table at 0x8000. The value 0x5A
    // differs from erased flash, so the last check can tell a write from an erase.
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x5A');
    b.c->files().add(QVariantList{QString::fromStdString(file.string())});
    ASSERT_EQ(b.c->files().items().size(), 1u);
    ASSERT_TRUE(b.c->files().setAddressText(b.c->files().items().front().id, "0x1000"));
    b.c->setResetAfter(false);

    // A starting count, so that the refused attempts can be shown to add no erase request of
    // either kind.
    const size_t erasesBefore = b.board->requests("ERASE_FLASH").size() + b.board->requests("ERASE_REGION").size();
    b.runOp([&] { b.c->eraseFlash(); });
    // The left side is true only for a result that failed, so one line covers both sorts of board:
    // protected ones must refuse and plain ones must not.
    EXPECT_EQ(b.c->result() && !b.c->result()->ok, isProtected);
    if (!isProtected) return;  // a plain board was erased as asked
    // The refusal text is there to be dereferenced because only protected boards get this far.
    EXPECT_EQ(b.c->result()->text(), *eraseRefusal(sec));
    b.runOp([&] { b.c->eraseRegion(0x3F0000, 0x1000); });
    EXPECT_FALSE(b.c->result()->ok);
    b.runOp([&] { b.c->flash(); });
    EXPECT_FALSE(b.c->result()->ok);
    // The range is given as start and end of the file above, followed by the address of the
    // partition table, so the expected text is built from the same facts the controller has.
    EXPECT_EQ(b.c->result()->text(), *writeRefusal(sec, {{0x1000, 0x2000}}, 0x8000));
    EXPECT_EQ(b.board->requests("ERASE_FLASH").size() + b.board->requests("ERASE_REGION").size(), erasesBefore);
    EXPECT_TRUE(b.board->requests("FLASH_DEFL_BEGIN").empty());
    // The third refusal is behind us, and the flash has to be what it was before the first.
    EXPECT_TRUE(b.board->flashContents() == before);

    // The explicit yes, once: the erase goes ahead; the next write asks again.
    b.c->confirmProtected();
    // The same range that was refused a few lines above, so only the confirmation can account for
    // the different outcome.
    b.runOp([&] { b.c->eraseRegion(0x3F0000, 0x1000); });
    ASSERT_TRUE(b.c->result() && b.c->result()->ok) << b.c->result()->text();
    const Bytes after = b.board->flashContents();
    EXPECT_TRUE(std::all_of(after.begin() + 0x3F0000, after.begin() + 0x3F1000, [](uint8_t v) { return v == 0xFF; }));
    // Refused again without a new confirmation, which shows that the erase used up the one given.
    b.runOp([&] { b.c->flash(); });
    EXPECT_FALSE(b.c->result()->ok);
    // The command line's --allow-protected: the write goes ahead.
    b.c->setAllowProtected(true);
    b.runOp([&] { b.c->flash(); });
    ASSERT_TRUE(b.c->result() && b.c->result()->ok) << b.c->result()->text();
    const Bytes written = b.board->flashContents();
    // Covers exactly the file's range, 0x1000 up to but not including 0x2000.
    EXPECT_TRUE(std::all_of(written.begin() + 0x1000, written.begin() + 0x2000, [](uint8_t v) { return v == 0x5A; }));
}

// The generator turns the case's name into a std::string, the type a test name has to have.
INSTANTIATE_TEST_SUITE_P(ChipsAndStates, ProtectedBoard, ::testing::ValuesIn(securityCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
