#pragma once
// What a core dump says, as its decoder (fs/coredump.h) found it: the typed
// form the scan report carries beside the dump's summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyn {

struct CoreDumpTask {
    std::string name;  // from the TCB; empty when the TCB holds no readable name
    uint32_t pc = 0;
    uint32_t tcb = 0;

    bool operator==(const CoreDumpTask&) const = default;
};

struct CoreDump {
    std::string format;                    // "elf" or "bin"
    std::string version;                   // "1.2", "0.3"
    uint32_t chipId = 0;                   // the header's chip id
    std::string chip;                      // display name of that chip; "chip <id>" when unknown
    std::string arch;                      // "xtensa" or "riscv"
    std::optional<uint32_t> chipRevision;  // major * 100 + minor, where the header has it
    std::string checksum;                  // "crc32" or "sha256"
    bool checksumOk = false;
    uint32_t length = 0;  // the whole dump, header and checksum included
    std::vector<CoreDumpTask> tasks;
    std::string crashedTask;  // name of the task that crashed
    uint32_t crashedTcb = 0;
    uint32_t pc = 0;                           // the crashed task's program counter
    std::optional<uint32_t> exceptionCause;    // Xtensa EXCCAUSE
    std::optional<std::string> exceptionName;  // "StoreProhibited"
    std::optional<uint32_t> faultAddress;      // Xtensa EXCVADDR
    std::optional<std::string> panicReason;
    std::optional<std::string> appElfSha256;  // the stored prefix, hex text
    // Set by the device scan: whether the booting application's ELF SHA-256
    // does not start with that prefix (the dump comes from another build);
    // empty when either is unknown.
    std::optional<bool> otherBuild;
};

}  // namespace vyn
