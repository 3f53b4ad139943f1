// Writing only what differs, and erasing one range, on the simulated board:
// which write and erase requests reach the chip, what the flash holds after,
// and how cancels, lost replies and stubs without the digest command behave.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/stubs.h"
#include "support/worker_rig.h"
#include "worker/esp_device.h"
#include "worker/worker.h"

using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace vyn {
namespace {

using testing_support::pattern;

// 4 MiB, the size of each image built here; job addresses plus sizes have to stay below it.
constexpr uint32_t kFlash = 4u << 20;

// One board on the worker's simulated port; every progress report passes the throttle.
struct Rig : testing_support::WorkerRig {
    // The factory reads this member at each open and ignores the port name, so each connection
    // reaches the same board. The base is built first, so the factory must not run before `board`
    // is initialised.
    std::shared_ptr<sim::SimEsp> board;

    // The connection is made here, before a test can set `onEvent` or the cancel flag, so such
    // hooks see only later commands. Faults in `cfg` are already active during the connection, and
    // its outcome can be checked with `done()` right after construction.
    explicit Rig(sim::SimConfig cfg)
        : WorkerRig([this](const std::string&) { return std::make_unique<InProcessDevice>(board); }),
          board(std::make_shared<sim::SimEsp>(std::move(cfg))) {
        // Nothing remembered: the re-scan after a flash would confirm what it
        // knows by MD5, and these tests count the flash's own digests.
        run(CmdConnect{"SIM1", 921600, ScanDepth::full, ScanRecall{ScanRecall::Mode::off, {}}});
    }
    // Counts whole-line matches, so a test can also catch a message that is logged twice.
    size_t logCount(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : all<EvLog>()) n += l.text == text;
        return n;
    }
    // (offset, size) of every write begun since the connection.
    std::vector<std::pair<uint32_t, uint32_t>> writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // Each compressed write opens with one such request. Its size is used here as the number
        // of flash bytes covered, not the compressed length, so the pairs compare directly with
        // flash ranges.
        for (const json& e : board->requests("FLASH_DEFL_BEGIN"))
            out.emplace_back(e.at("offset").get<uint32_t>(), e.at("size").get<uint32_t>());
        return out;
    }
};

struct Job {
    std::string name;
    uint32_t address;
    Bytes old;   // what the flash holds before
    Bytes data;  // what is written
};

// The flash with the jobs' old contents on an erased chip.
Bytes imageWith(const std::vector<Job>& jobs, bool useNew) {
    // 0xFF is the erased state of flash. Jobs are copied in list order without a bounds check, so
    // each must fit in the image, and a later one wins where two overlap.
    Bytes image(kFlash, 0xFF);
    for (const Job& j : jobs) {
        const Bytes& d = useNew ? j.data : j.old;
        std::copy(d.begin(), d.end(), image.begin() + j.address);
    }
    return image;
}

// The board starts with the jobs' old contents, so what counts as changed follows from comparing
// `old` with `data`.
sim::SimConfig boardHolding(const std::vector<Job>& jobs) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashSize = kFlash;
    cfg.flashImage = imageWith(jobs, false);
    return cfg;
}

// The defaults give the usual reflash: compare first, write the differences, verify. The tests
// switch single options away from that.
CmdFlash flashOf(const std::vector<Job>& jobs, bool changedOnly = true, bool eraseAll = false, bool verify = true) {
    CmdFlash f;
    for (const Job& j : jobs) f.jobs.push_back({j.name, j.address, j.data});
    f.eraseAll = eraseAll;
    f.verify = verify;
    // The session stays open and the command ends with a re-scan, so a finished flash leaves the
    // stub running.
    f.resetAfter = false;
    f.writeChangedOnly = changedOnly;
    return f;
}

// The sectors a job touches: it is written with the rest of its first and last sector.
std::pair<uint32_t, uint32_t> widened(const Job& j) {
    const uint32_t begin = j.address / 0x1000 * 0x1000;
    // Rounds the end up to a sector. For 0x20000 bytes at 0x200400 the begin is 0x200000, the end
    // goes from 0x220400 to 0x221000, and the size is 0x21000.
    const uint32_t end = static_cast<uint32_t>((j.address + j.data.size() + 0xFFF) / 0x1000 * 0x1000);
    return {begin, end - begin};
}

