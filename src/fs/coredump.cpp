/*
 * Decodes a core dump, in ELF or plain binary form, into a CoreDump and builds the partition's
 * summary and status from it. decodeCoreDump picks the layout from kVersions, loads the whole
 * dump, checks its checksum and hands the body to decodeElf or decodeBinary, which fill in the
 * tasks and the crashed task. A checksum mismatch is only recorded, while a broken structure goes
 * through fail(), whose exception decodeCoreDump turns into an empty result with a reason. The
 * decoders work on View windows into a buffer decodeCoreDump owns, so whatever outlives the call
 * must be copied out.
 */
#include "fs/coredump.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "esp/chips.h"
#include "esp/hex_text.h"
#include "esp/sha256.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

using Bytes = std::vector<uint8_t>;

// The dump is read in pieces of at most this many bytes.
constexpr uint32_t kPiece = 64 * 1024;
// The longest header (binary 0.3, ELF 1.2 and 1.3).
constexpr uint32_t kLongHeader = 24;
// No dump a panic handler writes comes near this; a longer length is damage.
constexpr uint64_t kMaxDump = 16u * 1024 * 1024;
// At most this many tasks and notes are taken from one dump.
constexpr size_t kMaxTasks = 256;
// Limits the memory a damaged note segment can claim, since a note with no name and no data takes
// just 12 bytes.
constexpr size_t kMaxNotes = 4096;

constexpr uint16_t kMachineXtensa = 0x5E;
constexpr uint16_t kMachineRiscv = 0xF3;
// Note types are matched together with the note's name, because a type number has meaning only
// within its name's owner.
constexpr uint32_t kNoteCore = 1;
constexpr uint32_t kNoteDumpInfo = 8266;
constexpr uint32_t kNoteExtraInfo = 677;
constexpr uint32_t kNotePanic = 679;
constexpr uint32_t kRegExccause = 232;
constexpr uint32_t kRegExcvaddr = 238;
// Offsets in a prstatus note: the TCB address (pr_pid) and the registers.
constexpr size_t kPrPid = 24;
// The first register word here is taken as the task's PC on both architectures.
constexpr size_t kPrRegs = 72;
// Where FreeRTOS keeps pcTaskName in the TCB: ESP-IDF v5, then the older
// ESP-IDF v4 Xtensa layout.
constexpr std::array<uint32_t, 2> kNameOffsets = {0x34, 0x38};
// The field's full size: a name that fills it has no terminating NUL.
constexpr uint32_t kNameLength = 16;

// One header layout. `word` is matched against the low half of the header's second word,
// `headerLength` is where the body starts, and `sha256` chooses between a 32-byte digest and a
// 4-byte CRC-32 at the dump's end.
struct Version {
    uint16_t word;
    const char* text;
    bool elf;
    uint32_t headerLength;
    bool sha256;
    bool chipRevision;
};

constexpr std::array<Version, 8> kVersions = {{
    {0x0001, "0.1", false, 16, false, false},
    {0x0002, "0.2", false, 20, false, false},
    {0x0003, "0.3", false, 24, false, true},
    {0x0100, "1.0", true, 20, false, false},
    {0x0101, "1.1", true, 20, true, false},
    {0x0102, "1.2", true, 24, false, true},
    {0x0103, "1.3", true, 24, true, true},
    {0x0104, "1.4", true, 12, true, true},
}};

const Version* versionOf(uint32_t word) {
    for (const Version& v : kVersions)
        if (v.word == (word & 0xFFFF)) return &v;
    return nullptr;
}

// Assembled byte by byte, so the source may be unaligned and the host's byte order does not
// matter.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A window on the dump's bytes whose reads never leave it.
struct View {
    const uint8_t* data = nullptr;
    size_t size = 0;

    // Compares by subtraction so that a huge offset plus length cannot wrap round and pass.
    bool has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    // An out-of-range read gives 0, which looks like a stored 0; callers that must tell them apart
    // ask has() first.
    uint32_t u32(uint64_t offset) const { return has(offset, 4) ? le32(data + offset) : 0; }
    uint16_t u16(uint64_t offset) const { return has(offset, 2) ? le16(data + offset) : 0; }
};

