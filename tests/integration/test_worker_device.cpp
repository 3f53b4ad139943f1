// The worker's device commands on the simulated board: the worker, the session,
// the loader and the simulated chip together, each command run to its end on
// the test's thread with the in-process serial device on simulated time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "esp/chips.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/stubs.h"
#include "support/worker_rig.h"
#include "worker/esp_device.h"
#include "worker/worker.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::loadStubs;
using testing_support::pattern;
using testing_support::readFileOrThrow;

const fs::path kImages = testing_support::fixturePath("flash_images");
const fs::path kFirmware = testing_support::fixturePath("firmware");

// The chip is fixed to esp32 whatever image is named, so a test that loads another chip's image
// has to set `chip` itself, as the two-board test does for the ESP32-S3.
sim::SimConfig esp32Image(const std::string& image = "flash_esp32_4mb.bin") {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashImagePath = (kImages / image).string();
    return cfg;
}

// A worker whose device reaches simulated boards by port name ("SIM1", "SIM2";
// "BUSY" is a port another program holds). Every progress report passes the
// throttle: the worker's clock moves 50 ms per look.
struct Rig : testing_support::WorkerRig {
    // Looked up when a port is opened, so a test may add a board after the rig is built. The rig
    // shares ownership, which keeps a board's mode, flash and request log readable after its
    // session is closed.
    std::map<std::string, std::shared_ptr<sim::SimEsp>> boards;

    // The factory captures `this` and is handed to the base before `boards` is constructed, so it
    // must not be called until the constructor body has run. "SIM1" is put in place there.
    explicit Rig(sim::SimConfig cfg)
        : WorkerRig([this](const std::string& name) -> std::unique_ptr<SerialDevice> {
              auto it = boards.find(name);
              // A name without a board gets a device built on a null board instead of an error at
              // this point. "BUSY" takes this path too, and the next line decides how its open
              // ends.
              auto dev = std::make_unique<InProcessDevice>(it != boards.end() ? it->second : nullptr);
              if (name == "BUSY") dev->setOpenResult({DeviceOpenResult::busy, 16});
              return dev;
          }) {
        boards["SIM1"] = std::make_shared<sim::SimEsp>(std::move(cfg));
    }
    // `at` throws on an unknown name, where `operator[]` would insert a null board that the
    // factory would then find.
    sim::SimEsp& board(const std::string& name = "SIM1") { return *boards.at(name); }

    // For connections that must succeed. A failing ASSERT here returns from this helper and not
    // from the test, so tests that expect a failed connect call `run` directly. No scan depth is
    // given, so the command's default applies, and that default ends in one device report.
    void connect(const std::string& port = "SIM1", int baud = 460800) {
        run(CmdConnect{port, baud});
        ASSERT_TRUE(done()) << failureText();
    }

    // Compares whole lines: "bootloader.bin: written" does not match a line that goes on with ",
    // MD5 matches". The tests with and without verification rely on this difference.
    bool logged(const std::string& text) const {
        const auto l = logs();
        return std::find(l.begin(), l.end(), text) != l.end();
    }
    // Index in the board's request log of the first entry matching `pred`, or -1.
    static long indexOf(const std::vector<json>& log, const std::function<bool(const json&)>& pred) {
        for (size_t i = 0; i < log.size(); ++i)
            if (pred(log[i])) return static_cast<long>(i);
        return -1;
    }
    static long lastIndexOf(const std::vector<json>& log, const std::function<bool(const json&)>& pred) {
        // The test reads `i` before the decrement, so the body sees size-1 down to 0 and the
        // unsigned index does not wrap inside it. An empty log skips the body and gives -1.
        for (size_t i = log.size(); i-- > 0;)
            if (pred(log[i])) return static_cast<long>(i);
        return -1;
    }
};

// The log mixes requests, which have an "op" key, with events. The default value makes a request
// compare as false instead of throwing on the absent key.
bool isEvent(const json& e, const std::string& name) { return e.value("event", "") == name; }

// ---------------------------------------------------------------------------
// Interrupted long operations: a cancel, or the board going away.