Bytes changed(Bytes data, std::initializer_list<size_t> at) {
    // XOR with a nonzero value changes the byte whatever it was, so each listed offset is sure to
    // differ. Listing an offset twice would restore it. Offsets have to lie inside the data.
    for (size_t i : at) data[i] ^= 0x5A;
    return data;
}

Job same(std::string name, uint32_t address, size_t size, uint32_t seed) {
    Bytes d = pattern(size, seed);
    return {std::move(name), address, d, d};
}

// The offsets count from the start of the file, not of the flash: 0x80123 in a file at 0x10000
// changes flash address 0x90123.
Job differing(std::string name, uint32_t address, size_t size, uint32_t seed, std::initializer_list<size_t> at) {
    Bytes d = pattern(size, seed);
    return {std::move(name), address, d, changed(d, at)};
}

// ---------------------------------------------------------------------------

struct ReflashCase {
    std::string name;
    std::vector<Job> jobs;
    // Flash ranges in the order they are sent, since the vectors are compared element by element.
    std::vector<std::pair<uint32_t, uint32_t>> expectedWrites;
};

// The rule behind the expected ranges: a file is widened to whole sectors, then compared in 64 KiB
// blocks cut at multiples of 0x10000 in the flash, not in the file. Each differing block is
// written, and neighbouring ones are joined into one write.
std::vector<ReflashCase> reflashCases() {
    const size_t MiB = 1u << 20;
    // Traced: file offsets 0x20000 and 0x30010 at base 0x10000 are 0x30000 and 0x40010, two
    // adjacent blocks, so one write of 0x20000. At base 0x9000, offset 0x3000 is 0xC000, in the
    // short first block up to 0x10000, and 0x17100 is 0x20100, in block 0x20000; the block between
    // them is equal and splits the writes.
    return {
        {"UnchangedBuild",
         {same("boot.bin", 0x1000, 0x5A30, 1), same("table.bin", 0x8000, 0xC00, 2), same("app.bin", 0x10000, MiB, 3),
          same("fs.bin", 0x200000, MiB, 4)},
         {}},
        {"OneSectorInTheMiddle", {differing("app.bin", 0x10000, MiB, 5, {0x80123})}, {{0x90000, 0x10000}}},
        {"FirstAndLastBlock",
         {differing("app.bin", 0x10000, MiB, 6, {5, MiB - 5})},
         {{0x10000, 0x10000}, {0x100000, 0x10000}}},
        {"NeighbouringBlocksAreOneRun",
         {differing("app.bin", 0x10000, MiB, 7, {0x20000, 0x30010})},
         {{0x30000, 0x20000}}},
        // 0x2A066 bytes, written as 0x2B000 up to the end of their last sector:
        // blocks 0x110000, 0x120000, 0x130000 (short).
        {"ShortLastBlock", {differing("fs.bin", 0x110000, 0x2A066, 8, {0x2A065})}, {{0x130000, 0xB000}}},
        // Sector-aligned but not block-aligned: the first block is 0x9000..0x10000.
        {"BlocksAlignedToTheFlash",
         {differing("app.bin", 0x9000, 0x30000, 9, {0x3000, 0x17100})},
         {{0x9000, 0x7000}, {0x20000, 0x10000}}},
        {"SmallJobIsWrittenWhole", {differing("table.bin", 0x8000, 0xC00, 10, {0x10})}, {{0x8000, 0x1000}}},
        // Widened to 0x200000..0x221000, it is compared in blocks like any other.
        {"UnalignedStartIsWidenedToItsSectors",
         {differing("odd.bin", 0x200400, 0x20000, 11, {0x100})},
         {{0x200000, 0x10000}}},
        {"OnlyTheChangedFileOfTwo",
         {same("boot.bin", 0x1000, 0x5A30, 12), differing("app.bin", 0x10000, 0x80000, 13, {0x7FFFF})},
         {{0x80000, 0x10000}}},
    };
}

class Reflash : public ::testing::TestWithParam<ReflashCase> {};

