// Core-dump reader: every dump in the fixtures must decode as its ground truth
// says (tasks with TCB, PC and name, crashed task, exception, panic text, the
// application's SHA-256 prefix), reading only the dump's own bytes; dumps
// written here round-trip; damaged and hostile dumps give a clear reason or a
// failed checksum, never a crash or a read outside the partition.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/hex_text.h"
#include "esp/partition_kinds.h"
#include "fs/coredump.h"
#include "fs/fs_registry.h"
#include "l10n/l10n.h"
#include "sim/coredump_writer.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;
using testing_support::fixturePath;
using testing_support::readFileOrThrow;
using testing_support::readJsonOrThrow;

// Both the registry's choice and the direct mounts below are given this place; the type and the
// subtype must both match for the reader to take it.
constexpr FsPlace kCoredumpPartition{partType::data, dataSubtype::coredump, false};

// A medium over bytes that counts its reads; reads past its end fail.
struct Medium {
    explicit Medium(Bytes b) : bytes(std::move(b)) {}

    // Stands for the whole partition, so its size is the partition size given to the decoder, not
    // the length of the dump inside it.
    Bytes bytes;
    // Both counters rise before the bounds check, so a refused read counts too, and a limit on
    // bytesRead also catches attempts to read too far.
    size_t reads = 0;
    uint64_t bytesRead = 0;

    // The returned function holds a pointer to this Medium, so the Medium must stay alive and in
    // place for as long as the reader is used.
    FsReadFn reader() {
        return [this](uint64_t offset, uint32_t length) {
            ++reads;
            bytesRead += length;
            // The offset is tested first so that the subtraction cannot wrap; comparing length
            // with what is left also avoids an overflow in offset + length.
            if (offset > bytes.size() || length > bytes.size() - offset)
                throw std::out_of_range("read beyond the medium");
            return Bytes(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
        };
    }
};

// The truth files hold addresses as hex strings. Base 16 accepts them with or without a 0x prefix,
// and stoul throws if no digits are found.
uint32_t hexNumber(const json& j) { return uint32_t(std::stoul(j.get<std::string>(), nullptr, 16)); }

// Overwrites four bytes in place, lowest first: 0x0205 at offset 4 becomes 05 02 00 00. There is
// no bounds check, so at + 4 must not exceed the size of b.
void setLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Passes the size of the whole medium as the limit, leaving the decoder to find the dump's own
// length in the header. On a refusal the reason is left in why.
std::optional<CoreDump> decode(Medium& m, std::string* why = nullptr) {
    return decodeCoreDump(m.reader(), m.bytes.size(), why);
}

// Each name stands for a pair in the coredump folder, the .bin image and the .json truth. The
// status-line test keeps its own list, so a new dump has to be added there as well.
const char* const kFixtures[] = {"cd_esp32_bin_v03", "cd_esp32_elf_crc32", "cd_esp32c3_elf_crc32",
                                 "cd_esp32c6_elf_sha256"};

// Carries only the fixture name; each TEST_P below runs once for every entry of kFixtures and
// loads its own files.
class CoreDumpFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(CoreDumpFixture, DecodesAsItsTruthSays) {
    const std::string name = GetParam();
    const json truth = readJsonOrThrow(fixturePath("coredump/" + name + ".json"));
    Medium m(readFileOrThrow(fixturePath("coredump/" + name + ".bin")));
    std::string why;
    const std::optional<CoreDump> d = decode(m, &why);
    // An ASSERT, because everything below dereferences d; the decoder's reason is printed if it
    // refused.
    ASSERT_TRUE(d.has_value()) << why;