struct Interruption {
    // Becomes the test's name suffix through the generators below, so it must be unique in the
    // list and made of letters, digits or underscores.
    std::string name;
    // A factory, so the payload of the flash command is built when the test runs and not when the
    // parameters are listed.
    std::function<WorkerCommand()> command;
    // The moment inside the command at which the interruption strikes.
    std::function<bool(const WorkerEvent&)> when;
};

// With minDone 0 the first report under the label matches, before any progress is made; with 1
// some bytes must be through. Other kinds of event give a null pointer and so false.
bool progressWith(const WorkerEvent& ev, const std::string& label, int64_t minDone) {
    const auto* p = std::get_if<EvProgress>(&ev);
    return p && p->label == label && p->done >= minDone;
}

// Order matters: the erase has to stay last, because the suite for a vanishing board drops the
// last entry. A new interruption belongs before it.
std::vector<Interruption> interruptions() {
    return {
        {"Scan", [] { return WorkerCommand(CmdScan{}); },
         [](const WorkerEvent& ev) { return progressWith(ev, "Partition app0", 0); }},
        {"Backup",
         [] {
             // 1 MiB is read in chunks of 0x40000, so four loader reads. The first report with a
             // byte done comes at the latest at the end of chunk one, with three chunks still to
             // go.
             return WorkerCommand(CmdReadFlash{0, 0x100000});
         },
         [](const WorkerEvent& ev) { return progressWith(ev, "Reading flash", 1); }},
        {"Flash",
         [] {
             CmdFlash f;
             f.jobs = {FlashJob{"noise.bin", 0x100000, pattern(96 * 1024, 3)}};
             // Without a reboot at the end, a disconnect seen by the tests can come only from the
             // interruption.
             f.resetAfter = false;
             return WorkerCommand(f);
         },
         // A progress report inside the job: at least one block is written.
         [](const WorkerEvent& ev) { return progressWith(ev, "Writing noise.bin", 1); }},
        {"Erase", [] { return WorkerCommand(CmdErase{}); },
         [](const WorkerEvent& ev) { return progressWith(ev, "Erasing entire flash…", 0); }},
    };
}

class CancelDuring : public ::testing::TestWithParam<Interruption> {};

// The event hook raises the cancel flag from inside the running command, on the same thread, so
// the moment of the strike is the same on each run. The command must then end with two events in
// this order: the session's end, then the failure.
TEST_P(CancelDuring, RebootsTheChipClosesTheSessionAndReportsOperationCancelled) {
    Rig rig(esp32Image());
    rig.connect();
    // Shows that the chip really was in the stub, so finding it in firmware mode at the end means
    // it was rebooted.
    ASSERT_EQ(rig.board().mode(), sim::SimMode::stub);
    // The log also covers the connection, which may hold a reset of its own. Only entries from
    // this index on count as the reaction to the cancel.
    const size_t logBefore = rig.board().requestLog().size();

    bool struck = false;
    rig.onEvent = [&](const WorkerEvent& ev) {
        // The condition stays true for later reports of the same label, so `struck` limits the
        // strike to the first match. It also proves afterwards that the moment was reached.
        if (!struck && GetParam().when(ev)) {
            struck = true;
            rig.cancel->store(1);
        }
    };
    rig.run(GetParam().command());
    ASSERT_TRUE(struck) << "the command never reached the moment of the cancel";

    // Guards the index below: `size() - 2` is unsigned and would wrap with fewer than two events.
    ASSERT_GE(rig.events.size(), 2u);
    const auto* gone = std::get_if<EvDisconnected>(&rig.events[rig.events.size() - 2]);
    ASSERT_NE(gone, nullptr);
    // The two texts differ on purpose: the disconnect tells what happened to the device, the
    // failure tells what happened to the command.
    EXPECT_EQ(gone->message, "Operation cancelled, device rebooted");
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.failed()->message, "Operation cancelled");
    EXPECT_TRUE(rig.failed()->cancelled);
    // A cancelled command must publish neither a final report nor a result, even if part of the
    // work was done.
    EXPECT_TRUE(rig.all<EvReport>().empty());
    EXPECT_TRUE(rig.all<EvDone>().empty());

    // The board was reset out of the stub and boots its firmware again.
    const auto log = rig.board().requestLog();
    const std::vector<json> during(log.begin() + static_cast<long>(logBefore), log.end());
    EXPECT_GE(Rig::indexOf(during, [](const json& e) { return isEvent(e, "reset"); }), 0);
    EXPECT_EQ(rig.board().mode(), sim::SimMode::firmware);

    // No session is left: the next device command needs a new connection.
    rig.run(CmdScan{});
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.failed()->message, "Device not connected");
}