TEST_P(Reflash, WritesOnlyTheDifferingBlocksAndLeavesTheFlashEqualToTheFiles) {
    const ReflashCase& c = GetParam();
    Rig rig(boardHolding(c.jobs));
    // The connection ran inside the constructor, so this is the first chance to stop if it failed.
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    rig.run(flashOf(c.jobs));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();

    EXPECT_EQ(rig.writes(), c.expectedWrites);
    EXPECT_EQ(rig.board->flashContents(), imageWith(c.jobs, true));

    // Progress counts the whole sectors written; the summary's unchanged
    // bytes are those of the files.
    int64_t total = 0, unchanged = 0, files = 0;
    // Rebuilds the expected totals from the case itself: each file's widened size, less the part
    // of it covered by the expected writes.
    for (const Job& j : c.jobs) {
        const auto [address, size] = widened(j);
        total += size;
        files += static_cast<int64_t>(j.data.size());
        int64_t inWrites = 0;
        // Assigns each write to the file it begins in and cuts it at that file's end. The
        // unaligned case has 0x21000 bytes in whole sectors and 0x10000 written, which leaves
        // 0x11000 unchanged.
        for (auto [offset, length] : c.expectedWrites)
            if (offset >= address && offset < address + size)
                inWrites += std::min<int64_t>(length, static_cast<int64_t>(address + size - offset));
        unchanged += size - inWrites;
        // A file with no write gets the "skipped" line and no verification line; a file with even
        // one block written gets the reverse. Exactly one of the two is expected.
        const bool skippedWhole = inWrites == 0;
        EXPECT_EQ(rig.logCount(j.name + ": unchanged, skipped"), skippedWhole ? 1u : 0u) << j.name;
        EXPECT_EQ(rig.logCount(j.name + ": written, MD5 matches"), skippedWhole ? 0u : 1u) << j.name;
    }
    const auto* summary = std::get_if<FlashSummary>(&rig.done()->result);
    ASSERT_NE(summary, nullptr);
    // Whole sectors can exceed the file's own bytes: an unchanged 0xC00-byte table counts 0x1000
    // in sectors. The minimum caps the sum at the real file sizes.
    EXPECT_EQ(summary->unchangedBytes, std::min(unchanged, files));

    // Progress never runs backwards, ends at the total, and says how much was skipped.
    int64_t last = 0;
    EvProgress end;
    for (const auto& p : rig.all<EvProgress>()) {
        // Reports against another total belong to other phases of the command, so they take no
        // part in the order check.
        if (p.total != total) continue;
        EXPECT_GE(p.done, last);
        // Skipped bytes are part of `done`, so a bar can show both from one report.
        EXPECT_LE(p.skipped, p.done);
        last = p.done;
        end = p;
    }
    EXPECT_EQ(end.done, total);
    EXPECT_EQ(end.skipped, unchanged);
}

INSTANTIATE_TEST_SUITE_P(Jobs, Reflash, ::testing::ValuesIn(reflashCases()),
                         [](const auto& p) { return p.param.name; });

// Two reasons to write without comparing: the caller did not ask for changes only, or the chip was
// erased first and holds nothing to compare with.
struct WholeCase {
    std::string name;
    bool changedOnly;
    bool eraseAll;
};

