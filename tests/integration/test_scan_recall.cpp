// The worker's memory of scans: a re-scan in the same session or in a new
// process (the cache folder) has the device confirm what it remembers by MD5
// and reads only what changed; writes and erases forget what they overlap; a
// damaged or unwritable cache never stops a scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "esp/scan_memory.h"
#include "serial/in_process_device.h"
#include "serial/local_file.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/worker_rig.h"
#include "worker/scan_cache.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing_support::readFileOrThrow;

// Drives a worker against a simulated board and judges its scan memory by the flash reads the
// board records. Rig joins the two, and readsOf() runs one command and returns the new reads
// longer than a peek, so an empty list means that no sector was read. Each Rig connects first,
// since the later commands work in that session. A second Rig on the same cache folder plays a new
// process: the files in the folder are all that passes between them. The fixture image is loaded
// once and shared, so tests that change bytes work on a copy.
const Bytes& fixtureImage() {
    static const Bytes image = readFileOrThrow(testing_support::fixturePath("flash_images/flash_esp32_4mb.bin"));
    return image;
}

// One worker (one process of the program) and one simulated board holding `image`.
struct Rig : testing_support::WorkerRig {
    // Shared between the device objects made for the worker and the test, which reads the request
    // log from it.
    std::shared_ptr<sim::SimEsp> board;
    ScanRecall recall;

    // The WorkerRig base is built before board, so the lambda captures this and looks at board
    // when called, which must not happen before construction ends.
    Rig(const Bytes& image, ScanRecall how)
        : WorkerRig([this](const std::string&) { return std::make_unique<InProcessDevice>(board); }),
          board(std::make_shared<sim::SimEsp>([&] {
              sim::SimConfig cfg;
              cfg.chip = sim::ChipFamily::esp32;
              cfg.flashImage = image;
              return cfg;
          }())),
          recall(std::move(how)) {}

    // Runs a command and gives the sector reads it made (peeks at a few words not counted).
    std::vector<std::pair<uint32_t, uint32_t>> readsOf(const WorkerCommand& command) {
        // The board's log covers its whole life, so the count taken before the command marks where
        // the new requests begin.
        const size_t before = board->requests("READ_FLASH").size();
        run(command);
        // EXPECT is used because ASSERT cannot appear in a function that returns a value; a failed
        // command is reported and the reads are still returned.
        EXPECT_TRUE(done()) << failureText();
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const auto reads = board->requests("READ_FLASH");
        for (size_t i = before; i < reads.size(); ++i) {
            const uint32_t length = reads[i].at("length");
            if (length > FlashCache::kPeekMax) out.emplace_back(reads[i].at("offset"), length);
        }
        return out;
    }
    std::vector<std::pair<uint32_t, uint32_t>> connect() {
        return readsOf(CmdConnect{"SIM1", 921600, ScanDepth::full, recall});
    }
    // Gives a copy of the latest report, which stays valid while further commands run.
    DeviceReport report() const {
        const auto reports = all<EvReport>();
        if (reports.empty()) throw std::runtime_error("no report");
        return reports.back().report;
    }
    // rfind with position 0 matches at the very start of the text, and each match adds 1. Without
    // a level, lines of all levels count. The tests rely on seeing the latest command's lines
    // alone: they expect one "Scan finished" line after a second scan, not two.
    size_t logsStartingWith(const std::string& start, std::optional<LogLevel> level = std::nullopt) const {
        size_t n = 0;
        for (const auto& l : all<EvLog>()) n += l.text.rfind(start, 0) == 0 && (!level || l.level == *level);
        return n;
    }
};

// The result refers into r, so a caller that keeps the reference must hold the report in a
// variable.
const PartitionReport& row(const DeviceReport& r, const std::string& name) {
    for (const auto& p : r.partitions)
        if (p.partition.name == name) return p;
    throw std::runtime_error("no partition " + name);
}

uint64_t total(const std::vector<std::pair<uint32_t, uint32_t>>& reads) {
    uint64_t n = 0;
    for (const auto& [offset, length] : reads) n += length;
    return n;
}

