// Making the flashed application the one that boots, through the controller
// on a simulated ESP32 whose table has a factory app, ota_0 and ota_1: for
// every starting OTA data (erased, valid, a higher copy with a bad CRC, a
// higher copy marked INVALID) and every target, with and without an OTA data
// file in the plan, the OTA data left on the board selects what an oracle of
// the bootloader's rule (written here, on zlib) says it must, the result says
// which application boots, and the board reconnected marks that one.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/controller.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/qt_events.h"
#include "worker/esp_device.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_support::pumpUntil;

constexpr uint32_t kOtaData = 0xD000;
struct Part {
    const char* name;
    uint8_t type, subtype;
    uint32_t offset, size;
};
constexpr Part kParts[] = {
    {"nvs", 1, 0x02, 0x9000, 0x4000},        {"otadata", 1, 0x00, kOtaData, 0x2000},
    {"factory", 0, 0x00, 0x10000, 0x100000}, {"ota_0", 0, 0x10, 0x110000, 0x100000},
    {"ota_1", 0, 0x11, 0x210000, 0x100000},
};

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t seqCrc(uint32_t seq) {
    uint8_t le[4] = {uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq >> 16), uint8_t(seq >> 24)};
    return static_cast<uint32_t>(crc32(0xFFFFFFFFul, le, 4));
}