class WritesEverything : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WritesEverything, EvenWhenTheFlashAlreadyHoldsTheFiles) {
    // The flash already holds both files, so a comparison would skip them. Seeing both written
    // shows that none was used.
    const std::vector<Job> jobs = {same("boot.bin", 0x1000, 0x5A30, 21), same("app.bin", 0x10000, 0x30000, 22)};
    Rig rig(boardHolding(jobs));
    const size_t md5Before = rig.board->requests("SPI_FLASH_MD5").size();
    rig.run(flashOf(jobs, GetParam().changedOnly, GetParam().eraseAll));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    // boot.bin ends at 0x6A30 and is written up to the sector end at 0x7000, so 0x6000 bytes;
    // app.bin is already sector-aligned.
    const std::vector<std::pair<uint32_t, uint32_t>> whole = {{0x1000, 0x6000}, {0x10000, 0x30000}};
    EXPECT_EQ(rig.writes(), whole);
    // The verification of each file asks for a digest; without an erase-all,
    // one more asks whether the rest of boot.bin's last sector is blank.
    EXPECT_EQ(rig.board->requests("SPI_FLASH_MD5").size(), md5Before + jobs.size() + (GetParam().eraseAll ? 0 : 1));
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
    // Nothing was skipped, so nothing counts as unchanged, although the old bytes were equal in
    // both cases.
    EXPECT_EQ(std::get<FlashSummary>(rig.done()->result).unchangedBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(Options, WritesEverything,
                         ::testing::Values(WholeCase{"Forced", false, false}, WholeCase{"AfterEraseAll", true, true}),
                         [](const auto& p) { return p.param.name; });

TEST(Reflash, ALostReplyInsideARunIsRetriedAndTheFlashIsRight) {
    // Data that compresses well: each run is one compressed block, so the
    // block sent again after the lost reply adds nothing past the stream's end.
    Bytes data(0x100000);
    // The shift gives each stretch of 512 bytes a single value, which is what makes the data
    // shrink so far.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i >> 9) * 7);
    // The changes land at 0x90123 and 0xA0001, in two adjacent blocks, hence the single run of
    // 0x20000 bytes from 0x90000 expected below.
    const std::vector<Job> jobs = {{"app.bin", 0x10000, data, changed(data, {0x80123, 0x90001})}};
    sim::SimConfig cfg = boardHolding(jobs);
    sim::DroppedReplies drop;
    drop.when.opcode = 0x11;  // FLASH_DEFL_DATA
    drop.when.count = 1;
    cfg.faults.dropReplies = drop;
    Rig rig(cfg);
    rig.run(flashOf(jobs));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const std::vector<std::pair<uint32_t, uint32_t>> run = {{0x90000, 0x20000}};
    EXPECT_EQ(rig.writes(), run);
    // The first transmission and its repeat: the board received the block both times, and just the
    // reply to the first was lost.
    EXPECT_EQ(rig.board->requests("FLASH_DEFL_DATA").size(), 2u);
    size_t retries = 0;
    for (const auto& l : rig.all<EvLog>()) retries += l.text.rfind("Retrying block 0", 0) == 0;
    EXPECT_EQ(retries, 1u);
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
}

TEST(Reflash, ABlockRejectedInsideARunIsSentAgain) {
    const std::vector<Job> jobs = {differing("app.bin", 0x10000, 0x100000, 32, {0x80123})};
    sim::SimConfig cfg = boardHolding(jobs);
    // Block 1 is refused two times, matching the two retry lines expected below. There is a block
    // 1 because the pattern data does not shrink into one compressed block, unlike the data of the
    // test before.
    cfg.faults.failBlock = sim::FailingBlock{1, 2, 0xC1};
    Rig rig(cfg);
    rig.run(flashOf(jobs));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    size_t retries = 0;
    for (const auto& l : rig.all<EvLog>()) retries += l.text.rfind("Retrying block 1", 0) == 0;
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
}

TEST(Reflash, CancelWhileComparingRebootsTheBoardAndWritesNothing) {
    const std::vector<Job> jobs = {differing("app.bin", 0x10000, 0x100000, 41, {0x80123})};
    Rig rig(boardHolding(jobs));
    rig.onEvent = [&](const WorkerEvent& ev) {
        const auto* p = std::get_if<EvProgress>(&ev);
        // Comparing comes before the first write, so a cancel at this label must leave the flash
        // untouched. The flag may be stored again by later reports, which changes nothing.
        if (p && p->label == "Comparing app.bin with the flash") rig.cancel->store(1);
    };
    rig.run(flashOf(jobs));
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_TRUE(rig.failed()->cancelled);
    const auto gone = rig.all<EvDisconnected>();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].message, "Operation cancelled, device rebooted");
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_EQ(rig.board->mode(), sim::SimMode::firmware);
    // The old contents in full, changed byte included: the reboot alone must not alter the flash.
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, false));
}