INSTANTIATE_TEST_SUITE_P(LongOperations, CancelDuring, ::testing::ValuesIn(interruptions()),
                         [](const auto& p) { return p.param.name; });

class BoardVanishesDuring : public ::testing::TestWithParam<Interruption> {};

// Counterpart of the cancel test: the cable is pulled inside the event hook, so the next exchange
// with the board fails. Here the disconnect and the failure carry one and the same text, and the
// failure is not marked as cancelled.
TEST_P(BoardVanishesDuring, SendsDisconnectedWithTheSerialMessageThenTheSameFailure) {
    Rig rig(esp32Image());
    rig.connect();

    bool struck = false;
    rig.onEvent = [&](const WorkerEvent& ev) {
        if (!struck && GetParam().when(ev)) {
            struck = true;
            rig.board().pullCable();
        }
    };
    rig.run(GetParam().command());
    ASSERT_TRUE(struck);

    ASSERT_GE(rig.events.size(), 2u);
    const auto* gone = std::get_if<EvDisconnected>(&rig.events[rig.events.size() - 2]);
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_FALSE(rig.failed()->cancelled);
    EXPECT_EQ(gone->message, rig.failed()->message);
    // The serial layer's own text, naming the port.
    EXPECT_NE(gone->message.find("SIM1"), std::string::npos) << gone->message;
    // The loss is announced once, not once per exchange that fails after it.
    EXPECT_EQ(rig.all<EvDisconnected>().size(), 1u);
    EXPECT_TRUE(rig.all<EvReport>().empty());
    EXPECT_TRUE(rig.all<EvDone>().empty());
    // Looks for the part that the lines with and without the MD5 suffix share, so a job cut off
    // halfway cannot pass as finished in either form.
    for (const std::string& line : rig.logs()) EXPECT_EQ(line.find(": written"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(LongOperations, BoardVanishesDuring, ::testing::ValuesIn([] {
                             auto all = interruptions();
                             all.pop_back();  // the erase is one request: nothing is in the middle of it
                             return all;
                         }()),
                         [](const auto& p) { return p.param.name; });

TEST(WorkerDevice, BoardVanishingAtAFlashOffsetDuringTheConnectScanLeavesNoSession) {
    sim::SimConfig cfg = esp32Image();
    // The first condition of the trigger is left unset, so the flash offset 0x10000 alone makes
    // the board go away. The connection itself does not depend on that offset; the scan that
    // follows reaches it.
    cfg.faults.disappear = sim::FaultTrigger{std::nullopt, 0x10000};
    Rig rig(cfg);
    // Run directly, since `connect` asserts success. The session is already announced when the
    // scan loses the board, so both EvConnected and EvDisconnected are expected from one command.
    rig.run(CmdConnect{"SIM1", 460800});
    ASSERT_EQ(rig.all<EvConnected>().size(), 1u);
    ASSERT_EQ(rig.all<EvDisconnected>().size(), 1u);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.all<EvDisconnected>()[0].message, rig.failed()->message);
    EXPECT_TRUE(rig.all<EvReport>().empty());
    rig.run(CmdReadFlash{0, 16});
    EXPECT_EQ(rig.failureText(), "Device not connected");
}

// ---------------------------------------------------------------------------
// Reading

TEST(WorkerDevice, ReadOfSizeZeroIssuesNoReadAndReportsZeroOfZero) {
    Rig rig(esp32Image());
    rig.connect();
    // The scan made by the connection issues reads too, so the count is taken as a baseline.
    const size_t readsBefore = rig.board().requests("READ_FLASH").size();
    rig.run(CmdReadFlash{0x1000, 0});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), Bytes{});
    EXPECT_EQ(rig.board().requests("READ_FLASH").size(), readsBefore);
    const auto progress = rig.all<EvProgress>();
    // An empty read still reports once, as 0 of 0, and succeeds with an empty result, so a caller
    // waiting for progress or data gets both.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].label, "Reading flash");
    EXPECT_EQ(progress[0].done, 0);
    EXPECT_EQ(progress[0].total, 0);
}

