// Flash reads on a link that loses or damages frames: the worker's commands
// against the simulated board with seeded faults, on simulated time. A scan
// must give the report of a clean link, a backup and a file download the exact
// bytes; a board that stops answering must fail with the time-out in bounded
// time, a pulled cable at once, and a cancel during a retry promptly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/stubs.h"
#include "support/worker_rig.h"
#include "worker/esp_device.h"
#include "worker/flash_reader.h"
#include "worker/worker.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::readFileOrThrow;

const fs::path kImage = testing_support::fixturePath("flash_images") / "flash_esp32_4mb.bin";
constexpr uint8_t kReadFlashOp = 0xD2;
const std::string kTimeout = "Timed out waiting for the chip to respond";

// The in-process device, remembering the last time its clock showed: the
// session (and the device with it) is gone once a failed command dropped it.
class ClockedDevice : public SerialDevice {
public:
    ClockedDevice(std::shared_ptr<InProcessPeer> peer, std::shared_ptr<std::atomic<uint64_t>> clock)
        : inner_(std::move(peer)), clock_(std::move(clock)) {}
    DeviceOpenResult open(const std::string& name) override { return inner_.open(name); }
    bool setLine(uint32_t baud) override { return inner_.setLine(baud); }
    long readOnce(uint8_t* buf, size_t cap) override {
        const long n = inner_.readOnce(buf, cap);
        *clock_ = inner_.nowMs();
        return n;
    }
    long writeOnce(const uint8_t* data, size_t n) override { return inner_.writeOnce(data, n); }
    void purge() override { inner_.purge(); }
    void escape(LineRequest req) override { inner_.escape(req); }
    void close() override { inner_.close(); }
    int lastError() const override { return inner_.lastError(); }
    uint64_t nowMs() override { return *clock_ = inner_.nowMs(); }
    void sleepMs(unsigned ms) override {
        inner_.sleepMs(ms);
        *clock_ = inner_.nowMs();
    }

private:
    InProcessDevice inner_;
    std::shared_ptr<std::atomic<uint64_t>> clock_;
};

struct Rig : testing_support::WorkerRig {
    std::shared_ptr<sim::SimEsp> board;
    std::shared_ptr<std::atomic<uint64_t>> clock = std::make_shared<std::atomic<uint64_t>>(0);  // the board's, in ms

    explicit Rig(sim::SimConfig cfg)
        : WorkerRig([this](const std::string&) { return std::make_unique<ClockedDevice>(board, clock); }),
          board(std::make_shared<sim::SimEsp>(std::move(cfg))) {}
    std::vector<std::string> retries() const {
        std::vector<std::string> out;
        for (const auto& l : all<EvLog>())
            if (l.text.rfind("Retrying read at ", 0) == 0) out.push_back(l.text);
        return out;
    }
};

sim::SimConfig boardWith(const sim::SimFaults& faults, uint64_t seed) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashImagePath = kImage.string();
    cfg.faults = faults;
    cfg.seed = seed;
    return cfg;
}

// What a clean connection to the board asks of it: the requests before its
// scan's first read, and all of them. Faults that would also strike the
// connection itself start after these.
struct CleanConnect {
    uint64_t beforeFirstRead = 0;
    uint64_t total = 0;
    uint64_t ms = 0;
};

CleanConnect cleanConnect(const sim::SimConfig& cfg) {
    Rig rig(cfg);
    const uint64_t t0 = *rig.clock;
    rig.run(CmdConnect{"SIM", 921600});
    CleanConnect c;
    c.ms = *rig.clock - t0;
    c.total = rig.board->requestCount();
    const auto reads = rig.board->requests("READ_FLASH");
    if (!reads.empty()) c.beforeFirstRead = reads.front().at("n").get<uint64_t>() - 1;
    return c;
}

uint64_t requestsBeforeTheFirstRead() {
    static const uint64_t n = cleanConnect(boardWith({}, 1)).beforeFirstRead;
    return n;
}

