// Partition tables come from flash or from dropped files: any bytes must
// decode without crashing, and the result must stay within what the input holds.

#include <cstddef>
#include <cstdint>
#include <span>

#include "esp/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const bool looks = vyn::looksLikePartitionTable(bytes);
    const std::vector<vyn::Partition> parts = vyn::parsePartitionTable(bytes);

    if (looks != (size >= 32 && data[0] == 0xAA && data[1] == 0x50)) __builtin_trap();
    if (parts.empty() == looks) __builtin_trap();  // a table starts with an entry, and only then
    if (parts.size() > size / 32) __builtin_trap();
    for (const vyn::Partition& p : parts) {
        if (p.name.size() > 32) __builtin_trap();  // 16 Latin-1 bytes, two UTF-8 bytes each at most
        if (p.typeName().empty() || p.subtypeName().size() < 3) __builtin_trap();
    }
    return 0;
}