TEST(WorkerDevice, ReadOneByteOverAChunkIsTwoLoaderReadsWithProgressRunningOn) {
    Rig rig(esp32Image());
    rig.connect();
    const size_t readsBefore = rig.board().requests("READ_FLASH").size();
    // 0x40001 is one byte more than a chunk of 0x40000: the first read covers 0x10000 to 0x50000,
    // the second asks for the single byte at 0x50000.
    const uint32_t offset = 0x10000, size = 0x40001;
    rig.run(CmdReadFlash{offset, size});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();

    const Bytes image = readFileOrThrow(kImages / "flash_esp32_4mb.bin");
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), Bytes(image.begin() + offset, image.begin() + offset + size));

    const auto reads = rig.board().requests("READ_FLASH");
    ASSERT_EQ(reads.size(), readsBefore + 2);
    EXPECT_EQ(reads[readsBefore].at("offset"), offset);
    EXPECT_EQ(reads[readsBefore].at("length"), 0x40000);
    EXPECT_EQ(reads[readsBefore + 1].at("offset"), offset + 0x40000);
    EXPECT_EQ(reads[readsBefore + 1].at("length"), 1);

    const auto progress = rig.all<EvProgress>();
    ASSERT_FALSE(progress.empty());
    int64_t last = 0;
    bool sawFirstChunkEnd = false;
    // Progress is counted over the whole request and does not restart with the second chunk:
    // `done` reaches 262144 (0x40000) at the chunk's end, then 262145.
    for (const auto& p : progress) {
        EXPECT_EQ(p.total, size);
        EXPECT_GE(p.done, last);
        last = p.done;
        sawFirstChunkEnd |= p.done == 262144;
    }
    EXPECT_TRUE(sawFirstChunkEnd);
    EXPECT_EQ(progress.back().done, size);
}

// ---------------------------------------------------------------------------
// Flashing

struct Written {
    uint32_t address;
    Bytes data;
};

// The order is relied on elsewhere: `flashOf` names the files by position, and the tests take
// index 0 as the bootloader and index 2 as the application.
std::vector<Written> esp32Build() {
    return {{0x1000, readFileOrThrow(kFirmware / "esp32_idf522_bootloader.bin")},
            {0x8000, readFileOrThrow(kFirmware / "esp32_arduino_partitions.bin")},
            {0x10000, readFileOrThrow(kFirmware / "esp32_idf522_hello_world.bin")}};
}

// The digests asked for ranges holding bytes of the files (verification);
// the others ask whether the bytes kept around a file are blank.
size_t digestsOfFiles(const sim::SimEsp& board, const std::vector<Written>& files, size_t from) {
    const auto md5 = board.requests("SPI_FLASH_MD5");
    size_t n = 0;
    // Starting at `from` leaves out the digests requested before the flash command, such as those
    // of the connection.
    for (size_t i = from; i < md5.size(); ++i) {
        // 64-bit arithmetic, so a range that ends at the top of the 32-bit address space does not
        // wrap to a small end.
        const uint64_t a = md5[i].at("offset").get<uint32_t>(), end = a + md5[i].at("size").get<uint32_t>();
        // Overlap of two half-open ranges. For a file of 0xC00 bytes at 0x8000, a digest of 0x8000
        // to 0x8C00 counts, while one of 0x8C00 to 0x9000 does not: it begins where the file ends.
        n += std::any_of(files.begin(), files.end(),
                         [&](const Written& f) { return a < f.address + f.data.size() && f.address < end; });
    }
    return n;
}

CmdFlash flashOf(const std::vector<Written>& files, bool eraseAll, bool verify, bool resetAfter) {
    CmdFlash f;
    // Names go by position, in the order of `esp32Build`; the modulo keeps the index in range for
    // a longer list.
    const char* names[] = {"bootloader.bin", "partitions.bin", "firmware.bin"};
    for (size_t i = 0; i < files.size(); ++i) f.jobs.push_back({names[i % 3], files[i].address, files[i].data});
    f.eraseAll = eraseAll;
    f.verify = verify;
    f.resetAfter = resetAfter;
    f.writeChangedOnly = false;  // every byte is written, as the checks below count
    return f;
}