TEST(Reflash, ABlankRangeNeedsNoBlockDigestsAndItsErasedBlocksAreNotWritten) {
    // A first write: the flash is erased, the file's second 64 KiB block is too.
    Bytes data = pattern(0x40000, 31);
    std::fill(data.begin() + 0x10000, data.begin() + 0x20000, 0xFF);
    const std::vector<Job> jobs = {{"app.bin", 0x10000, Bytes(data.size(), 0xFF), data}};
    Rig rig(boardHolding(jobs));
    const size_t md5Before = rig.board->requests("SPI_FLASH_MD5").size();
    rig.run(flashOf(jobs));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    // Of the four blocks from 0x10000, the one at 0x20000 is 0xFF in the file and already blank on
    // the chip, so it splits the write: 0x10000 before it, then 0x30000 and 0x40000 together.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x10000, 0x10000}, {0x30000, 0x20000}};
    EXPECT_EQ(rig.writes(), expected);
    // The first sector's digest finds it blank, one digest finds the whole
    // range blank, one verifies the file: none per block.
    EXPECT_EQ(rig.board->requests("SPI_FLASH_MD5").size(), md5Before + 3);
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
}

TEST(Reflash, AFirstWriteOrAChangedFileCostsNoDigestOfTheWholeRangeBeforeTheWrite) {
    // Data in every block, so a blank flash is written whole; and a file that
    // differs in its first sector, so its blocks are compared straight away.
    const Bytes data = pattern(0x40000, 33);
    struct Case {
        const char* name;
        Bytes before;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        std::vector<uint32_t> digestSizes;  // the digests asked before the verification
    };
    Bytes changedHead = data;
    // Offset 0x10 lies in the first sector, so the first digest already shows a difference and the
    // comparison by blocks can start.
    changedHead[0x10] ^= 0x5A;
    // The blank case stops after one sector digest, because a file with data in each block has
    // nothing to gain from knowing the rest. The changed case adds one digest per block: 0x40000
    // bytes are four blocks of 0x10000.
    const Case cases[] = {
        {"blank flash", Bytes(data.size(), 0xFF), {{0x10000, 0x40000}}, {0x1000}},
        {"first sector changed", changedHead, {{0x10000, 0x10000}}, {0x1000, 0x10000, 0x10000, 0x10000, 0x10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Job> jobs = {{"app.bin", 0x10000, c.before, data}};
        Rig rig(boardHolding(jobs));
        const size_t md5Before = rig.board->requests("SPI_FLASH_MD5").size();
        rig.run(flashOf(jobs));
        ASSERT_NE(rig.done(), nullptr) << rig.failureText();
        EXPECT_EQ(rig.writes(), c.writes);
        EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
        const auto md5 = rig.board->requests("SPI_FLASH_MD5");
        std::vector<uint32_t> sizes;
        // Starts after the connection's digests and leaves out the last one, which is the
        // verification. Writing `i + 1 < size()` instead of `size() - 1` avoids the unsigned wrap
        // on an empty list.
        for (size_t i = md5Before; i + 1 < md5.size(); ++i) sizes.push_back(md5[i].at("size").get<uint32_t>());
        EXPECT_EQ(sizes, c.digestSizes);
        EXPECT_EQ(md5.back().at("size").get<uint32_t>(), data.size()) << "the last digest verifies the file";
    }
}

TEST(Reflash, AStubWithoutTheDigestCommandGetsEveryFileWholeAndOneLogLine) {
    const std::vector<Job> jobs = {same("boot.bin", 0x1000, 0x5A30, 51),
                                   differing("app.bin", 0x10000, 0x30000, 52, {7})};
    sim::SimConfig cfg = boardHolding(jobs);
    // 0x13 is the opcode of SPI_FLASH_MD5, so the board refuses each digest request.
    cfg.faults.unsupportedOps = {0x13};
    Rig rig(cfg);
    rig.run(flashOf(jobs, true, false, /*verify=*/false));
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    // app.bin differs in one byte near its start, yet it is written in full: without digests there
    // is no way to tell which blocks are equal.
    const std::vector<std::pair<uint32_t, uint32_t>> whole = {{0x1000, 0x6000}, {0x10000, 0x30000}};
    EXPECT_EQ(rig.writes(), whole);
    size_t notes = 0;
    for (const auto& l : rig.all<EvLog>())
        notes += l.text.rfind("The device cannot report the flash MD5", 0) == 0 && l.level == LogLevel::warn;
    EXPECT_EQ(notes, 1u);
    // The refused request is in the log once, so the answer is remembered and the second file is
    // written without asking again.
    EXPECT_EQ(rig.board->requests("SPI_FLASH_MD5").size(), 1u);
    EXPECT_EQ(rig.board->flashContents(), imageWith(jobs, true));
}

// ---------------------------------------------------------------------------
// Writes that start or end inside a sector

struct KeepCase {
    std::string name;
    std::vector<FlashJob> jobs;
    bool eraseAll = false;
    bool digest = true;  // the stub answers flash digests
};

// The first offset where two flash images differ, if any (a whole-image
// comparison would print megabytes on failure).
std::optional<size_t> firstDifference(const Bytes& a, const Bytes& b) {
    // For images of different length this gives the end of the shorter one, even if they differ
    // earlier. Returning here also keeps `std::mismatch` from reading past the end of `b`.
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin());
    if (x == a.end()) return std::nullopt;
    return static_cast<size_t>(x - a.begin());
}

class KeepsNeighbours : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepsNeighbours, OutsideTheFilesTheFlashIsUnchangedAndInsideItHoldsTheFiles) {
    const KeepCase& c = GetParam();
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashSize = kFlash;
    // Filled with a pattern and not left erased, so a neighbouring byte lost to a sector erase
    // shows up as a difference.
    cfg.flashImage = pattern(kFlash, 99);
    if (!c.digest) cfg.faults.unsupportedOps = {0x13};
    Rig rig(cfg);
    CmdFlash f;
    f.jobs = c.jobs;
    f.eraseAll = c.eraseAll;
    // Verification needs the digest command, so it is switched off together with it.
    f.verify = c.digest;
    f.resetAfter = false;
    rig.run(f);
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();