Bytes flashImage(const Bytes& otaData) {
    Bytes flash(4u << 20, 0xFF);
    size_t at = 0x8000;
    for (const Part& p : kParts) {
        Bytes e(32, 0);
        e[0] = 0xAA, e[1] = 0x50, e[2] = p.type, e[3] = p.subtype;
        put32(e, 4, p.offset);
        put32(e, 8, p.size);
        std::copy(p.name, p.name + std::strlen(p.name), e.begin() + 12);
        std::copy(e.begin(), e.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
        at += 32;
    }
    std::copy(otaData.begin(), otaData.end(), flash.begin() + kOtaData);
    return flash;
}

enum class Start { erased, valid, badCrcCopy, invalidCopy };
enum State : uint32_t { kValid = 2, kInvalid = 3 };

// OTA data whose accepted entry selects `boot` (0 ota_0, 1 ota_1, -1 none:
// factory), with the `start` variant's extra entry in the other sector: a
// higher sequence that the bootloader must skip.
Bytes otaDataFor(int boot, Start start) {
    Bytes b(0x2000, 0xFF);
    auto entry = [&b](size_t sector, uint32_t seq, uint32_t state, bool crcOk) {
        put32(b, sector * 0x1000, seq);
        put32(b, sector * 0x1000 + 24, state);
        put32(b, sector * 0x1000 + 28, crcOk ? seqCrc(seq) : seqCrc(seq) ^ 1);
    };
    if (boot >= 0) entry(0, static_cast<uint32_t>(boot) + 3, kValid, true);  // 3 → ota_0, 4 → ota_1
    if (start == Start::badCrcCopy) entry(1, 6, kValid, false);
    if (start == Start::invalidCopy) entry(1, 6, kInvalid, true);
    return b;
}

// The bootloader's rule: entries with a sequence other than 0xFFFFFFFF, the
// right CRC and a state other than INVALID (3) and ABORTED (4); the highest
// sequence selects ota_((seq - 1) mod 2); none: the factory app.
std::string oracle(const Bytes& otaData) {
    std::optional<uint32_t> best;
    for (size_t at : {size_t{0}, size_t{0x1000}}) {
        const uint32_t seq = get32(otaData, at), state = get32(otaData, at + 24), crc = get32(otaData, at + 28);
        if (seq == 0xFFFFFFFFu || crc != seqCrc(seq) || state == 3 || state == 4) continue;
        if (!best || seq > *best) best = seq;
    }
    if (!best) return "factory";
    return (*best - 1) % 2 == 0 ? "ota_0" : "ota_1";
}

TEST(BootSwitchOracle, PinsTheCrcOfSequenceOne) { EXPECT_EQ(seqCrc(1), 0x4743989Au); }

struct Bench {
    testing_support::TempDir tmp{"vyn-boot-"};
    std::shared_ptr<sim::SimEsp> board;
    std::unique_ptr<AppController> c;
    std::vector<std::pair<AppController::Operation, AppController::Outcome>> outcomes;
    std::vector<std::string> messages;

    explicit Bench(const Bytes& flash) {
        testing_support::qtApp();
        L.lang = AppLang::en;
        sim::SimConfig cfg;
        cfg.chip = sim::ChipFamily::esp32;
        cfg.flashImage = flash;
        board = std::make_shared<sim::SimEsp>(cfg);
        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{{"SIM1", "Simulated board", ""}}; };
        o.makeDevice = espDeviceFactory([this](const std::string&) -> std::unique_ptr<SerialDevice> {
            return std::make_unique<InProcessDevice>(board);
        });
        o.settingsFile = tmp.path() / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        c = std::make_unique<AppController>(o);
        QObject::connect(c.get(), &AppController::operationFinished,
                         [this](AppController::Operation op, AppController::Outcome outcome, const QString& text) {
                             outcomes.emplace_back(op, outcome);
                             messages.push_back(text.toStdString());
                         });
        c->init();
    }
    ~Bench() {
        c.reset();
        L.lang = AppLang::en;
    }
    // Runs `start` and waits for the operation `op` to end; its outcome.
    AppController::Outcome run(AppController::Operation op, const std::function<void()>& start) {
        const size_t from = outcomes.size();
        start();
        auto ended = [&] {
            for (size_t i = from; i < outcomes.size(); ++i)
                if (outcomes[i].first == op) return i;
            return outcomes.size();
        };
        pumpUntil([&] { return ended() < outcomes.size(); });
        const size_t at = ended();
        return at < outcomes.size() ? outcomes[at].second : AppController::Outcome::skipped;
    }
    Bytes otaData() const {
        const Bytes flash = board->flashContents();
        return Bytes(flash.begin() + kOtaData, flash.begin() + kOtaData + 0x2000);
    }
    // The application the board's report marks as booting.
    std::string bootingInReport() const {
        if (!c->report()) return {};
        for (const PartitionReport& r : c->report()->partitions)
            if (r.boot) return r.partition.name;
        return {};
    }
    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = tmp.path() / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

uint32_t offsetOf(const std::string& name) {
    for (const Part& p : kParts)
        if (name == p.name) return p.offset;
    return 0;
}

struct BootCase {
    int boot;  // -1 factory, 0 ota_0, 1 ota_1
    Start start;
    std::string target;
    bool withOtaFile;
};

std::string caseName(const BootCase& c) {
    static const char* starts[] = {"Erased", "Valid", "BadCrcCopy", "InvalidCopy"};
    static const char* boots[] = {"Factory", "Ota0", "Ota1"};
    std::string t = c.target == "factory" ? "Factory" : c.target == "ota_0" ? "Ota0" : "Ota1";
    return std::string("Boots") + boots[c.boot + 1] + starts[static_cast<int>(c.start)] + "_Flash" + t +
           (c.withOtaFile ? "_WithOtaDataFile" : "");
}

std::vector<BootCase> bootCases() {
    std::vector<BootCase> out;
    const std::pair<int, Start> starts[] = {
        {-1, Start::erased}, {-1, Start::badCrcCopy}, {-1, Start::invalidCopy},
        {0, Start::valid},   {0, Start::badCrcCopy},  {0, Start::invalidCopy},
        {1, Start::valid},   {1, Start::badCrcCopy},  {1, Start::invalidCopy},
    };
    for (auto [boot, start] : starts)
        for (const char* target : {"factory", "ota_0", "ota_1"})
            for (bool file : {false, true}) out.push_back({boot, start, target, file});
    return out;
}

class BootSwitch : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootSwitch, LeavesOtaDataThatBootsWhatTheRuleSaysAndTheResultAndTheNextScanAgree) {
    const BootCase& c = GetParam();
    const Bytes before = otaDataFor(c.boot, c.start);
    const std::string bootingBefore = oracle(before);
    ASSERT_EQ(bootingBefore, c.boot < 0 ? "factory" : c.boot == 0 ? "ota_0" : "ota_1");
    Bench b(flashImage(before));
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    EXPECT_EQ(b.bootingInReport(), bootingBefore) << "the scan applies the same rule";