// The flash holds the files at their addresses; every sector no file touched
// holds `rest` (the old content, or erased bytes).
void expectFlashHolds(const Bytes& flash, const std::vector<Written>& files, const Bytes& rest) {
    ASSERT_EQ(flash.size(), rest.size());
    std::vector<bool> touched(flash.size() / 4096, false);
    for (const auto& f : files) {
        // Must come before the comparison, which would otherwise read past the end of the flash.
        ASSERT_LE(f.address + f.data.size(), flash.size());
        EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), flash.begin() + f.address)) << std::hex << f.address;
        // The end is rounded up, so a partly filled last sector counts as touched. 0xC00 bytes at
        // 0x8000 give (0x8C00 + 0xFFF) / 0x1000 = 9 as the exclusive end, so sector 8 alone is
        // marked.
        for (size_t s = f.address / 4096; s < (f.address + f.data.size() + 4095) / 4096; ++s) touched[s] = true;
    }
    size_t mismatched = 0;
    // Touched sectors are left out here, since their file bytes are compared above. Differences
    // are summed into one number so that a badly wrong flash gives one failure and not a thousand.
    for (size_t s = 0; s < touched.size(); ++s)
        if (!touched[s] &&
            !std::equal(flash.begin() + s * 4096, flash.begin() + (s + 1) * 4096, rest.begin() + s * 4096))
            ++mismatched;
    EXPECT_EQ(mismatched, 0u);
}

struct FlashCase {
    std::string name;
    bool eraseAll;
    bool resetAfter;
};

class FlashWithVerify : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashWithVerify, LeavesExactlyTheWrittenFilesThenRebootsOrRescans) {
    const FlashCase& c = GetParam();
    Rig rig(esp32Image("flash_esp32_beyond_4mb.bin"));
    rig.connect();
    // Taken before the flash command: in the cases without an erase this is what the untouched
    // sectors must still hold.
    const Bytes before = rig.board().flashContents();
    const auto files = esp32Build();
    const size_t md5Before = rig.board().requests("SPI_FLASH_MD5").size();

    rig.run(flashOf(files, c.eraseAll, true, c.resetAfter));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_NE(std::get_if<FlashSummary>(&rig.done()->result), nullptr);

    expectFlashHolds(rig.board().flashContents(), files, c.eraseAll ? Bytes(before.size(), 0xFF) : before);
    // One verification digest per file, three here. Digests of the space around the files are not
    // counted.
    EXPECT_EQ(digestsOfFiles(rig.board(), files, md5Before), files.size());
    EXPECT_EQ(rig.board().requests("ERASE_FLASH").size(), c.eraseAll ? 1u : 0u);
    for (const char* name : {"bootloader.bin", "partitions.bin", "firmware.bin"})
        EXPECT_TRUE(rig.logged(std::string(name) + ": written, MD5 matches")) << name;
    EXPECT_EQ(rig.logged("Erasing entire flash…"), c.eraseAll);