// Everything a scan report shows, one line per partition.
std::string summary(const DeviceReport& r) {
    std::ostringstream s;
    s << "table " << r.hasTable << ", bootloader " << (r.bootloader ? r.bootloader->imageSize : 0) << "\n";
    for (const PartitionReport& p : r.partitions) {
        s << p.partition.name << " @" << p.partition.offset << ": " << p.status() << " used "
          << (p.used ? std::to_string(*p.used) : "-") << " erased " << p.erased << " boot " << p.boot << " error "
          << p.error.value_or("-");
        if (p.fs) s << " files " << p.fs->root.fileCount();
        if (p.nvs) s << " keys " << p.nvs->entries.size();
        s << "\n";
    }
    return s.str();
}

const std::string& cleanScan() {
    static const std::string text = [] {
        Rig rig(boardWith({}, 1));
        rig.run(CmdConnect{"SIM", 921600});
        const auto reports = rig.all<EvReport>();
        return reports.size() == 1 ? summary(reports[0].report) : std::string("no report");
    }();
    return text;
}

// ---------------------------------------------------------------------------
// The faults, as rates and seeds.

enum class Kind { lostFrames, damagedFrames, lostReadReplies, corruptedBytes };

struct Noise {
    std::string name;
    Kind kind;
    double rate;
    uint64_t seed;
};

sim::SimFaults faultsOf(const Noise& n) {
    sim::SimFaults f;
    switch (n.kind) {
        case Kind::lostFrames:
        case Kind::damagedFrames: {
            sim::ReadFrameFaults r;
            r.rate = n.rate;
            r.damage = n.kind == Kind::damagedFrames;
            f.readFrames = r;
            break;
        }
        case Kind::lostReadReplies: {
            sim::DroppedReplies d;
            d.when.opcode = kReadFlashOp;
            d.when.rate = n.rate;
            f.dropReplies = d;
            break;
        }
        case Kind::corruptedBytes:
            f.corruptBytes = sim::CorruptedBytes{n.rate, requestsBeforeTheFirstRead()};
            break;
    }
    return f;
}

// Seeds are chosen so that every case's fault strikes during the scan too.
const std::vector<Noise> kNoise = {
    {"LostFrames2pcSeed1", Kind::lostFrames, 0.02, 1},
    {"LostFrames2pcSeed7", Kind::lostFrames, 0.02, 7},
    {"LostFrames5pcSeed4", Kind::lostFrames, 0.05, 4},
    {"DamagedFrames2pcSeed9", Kind::damagedFrames, 0.02, 9},
    {"DamagedFrames5pcSeed6", Kind::damagedFrames, 0.05, 6},
    {"LostReadReplies10pcSeed7", Kind::lostReadReplies, 0.10, 7},
    {"LostReadReplies20pcSeed8", Kind::lostReadReplies, 0.20, 8},
    {"CorruptedBytes1e5Seed9", Kind::corruptedBytes, 1e-5, 9},
    {"CorruptedBytes3e5Seed10", Kind::corruptedBytes, 3e-5, 10},
};

void PrintTo(const Noise& n, std::ostream* os) { *os << n.name; }

class NoisyLink : public ::testing::TestWithParam<Noise> {};

TEST_P(NoisyLink, ScanReportsWhatACleanLinkReports) {
    Rig rig(boardWith(faultsOf(GetParam()), GetParam().seed));
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const auto reports = rig.all<EvReport>();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(summary(reports[0].report), cleanScan());
    for (const auto& l : rig.all<EvLog>()) EXPECT_EQ(l.text.find("read error"), std::string::npos) << l.text;
    EXPECT_FALSE(rig.retries().empty()) << "the fault never struck: the case tests nothing";
}

TEST_P(NoisyLink, OneMegabyteBackupIsByteExact) {
    Rig rig(boardWith(faultsOf(GetParam()), GetParam().seed));
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const size_t retriesInScan = rig.retries().size();
    const Bytes image = readFileOrThrow(kImage);

    rig.run(CmdReadFlash{0x10000, 0x100000});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), Bytes(image.begin() + 0x10000, image.begin() + 0x110000));
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
    EXPECT_FALSE(rig.retries().empty() && retriesInScan == 0);
    for (const std::string& line : rig.retries()) EXPECT_NE(line.find(" (attempt "), std::string::npos) << line;
}

