// A scan memory file comes from the user's cache folder, where anything may
// have become of it: any bytes must be refused or taken without crashing. The
// input is the file's body; its closing MD5 is appended here, so the fuzzer
// reaches past the checksum into the layout.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "esp/md5.h"
#include "esp/scan_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    const auto digest = vyn::md5(std::span<const uint8_t>(data, size));
    file.insert(file.end(), digest.begin(), digest.end());
    const vyn::BoardKey board{"24:0a:c4:12:34:56", 4u << 20};
    const auto memory = vyn::ScanMemory::parse(file, board);
    if (!memory) return 0;
    if (memory->byteCount() > size) __builtin_trap();
    // What was taken is written back the same, runs inside the flash.
    const auto again = vyn::ScanMemory::parse(memory->serialize(), board);
    if (!again || again->byteCount() != memory->byteCount() || again->runCount() != memory->runCount())
        __builtin_trap();
    for (uint32_t at = 0; at < board.flashSize; at += 4096)
        if (const auto run = memory->runAt(at); run && uint64_t(run->first) + run->second.size() > board.flashSize)
            __builtin_trap();
    return 0;
}