    // The event before the final one tells the two endings apart: a disconnect when the chip is
    // rebooted, a new device report when the session goes on.
    const auto& beforeDone = rig.events[rig.events.size() - 2];
    if (c.resetAfter) {
        const auto* gone = std::get_if<EvDisconnected>(&beforeDone);
        ASSERT_NE(gone, nullptr);
        EXPECT_EQ(gone->message, "Device rebooted");
        EXPECT_TRUE(rig.all<EvReport>().empty());
        EXPECT_EQ(rig.board().mode(), sim::SimMode::firmware);
        rig.run(CmdScan{});
        EXPECT_EQ(rig.failureText(), "Device not connected");
    } else {
        const auto* report = std::get_if<EvReport>(&beforeDone);
        ASSERT_NE(report, nullptr);
        EXPECT_TRUE(rig.all<EvDisconnected>().empty());
        // The fresh scan sees the new table and the new application.
        EXPECT_TRUE(report->report.hasTable);
        ASSERT_FALSE(report->report.partitions.empty());
        ASSERT_TRUE(report->report.bootloader.has_value());
        EXPECT_EQ(report->report.bootloader->imageSize, files[0].data.size());
        EXPECT_EQ(rig.board().mode(), sim::SimMode::stub);
        // Reading the application back through the same session shows that the stub still answers
        // commands after the re-scan.
        rig.run(CmdReadFlash{files[2].address, static_cast<uint32_t>(files[2].data.size())});
        ASSERT_NE(rig.done(), nullptr) << rig.failureText();
        EXPECT_EQ(std::get<Bytes>(rig.done()->result), files[2].data);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, FlashWithVerify,
                         ::testing::Values(FlashCase{"KeepRebooted", false, true},
                                           FlashCase{"KeepRescanned", false, false},
                                           FlashCase{"EraseAllRebooted", true, true},
                                           FlashCase{"EraseAllRescanned", true, false}),
                         [](const auto& p) { return p.param.name; });

TEST(WorkerDevice, FlashWithEraseAllAndNoJobsErasesFinishesAndRescans) {
    Rig rig(esp32Image());
    rig.connect();
    // Verification is asked for but there is no file to verify, so the command comes down to the
    // erase and the re-scan.
    rig.run(flashOf({}, true, true, false));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_NE(std::get_if<FlashSummary>(&rig.done()->result), nullptr);
    EXPECT_EQ(rig.board().flashContents(), Bytes(4u << 20, 0xFF));
    EXPECT_EQ(rig.board().requests("ERASE_FLASH").size(), 1u);
    EXPECT_TRUE(rig.board().requests("FLASH_DEFL_DATA").empty());
    const auto reports = rig.all<EvReport>();
    ASSERT_EQ(reports.size(), 1u);
    // The re-scan finds blank flash. A report without a partition table is the expected outcome
    // here, not a failure.
    EXPECT_FALSE(reports[0].report.hasTable);
    EXPECT_TRUE(rig.logged("Erasing entire flash…"));
}

TEST(WorkerDevice, FlashWithoutVerifyLogsWrittenWithoutTheMd5SuffixAndAsksNoDigest) {
    Rig rig(esp32Image());
    rig.connect();
    const size_t md5Before = rig.board().requests("SPI_FLASH_MD5").size();
    const auto files = esp32Build();
    rig.run(flashOf(files, false, false, true));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_TRUE(rig.logged("bootloader.bin: written"));
    EXPECT_TRUE(rig.logged("firmware.bin: written"));
    for (const std::string& line : rig.logs()) EXPECT_EQ(line.find("MD5"), std::string::npos) << line;
    // Counts digests that overlap a file and not the total, because questions about blank space
    // around the files may still go out with verification off.
    EXPECT_EQ(digestsOfFiles(rig.board(), files, md5Before), 0u);
    expectFlashHolds(rig.board().flashContents(), files, readFileOrThrow(kImages / "flash_esp32_4mb.bin"));
}

TEST(WorkerDevice, WritingLinesShowTheAddressWithAtLeastSixDigitsAndSevenInFull) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    // The third job lies at 0x1234000, above 18 MiB, so the flash has to be larger than that. Its
    // address is also the one that needs seven digits.
    cfg.flashSize = 32u << 20;
    Rig rig(cfg);
    rig.connect();
    CmdFlash f;
    f.jobs = {FlashJob{"firmware.bin", 0x10000, pattern(5000, 1)}, FlashJob{"boot.bin", 0x1000, pattern(300, 2)},
              FlashJob{"far.bin", 0x1234000, pattern(4096, 3)}};
    f.resetAfter = false;
    rig.run(f);
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_TRUE(rig.logged("Writing firmware.bin → 0x010000"));
    EXPECT_TRUE(rig.logged("Writing boot.bin → 0x001000"));
    EXPECT_TRUE(rig.logged("Writing far.bin → 0x1234000"));

    // Per-job start and end reports are exact, so the bar jumps at file
    // boundaries; each file counts with the rest of its last sector, which is written with it.
    std::vector<std::pair<int64_t, int64_t>> bounds;
    // The prefix test leaves out the reports of other phases, which are counted against totals of
    // their own.
    for (const auto& p : rig.all<EvProgress>())
        if (p.label.rfind("Writing", 0) == 0) bounds.emplace_back(p.done, p.total);
    // In whole sectors the jobs take 8192 (5000 bytes), 4096 (300 bytes) and 4096 bytes, 16384 in
    // total, so the file boundaries lie at 0, 8192, 12288 and 16384.
    for (int64_t edge : {0, 8192, 12288, 16384})
        EXPECT_NE(std::find(bounds.begin(), bounds.end(), std::make_pair(edge, int64_t(16384))), bounds.end()) << edge;
}

