#pragma once
// Core dumps as the ESP-IDF panic handler writes them to a data/coredump
// partition, and the registry's reader that sums one up.
//
// The partition starts with a header: the dump's total length (header and
// checksum included) and a version word whose low half is the dump format and
// whose high half is the chip id. Binary formats 0.1-0.3 list the tasks
// directly (TCB address, stack bounds, TCB bytes, stack bytes); ELF formats
// 1.0-1.4 carry an ELF32 core file whose notes hold one register set per task,
// the crashed task, the Xtensa exception registers, the panic text and the
// application's ELF SHA-256. The dump ends with a CRC-32 or a SHA-256 of
// everything before it.
//
// Task names are not a field of the dump: they are read from each dumped
// TCB. Every offset and count read from the dump is checked against the bytes
// actually there; a checksum that does not match is reported, not fatal.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/coredump_info.h"
#include "fs/fs_reader.h"

namespace vyn {

// A dump that cannot be decoded; what() is the translated reason.
class CoreDumpException : public std::runtime_error {
public:
    explicit CoreDumpException(const std::string& text) : std::runtime_error(text) {}
};

// The Xtensa name of an EXCCAUSE value ("LoadProhibited"), or null for values
// without one.
std::optional<std::string> xtensaExceptionName(uint32_t cause);

// Decodes the dump at the start of a partition of `partitionSize` bytes,
// reading the header and then the dump's own length. Nothing when the bytes
// are no dump this decoder reads; `whyNot` then says why (translated).
// Failures of `read` pass through.
std::optional<CoreDump> decodeCoreDump(const FsReadFn& read, uint64_t partitionSize, std::string* whyNot = nullptr);

class CoreDumpFormat : public FsReader {
public:
    static constexpr std::string_view kId = "coredump";

    std::string_view id() const override { return kId; }
    std::string_view typeName() const override { return "Core dump"; }
    uint8_t subtype() const override { return dataSubtype::coredump; }
    // Data partitions of subtype coredump only.
    bool takes(const FsPlace& place) const override;
    // A known version in the header and a length that fits the header.
    bool probe(std::span<const uint8_t> head, const FsPlace& place) const override;
    // Decodes the dump into a summary; throws CoreDumpException when it cannot.
    PartitionContents mount(const FsReadFn& read, uint64_t size, const FsPlace& place) const override;
    // A core dump lists no files: always throws std::invalid_argument.
    std::vector<uint8_t> readFile(const FsReadFn& read, const FsEntry& entry) const override;
};

}  // namespace vyn