TEST_P(NoisyLink, FileDownloadIsByteExact) {
    Rig rig(boardWith(faultsOf(GetParam()), GetParam().seed));
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const DeviceReport report = rig.all<EvReport>().at(0).report;
    const auto part = std::find_if(report.partitions.begin(), report.partitions.end(),
                                   [](const PartitionReport& p) { return p.fs.has_value(); });
    ASSERT_NE(part, report.partitions.end());
    std::vector<FsEntry> files = part->fs->root.allFiles();
    ASSERT_FALSE(files.empty());
    const FsEntry largest = *std::max_element(files.begin(), files.end(),
                                              [](const FsEntry& a, const FsEntry& b) { return a.size < b.size; });

    // The same file from a clean link is the reference.
    Rig clean(boardWith({}, 1));
    clean.run(CmdConnect{"SIM", 921600});
    clean.run(CmdReadFile{part->partition.offset, largest});
    ASSERT_NE(clean.done(), nullptr) << clean.failureText();
    const Bytes want = std::get<Bytes>(clean.done()->result);
    ASSERT_EQ(want.size(), largest.size);

    const size_t readsBefore = rig.board->requests("READ_FLASH").size();
    rig.run(CmdReadFile{part->partition.offset, largest});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), want);
    // The file's blocks came over the link, not from what the scan had read.
    EXPECT_GT(rig.board->requests("READ_FLASH").size(), readsBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, NoisyLink, ::testing::ValuesIn(kNoise), [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// The digest that ends a read, and a damaged frame inside it.

struct DigestCase {
    std::string name;
    bool damage;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class DigestFault : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestFault, TheDataAlreadyReceivedIsConfirmedByTheFlashMd5AndNotReadAgain) {
    sim::SimFaults f;
    sim::ReadFrameFaults r;
    r.rate = 1.0;
    r.count = 1;
    r.digestOnly = true;
    r.damage = GetParam().damage;
    r.afterRequests = cleanConnect(boardWith({}, 11)).total;  // the backup's first digest
    f.readFrames = r;
    Rig rig(boardWith(f, 11));
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    ASSERT_TRUE(rig.retries().empty());
    const size_t readsBefore = rig.board->requests("READ_FLASH").size();
    const size_t md5Before = rig.board->requests("SPI_FLASH_MD5").size();

    rig.run(CmdReadFlash{0x10000, 0x40000});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const Bytes image = readFileOrThrow(kImage);
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), Bytes(image.begin() + 0x10000, image.begin() + 0x50000));
    // The whole range had arrived: one retry line for the range, one digest
    // asked of the flash, and no second READ_FLASH.
    EXPECT_EQ(rig.retries(), std::vector<std::string>{"Retrying read at 0x00010000 (attempt 2 of 3)"});
    EXPECT_EQ(rig.board->requests("READ_FLASH").size(), readsBefore + 1);
    EXPECT_EQ(rig.board->requests("SPI_FLASH_MD5").size(), md5Before + 1);
}

INSTANTIATE_TEST_SUITE_P(Digest, DigestFault, ::testing::Values(DigestCase{"Lost", false}, DigestCase{"Damaged", true}),
                         [](const auto& p) { return p.param.name; });

