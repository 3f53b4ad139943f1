/*
 * Builds an ESP-IDF style core dump in memory, from the inside out. coreDumpBytes() puts the
 * crashed task first and collects the notes in a buffer of their own, because the ELF program
 * headers need the notes' final size before they can be written. The ELF file goes into a second
 * buffer, and a third wraps it in the 24-byte header and the closing CRC-32. writeCoreDump() calls
 * it and fills the result up to the partition size.
 */
#include "sim/coredump_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace vyn::sim {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHeaderLength = 24;
constexpr uint32_t kVersion = 0x0102;  // ELF, CRC-32, chip revision in the header
constexpr uint32_t kTcbSize = 0x158;
constexpr uint32_t kNameOffset = 0x34;
constexpr uint32_t kPrRegs = 72;

void putLe(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Overwrites bytes that are already there and never grows the buffer, so at + 4 must not pass its
// end.
void setLe32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

void pad4(Bytes& out) {
    while (out.size() % 4) out.push_back(0);
}

// The length words count the bytes before padding, the name's with its final zero: "CORE" is
// recorded as 5 and takes 8. Padding is measured from the start of the buffer, so a note has to
// begin on a multiple of 4, which the pad4() closing the previous note ensures.
void note(Bytes& out, const std::string& name, uint32_t type, const Bytes& desc) {
    putLe(out, name.size() + 1, 4);
    putLe(out, desc.size(), 4);
    putLe(out, type, 4);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    pad4(out);
    out.insert(out.end(), desc.begin(), desc.end());
    pad4(out);
}

bool isXtensa(uint32_t chipId) { return chipId == 0 || chipId == 2 || chipId == 9; }

}  // namespace

Bytes coreDumpBytes(const CoreDumpContent& c) {
    if (c.tasks.empty() || c.crashed >= c.tasks.size())
        throw std::invalid_argument("a core dump needs its crashed task");
    const bool xtensa = isXtensa(c.chipId);
    // The crashed task is dumped first.
    std::vector<CoreDumpWriterTask> tasks;
    tasks.push_back(c.tasks[c.crashed]);
    for (size_t i = 0; i < c.tasks.size(); ++i)
        if (i != c.crashed) tasks.push_back(c.tasks[i]);

    Bytes notes;
    const uint32_t registers = xtensa ? 129 : 33;
    for (const CoreDumpWriterTask& t : tasks) {
        // 72 + 129 * 4 = 588 bytes on Xtensa, 72 + 33 * 4 = 204 on RISC-V; registers other than
        // the pc stay 0.
        Bytes desc(kPrRegs + registers * 4, 0);
        // The same address is the task's load segment address below, which links its registers to
        // its TCB.
        setLe32(desc, 24, t.tcb);
        setLe32(desc, kPrRegs, t.pc);
        note(notes, "CORE", 1, desc);
    }
    Bytes info;
    putLe(info, (c.chipId << 16) | kVersion, 4);
    Bytes sha(68, 0);
    // At most 64 of the 68 zeroed bytes are filled, so the text always ends in zeros.
    std::copy_n(c.appElfSha256.begin(), std::min<size_t>(c.appElfSha256.size(), 64), sha.begin());
    info.insert(info.end(), sha.begin(), sha.end());
    note(notes, "ESP_CORE_DUMP_INFO", 8266, info);
    Bytes extra;
    putLe(extra, tasks.front().tcb, 4);
    if (xtensa) {
        // Register number, then value. An absent value is written as 0 and looks the same as a
        // real 0.
        putLe(extra, 232, 4);
        putLe(extra, c.exceptionCause.value_or(0), 4);
        putLe(extra, 238, 4);
        putLe(extra, c.faultAddress.value_or(0), 4);
    }
    putLe(extra, 0, 4);  // not in an interrupt
    note(notes, "ESP_EXTRA_INFO", 677, extra);
    if (!c.panicReason.empty())
        note(notes, "ESP_PANIC_DETAILS", 679, Bytes(c.panicReason.begin(), c.panicReason.end()));

    // ELF header, program headers (the notes, then one TCB per task), contents.
    const uint32_t phnum = uint32_t(1 + tasks.size());
    const uint32_t phoff = 52;
    // Everything follows without gaps: 7 tasks make 8 program headers, so the notes begin at 52 +
    // 8 * 32 = 308.
    const uint32_t notesAt = phoff + phnum * 32;
    const uint32_t tcbsAt = notesAt + uint32_t(notes.size());
    Bytes elf;
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    elf.insert(elf.end(), std::begin(ident), std::end(ident));
    putLe(elf, 4, 2);                     // core file
    putLe(elf, xtensa ? 0x5E : 0xF3, 2);  // machine
    putLe(elf, 1, 4);                     // version
    putLe(elf, 0, 4);                     // entry
    putLe(elf, phoff, 4);
    putLe(elf, 0, 4);  // no section headers
    putLe(elf, 0, 4);  // flags
    putLe(elf, 52, 2);
    putLe(elf, 32, 2);
    putLe(elf, phnum, 2);
    putLe(elf, 40, 2);
    putLe(elf, 0, 2);
    putLe(elf, 0, 2);
    auto programHeader = [&](uint32_t type, uint32_t offset, uint32_t vaddr, uint32_t size, uint32_t flags) {
        for (uint32_t v : {type, offset, vaddr, vaddr, size, size, flags, 4u}) putLe(elf, v, 4);
    };
    programHeader(4, notesAt, 0, uint32_t(notes.size()), 4);
    for (size_t i = 0; i < tasks.size(); ++i)
        programHeader(1, tcbsAt + uint32_t(i) * kTcbSize, tasks[i].tcb, kTcbSize, 6);
    elf.insert(elf.end(), notes.begin(), notes.end());
    // Has to keep the order of the load headers above, which put task i at tcbsAt + i * kTcbSize.
    for (const CoreDumpWriterTask& t : tasks) {
        Bytes tcb(kTcbSize, 0);
        std::copy_n(t.name.begin(), std::min<size_t>(t.name.size(), 15), tcb.begin() + kNameOffset);
        elf.insert(elf.end(), tcb.begin(), tcb.end());
    }

    Bytes out;
    // Already counts the four CRC bytes appended last, so it equals the size of the returned
    // vector.
    const uint32_t length = kHeaderLength + uint32_t(elf.size()) + 4;
    putLe(out, length, 4);
    putLe(out, (c.chipId << 16) | kVersion, 4);
    putLe(out, 0, 4);  // task count, TCB size, segment count: unused by the ELF formats
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    putLe(out, c.chipRevision, 4);
    out.insert(out.end(), elf.begin(), elf.end());
    putLe(out, uint32_t(crc32(0, out.data(), uInt(out.size()))), 4);
    return out;
}

Bytes writeCoreDump(const CoreDumpContent& content, size_t partitionSize) {
    Bytes dump = coreDumpBytes(content);
    // Checked before resize(), which would otherwise cut a longer dump without a word; an exact
    // fit is accepted.
    if (dump.size() > partitionSize) throw std::invalid_argument("the core dump does not fit the partition");
    dump.resize(partitionSize, 0xFF);
    return dump;
}

}  // namespace vyn::sim
