// The core dump of the ESP32 storage board through a whole scan: the row
// carries the decoded dump and its summary as the board's truth says; a dump
// that cannot be decoded keeps the summary of its header and the log says why;
// an erased partition holds no dump.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/flash_cache.h"
#include "esp/hex_text.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;
using testing_support::fixturePath;
using testing_support::readFileOrThrow;

// Scans an in-memory copy of a flash image whose expected contents a JSON file describes, and
// checks how the core-dump partition is reported. Board loads both files and looks the partition
// up; scan() serves the flash bytes, counts those taken from that partition and collects the log;
// row() picks the partition's row out of the report. The tests differ in the bytes they hand to
// scan(): the image as stored, one with a byte cleared, and one with the partition filled with
// 0xFF. Member order in Board matters, because part is initialised from truth, and offset and size
// from part.
struct Board {
    json truth = testing_support::readJsonOrThrow(fixturePath("storage_board/flash_esp32_4mb_storage.json"));
    Bytes flash = readFileOrThrow(fixturePath("storage_board/flash_esp32_4mb_storage.bin"));
    json part = [this] {
        for (const auto& p : truth["partitions"])
            if (p["name"] == "coredump") return p;
        return json();
    }();
    uint32_t offset = part["offset"].get<uint32_t>();
    uint32_t size = part["size"].get<uint32_t>();
};

struct Scan {
    DeviceReport report;
    std::vector<std::string> log;
    uint64_t dumpBytesRead = 0;  // flash bytes read inside the core-dump partition
};

// The bytes come separately from b, so a test can alter a copy of the flash while the partition
// bounds and chip data still come from the truth.
Scan scan(const Board& b, const Bytes& flash) {
    Scan out;
    FlashCache cache(
        [&](uint32_t offset, uint32_t length) {
            // The read is clipped to the partition in 64 bits, so offset + length cannot wrap.
            // With a partition at 0x3F0000, a read of 0x2000 bytes from 0x3EF000 gives from =
            // 0x3F0000 and to = 0x3F1000, and 0x1000 bytes are counted.
            const uint64_t from = std::max<uint64_t>(offset, b.offset);
            const uint64_t to = std::min<uint64_t>(uint64_t(offset) + length, uint64_t(b.offset) + b.size);
            // A read that misses the partition has to <= from; without this test the unsigned
            // subtraction would add a huge number.
            if (to > from) out.dumpBytesRead += to - from;
            return Bytes(flash.begin() + offset, flash.begin() + offset + length);
        },
        b.truth["flashSize"].get<uint32_t>());
    ChipInfo chip;
    chip.chip = b.truth["chip"].get<std::string>();
    chip.description = chip.chip;
    chip.flashSize = b.truth["flashSize"].get<uint32_t>();
    chip.bootOffset = b.truth["bootOffset"].get<uint32_t>();
    out.report = scanDevice(
        chip, cache, [&](const std::string& line) { out.log.push_back(line); }, nullptr);
    return out;
}

// The reference points into r, so the report must outlive it. A missing row throws, which ends the
// test at once.
const PartitionReport& row(const DeviceReport& r) {
    const auto it = std::find_if(r.partitions.begin(), r.partitions.end(),
                                 [](const PartitionReport& p) { return p.partition.name == "coredump"; });
    if (it == r.partitions.end()) throw std::runtime_error("no coredump row");
    return *it;
}

