// Decodes the input as a core-dump partition, then mounts it through the
// registry's reader, and checks that what was found agrees with itself: a dump
// no longer than the partition, at least one task, the crashed task among
// them, a summary line per task. Any failure must be a CoreDumpException or
// the medium's range error; the sanitizers catch everything else (crashes,
// out-of-bounds reads, leaks, runaway allocations, hangs).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/partition_kinds.h"
#include "fs/coredump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const vyn::CoreDumpFormat reader;
    const vyn::FsPlace place{vyn::partType::data, vyn::dataSubtype::coredump, false};
    const bool probed = reader.probe(std::span<const uint8_t>(data, std::min<size_t>(size, 8192)), place);
    const vyn::FsReadFn read = [&](uint64_t offset, uint32_t length) {
        if (offset > size || length > size - offset) throw std::out_of_range("read beyond the image");
        return std::vector<uint8_t>(data + offset, data + offset + length);
    };
    try {
        std::string why;
        const std::optional<vyn::CoreDump> dump = vyn::decodeCoreDump(read, size, &why);
        if (!dump) {
            if (why.empty()) __builtin_trap();
            return 0;
        }
        if (!probed || dump->length > size || dump->tasks.empty()) __builtin_trap();
        if (std::none_of(dump->tasks.begin(), dump->tasks.end(),
                         [&](const vyn::CoreDumpTask& t) { return t.tcb == dump->crashedTcb && t.pc == dump->pc; }))
            __builtin_trap();
        const vyn::PartitionContents contents = reader.mount(read, size, place);
        if (!contents.summary || !contents.coredump || contents.used != dump->length) __builtin_trap();
        if (contents.summary->items.size() != dump->tasks.size()) __builtin_trap();
    } catch (const vyn::CoreDumpException&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