    EXPECT_EQ(d->format, truth.at("format").get<std::string>());
    EXPECT_EQ(d->version, truth.at("dumpVersionText").get<std::string>());
    EXPECT_EQ(d->chipId, truth.at("chipId").get<uint32_t>());
    EXPECT_EQ(d->chip, truth.at("chip").get<std::string>());
    EXPECT_EQ(d->arch, truth.at("arch").get<std::string>());
    EXPECT_EQ(d->chipRevision, std::optional<uint32_t>(truth.at("chipRevision").at("raw").get<uint32_t>()));
    EXPECT_EQ(d->checksum, truth.at("checksum").at("kind").get<std::string>());
    EXPECT_EQ(d->checksumOk, truth.at("checksum").at("ok").get<bool>());
    EXPECT_EQ(d->length, truth.at("dumpLength").get<uint32_t>());

    // The task list lies under "elf" or "bin", depending on the dump's format. contains() comes
    // first because at() throws on a missing key, and a key that is present may still be null.
    const json& detail = truth.contains("elf") && !truth.at("elf").is_null() ? truth.at("elf") : truth.at("bin");
    const json& tasks = detail.at("tasks");
    // The sizes must agree before the loop indexes both lists with the same i. Order matters too,
    // as tasks are compared position by position.
    ASSERT_EQ(d->tasks.size(), tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d->tasks[i].name, tasks[i].at("name").get<std::string>());
        EXPECT_EQ(d->tasks[i].tcb, hexNumber(tasks[i].at("tcb")));
        EXPECT_EQ(d->tasks[i].pc, hexNumber(tasks[i].at("pc")));
    }

    const json& s = truth.at("summary");
    EXPECT_EQ(d->crashedTask, s.at("crashedTaskName").get<std::string>());
    EXPECT_EQ(d->crashedTcb, hexNumber(s.at("crashedTaskTcb")));
    EXPECT_EQ(d->pc, hexNumber(s.at("crashedTaskPc")));
    // The three exception fields stand or fall together: a dump without an exception must leave
    // all of them empty rather than zero.
    if (s.at("exception").is_null()) {
        EXPECT_FALSE(d->exceptionCause.has_value());
        EXPECT_FALSE(d->exceptionName.has_value());
        EXPECT_FALSE(d->faultAddress.has_value());
    } else {
        const json& e = s.at("exception");
        EXPECT_EQ(d->exceptionCause, std::optional<uint32_t>(e.at("exccause").get<uint32_t>()));
        ASSERT_TRUE(d->exceptionName.has_value());
        // The truth file's names end in "Cause" and the decoder's do not, so "IllegalInstruction"
        // is compared as "IllegalInstructionCause".
        EXPECT_EQ(*d->exceptionName + "Cause", e.at("exccauseName").get<std::string>());
        EXPECT_EQ(d->faultAddress, std::optional<uint32_t>(hexNumber(e.at("excvaddr"))));
    }
    if (s.at("panicReason").is_null()) {
        EXPECT_FALSE(d->panicReason.has_value());
    } else {
        EXPECT_EQ(d->panicReason, std::optional<std::string>(s.at("panicReason").get<std::string>()));
    }
    if (s.at("appElfSha256").is_null()) {
        EXPECT_FALSE(d->appElfSha256.has_value());
    } else {
        EXPECT_EQ(d->appElfSha256, std::optional<std::string>(s.at("appElfSha256").get<std::string>()));
    }
}