// Ends decoding with an already translated reason; decodeCoreDump catches it, so it must be thrown
// only from code running inside that function's try block.
[[noreturn]] void fail(const std::string& reason) { throw CoreDumpException(reason); }

bool isXtensaChip(uint32_t chipId) { return chipId == 0 || chipId == 2 || chipId == 9; }

// A chip id without a definition still gets a readable name, such as "chip 77".
std::string chipName(uint32_t chipId) {
    if (chipId <= 0xFFFF)
        if (const ChipDef* def = chipByImageId(int(chipId))) return std::string(def->name);
    return "chip " + std::to_string(chipId);
}

// A task name of printable ASCII ending at a NUL (or after 16 characters);
// nothing for anything else.
std::optional<std::string> nameAt(View v, uint64_t offset) {
    if (!v.has(offset, kNameLength)) return std::nullopt;
    std::string out;
    for (uint32_t i = 0; i < kNameLength; ++i) {
        const uint8_t c = v.data[offset + i];
        if (c == 0) break;
        // One unprintable byte rejects the whole name, which lets nameInTcb reject a wrong offset
        // and try the next.
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        out.push_back(char(c));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The first offset that yields a name wins, so the order of kNameOffsets matters. An empty string
// means that neither did.
std::string nameInTcb(View tcb, uint64_t offset) {
    for (uint32_t at : kNameOffsets)
        if (auto name = nameAt(tcb, offset + at)) return *name;
    return {};
}

// ---------------------------------------------------------------- ELF

struct Segment {
    // Holds file values: `offset` counts from the start of the ELF image, not of the dump.
    uint32_t offset, vaddr, filesz;
};

// `desc` points into the dump buffer and is valid only while that buffer lives; the name is a
// copy.
struct Note {
    std::string name;
    uint32_t type;
    View desc;
};

// Appends the notes of one segment to `out`. Each note is three words (name size, data size,
// type), then the name and the data, both padded to four bytes. Fewer than 12 bytes left over at
// the end are ignored.
void readNotes(View elf, const Segment& s, std::vector<Note>& out) {
    if (!elf.has(s.offset, s.filesz)) fail(tr("cd.notesPastEnd"));
    uint64_t at = s.offset;
    const uint64_t end = uint64_t(s.offset) + s.filesz;
    while (at + 12 <= end) {
        if (out.size() >= kMaxNotes) fail(tr("cd.tooManyNotes"));
        const uint32_t namesz = elf.u32(at), descsz = elf.u32(at + 4), type = elf.u32(at + 8);
        const uint64_t nameAtOff = at + 12;
        // Sizes are widened to 64 bits before rounding, so a size near 2^32 cannot wrap to a small
        // one. A name size of 5 ("CORE" and its NUL) takes 8 bytes.
        const uint64_t descAt = nameAtOff + (uint64_t(namesz) + 3) / 4 * 4;
        const uint64_t next = descAt + (uint64_t(descsz) + 3) / 4 * 4;
        // The name ends at or before descAt, so this one check covers both the name and the data
        // read below.
        if (descAt + descsz > end) fail(tr("cd.notesPastEnd"));
        Note n;
        n.type = type;
        // The stored size counts the terminating NUL; it is trimmed so that names compare equal to
        // plain literals.
        size_t len = namesz;
        while (len > 0 && elf.data[nameAtOff + len - 1] == 0) --len;
        n.name.assign(reinterpret_cast<const char*>(elf.data + nameAtOff), len);
        n.desc = View{elf.data + descAt, descsz};
        out.push_back(std::move(n));
        // The last note's padding may be absent, which would put `next` past the segment.
        at = std::min(next, end);
    }
}

// The bytes a load segment holds at `vaddr`, `length` of them, or an empty view.
View memoryAt(View elf, const std::vector<Segment>& loads, uint32_t vaddr, uint32_t length) {
    // The whole range must lie in one segment; pieces from neighbouring segments are not joined. A
    // segment whose file bytes are cut off is skipped, and a later one may still match.
    for (const Segment& s : loads) {
        if (vaddr < s.vaddr) continue;
        const uint64_t into = uint64_t(vaddr) - s.vaddr;
        if (into + length > s.filesz) continue;
        if (!elf.has(uint64_t(s.offset) + into, length)) continue;
        return View{elf.data + s.offset + into, length};
    }
    return {};
}

// Fills in the architecture, tasks, crash details and crashed task from an ELF core image. `elf`
// must start at the ELF header, since its internal offsets count from there.
void decodeElf(View elf, CoreDump& out) {
    static const uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    if (!elf.has(0, 52) || std::memcmp(elf.data, kMagic, 4) != 0) fail(tr("cd.noElf"));
    // Accepts only a 32-bit (class 1), little-endian (data 1) file of type 4, a core file; the
    // fixed offsets below hold for that form alone.
    if (elf.data[4] != 1 || elf.data[5] != 1 || elf.u16(16) != 4) fail(tr("cd.noElf"));
    const uint16_t machine = elf.u16(18);
    if (machine != kMachineXtensa && machine != kMachineRiscv) fail(tr("cd.noElf"));
    out.arch = machine == kMachineXtensa ? "xtensa" : "riscv";
    const uint32_t phoff = elf.u32(28);
    const uint16_t phentsize = elf.u16(42), phnum = elf.u16(44);
    // An entry may be longer than the 32 bytes known here, so the loop steps by phentsize; a
    // shorter one would make fields overlap the next entry.
    if (phentsize < 32 || !elf.has(phoff, uint64_t(phentsize) * phnum)) fail(tr("cd.headersPastEnd"));

    std::vector<Segment> loads;
    std::vector<Note> notes;
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        const uint32_t type = elf.u32(ph);
        const Segment s{elf.u32(ph + 4), elf.u32(ph + 8), elf.u32(ph + 16)};
        if (type == 1) loads.push_back(s);
        // Type 4 is a note segment and type 1 above a load segment.
        if (type == 4) readNotes(elf, s, notes);
    }

    // Notes are interpreted only now, after all headers are read, because task names come from
    // load segments that may follow the notes in the table.
    std::optional<uint32_t> crashedTcb;
    for (const Note& n : notes) {
        if (n.type == kNoteCore && n.name == "CORE" && n.desc.has(kPrRegs, 4)) {
            if (out.tasks.size() >= kMaxTasks) fail(tr("cd.tooManyTasks"));
            CoreDumpTask t;
            t.tcb = n.desc.u32(kPrPid);
            t.pc = n.desc.u32(kPrRegs);
            // Asks for 0x38 + 16 = 72 bytes, enough for either name offset. If no segment holds
            // them all, the view is empty and the task stays nameless.
            t.name = nameInTcb(memoryAt(elf, loads, t.tcb, kNameOffsets.back() + kNameLength), 0);
            out.tasks.push_back(std::move(t));
        } else if (n.type == kNoteDumpInfo && n.name == "ESP_CORE_DUMP_INFO" && n.desc.size > 4) {
            std::string hex;
            // The text begins after a 4-byte word; reading stops at the first character that is
            // not a hex digit or after 64 digits, the length of a full SHA-256.
            for (size_t i = 4; i < n.desc.size && i < 4 + 64; ++i) {
                const char c = char(n.desc.data[i]);
                if (!std::isxdigit(static_cast<unsigned char>(c))) break;
                hex.push_back(c);
            }
            if (!hex.empty()) out.appElfSha256 = hex;
        } else if (n.type == kNoteExtraInfo && (n.name == "EXTRA_INFO" || n.name == "ESP_EXTRA_INFO") &&
                   n.desc.has(0, 4)) {
            crashedTcb = n.desc.u32(0);
            if (machine == kMachineXtensa) {
                // After the TCB address come pairs of register number and value, 8 bytes each; an
                // incomplete last pair is ignored.
                for (uint64_t at = 4; n.desc.has(at, 8); at += 8) {
                    const uint32_t reg = n.desc.u32(at), value = n.desc.u32(at + 4);
                    if (reg == kRegExccause) out.exceptionCause = value;
                    if (reg == kRegExcvaddr) out.faultAddress = value;
                }
            }
        } else if (n.type == kNotePanic && n.name == "ESP_PANIC_DETAILS") {
            std::string text(reinterpret_cast<const char*>(n.desc.data), n.desc.size);
            // The note's data need not end in a NUL; without one, find gives npos and the whole
            // text is kept.
            text = text.substr(0, text.find('\0'));
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
            if (!text.empty()) out.panicReason = text;
        }
    }
    // Must come before front() below, which needs at least one task.
    if (out.tasks.empty()) fail(tr("cd.noTasks"));
    // The crashed task is the one the extra information names; the panic
    // handler also dumps it first.
    const CoreDumpTask* crashed = &out.tasks.front();
    // If no task has the named TCB, the first task remains the crashed one.
    if (crashedTcb)
        for (const CoreDumpTask& t : out.tasks)
            if (t.tcb == *crashedTcb) {
                crashed = &t;
                break;
            }
    out.crashedTask = crashed->name;
    out.crashedTcb = crashed->tcb;
    out.pc = crashed->pc;
}

// ---------------------------------------------------------------- binary

void decodeBinary(View dump, const Version& v, uint32_t bodyEnd, CoreDump& out) {
    // The binary form has no machine field, so the architecture follows from the chip id, which
    // the caller must have set in `out` already.
    out.arch = isXtensaChip(out.chipId) ? "xtensa" : "riscv";
    const uint32_t taskCount = dump.u32(8);
    const uint32_t tcbSize = dump.u32(12);
    if (taskCount == 0) fail(tr("cd.noTasks"));
    if (taskCount > kMaxTasks) fail(tr("cd.tooManyTasks"));
    uint64_t at = v.headerLength;
    // Each task is three words (TCB address, stack top, stack end), then the TCB, then the stack
    // padded to four bytes. Nothing marks where a task begins, so one wrong length would misplace
    // all that follow.
    for (uint32_t i = 0; i < taskCount; ++i) {
        if (at + 12 > bodyEnd) fail(tr("cd.tasksPastEnd"));
        CoreDumpTask t;
        t.tcb = dump.u32(at);
        const uint32_t top = dump.u32(at + 4), end = dump.u32(at + 8);
        // Takes the distance in either direction: 0x3FFB1000 and 0x3FFB1200 give 512 bytes
        // whichever comes first.
        const uint64_t stackLength = top > end ? top - end : end - top;
        const uint64_t tcbAt = at + 12;
        const uint64_t stackAt = tcbAt + tcbSize;
        const uint64_t next = stackAt + (stackLength + 3) / 4 * 4;
        // Checked before the views below are made, because building a View does not check that its
        // bytes exist. 64-bit sums keep large sizes from wrapping.
        if (next > bodyEnd) fail(tr("cd.tasksPastEnd"));
        t.name = nameInTcb(View{dump.data + tcbAt, tcbSize}, 0);
        const View stack{dump.data + stackAt, size_t(stackLength)};
        const bool xtensa = out.arch == "xtensa";
        // Xtensa: the frame's first word says exception (non-zero) or
        // solicited frame, the PC is its second word either way. RISC-V: the
        // frame opens with the PC.
        t.pc = stack.u32(xtensa ? 4 : 0);
        // Only the first task is the crashed one, and a solicited frame holds no cause. Words 20
        // and 21 of an exception frame are the cause and the fault address, so the stack needs at
        // least 88 bytes.
        if (i == 0 && xtensa && stack.u32(0) != 0 && stack.has(21 * 4, 4)) {
            out.exceptionCause = stack.u32(20 * 4);
            out.faultAddress = stack.u32(21 * 4);
        }
        out.tasks.push_back(std::move(t));
        at = next;
    }
    out.crashedTask = out.tasks.front().name;
    out.crashedTcb = out.tasks.front().tcb;
    out.pc = out.tasks.front().pc;
}

std::string checksumText(const CoreDump& d) {
    return tr(d.checksumOk ? "cd.checksumOk" : "cd.checksumBad",
              {{"kind", d.checksum == "crc32" ? "CRC-32" : "SHA-256"}});
}

}  // namespace