    const Bytes app =
        testing_support::readFileOrThrow(testing_support::fixturePath("firmware/esp32_idf522_hello_world.bin"));
    std::vector<std::string> files{b.write("app.bin", app).string()};
    // ESP-IDF's initial OTA data: erased, so the factory app boots.
    if (c.withOtaFile) files.push_back(b.write("ota_data_initial.bin", Bytes(0x2000, 0xFF)).string());
    b.c->files().add(files);
    for (const FlashItem& f : b.c->files().items())
        if (f.name == "app.bin") b.c->files().setAddress(f.id, offsetOf(c.target));

    const AppController::Outcome outcome = b.run(AppController::Operation::flash, [&] { b.c->flash(); });
    const Bytes after = b.otaData();
    const std::string expected = c.withOtaFile ? "factory" : c.target;
    EXPECT_EQ(oracle(after), expected);
    if (!c.withOtaFile && c.target == bootingBefore) {
        EXPECT_EQ(after, before) << "nothing to change: the OTA data stays as it was";
    } else if (!c.withOtaFile && c.target != "factory") {
        // The entry that was in force stays valid in its sector: written into the other one.
        if (c.boot >= 0) {
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + 32, after.begin()));
        }
    }
    const bool amber = expected != c.target;
    EXPECT_EQ(outcome, amber ? AppController::Outcome::warning : AppController::Outcome::ok);
    ASSERT_TRUE(b.c->result());
    EXPECT_EQ(b.c->result()->warning, amber);
    const std::string said =
        amber ? " · " + expected + " boots, not the flashed " + c.target : " · " + expected + " boots";
    EXPECT_NE(b.c->result()->text().find(said), std::string::npos) << b.c->result()->text();
    EXPECT_EQ(b.bootingInReport(), expected) << "read back after writing, shown before any new scan";

    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    EXPECT_EQ(b.bootingInReport(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, BootSwitch, ::testing::ValuesIn(bootCases()),
                         [](const auto& p) { return caseName(p.param); });

TEST(BootSwitchOff, WarnsOnThePlanWritesNoOtaDataAndSaysWhatBoots) {
    const Bytes before = otaDataFor(1, Start::valid);
    Bench b(flashImage(before));
    ASSERT_EQ(b.run(AppController::Operation::connect, [&] { b.c->connectDevice(); }), AppController::Outcome::ok);
    b.c->setBootSwitch(false);
    const Bytes app =
        testing_support::readFileOrThrow(testing_support::fixturePath("firmware/esp32_idf522_hello_world.bin"));
    b.c->files().add({b.write("app.bin", app).string()});
    ASSERT_EQ(b.c->files().items().size(), 1u);
    b.c->files().setAddress(b.c->files().items()[0].id, offsetOf("ota_0"));
    const std::vector<std::string> warnings = b.c->files().warnings(b.c->files().items()[0]);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "the board boots ota_1; this application would not run"),
              warnings.end());
    b.c->setBootSwitch(true);
    EXPECT_TRUE(b.c->files().warnings(b.c->files().items()[0]).empty()) << "the switch deals with it";
    b.c->setBootSwitch(false);

    // Switched off, the old application is expected to keep booting: not amber.
    EXPECT_EQ(b.run(AppController::Operation::flash, [&] { b.c->flash(); }), AppController::Outcome::ok);
    EXPECT_EQ(b.otaData(), before);
    EXPECT_FALSE(b.c->result()->warning);
    EXPECT_NE(b.c->result()->text().find(" · ota_1 boots, not the flashed ota_0"), std::string::npos);

    // The board rebooted: what the report showed of ota_0 is gone and says so; the rest stays.
    ASSERT_TRUE(b.c->report());
    for (const PartitionReport& r : b.c->report()->partitions) {
        if (r.partition.name == "ota_0") {
            EXPECT_FALSE(r.examined);
            EXPECT_EQ(r.status(), "written, not read since");
        } else {
            EXPECT_TRUE(r.examined) << r.partition.name;
        }
    }
}

}  // namespace
}  // namespace vyn