// Goes the way a partition takes in use: the registry picks a reader from the first bytes, then
// that reader mounts through the counting medium. The counters start at zero and the choice works
// on a copy of the bytes, so they measure the mount alone.
TEST_P(CoreDumpFixture, MountsASummaryReadingOnlyTheDump) {
    const std::string name = GetParam();
    const json truth = readJsonOrThrow(fixturePath("coredump/" + name + ".json"));
    Medium m(readFileOrThrow(fixturePath("coredump/" + name + ".bin")));
    // Takes the first 8192 bytes, so a fixture image must be at least that long even if its dump
    // is shorter.
    const FsChoice choice = fsRegistry().choose(Bytes(m.bytes.begin(), m.bytes.begin() + 8192), kCoredumpPartition);
    ASSERT_NE(choice.reader, nullptr);
    ASSERT_EQ(choice.reader->id(), "coredump");
    const PartitionContents c = choice.reader->mount(m.reader(), m.bytes.size(), kCoredumpPartition);
    const uint32_t length = truth.at("dumpLength").get<uint32_t>();
    std::printf("[ bytes read ] %s: %llu bytes in %zu reads (dump %u bytes)\n", name.c_str(),
                static_cast<unsigned long long>(m.bytesRead), m.reads, length);
    // An exact match, not a limit: reading the header twice, or any of the partition after the
    // dump, would push the total past the dump's length.
    EXPECT_EQ(m.bytesRead, length);
    EXPECT_LE(m.reads, 2u);

    EXPECT_EQ(c.used, length);
    // A dump is shown as a summary and holds no files, so there must be no file system in the
    // result.
    EXPECT_FALSE(c.fs.has_value());
    ASSERT_TRUE(c.summary.has_value());
    ASSERT_TRUE(c.coredump.has_value());
    EXPECT_EQ(c.summary->type, "coredump");
    const json& s = truth.at("summary");
    ASSERT_EQ(c.summary->items.size(), s.at("taskCount").get<size_t>());
    // The crashed task must be the first item, with its name and PC joined by exactly this text.
    EXPECT_EQ(c.summary->items.front(),
              s.at("crashedTaskName").get<std::string>() + "  pc " + hexText(hexNumber(s.at("crashedTaskPc"))));
    // Looks a fact up by its label key and gives nullopt if it is absent, so the checks below can
    // test for presence as well as value.
    auto fact = [&](const std::string& key) -> std::optional<std::string> {
        for (const ContentFact& f : c.summary->facts)
            if (f.labelKey == key) return f.value;
        return std::nullopt;
    };
    EXPECT_EQ(fact("cd.chip"), std::optional<std::string>(truth.at("chip").get<std::string>()));
    EXPECT_EQ(fact("cd.crashedTask"), std::optional<std::string>(s.at("crashedTaskName").get<std::string>()));
    EXPECT_EQ(fact("cd.pc"), std::optional<std::string>(hexText(hexNumber(s.at("crashedTaskPc")))));
    // Optional facts must appear exactly when the truth has a value; an empty fact in the list
    // would fail here.
    EXPECT_EQ(fact("cd.exception").has_value(), !s.at("exception").is_null());
    EXPECT_EQ(fact("cd.faultAddress").has_value(), !s.at("exception").is_null());
    EXPECT_EQ(fact("cd.panicReason").has_value(), !s.at("panicReason").is_null());
    EXPECT_EQ(fact("cd.appElfSha256").has_value(), !s.at("appElfSha256").is_null());
    // A label whose English text equals its key counts as having no translation.
    for (const ContentFact& f : c.summary->facts) EXPECT_NE(trIn(AppLang::en, f.labelKey), f.labelKey);
    EXPECT_EQ(c.statusKey, s.at("exception").is_null() ? "part.dumpCrashNoCause" : "part.dumpCrash");
}