    // The files in list order over what the flash held: a later file wins where two overlap.
    Bytes expected = c.eraseAll ? Bytes(kFlash, 0xFF) : pattern(kFlash, 99);
    // For the overlapping pair, f.bin covers 0x50000 to 0x51000 and g.bin starts at 0x50800, so
    // g.bin's bytes are expected from 0x50800 on.
    for (const FlashJob& j : c.jobs) std::copy(j.data.begin(), j.data.end(), expected.begin() + j.address);
    EXPECT_EQ(firstDifference(rig.board->flashContents(), expected), std::nullopt);
    // Files may start and end anywhere, but writes must cover whole 4 KiB sectors, the unit the
    // flash is erased in. So a.bin, 0x2000 bytes at 0x10100, needs 0x10000 to 0x13000, with the
    // old bytes around it written back.
    for (auto [offset, size] : rig.writes()) {
        EXPECT_EQ(offset % 0x1000, 0u) << offset;
        EXPECT_EQ(size % 0x1000, 0u) << size;
    }
}

// In the shared-sector case d.bin ends at 0x41100 and e.bin starts at 0x41200, both in sector
// 0x41000: keeping only what the flash held before the command would lose the tail of d.bin.
// c.bin, 0x30100 to 0x30200, has bytes to keep on both sides within one sector.
INSTANTIATE_TEST_SUITE_P(
    Jobs, KeepsNeighbours,
    ::testing::Values(KeepCase{"UnalignedStart", {{"a.bin", 0x10100, pattern(0x2000, 1)}}},
                      KeepCase{"UnalignedEnd", {{"b.bin", 0x20000, pattern(0x1801, 2)}}},
                      KeepCase{"BothEndsInsideOneSector", {{"c.bin", 0x30100, pattern(0x100, 3)}}},
                      KeepCase{"TwoFilesShareASector",
                               {{"d.bin", 0x40000, pattern(0x1100, 4)}, {"e.bin", 0x41200, pattern(0x500, 5)}}},
                      KeepCase{"OverlappingFilesLaterWins",
                               {{"f.bin", 0x50000, pattern(0x1000, 6)}, {"g.bin", 0x50800, pattern(0x1000, 7)}}},
                      KeepCase{"AfterEraseAll",
                               {{"h.bin", 0x60100, pattern(0x2000, 8)}, {"i.bin", 0x62200, pattern(0x300, 9)}},
                               true},
                      KeepCase{"StubWithoutTheDigestCommand", {{"j.bin", 0x70123, pattern(0x3456, 10)}}, false, false}),
    [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Erasing one range

TEST(EraseRegion, APartitionBecomesErasedItsNeighboursStayAndTheBoardIsRescanned) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashImagePath = testing_support::fixturePath("flash_images/flash_esp32_4mb.bin").string();
    Rig rig(cfg);
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    const auto reports = rig.all<EvReport>();
    ASSERT_EQ(reports.size(), 1u);
    const auto& parts = reports[0].report.partitions;
    // The range comes from the report of the connection's scan and not from constants, so it
    // follows the partition table in the image.
    auto nvs = std::find_if(parts.begin(), parts.end(), [](const auto& p) { return p.partition.name == "nvs"; });
    ASSERT_NE(nvs, parts.end());
    const uint32_t offset = nvs->partition.offset, size = nvs->partition.size;
    const Bytes before = rig.board->flashContents();
    // If the partition were blank already, the erase would change nothing and the check below
    // would pass without it.
    ASSERT_NE(std::count(before.begin() + offset, before.begin() + offset + size, 0xFF), size);

    rig.run(CmdEraseRegion{offset, size});
    ASSERT_NE(rig.done(), nullptr) << rig.failureText();
    // Built over the whole flash, so an erase that reaches beyond the partition fails the
    // comparison as well.
    Bytes expected = before;
    std::fill(expected.begin() + offset, expected.begin() + offset + size, 0xFF);
    EXPECT_EQ(rig.board->flashContents(), expected);
    const auto erases = rig.board->requests("ERASE_REGION");
    // The range goes out as one request with the partition's own offset and size, not sector by
    // sector.
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].at("offset"), offset);
    EXPECT_EQ(erases[0].at("size"), size);
    // One fresh report follows the erase, and the session stays open.
    ASSERT_EQ(rig.all<EvReport>().size(), 1u);
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
}