// ---------------------------------------------------------------------------
// Connection

// What a connection reads of the flash: nothing, the table (with what boots
// and the bootloader), or everything, partition by partition as it goes.
TEST(WorkerDevice, AConnectionReadsOnlyWhatItWasAskedForAndAFullScanFillsRowByRow) {
    struct Case {
        const char* name;
        // No value means that nothing is scanned at all, which is different from the shallowest
        // depth.
        std::optional<ScanDepth> depth;
    };
    for (const Case c :
         {Case{"nothing", std::nullopt}, Case{"table", ScanDepth::table}, Case{"full", ScanDepth::full}}) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so the bytes summed below belong to this connection alone.
        Rig rig(esp32Image());
        rig.run(CmdConnect{"SIM1", 460800, c.depth});
        ASSERT_NE(rig.done(), nullptr) << rig.failureText();
        uint64_t bytesRead = 0;
        for (const json& e : rig.board().requests("READ_FLASH")) bytesRead += e.at("length").get<uint64_t>();
        const auto reports = rig.all<EvReport>();
        if (!c.depth) {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(bytesRead, 0u);
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        const DeviceReport& r = reports[0].report;
        EXPECT_TRUE(r.hasTable);
        EXPECT_TRUE(r.bootloader.has_value());
        size_t booting = 0, examined = 0;
        for (const PartitionReport& p : r.partitions) {
            booting += p.boot;
            examined += p.examined;
            // Type 1 with subtype 0 is the OTA data partition. It is exempt because it is read
            // even at table depth: it decides which application boots.
            const bool otaData = p.partition.type == 1 && p.partition.subtype == 0;
            if (c.depth == ScanDepth::table && !otaData) {
                EXPECT_FALSE(p.examined) << p.partition.name;
                EXPECT_EQ(p.status(), "not read") << p.partition.name;
            }
        }
        EXPECT_EQ(booting, 1u) << "what boots is known from the table and the OTA data alone";
        if (c.depth == ScanDepth::table) {
            // The table, the bootloader and the OTA data: a few sectors, not the partitions.
            EXPECT_LE(bytesRead, 0x10000u);
            EXPECT_TRUE(rig.all<EvPartialReport>().size() == 1u);
        } else {
            EXPECT_EQ(examined, r.partitions.size());
            // One partial report after the table, then one per partition but the last.
            const auto partials = rig.all<EvPartialReport>();
            ASSERT_FALSE(partials.empty());
            // The number of examined rows may stay equal or grow from one partial report to the
            // next; a fall would mean that a row already filled in was lost.
            size_t before = 0;
            for (const auto& p : partials) {
                size_t now = 0;
                for (const PartitionReport& row : p.report.partitions) now += row.examined;
                EXPECT_GE(now, before);
                before = now;
            }
        }
    }
}

TEST(WorkerDevice, ConnectAt115200ChangesNoRateAndLogsNone) {
    Rig rig(esp32Image());
    rig.connect("SIM1", 115200);
    EXPECT_TRUE(rig.board().requests("CHANGE_BAUDRATE").empty());
    // A prefix test, so a line about any rate would be caught.
    for (const std::string& line : rig.logs()) EXPECT_EQ(line.rfind("Baud rate", 0), std::string::npos) << line;
    EXPECT_TRUE(rig.logged("Flasher stub running"));
    EXPECT_EQ(rig.board().deviceBaud(), 115200u);
}