TEST(StorageBoardCoreDump, TheDumpIsDecodedAsTheBoardsTruthSays) {
    L.lang = AppLang::en;
    const Board b;
    ASSERT_FALSE(b.part.is_null());
    const Scan s = scan(b, b.flash);
    const PartitionReport& r = row(s.report);
    const json& want = b.part["coredump"];
    std::printf("[ bytes read ] storage board coredump partition: %llu bytes (dump %u bytes)\n",
                static_cast<unsigned long long>(s.dumpBytesRead), b.part["dumpLength"].get<uint32_t>());
    EXPECT_EQ(r.error, std::nullopt);
    // The sentence is spelled out here, unlike the values taken from the JSON, so it depends on
    // the English set above.
    EXPECT_EQ(r.status(), "core dump: task `main` crashed at 0x4008110D (StoreProhibited)");
    EXPECT_EQ(r.used, std::optional<uint64_t>(b.part["used"].get<uint64_t>()));
    ASSERT_TRUE(r.summary.has_value());
    EXPECT_EQ(r.summary->type, "coredump");
    ASSERT_TRUE(r.coredump.has_value());
    const CoreDump& d = *r.coredump;
    EXPECT_EQ(d.chip, want["chip"].get<std::string>());
    EXPECT_EQ(d.format, want["format"].get<std::string>());
    EXPECT_EQ(d.checksum, want["checksum"].get<std::string>());
    EXPECT_EQ(d.checksumOk, want["checksumOk"].get<bool>());
    // A different count must stop the test here, because the loop uses one index for both lists.
    ASSERT_EQ(d.tasks.size(), want["taskCount"].get<size_t>());
    for (size_t i = 0; i < d.tasks.size(); ++i) EXPECT_EQ(d.tasks[i].name, want["taskNames"][i].get<std::string>());
    EXPECT_EQ(d.crashedTask, want["crashedTaskName"].get<std::string>());
    // The truth holds addresses as hexadecimal text; base 16 accepts them with or without a 0x
    // prefix.
    EXPECT_EQ(d.crashedTcb, std::stoul(want["crashedTaskTcb"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(d.pc, std::stoul(want["crashedTaskPc"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(d.exceptionCause, std::optional<uint32_t>(want["exception"]["exccause"].get<uint32_t>()));
    EXPECT_EQ(d.panicReason, std::optional<std::string>(want["panicReason"].get<std::string>()));
    EXPECT_EQ(d.appElfSha256, std::optional<std::string>(want["appElfSha256"].get<std::string>()));
    // The scan reads the partition's first 8 KiB to choose the reader; the
    // dump itself is shorter than what is read beyond that.
    EXPECT_LE(s.dumpBytesRead, uint64_t(b.part["dumpLength"].get<uint32_t>()) + 8192);
}

TEST(StorageBoardCoreDump, ADumpThatCannotBeDecodedKeepsItsHeaderSummary) {
    L.lang = AppLang::en;
    const Board b;
    Bytes flash = b.flash;
    // The 24 bytes before this one stay intact, so the size can still be reported.
    flash[b.offset + 24] = 0;  // the ELF magic
    const Scan s = scan(b, flash);
    const PartitionReport& r = row(s.report);
    // A failed decoding is no error of the row; the reason goes to the log.
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.status(), "core dump present (9.2 KB)");
    // 9396 / 1024 is 9.18, which the status above shows as 9.2 KB.
    EXPECT_EQ(r.used, std::optional<uint64_t>(9396));
    EXPECT_FALSE(r.coredump.has_value());
    // The expected line is nested: the reason goes into the unreadable-dump message, and that into
    // the partition message.
    const std::string why = trIn(AppLang::en, "part.dumpUnreadable", {{"reason", trIn(AppLang::en, "cd.noElf")}});
    EXPECT_NE(std::find(s.log.begin(), s.log.end(),
                        trIn(AppLang::en, "scan.partError", {{"name", "coredump"}, {"err", why}})),
              s.log.end());
}

TEST(StorageBoardCoreDump, AnErasedPartitionHoldsNoDump) {
    L.lang = AppLang::en;
    const Board b;
    Bytes flash = b.flash;
    // Erased flash reads as 0xFF. The fill goes into the copy, so b keeps the stored image.
    std::fill(flash.begin() + b.offset, flash.begin() + b.offset + b.size, 0xFF);
    const Scan s = scan(b, flash);
    const PartitionReport& r = row(s.report);
    EXPECT_EQ(r.status(), "no dump");
    EXPECT_TRUE(r.erased);
    EXPECT_FALSE(r.coredump.has_value());
}

}  // namespace
}  // namespace vyn