// The table is indexed by cause number, so its null entries must stay to keep later names in
// place: 28 is LoadProhibited. Causes 32 to 39 name coprocessors 0 to 7, and other numbers without
// a name give nothing.
std::optional<std::string> xtensaExceptionName(uint32_t cause) {
    static const char* const kNames[] = {"IllegalInstruction",
                                         "Syscall",
                                         "InstructionFetchError",
                                         "LoadStoreError",
                                         "Level1Interrupt",
                                         "Alloca",
                                         "IntegerDivideByZero",
                                         "PCValue",
                                         "Privileged",
                                         "LoadStoreAlignment",
                                         nullptr,
                                         nullptr,
                                         "InstrPIFDataError",
                                         "LoadStorePIFDataError",
                                         "InstrPIFAddrError",
                                         "LoadStorePIFAddrError",
                                         "InstTLBMiss",
                                         "InstTLBMultiHit",
                                         "InstFetchPrivilege",
                                         nullptr,
                                         "InstFetchProhibited",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "LoadStoreTLBMiss",
                                         "LoadStoreTLBMultiHit",
                                         "LoadStorePrivilege",
                                         nullptr,
                                         "LoadProhibited",
                                         "StoreProhibited"};
    if (cause < std::size(kNames) && kNames[cause]) return std::string(kNames[cause]);
    if (cause >= 32 && cause < 40) return "Coprocessor" + std::to_string(cause - 32) + "Disabled";
    return std::nullopt;
}