// The end is exclusive, so a read that stops exactly at end is inside. An empty list also gives
// true; where a read must have happened, the caller checks for that separately.
bool inside(const std::vector<std::pair<uint32_t, uint32_t>>& reads, uint64_t start, uint64_t end) {
    for (const auto& [offset, length] : reads)
        if (offset < start || uint64_t(offset) + length > end) return false;
    return true;
}

// A failed ASSERT leaves this helper, not the test that called it. It also keeps the loop from
// indexing past the shorter list.
void expectSameRows(const DeviceReport& a, const DeviceReport& b) {
    ASSERT_EQ(a.partitions.size(), b.partitions.size());
    for (size_t i = 0; i < a.partitions.size(); ++i) {
        EXPECT_EQ(a.partitions[i].status(), b.partitions[i].status()) << a.partitions[i].partition.name;
        EXPECT_EQ(a.partitions[i].used, b.partitions[i].used) << a.partitions[i].partition.name;
    }
}

class TempFolder {
public:
    TempFolder() {
        // The test's name is part of the path, which keeps tests with different names out of each
        // other's folder.
        path_ = fs::temp_directory_path() /
                ("vyn-recall-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an earlier run may have left. The folder is not created here, so the cache
        // has to make it itself.
        fs::remove_all(path_);
    }
    ~TempFolder() {
        // With an error code the removal does not throw, which a destructor must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(ScanRecall, ASessionReScansFromMemoryAndAWriteForgetsOnlyWhatItCovers) {
    Rig rig(fixtureImage(), {});
    const auto first = rig.connect();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(rig.logsStartingWith("Scan finished in"), 1u);
    // Together with the count above, this shows that the single line has the info level.
    EXPECT_EQ(rig.logsStartingWith("Scan finished in", LogLevel::info), 1u);
    const DeviceReport firstReport = rig.report();

    // The same board again: every remembered run is confirmed, none read.
    EXPECT_TRUE(rig.readsOf(CmdScan{}).empty());
    const auto line = rig.all<EvLog>();
    EXPECT_EQ(rig.logsStartingWith("Scan finished in"), 1u);
    bool confirmed = false;
    for (const auto& l : line) confirmed |= l.text.find("confirmed by the device's MD5") != std::string::npos;
    EXPECT_TRUE(confirmed);
    expectSameRows(firstReport, rig.report());

    // The booting application's first 64 KiB written again (the same bytes):
    // the scan after the write reads that range and nothing else.
    const Partition app = row(firstReport, "app1").partition;
    // The first 0x10000 (65536) bytes of the application are replaced by themselves. The rows must
    // therefore stay equal, while the memory of that range must still be forgotten and read again.
    CmdFlash flash;
    flash.jobs = {{"app.bin", app.offset,
                   Bytes(fixtureImage().begin() + app.offset, fixtureImage().begin() + app.offset + 0x10000)}};
    flash.resetAfter = false;
    // The bytes equal those already in flash, and the test needs them to be written all the same.
    flash.writeChangedOnly = false;
    const auto afterWrite = rig.readsOf(flash);
    // inside() accepts an empty list, so this check proves that something was read again.
    ASSERT_FALSE(afterWrite.empty());
    EXPECT_TRUE(inside(afterWrite, app.offset, app.offset + 0x10000));
    expectSameRows(firstReport, rig.report());

    // An erased region is read again and shown as it is now.
    const Partition fsPart = row(firstReport, "spiffs").partition;
    // The list holds the reads made during the erase command, including those of the scan that
    // follows it.
    const auto afterErase = rig.readsOf(CmdEraseRegion{fsPart.offset, fsPart.size});
    EXPECT_TRUE(inside(afterErase, fsPart.offset, uint64_t(fsPart.offset) + fsPart.size));
    EXPECT_TRUE(row(rig.report(), "spiffs").erased);
}

TEST(ScanRecall, ANewProcessConfirmsTheCacheFolderAndNeverFindsTheNvsThere) {
    TempFolder tmp;
    const ScanRecall recall{ScanRecall::Mode::folder, tmp.path()};
    DeviceReport firstReport;
    uint64_t firstBytes = 0;
    {
        Rig rig(fixtureImage(), recall);
        // The bytes of this first full scan are the measure for the later ones.
        firstBytes = total(rig.connect());
        firstReport = rig.report();
        // The inner scope ends the first worker before the folder is examined, as a finished
        // process would.
        rig.run(CmdDisconnect{});
    }
    const Partition nvs = row(firstReport, "nvs").partition;
    // The file's place follows from the MAC and the flash size, so the key must be built from the
    // same values as the worker's.
    const fs::path file = ScanCacheFolder(tmp.path()).fileOf(BoardKey{firstReport.chip.macString(), 4u << 20});
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
#ifndef _WIN32
    // The mask leaves the nine read, write and execute bits: 0700 is expected for the folder and
    // 0600 for the file, so other users have no access.
    EXPECT_EQ(fs::status(tmp.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    const std::optional<ScanMemory> kept =
        ScanCacheFolder(tmp.path()).load(BoardKey{firstReport.chip.macString(), 4u << 20});
    ASSERT_TRUE(kept.has_value());
    EXPECT_GT(kept->byteCount(), 0u);
    // Goes sector by sector, since a look at the first address alone would miss a run that starts
    // later in the partition.
    for (uint32_t at = nvs.offset; at < nvs.offset + nvs.size; at += FlashCache::kSectorSize)
        EXPECT_FALSE(kept->runAt(at).has_value()) << at;

    // A new process, the board unchanged: only the NVS partition is read.
    {
        Rig rig(fixtureImage(), recall);
        const auto reads = rig.connect();
        EXPECT_TRUE(inside(reads, nvs.offset, uint64_t(nvs.offset) + nvs.size));
        // Staying under a quarter of the first scan shows that the bulk of the data came from the
        // file.
        EXPECT_LT(total(reads), firstBytes / 4);
        expectSameRows(firstReport, rig.report());
    }

    // Another tool erased the file system since: it shows erased, not the remembered tree.
    const Partition fsPart = row(firstReport, "spiffs").partition;
    // A copy, because the fixture image is shared by the tests.
    Bytes erased = fixtureImage();
    std::fill(erased.begin() + fsPart.offset, erased.begin() + fsPart.offset + fsPart.size, 0xFF);
    Rig rig(erased, recall);
    rig.connect();
    // Held in a variable because the row taken from it is a reference.
    const DeviceReport latest = rig.report();
    const PartitionReport& now = row(latest, "spiffs");
    EXPECT_TRUE(now.erased);
    EXPECT_FALSE(now.fs.has_value());

    // Nothing remembered is used or kept when the memory is off.
    fs::remove(file);
    // The old file is removed first, so its absence at the end shows that this worker wrote none,
    // although it was given the folder.
    Rig off(fixtureImage(), ScanRecall{ScanRecall::Mode::off, tmp.path()});
    EXPECT_EQ(total(off.connect()), firstBytes);
    // The second scan of the session costs as much as the first, so nothing is remembered within
    // the session either.
    EXPECT_EQ(total(off.readsOf(CmdScan{})), firstBytes);
    off.run(CmdDisconnect{});
    EXPECT_FALSE(fs::exists(file));
}

TEST(ScanRecall, ADamagedCacheFileIsIgnoredAndReplaced) {
    TempFolder tmp;
    const ScanRecall recall{ScanRecall::Mode::folder, tmp.path()};
    Rig first(fixtureImage(), recall);
    const uint64_t firstBytes = total(first.connect());
    const BoardKey key{first.report().chip.macString(), 4u << 20};
    const fs::path file = ScanCacheFolder(tmp.path()).fileOf(key);
    Bytes whole;
    // No disconnect comes before this, so the file must be complete once the connect command is
    // done. A result that tests false means that the read succeeded.
    ASSERT_FALSE(readLocalFile(file, whole));

    const struct {
        const char* name;
        Bytes bytes;
    } damaged[] = {
        {"truncated", Bytes(whole.begin(), whole.begin() + ptrdiff_t(whole.size() / 2))},
        {"a byte changed",
         [&] {
             Bytes b = whole;
             // Flips the lowest bit of the middle byte; the length stays the same, so the change
             // has to be noticed from the content.
             b[b.size() / 2] ^= 1;
             return b;
         }()},
        {"not a cache file", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& c : damaged) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the worker opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        Rig rig(fixtureImage(), recall);
        // Reading the full amount again shows that nothing was taken from the damaged file.
        EXPECT_EQ(total(rig.connect()), firstBytes) << c.name;
        EXPECT_EQ(rig.logsStartingWith("Cannot keep scans"), 0u) << c.name;
        // The file loads again after the scan, so a good one has replaced the damaged one before
        // the next round.
        EXPECT_TRUE(ScanCacheFolder(tmp.path()).load(key).has_value()) << c.name;
    }
}

TEST(ScanRecall, AFolderThatCannotBeWrittenWarnsOnceAndTheScansGoOn) {
    TempFolder tmp;
    // TempFolder leaves its path uncreated, and the file below needs a parent folder.
    fs::create_directories(tmp.path());
    const fs::path notAFolder = tmp.path() / "cache";
    // An ordinary file at this path keeps a folder of that name from being made, whatever rights
    // the user running the test has.
    std::ofstream(notAFolder) << "a file where the folder would be";
    Rig rig(fixtureImage(), ScanRecall{ScanRecall::Mode::folder, notAFolder});
    rig.connect();
    const DeviceReport report = rig.report();
    EXPECT_EQ(rig.logsStartingWith("Cannot keep scans in " + notAFolder.string(), LogLevel::warn), 1u);
    // The session's memory still works; the warning is not repeated.
    EXPECT_TRUE(rig.readsOf(CmdScan{}).empty());
    // This counts the lines of the second scan, which must not repeat the warning.
    EXPECT_EQ(rig.logsStartingWith("Cannot keep scans"), 0u);
    expectSameRows(report, rig.report());
    rig.run(CmdDisconnect{});
    EXPECT_EQ(rig.logsStartingWith("Cannot keep scans"), 0u);
}

TEST(ScanCacheFolder, TheBoardsUsedLongestAgoGoFirstWhenTheFolderIsFull) {
    TempFolder tmp;
    // The limit is 25344 bytes. Each memory below holds 0x2000 (8192) bytes of data, so three
    // files fit if each adds no more than 256 bytes; four hold 32768 bytes of data and cannot fit.
    const ScanCacheFolder folder(tmp.path(), 3 * 0x2100);
    const auto memoryOf = [](const std::string& mac) {
        ScanMemory m(BoardKey{mac, 4u << 20});
        m.remember(0x1000, Bytes(0x2000, 0x5A));
        return m;
    };
    const auto now = fs::file_time_type::clock::now();
    const char* macs[] = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(folder.store(memoryOf(macs[i]), {}));
        // The times are set by hand to 10, 9 and 8 minutes ago, so the order does not hang on how
        // finely the file system keeps time. The first MAC is the oldest.
        fs::last_write_time(folder.fileOf(BoardKey{macs[i], 4u << 20}), now - std::chrono::minutes(10 - i));
    }
    ASSERT_FALSE(folder.store(memoryOf("00:00:00:00:00:04"), {}));
    // The oldest went to make room; a board that no longer fits at all is not kept.
    EXPECT_FALSE(fs::exists(folder.fileOf(BoardKey{macs[0], 4u << 20})));
    EXPECT_TRUE(fs::exists(folder.fileOf(BoardKey{macs[1], 4u << 20})));
    EXPECT_TRUE(folder.load(BoardKey{"00:00:00:00:00:04", 4u << 20}).has_value());
    ScanMemory huge(BoardKey{macs[2], 4u << 20});
    // 0x8000 is 32768 bytes, more than the whole limit, so removing other boards could not make
    // room.
    huge.remember(0, Bytes(0x8000, 1));
    // Being too large is not reported as an error; the check below shows that no file remains for
    // this board, although one was stored for the same MAC earlier.
    ASSERT_FALSE(folder.store(huge, {}));
    EXPECT_FALSE(fs::exists(folder.fileOf(huge.board())));
}

}  // namespace
}  // namespace vyn