struct BadRange {
    std::string name;
    uint32_t offset, size;
};

class EraseRegionRefuses : public ::testing::TestWithParam<BadRange> {};

TEST_P(EraseRegionRefuses, WithAClearMessageBeforeTheChipIsAskedAndKeepsTheSession) {
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashSize = kFlash;
    Rig rig(cfg);
    const auto [name, offset, size] = GetParam();
    rig.run(CmdEraseRegion{offset, size});
    ASSERT_NE(rig.failed(), nullptr);
    EXPECT_FALSE(rig.failed()->cancelled);
    // The message must name both numbers the caller gave, in the same hex form the user sees
    // elsewhere through `hexText`.
    EXPECT_EQ(rig.failureText(), tr("op.eraseRangeBad", {{"addr", hexText(offset)}, {"size", hexText(size)}}));
    // Checks the wording on its own: the comparison above takes both sides from the same text
    // table and would hold for any text found there.
    EXPECT_NE(rig.failureText().find("4 KiB"), std::string::npos);
    EXPECT_TRUE(rig.board->requests("ERASE_REGION").empty());
    EXPECT_TRUE(rig.all<EvDisconnected>().empty());
    // A refused range is not a device fault, so the session must still serve the next command.
    rig.run(CmdReadFlash{0, 16});
    EXPECT_NE(rig.done(), nullptr) << rig.failureText();
}

// Each range breaks one rule: the start is one byte off a sector, the size is half a sector, the
// size is zero although that is a multiple of 0x1000, or the end is 0x401000, one sector past the
// 0x400000 bytes of flash.
INSTANTIATE_TEST_SUITE_P(Ranges, EraseRegionRefuses,
                         ::testing::Values(BadRange{"OffsetInsideASector", 0x9001, 0x1000},
                                           BadRange{"SizeNotWholeSectors", 0x9000, 0x800},
                                           BadRange{"EmptySize", 0x9000, 0},
                                           BadRange{"PastTheFlashEnd", kFlash - 0x1000, 0x2000}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vyn