// The fixture name becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Fixtures, CoreDumpFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Mounts each fixture and renders its status key and arguments in English, so both the choice of
// key and the filled-in values are checked. The two RISC-V dumps have no exception cause, and
// their lines end after the address.
TEST(CoreDump, StatusLinesNameTaskPcAndException) {
    struct Case {
        const char* file;
        const char* status;
    };
    const Case cases[] = {
        {"cd_esp32_bin_v03", "core dump: task `main` crashed at 0x400813E8 (IllegalInstruction)"},
        {"cd_esp32_elf_crc32", "core dump: task `main` crashed at 0x4008110D (StoreProhibited)"},
        {"cd_esp32c3_elf_crc32", "core dump: task `main` crashed at 0x40380698"},
        {"cd_esp32c6_elf_sha256", "core dump: task `main` crashed at 0x40804796"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Medium m(readFileOrThrow(fixturePath(std::string("coredump/") + c.file + ".bin")));
        const PartitionContents got = CoreDumpFormat().mount(m.reader(), m.bytes.size(), kCoredumpPartition);
        EXPECT_EQ(trIn(AppLang::en, got.statusKey, got.statusArgs), c.status);
    }
}

TEST(CoreDump, TheReaderTakesOnlyCoreDumpPartitions) {
    const CoreDumpFormat f;
    EXPECT_TRUE(f.takes(kCoredumpPartition));
    EXPECT_FALSE(f.takes({partType::data, dataSubtype::nvs, false}));
    EXPECT_FALSE(f.takes({partType::data, dataSubtype::spiffs, false}));
    // The same subtype number under the app type must be refused, which shows that the subtype
    // alone does not decide.
    EXPECT_FALSE(f.takes({partType::app, dataSubtype::coredump, false}));
    // With no files in a dump, reading one is a caller's error and must throw. The temporary
    // Medium lives until the end of the full expression, long enough for the call.
    EXPECT_THROW(f.readFile(Medium(Bytes(16)).reader(), FsEntry{}), std::invalid_argument);
}

// ---------------------------------------------------------------- written dumps

sim::CoreDumpContent sample(uint32_t chipId) {
    sim::CoreDumpContent c;
    c.chipId = chipId;
    // Each entry is name, PC, TCB.
    c.tasks = {
        {"IDLE0", 0x40085908, 0x3ffafcf8}, {"wifi_task", 0x400d1234, 0x3ffb1000}, {"ipc1", 0x4000bff0, 0x3ffaf8b0}};
    // An index into tasks. The crashed task is deliberately not the first, so the test can see the
    // decoder's list put it in front.
    c.crashed = 1;
    // Only the chip id 0 sample, which decodes as Xtensa, has a cause and a fault address; cause
    // 28 reads back as LoadProhibited. The others must come back without either.
    if (chipId == 0) {
        c.exceptionCause = 28;
        c.faultAddress = 0x00000010;
    }
    c.panicReason = "assert failed: wifi_task main.c:42 (ok)";
    c.appElfSha256 = "0123456789abcdef";
    return c;
}

// Writes a dump with the simulator and decodes it, so writer and decoder must agree on the layout
// for Xtensa (chip id 0) and for RISC-V (5 and 13).
TEST(CoreDumpWriter, TheDecoderReadsBackWhatWasWritten) {
    for (uint32_t chipId : {0u, 5u, 13u}) {
        SCOPED_TRACE(chipId);
        const sim::CoreDumpContent c = sample(chipId);
        Medium m(sim::writeCoreDump(c, 0x10000));
        std::string why;
        const std::optional<CoreDump> d = decode(m, &why);
        ASSERT_TRUE(d.has_value()) << why;
        EXPECT_EQ(d->format, "elf");
        EXPECT_EQ(d->version, "1.2");
        EXPECT_EQ(d->chipId, chipId);
        EXPECT_EQ(d->checksum, "crc32");
        EXPECT_TRUE(d->checksumOk);
        // The length must be that of the dump's own bytes, not the 0x10000 passed to the writer.
        EXPECT_EQ(d->length, sim::coreDumpBytes(c).size());
        // The crashed task comes first, the others keep their order.
        const std::vector<CoreDumpTask> want = {
            {"wifi_task", 0x400d1234, 0x3ffb1000}, {"IDLE0", 0x40085908, 0x3ffafcf8}, {"ipc1", 0x4000bff0, 0x3ffaf8b0}};
        EXPECT_EQ(d->tasks, want);
        EXPECT_EQ(d->crashedTask, "wifi_task");
        EXPECT_EQ(d->pc, 0x400d1234u);
        EXPECT_EQ(d->panicReason, std::optional<std::string>(c.panicReason));
        EXPECT_EQ(d->appElfSha256, std::optional<std::string>(c.appElfSha256));
        if (chipId == 0) {
            EXPECT_EQ(d->arch, "xtensa");
            EXPECT_EQ(d->exceptionCause, std::optional<uint32_t>(28));
            EXPECT_EQ(d->exceptionName, std::optional<std::string>("LoadProhibited"));
            EXPECT_EQ(d->faultAddress, std::optional<uint32_t>(0x10));
        } else {
            EXPECT_EQ(d->arch, "riscv");
            EXPECT_FALSE(d->exceptionCause.has_value());
            EXPECT_FALSE(d->faultAddress.has_value());
        }
    }
}

// ---------------------------------------------------------------- hostile

struct HostileCase {
    const char* name;
    // Base name of the intact dump to start from, without folder or extension.
    const char* fixture;
    // Changes the image in place. A plain function pointer is enough because the lambdas capture
    // nothing; an edit that needs outside values would not convert.
    void (*edit)(Bytes&);
    const char* reasonKey;  // null: decodes, with a failed checksum
};

// Each case damages one spot in an intact dump. Bad structure must be refused with a reason; a
// wrong checksum or changed contents must still decode, with checksumOk false. The ELF image
// starts at byte 24 in the ESP32-C3 fixture and at byte 12 in the ESP32-C6 one, so the edits add
// ELF32 field offsets to that base: 24 + 28 is the program header offset, e_phoff.
TEST(CoreDump, DamagedDumpsGiveAReasonOrAFailedChecksum) {
    const HostileCase cases[] = {
        {"length beyond the partition", "cd_esp32_elf_crc32", [](Bytes& b) { setLe32(b, 0, 0x20000); }, "cd.badLength"},
        {"length shorter than a header", "cd_esp32_elf_crc32", [](Bytes& b) { setLe32(b, 0, 8); }, "cd.badLength"},
        {"unknown version", "cd_esp32_elf_crc32", [](Bytes& b) { setLe32(b, 4, 0x0205); }, "cd.badVersion"},
        {"no ELF after the header", "cd_esp32c3_elf_crc32", [](Bytes& b) { b[24] = 0; }, "cd.noElf"},
        {"program headers past the end", "cd_esp32c3_elf_crc32", [](Bytes& b) { setLe32(b, 24 + 28, 0x7FFFFFF0); },
         "cd.headersPastEnd"},
        {"notes past the end", "cd_esp32c6_elf_sha256",
         [](Bytes& b) {
             // The first program header is the note segment: make it run long.
             const uint32_t phoff = uint32_t(b[12 + 28] | b[12 + 29] << 8);
             // Offset 16 in an ELF32 program header is the segment's size in the file, p_filesz;
             // 0x100000 is far more than the dump holds.
             setLe32(b, 12 + phoff + 16, 0x100000);
         },
         "cd.notesPastEnd"},
        {"a note past its segment", "cd_esp32c6_elf_sha256",
         [](Bytes& b) {
             // Reads only the low two bytes of e_phoff, which is enough while the program headers
             // start below 64 KiB.
             const uint32_t phoff = uint32_t(b[12 + 28] | b[12 + 29] << 8);
             // Offset 4 in the program header is p_offset. It counts from the start of the ELF
             // image, so the next line adds 12 again to reach the note.
             const uint32_t notes = uint32_t(b[12 + phoff + 4] | b[12 + phoff + 5] << 8);
             // A size this close to 2^32 also tests the arithmetic: with the 12-byte note header
             // and a 4-byte name, a 32-bit sum would wrap to 0 and seem to fit.
             setLe32(b, 12 + notes + 4, 0xFFFFFFF0);  // descsz of the first note
         },
         "cd.notesPastEnd"},
        {"binary task count too high", "cd_esp32_bin_v03", [](Bytes& b) { setLe32(b, 8, 6); }, "cd.tasksPastEnd"},
        {"binary task count huge", "cd_esp32_bin_v03", [](Bytes& b) { setLe32(b, 8, 0xFFFFFFFF); }, "cd.tooManyTasks"},
        {"binary TCB size huge", "cd_esp32_bin_v03", [](Bytes& b) { setLe32(b, 12, 0xFFFFFFF0); }, "cd.tasksPastEnd"},
        {"binary stack huge", "cd_esp32_bin_v03", [](Bytes& b) { setLe32(b, 24 + 8, 0xFFFFFFFF); }, "cd.tasksPastEnd"},
        {"crc32 wrong", "cd_esp32_elf_crc32", [](Bytes& b) { b[9396 - 1] ^= 0x01; }, nullptr},
        {"sha256 wrong", "cd_esp32c6_elf_sha256", [](Bytes& b) { b[3244 - 32] ^= 0x80; }, nullptr},
        {"panic text changed", "cd_esp32_elf_crc32", [](Bytes& b) { b[9396 - 40] ^= 0x20; }, nullptr},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded afresh for each case, so one edit cannot leak into the next.
        Bytes image = readFileOrThrow(fixturePath(std::string("coredump/") + c.fixture + ".bin"));
        c.edit(image);
        Medium m(image);
        std::string why;
        const std::optional<CoreDump> d = decode(m, &why);
        if (c.reasonKey) {
            EXPECT_FALSE(d.has_value());
            // Only the first 12 characters are compared, so values filled in later in the message
            // do not matter. Two reasons that begin alike would not be told apart here.
            EXPECT_EQ(why.substr(0, 12), tr(c.reasonKey).substr(0, 12));
            try {
                CoreDumpFormat().mount(m.reader(), m.bytes.size(), kCoredumpPartition);
                // Reached only if mount returns. An exception of another type is not caught below
                // and fails the test as well.
                ADD_FAILURE() << "mount did not throw";
            } catch (const CoreDumpException& e) {
                // Mount must report the same reason as the direct decode, in full, wrapped in its
                // own message.
                EXPECT_EQ(std::string(e.what()), tr("part.dumpUnreadable", {{"reason", why}}));
            }
        } else {
            // A failed checksum does not stop the decoder: the dump is still returned, and the
            // crashed task must be readable so the user can see it.
            ASSERT_TRUE(d.has_value()) << why;
            EXPECT_FALSE(d->checksumOk);
            EXPECT_EQ(d->crashedTask, "main");
        }
    }
}

// First cuts an intact dump at several points, from nothing to 9395 bytes, then feeds it generated
// patterns. Each must be refused with a reason, not with an exception out of decode.
TEST(CoreDump, TruncatedAndGarbagePartitionsAreRefusedClearly) {
    const Bytes dump = readFileOrThrow(fixturePath("coredump/cd_esp32_elf_crc32.bin"));
    for (size_t size : {size_t(0), size_t(8), size_t(24), size_t(1000), size_t(9395)}) {
        SCOPED_TRACE(size);
        Medium m(Bytes(dump.begin(), dump.begin() + std::ptrdiff_t(size)));
        std::string why;
        EXPECT_FALSE(decode(m, &why).has_value());
        EXPECT_FALSE(why.empty());
        // Refused reads are counted too, so this also fails if the decoder asks for the length
        // stated in the header without comparing it with the partition size.
        EXPECT_LE(m.bytesRead, size);
    }
    // The seed sets the pattern, so a failing input can be made again from its number. None of the
    // 64 may pass as a dump.
    for (uint32_t seed = 1; seed <= 64; ++seed) {
        Medium m(testing_support::pattern(4096, seed));
        std::string why;
        const std::optional<CoreDump> d = decode(m, &why);
        EXPECT_FALSE(d.has_value());
        EXPECT_FALSE(why.empty());
    }
    // A known version with random contents after a valid length.
    for (uint32_t seed = 1; seed <= 64; ++seed) {
        Bytes b = testing_support::pattern(4096, seed);
        setLe32(b, 0, 2048);
        setLe32(b, seed % 2 ? 0x0003 : 0x0102, 4);
        Medium m(b);
        std::string why;
        const std::optional<CoreDump> d = decode(m, &why);
        if (d)
            EXPECT_FALSE(d->checksumOk);
        else
            EXPECT_FALSE(why.empty());
    }
}

}  // namespace
}  // namespace vyn
