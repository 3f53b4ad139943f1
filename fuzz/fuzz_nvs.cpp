// NVS partitions come from flash or from dropped files: any bytes must decode
// without crashing, and the result must stay within what the input can hold.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fs/nvs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vyn::NvsInfo info = vyn::parseNvs(std::span<const uint8_t>(data, size));

    const long slots = static_cast<long>(info.pages) * vyn::kNvsEntriesPerPage;
    if (static_cast<size_t>(info.pages) != size / vyn::kNvsPageSize) __builtin_trap();
    if (info.activePages + info.fullPages + info.emptyPages > info.pages) __builtin_trap();
    if (info.usedEntries + info.erasedEntries > slots) __builtin_trap();
    if (static_cast<long>(info.entries.size()) > info.usedEntries) __builtin_trap();

    for (const vyn::NvsEntry& e : info.entries) {
        if (e.key.size() > 32 || e.type.empty()) __builtin_trap();  // 16 Latin-1 bytes at most
        if (e.valueText.has_value() == e.size.has_value()) __builtin_trap();
        if (e.value().empty()) __builtin_trap();
    }
    for (size_t i = 1; i < info.entries.size(); ++i) {
        const auto& a = info.entries[i - 1];
        const auto& b = info.entries[i];
        if (b.ns < a.ns || (b.ns == a.ns && b.key < a.key)) __builtin_trap();
    }
    return 0;
}
