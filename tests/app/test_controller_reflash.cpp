// The controller's side of writing only what differs and of erasing one
// partition or range: the remembered option, the result text, the progress
// speed, and the operations on the simulated board.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/qt_events.h"
#include "worker/esp_device.h"

using namespace vyn;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const fs::path kImages = testing_support::fixturePath("flash_images");

QCoreApplication& app() { return testing_support::qtApp(); }
using testing_support::pumpUntil;

// A controller whose only port leads to a simulated ESP32 serving the 4 MB fixture image.
struct Bench {
    // Declared first and therefore destroyed last, so the directory holding settings.json outlives
    // the controller that uses it.
    testing_support::TempDir tmp{"vyn-reflash-"};
    // Shared between the bench and each device the factory makes, so the flash contents and the
    // recorded requests carry over from one connection to the next.
    std::shared_ptr<sim::SimEsp> board;
    std::unique_ptr<AppController> c;
    // One entry per finished operation, in order and never removed. Waiters note the size before
    // they start something and look only at what comes after it.
    std::vector<std::pair<AppController::Operation, AppController::Outcome>> outcomes;

    Bench() {
        app();
        L.lang = AppLang::en;
        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp32;
        cfg.flashImagePath = (kImages / "flash_esp32_4mb.bin").string();
        board = std::make_shared<sim::SimEsp>(cfg);
        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{{"SIM1", "Simulated board", ""}}; };
        // The port name is ignored: whatever is opened leads to the same board, through a fresh
        // device object.
        o.makeDevice = espDeviceFactory([this](const std::string&) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<InProcessDevice>(board);
        });
        o.settingsFile = tmp.path() / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = true;
        c = std::make_unique<AppController>(o);
        QObject::connect(c.get(), &AppController::operationFinished,
                         [this](AppController::Operation op, AppController::Outcome outcome, const QString&) {
                             outcomes.emplace_back(op, outcome);
                         });
        // Called after the signal is connected, so an operation that ends during init() would be
        // recorded as well.
        c->init();
    }
    // The controller goes first because its handler appends to outcomes, which is declared after c
    // and would otherwise be destroyed before it. The language is a global shared with the other
    // tests in the process, so it is put back to English.
    ~Bench() {
        c.reset();
        L.lang = AppLang::en;
    }
    // Starts an operation and waits until one other than a connect made inside it ends; returns its outcome.
    AppController::Outcome run(const std::function<void()>& start) {
        // With one entry from an earlier connect, from is 1. If the operation reconnects, that
        // lands at index 1 and is passed over; the operation's own outcome at index 2 is the one
        // returned.
        const size_t from = outcomes.size();
        start();
        auto ended = [&] {
            for (size_t i = from; i < outcomes.size(); ++i)
                if (outcomes[i].first != AppController::Operation::connect) return true;
            return false;
        };
        pumpUntil(ended);
        for (size_t i = from; i < outcomes.size(); ++i)
            if (outcomes[i].first != AppController::Operation::connect) return outcomes[i].second;
        // Reached when the wait ran out. A caller expecting ok or failed then fails its comparison
        // instead of hanging.
        return AppController::Outcome::skipped;
    }
    // Judges the first outcome after the call, so it suits a moment when nothing else is running.
    bool connect() {
        const size_t from = outcomes.size();
        c->connectDevice();
        pumpUntil([&] { return outcomes.size() > from; });
        return outcomes.size() > from && outcomes[from].second == AppController::Outcome::ok;
    }
    std::string resultText() const { return c->result() ? c->result()->text() : std::string(); }
    // Needs a chip, so call it only after a connect that succeeded.
    QString mac() const { return QString::fromStdString(c->chip()->macString()); }
    // The reference points into the controller's current report. Copy what has to outlast a
    // rescan, as the erase test does with the nvs partition.
    const PartitionReport& row(const std::string& name) const {
        for (const auto& r : c->report()->partitions)
            if (r.partition.name == name) return r;
        throw std::runtime_error("no row " + name);
    }
};

TEST(WriteChangedOnly, IsOnByDefaultAndRemembered) {
    testing_support::TempDir tmp("vyn-wco-");
    app();
    AppController::Options o;
    o.settingsFile = tmp.path() / "settings.json";
    o.localeName = "en_US";
    o.portRefreshMs = 0;
    {
        // The first controller is gone before the second one loads, so the changed option has to
        // travel through settings.json.
        AppController c(o);
        c.loadSettings();
        EXPECT_TRUE(c.writeChangedOnly());
        c.setWriteChangedOnly(false);
    }
    AppController again(o);
    again.loadSettings();
    EXPECT_FALSE(again.writeChangedOnly());
    L.lang = AppLang::en;
}

// 1572864 / 1048576 is 1.50 MB and 1373634 / 1048576 is 1.31 MB. The second call passes 0
// unchanged bytes, so that part vanishes, and its fourth argument adds the reboot.
TEST(WriteChangedOnly, ResultTextAddsTheUnchangedPartOnlyWhenThereIsOne) {
    L.lang = AppLang::en;
    EXPECT_EQ(flashResultText(3200, 1572864, true, false, 1373634).text(),
              "Flashing complete: 1.50 MB in 3.2 s · MD5 verified · 1.31 MB unchanged");
    EXPECT_EQ(flashResultText(3200, 1572864, true, true, 0).text(),
              "Flashing complete: 1.50 MB in 3.2 s · MD5 verified · device rebooted");
}