TEST(WorkerDevice, ConnectAt921600StartsTheStubAt115200ThenChangesTheRate) {
    Rig rig(esp32Image());
    rig.connect("SIM1", 921600);
    const auto log = rig.board().requestLog();
    const long stubStarted = Rig::indexOf(log, [](const json& e) { return isEvent(e, "stub started"); });
    // The first rate change in the log. Its place after the stub's start is what matters: the
    // request goes to the running stub and not to the chip's ROM loader.
    const long change = Rig::indexOf(log, [](const json& e) { return e.value("op", "") == "CHANGE_BAUDRATE"; });
    ASSERT_GE(stubStarted, 0);
    ASSERT_GE(change, 0);
    EXPECT_LT(stubStarted, change);
    EXPECT_EQ(log[static_cast<size_t>(change)].at("baud"), 921600);
    // Everything up to the change ran at 115200: the device still was there.
    EXPECT_EQ(log[static_cast<size_t>(change)].at("mode"), "stub");
    EXPECT_TRUE(rig.logged("Baud rate: 921600"));
    EXPECT_EQ(rig.board().deviceBaud(), 921600u);
    // A report arrives after the switch, so the scan worked at the new rate.
    ASSERT_EQ(rig.all<EvReport>().size(), 1u);
}

TEST(WorkerDevice, ConnectToAPortInUseFailsWithTheSerialMessageAndNoConnectionEvents) {
    Rig rig(esp32Image());
    rig.run(CmdConnect{"BUSY", 460800});
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.failed()->message, "Port BUSY is in use by another program");
    EXPECT_FALSE(rig.failed()->cancelled);
    // The open fails before there is a session, so neither its start nor its end may be announced.
    EXPECT_TRUE(rig.all<EvConnected>().empty());
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
    rig.run(CmdScan{});
    EXPECT_EQ(rig.failureText(), "Device not connected");
}

TEST(WorkerDevice, ConnectWhileConnectedRebootsTheOldChipSilentlyAndOpensTheNewOne) {
    Rig rig(esp32Image());
    sim::SimConfig second = esp32Image("flash_esp32s3_8mb.bin");
    second.chip = sim::ChipFamily::esp32s3;
    // Added after the rig was built, which works because the factory looks the name up at each
    // open.
    rig.boards["SIM2"] = std::make_shared<sim::SimEsp>(second);
    rig.connect("SIM1");
    ASSERT_EQ(rig.board("SIM1").mode(), sim::SimMode::stub);

    rig.connect("SIM2");
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
    EXPECT_EQ(rig.board("SIM1").mode(), sim::SimMode::firmware);
    const auto log1 = rig.board("SIM1").requestLog();
    // The last reset must come after the last request, so nothing is sent to the old chip once it
    // is rebooted. With no reset in the log the left side would be -1 and the check would fail.
    EXPECT_GE(Rig::lastIndexOf(log1, [](const json& e) { return isEvent(e, "reset"); }),
              Rig::lastIndexOf(log1, [](const json& e) { return e.contains("op"); }));
    // One event after two connections: the rig's list holds the latest run, so the empty
    // disconnect list above also speaks for the second connect alone.
    ASSERT_EQ(rig.all<EvConnected>().size(), 1u);
    EXPECT_EQ(rig.all<EvConnected>()[0].chip.chip, "ESP32-S3");
    EXPECT_EQ(rig.board("SIM2").mode(), sim::SimMode::stub);
}

TEST(WorkerDevice, ScanWithoutASessionFailsWithDeviceNotConnectedAndSendsNothingElse) {
    Rig rig(esp32Image());
    rig.run(CmdScan{});
    ASSERT_EQ(rig.events.size(), 1u);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.failed()->message, "Device not connected");
    EXPECT_FALSE(rig.failed()->cancelled);
    // The refusal comes before any traffic: the board has seen no request.
    EXPECT_EQ(rig.board().requestCount(), 0u);
}

TEST(WorkerDevice, DisconnectRebootsTheChipAndSaysSo) {
    Rig rig(esp32Image());
    rig.connect();
    rig.run(CmdDisconnect{});
    ASSERT_NE(rig.done(), nullptr);
    ASSERT_EQ(rig.all<EvDisconnected>().size(), 1u);
    EXPECT_EQ(rig.all<EvDisconnected>()[0].message, "Disconnected, device rebooted");
    EXPECT_EQ(rig.board().mode(), sim::SimMode::firmware);
    // A second disconnect has no session to close and announces nothing.
    rig.run(CmdDisconnect{});
    ASSERT_NE(rig.done(), nullptr);
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
}

}  // namespace
}  // namespace vyn