// Returns nothing and sets `whyNot`, when given, if the dump cannot be decoded. Only
// CoreDumpException is handled here; any other exception `read` throws passes to the caller.
std::optional<CoreDump> decodeCoreDump(const FsReadFn& read, uint64_t partitionSize, std::string* whyNot) {
    try {
        if (partitionSize < 12) fail(tr("cd.tooSmall"));
        const Bytes head = read(0, uint32_t(std::min<uint64_t>(partitionSize, kLongHeader)));
        if (head.size() < 12) fail(tr("cd.tooSmall"));
        const uint32_t length = le32(head.data());
        const uint32_t versionWord = le32(head.data() + 4);
        const Version* v = versionOf(versionWord);
        if (!v) fail(tr("cd.badVersion", {{"ver", hexText(versionWord)}}));
        const uint32_t checksumLength = v->sha256 ? 32 : 4;
        // The lower bound keeps the subtraction for bodyEnd from wrapping and ensures that the
        // header fields read later exist; the upper bounds are checked before the dump is loaded.
        if (length < v->headerLength + checksumLength || length > partitionSize || length > kMaxDump)
            fail(tr("cd.badLength", {{"length", length}, {"size", partitionSize}}));

        // The header read can overshoot a tiny dump: version 0.1 allows 20 bytes in all, while up
        // to 24 were read.
        Bytes dump(head.begin(), head.begin() + std::min<size_t>(head.size(), length));
        while (dump.size() < length) {
            // The final piece is shorter: a 70000-byte dump continues after 24 header bytes with
            // pieces of 65536 and 4440.
            const uint32_t n = std::min<uint32_t>(kPiece, uint32_t(length - dump.size()));
            const Bytes piece = read(dump.size(), n);
            // A short read would shift every later byte, so it ends decoding rather than being
            // padded.
            if (piece.size() != n) fail(tr("cd.truncated"));
            dump.insert(dump.end(), piece.begin(), piece.end());
        }

        CoreDump out;
        out.format = v->elf ? "elf" : "bin";
        out.version = v->text;
        out.chipId = versionWord >> 16;
        out.chip = chipName(out.chipId);
        out.length = length;
        out.checksum = v->sha256 ? "sha256" : "crc32";
        // The 12-byte header has the revision in its third word; the 24-byte headers have it in
        // their last.
        if (v->chipRevision) out.chipRevision = le32(dump.data() + (v->headerLength == 12 ? 8 : 20));
        const uint32_t bodyEnd = length - checksumLength;
        if (v->sha256) {
            // The checksum covers the header and body, everything before the checksum itself.
            const auto digest = sha256(std::span<const uint8_t>(dump.data(), bodyEnd));
            out.checksumOk = std::equal(digest.begin(), digest.end(), dump.begin() + bodyEnd);
        } else {
            const uint32_t crc = uint32_t(::crc32(0, dump.data(), uInt(bodyEnd)));
            out.checksumOk = crc == le32(dump.data() + bodyEnd);
        }

        // Ends before the checksum, so no decoder can read checksum bytes as data.
        const View whole{dump.data(), bodyEnd};
        if (v->elf) {
            // Skips the dump header, because offsets inside the ELF image count from its own first
            // byte.
            decodeElf(View{dump.data() + v->headerLength, bodyEnd - v->headerLength}, out);
        } else {
            decodeBinary(whole, *v, bodyEnd, out);
        }
        if (out.arch != "xtensa") {
            out.exceptionCause.reset();
            out.faultAddress.reset();
        }
        if (out.exceptionCause) out.exceptionName = xtensaExceptionName(*out.exceptionCause);
        return out;
    } catch (const CoreDumpException& e) {
        if (whyNot) *whyNot = e.what();
        return std::nullopt;
    }
}