TEST(WriteChangedOnly, SkippedBytesMoveTheBarButNotTheSpeed) {
    // A hand-moved clock in milliseconds, captured by reference, makes the speeds exact.
    int64_t now = 0;
    OpProgress p("t", true, true, [&] { return now; });
    now = 1000;
    p.update("w", 1000, 100000);
    EXPECT_DOUBLE_EQ(p.speed, 1000.0);
    now = 2000;
    // 50000 bytes found unchanged and 1000 sent in this second.
    p.update("w", 52000, 100000, 50000);
    // The position moved by 52000 - 1000 = 51000 bytes, of which 50000 were skipped, leaving 1000
    // bytes sent in 1 s. The remaining 48000 bytes at that speed give the 48 s expected below.
    EXPECT_DOUBLE_EQ(p.speed, 1000.0);
    EXPECT_DOUBLE_EQ(*p.fraction(), 0.52);
    EXPECT_EQ(*p.eta(), 48);
}

TEST(WriteChangedOnly, ASecondFlashOfTheSameFileWritesNothingUnlessForced) {
    Bench b;
    ASSERT_TRUE(b.connect());
    const fs::path file = b.tmp.path() / "blob.bin";
    // 0x30000 is 196608 bytes, the 192 KB looked for in the result text.
    const Bytes data = testing_support::pattern(0x30000, 7);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    b.c->files().add({file.string()});
    ASSERT_EQ(b.c->files().items().size(), 1u);
    b.c->files().setAddress(b.c->files().items()[0].id, 0x300000);
    b.c->setResetAfter(false);

    struct Pass {
        bool changedOnly;
        size_t newWrites;
        bool saysUnchanged;
    };
    // The order matters: the first pass finds other data in the flash and writes, the second finds
    // what the first wrote and skips it, and the third has equal data too but the option is off.
    for (const Pass& pass : {Pass{true, 1, false}, Pass{true, 0, true}, Pass{false, 1, false}}) {
        SCOPED_TRACE(pass.changedOnly ? "changed only" : "forced");
        b.c->setWriteChangedOnly(pass.changedOnly);
        // The board's request list grows over the bench's life, so each pass counts only what it
        // added.
        const size_t before = b.board->requests("FLASH_DEFL_BEGIN").size();
        ASSERT_EQ(b.run([&] { b.c->flash(); }), AppController::Outcome::ok) << b.resultText();
        EXPECT_EQ(b.board->requests("FLASH_DEFL_BEGIN").size() - before, pass.newWrites);
        EXPECT_EQ(b.resultText().find("192 KB unchanged") != std::string::npos, pass.saysUnchanged) << b.resultText();
        const Bytes flash = b.board->flashContents();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x300000));
    }
}

TEST(EraseRegion, ErasesOnlyThePartitionOfTheSameBoardAndRescans) {
    Bench b;
    ASSERT_TRUE(b.connect());
    const Bytes before = b.board->flashContents();
    // A copy, because the erase ends in a rescan that brings a new report.
    const Partition nvs = b.row("nvs").partition;
    const int serial = b.c->reportSerial();

    // Another board's MAC: nothing is erased.
    EXPECT_EQ(b.run([&] { b.c->erasePartitionOf("00:11:22:33:44:55", QString("nvs")); }),
              AppController::Outcome::failed);
    EXPECT_EQ(b.resultText(), "The board changed before the erase was confirmed; nothing was erased");
    EXPECT_EQ(b.run([&] { b.c->erasePartitionOf(b.mac(), QString("nope")); }), AppController::Outcome::failed);
    EXPECT_EQ(b.resultText(), "No partition named nope");
    EXPECT_TRUE(b.board->requests("ERASE_REGION").empty());

    EXPECT_EQ(b.run([&] { b.c->erasePartitionOf(b.mac(), QString("nvs")); }), AppController::Outcome::ok)
        << b.resultText();
    // Comparing the whole flash, not just the partition, also catches a byte erased outside it.
    // Erased flash reads as 0xFF.
    Bytes expected = before;
    std::fill(expected.begin() + nvs.offset, expected.begin() + nvs.offset + nvs.size, 0xFF);
    EXPECT_EQ(b.board->flashContents(), expected);
    EXPECT_EQ(b.resultText(), "Erased " + formatSize(nvs.size) + " at " + hex6(nvs.offset));
    EXPECT_GT(b.c->reportSerial(), serial);
    EXPECT_EQ(b.c->link(), LinkState::connected);
}

TEST(EraseRegion, MisalignedRangesAreRefusedBeforeTheBoardIsAsked) {
    Bench b;
    ASSERT_TRUE(b.connect());
    struct Bad {
        // Signed, so that the offset of -4096 reaches the controller as a negative number.
        qint64 offset, size;
    };
    // In turn: an offset off the 4096 grid, a size off it, an empty range, a negative offset, and
    // an aligned range that runs past the end, since 0x3FF000 + 0x2000 is 0x401000 on a flash of
    // 0x400000 bytes. One message covers all five.
    for (const Bad& bad :
         {Bad{0x9001, 0x1000}, Bad{0x9000, 0x10}, Bad{0x9000, 0}, Bad{-4096, 4096}, Bad{0x3FF000, 0x2000}}) {
        SCOPED_TRACE(bad.offset);
        EXPECT_EQ(b.run([&] { b.c->eraseRegion(bad.offset, bad.size); }), AppController::Outcome::failed);
        EXPECT_NE(b.resultText().find("multiples of 4 KiB"), std::string::npos) << b.resultText();
    }
    EXPECT_TRUE(b.board->requests("ERASE_REGION").empty());
    EXPECT_EQ(b.c->link(), LinkState::connected);
}

}  // namespace
