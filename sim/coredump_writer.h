#pragma once
// Writes a core-dump partition as the ESP-IDF panic handler leaves it in the
// ELF format 1.2 with a CRC-32: the 24-byte header (length, version with the
// chip id, chip revision), an ELF32 core file with one load segment per task
// TCB and a note segment (a prstatus note per task, crashed task first, the
// dump information with the application's ELF SHA-256, the extra information
// with the crashed TCB and on Xtensa the exception registers, the panic
// text), and the CRC-32 of everything before it. The rest of the partition
// is erased.
//
//   CoreDumpContent c;
//   c.chipId = 0;
//   c.tasks = {{"main", 0x400d1234, 0x3ffb0000}, {"IDLE0", 0x40085908, 0x3ffb0200}};
//   std::vector<uint8_t> part = writeCoreDump(c, 0x10000);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn::sim {

struct CoreDumpWriterTask {
    std::string name;  // at most 15 characters are kept, as in a TCB
    uint32_t pc = 0;
    uint32_t tcb = 0;
};

struct CoreDumpContent {
    uint32_t chipId = 0;          // image chip id: 0 ESP32, 2 S2, 9 S3 are Xtensa, the others RISC-V
    uint32_t chipRevision = 300;  // major * 100 + minor
    std::vector<CoreDumpWriterTask> tasks;
    size_t crashed = 0;  // index of the crashed task
    // Xtensa only: written as EXCCAUSE and EXCVADDR in the extra information.
    std::optional<uint32_t> exceptionCause;
    std::optional<uint32_t> faultAddress;
    std::string panicReason;   // none when empty
    std::string appElfSha256;  // hex text as stored (a prefix of the digest)
};

// The dump's own bytes, header to checksum.
std::vector<uint8_t> coreDumpBytes(const CoreDumpContent& content);
// The partition: the dump at offset 0, the rest 0xFF. Throws
// std::invalid_argument when the dump does not fit.
std::vector<uint8_t> writeCoreDump(const CoreDumpContent& content, size_t partitionSize);

}  // namespace vyn::sim