bool CoreDumpFormat::takes(const FsPlace& place) const {
    return !place.esp8266 && place.type == partType::data && place.subtype == dataSubtype::coredump;
}

// A cheap test on the first 12 bytes that leaves the upper length limits to decodeCoreDump. Erased
// flash fails it, since 0xFFFF is no known version.
bool CoreDumpFormat::probe(std::span<const uint8_t> head, const FsPlace&) const {
    if (head.size() < 12) return false;
    const Version* v = versionOf(le32(head.data() + 4));
    if (!v) return false;
    const uint32_t length = le32(head.data());
    return length >= v->headerLength + (v->sha256 ? 32u : 4u);
}

// Throws when the dump cannot be decoded, but a bad checksum alone still mounts and is shown as a
// fact.
PartitionContents CoreDumpFormat::mount(const FsReadFn& read, uint64_t size, const FsPlace&) const {
    std::string why;
    std::optional<CoreDump> dump = decodeCoreDump(read, size, &why);
    if (!dump) throw CoreDumpException(tr("part.dumpUnreadable", {{"reason", why}}));

    ContentSummary s;
    s.type = std::string(kId);
    s.typeName = "Core dump";
    s.facts.push_back({"cd.format", (dump->format == "elf" ? "ELF " : "BIN ") + dump->version});
    s.facts.push_back({"cd.chip", dump->chip});
    s.facts.push_back({"cd.checksum", checksumText(*dump)});
    s.facts.push_back({"cd.crashedTask", dump->crashedTask});
    s.facts.push_back({"cd.pc", hexText(dump->pc)});
    if (dump->exceptionCause) {
        const std::string cause = std::to_string(*dump->exceptionCause);
        // A cause without a name is shown as its bare number, a known one as "LoadProhibited
        // (28)".
        s.facts.push_back({"cd.exception", dump->exceptionName ? *dump->exceptionName + " (" + cause + ")" : cause});
    }
    if (dump->faultAddress) s.facts.push_back({"cd.faultAddress", hexText(*dump->faultAddress)});
    if (dump->panicReason) s.facts.push_back({"cd.panicReason", *dump->panicReason});
    if (dump->appElfSha256) s.facts.push_back({"cd.appElfSha256", *dump->appElfSha256});
    for (const CoreDumpTask& t : dump->tasks) s.items.push_back(t.name + "  pc " + hexText(t.pc));

    PartitionContents out;
    // Counts the whole dump, header and checksum included, not just the decoded body.
    out.used = dump->length;
    if (dump->exceptionCause) {
        const std::string exception = dump->exceptionName.value_or(std::to_string(*dump->exceptionCause));
        out.statusKey = "part.dumpCrash";
        out.statusArgs = {{"task", dump->crashedTask}, {"pc", hexText(dump->pc)}, {"exception", exception}};
    } else {
        out.statusKey = "part.dumpCrashNoCause";
        out.statusArgs = {{"task", dump->crashedTask}, {"pc", hexText(dump->pc)}};
    }
    out.summary = std::move(s);
    // Moved last, because the facts and status above are still read from `dump`.
    out.coredump = std::move(dump);
    return out;
}

// mount fills in no files, so there is no valid entry to pass and every call throws.
std::vector<uint8_t> CoreDumpFormat::readFile(const FsReadFn&, const FsEntry& entry) const {
    throw std::invalid_argument("a core dump lists no files: " + entry.path);
}

}  // namespace vyn