struct FrameCase {
    std::string name;
    bool damage;
    uint64_t seed;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class OneBadFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(OneBadFrame, OnlyWhatWasMissingOrDamagedIsReadAgain) {
    const FrameCase& c = GetParam();
    sim::SimFaults f;
    sim::ReadFrameFaults r;
    r.rate = 0.1;
    r.count = 1;
    r.damage = c.damage;
    r.afterRequests = cleanConnect(boardWith({}, c.seed)).total;
    f.readFrames = r;
    Rig rig(boardWith(f, c.seed));
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const size_t readsBefore = rig.board->requests("READ_FLASH").size();

    rig.run(CmdReadFlash{0x10000, 0x40000});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const Bytes image = readFileOrThrow(kImage);
    EXPECT_EQ(std::get<Bytes>(rig.done()->result), Bytes(image.begin() + 0x10000, image.begin() + 0x50000));

    uint32_t badAt = 0;  // offset of the bad frame inside the read
    int hits = 0;
    for (const json& e : rig.board->requestLog())
        if (e.value("event", "").rfind("read frame ", 0) == 0) {
            badAt = e.at("sent").get<uint32_t>();
            ++hits;
        }
    ASSERT_EQ(hits, 1);
    ASSERT_GT(badAt, 0u) << "the first frame was hit: pick another seed";
    const auto reads = rig.board->requests("READ_FLASH");
    ASSERT_EQ(reads.size(), readsBefore + 2);
    // A lost frame: the rest of the range from there; a damaged one: that frame
    // alone, the frames after it being confirmed by their flash digests.
    EXPECT_EQ(reads.back().at("offset"), 0x10000 + badAt);
    EXPECT_EQ(reads.back().at("length"), c.damage ? 0x1000 : 0x40000 - badAt);
    ASSERT_EQ(rig.retries().size(), 1u);
    // A lost frame is noticed where it is missing; a damaged one only by the
    // digest at the end, so the line names the start of the unconfirmed range.
    EXPECT_EQ(rig.retries()[0],
              "Retrying read at " + hexText(c.damage ? 0x10000 : 0x10000 + badAt) + " (attempt 2 of 3)");
}

INSTANTIATE_TEST_SUITE_P(Frames, OneBadFrame,
                         ::testing::Values(FrameCase{"Lost", false, 21}, FrameCase{"Damaged", true, 22}),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// A board that stops answering, a pulled cable, a cancel.

sim::SimConfig erasedBoard(const sim::SimFaults& faults = {}) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashSize = 4u << 20;
    cfg.faults = faults;
    return cfg;
}

struct StallCase {
    std::string name;
    bool scan;          // the connection's scan, else a 1 MiB backup at 0x100000
    bool betweenReads;  // the board stops at a request, else inside a streamed read
    uint64_t boundMs;   // three times the time-out that ends the one-shot read
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StallOutlastingTheAttempts : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallOutlastingTheAttempts, FailsWithTheTimeOutInBoundedTime) {
    const StallCase& c = GetParam();
    sim::SimFaults f;
    f.stopAnswering = sim::FaultTrigger{};
    const sim::SimConfig clean = c.scan ? boardWith({}, 1) : erasedBoard();
    const CleanConnect base = cleanConnect(clean);
    if (c.scan) {
        // The table and the bootloader are read, then the nvs partition at
        // 0x9000 stops in its second frame, or the next request goes unanswered.
        if (c.betweenReads)
            f.stopAnswering->afterRequests = base.beforeFirstRead + 2;
        else
            f.stopAnswering->atFlashOffset = 0xA000;
    } else if (c.betweenReads) {
        f.stopAnswering->afterRequests = base.total + 1;  // the backup's second chunk
    } else {
        f.stopAnswering->atFlashOffset = 0x180000;
    }
    sim::SimConfig cfg = clean;
    cfg.faults = f;
    Rig rig(cfg);
    uint64_t t0 = *rig.clock;
    if (c.scan) {
        rig.run(CmdConnect{"SIM", 921600});
    } else {
        rig.run(CmdConnect{"SIM", 921600});
        ASSERT_NE(rig.done(), nullptr) << rig.failureText();
        t0 = *rig.clock;
        rig.run(CmdReadFlash{0x100000, 0x100000});
    }
    const uint64_t elapsed = *rig.clock - t0 - (c.scan ? base.ms : 0);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_EQ(rig.failed()->message, kTimeout);
    EXPECT_FALSE(rig.failed()->cancelled);
    EXPECT_EQ(rig.retries().size(), 2u);
    EXPECT_TRUE(rig.all<EvReport>().empty());
    EXPECT_LE(elapsed, c.boundMs);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StallOutlastingTheAttempts,
                         ::testing::Values(StallCase{"BackupInsideARead", false, false, 3 * 5000},
                                           StallCase{"BackupAtARequest", false, true, 3 * 3000},
                                           StallCase{"ScanInsideARead", true, false, 3 * 5000},
                                           StallCase{"ScanAtARequest", true, true, 3 * 3000}),
                         [](const auto& p) { return p.param.name; });

// A frame lost inside the backup, so that a retry starts; `when` picks the moment.
sim::SimConfig boardLosingOneFrame() {
    sim::SimFaults f;
    sim::ReadFrameFaults r;
    r.rate = 1.0;
    r.count = 1;
    r.afterRequests = cleanConnect(erasedBoard()).total;
    f.readFrames = r;
    return erasedBoard(f);
}

TEST(PulledCable, DuringABackupFailsAtOnceWithoutRetrying) {
    Rig rig(erasedBoard());
    rig.run(CmdConnect{"SIM", 921600});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    uint64_t pulledAt = 0;
    rig.onEvent = [&](const WorkerEvent& ev) {
        const auto* p = std::get_if<EvProgress>(&ev);
        if (!pulledAt && p && p->done > 0x20000) {
            pulledAt = *rig.clock;
            rig.board->pullCable();
        }
    };
    rig.run(CmdReadFlash{0x100000, 0x100000});
    ASSERT_NE(pulledAt, 0u);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_NE(rig.failed()->message.find("SIM"), std::string::npos) << rig.failed()->message;
    EXPECT_TRUE(rig.retries().empty());
    EXPECT_LE(*rig.clock - pulledAt, 200u);
}

// Connects, then backs up 1 MiB and does `act` when the first retry is
// logged. Returns the board's clock at that moment, 0 when no retry came.
uint64_t backupActingAtFirstRetry(Rig& rig, const std::function<void()>& act) {
    rig.run(CmdConnect{"SIM", 921600});
    EXPECT_NE(rig.done(), nullptr) << rig.failureText();
    uint64_t at = 0;
    rig.onEvent = [&](const WorkerEvent& ev) {
        const auto* l = std::get_if<EvLog>(&ev);
        if (!at && l && l->text.rfind("Retrying read at ", 0) == 0) {
            at = *rig.clock;
            act();
        }
    };
    rig.run(CmdReadFlash{0x100000, 0x100000});
    return at;
}

TEST(PulledCable, DuringARetryEndsItAtOnce) {
    Rig rig(boardLosingOneFrame());
    const uint64_t pulledAt = backupActingAtFirstRetry(rig, [&] { rig.board->pullCable(); });
    ASSERT_NE(pulledAt, 0u);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_NE(rig.failed()->message.find("SIM"), std::string::npos) << rig.failed()->message;
    EXPECT_EQ(rig.retries().size(), 1u);
    EXPECT_LE(*rig.clock - pulledAt, 200u);
    ASSERT_EQ(rig.all<EvDisconnected>().size(), 1u);
}

TEST(CancelDuringARetry, EndsTheCommandPromptlyAndRebootsTheBoard) {
    Rig rig(boardLosingOneFrame());
    const uint64_t cancelledAt = backupActingAtFirstRetry(rig, [&] { rig.cancel->store(1); });
    ASSERT_NE(cancelledAt, 0u);
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_TRUE(rig.failed()->cancelled);
    EXPECT_EQ(rig.failed()->message, "Operation cancelled");
    EXPECT_LE(*rig.clock - cancelledAt, 100u);
    ASSERT_EQ(rig.all<EvDisconnected>().size(), 1u);
    EXPECT_EQ(rig.all<EvDisconnected>()[0].message, "Operation cancelled, device rebooted");
    EXPECT_EQ(rig.board->mode(), sim::SimMode::firmware);
}

// ---------------------------------------------------------------------------
// The simulator's command-line names for the new faults.

TEST(ReadFrameFaultNames, ParseIntoTheFault) {
    struct Case {
        std::string option;
        bool ok;
        double rate;
        bool damage;
    };
    for (const Case& c : std::vector<Case>{{"drop-read-frames=0.01", true, 0.01, false},
                                           {"damage-read-frames=0.5", true, 0.5, true},
                                           {"drop-read-frames=2", false, 0, false},
                                           {"damage-read-frames=x", false, 0, false}}) {
        sim::SimFaults f;
        const std::string err = sim::parseFault(c.option, f);
        EXPECT_EQ(err.empty(), c.ok) << c.option << ": " << err;
        EXPECT_EQ(f.readFrames.has_value(), c.ok) << c.option;
        if (c.ok && f.readFrames) {
            EXPECT_DOUBLE_EQ(f.readFrames->rate, c.rate);
            EXPECT_EQ(f.readFrames->damage, c.damage);
            EXPECT_FALSE(f.readFrames->digestOnly);
        }
    }
}

}  // namespace
}  // namespace vyn
