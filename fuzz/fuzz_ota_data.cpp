// The OTA data comes from the board's flash and from dropped files: any bytes
// must decode without crashing, and the entry written to boot a slot must,
// laid into those bytes, make the same rule pick that slot while the entry
// that was in force stays untouched.
//
// Input: one selector byte (low nibble: the number of OTA applications,
// 0..15; high nibble: the slot to boot), then the OTA data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "esp/ota_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t slots = data[0] & 0x0F;
    const size_t target = data[0] >> 4;
    std::vector<uint8_t> bytes(data + 1, data + size);

    const vyn::OtaSelection now = vyn::decodeOtaData(bytes, slots);
    if (now.sector.has_value() != now.sequence.has_value()) __builtin_trap();
    if (now.sector && *now.sector != 0 && *now.sector != 1) __builtin_trap();
    if (now.slot && (!now.sequence || *now.slot >= slots)) __builtin_trap();
    if (now.erased && now.sequence) __builtin_trap();  // an erased entry is never accepted

    const std::optional<vyn::OtaDataWrite> write = vyn::makeOtaSelectSector(now, slots, target);
    if (target >= slots) {
        if (write) __builtin_trap();
        return 0;
    }
    if (!write) {
        // Only when no higher sequence selecting the slot is left.
        if (!now.sequence || *now.sequence < 0xFFFFFFFFu - slots) __builtin_trap();
        return 0;
    }
    if (write->sector.size() != vyn::kOtaDataSectorSize) __builtin_trap();
    if (write->offset != 0 && write->offset != vyn::kOtaDataSectorSize) __builtin_trap();
    if (now.sector && write->offset == uint32_t(*now.sector) * vyn::kOtaDataSectorSize) __builtin_trap();
    if (now.sequence && write->sequence <= *now.sequence) __builtin_trap();

    // The OTA data after the write: both sectors present, the new one laid in.
    std::vector<uint8_t> after(bytes);
    after.resize(std::max<size_t>(after.size(), vyn::kOtaDataSize), 0xFF);
    std::copy(write->sector.begin(), write->sector.end(), after.begin() + write->offset);
    const vyn::OtaSelection then = vyn::decodeOtaData(after, slots);
    if (!then.slot || *then.slot != target) __builtin_trap();
    if (!then.sequence || *then.sequence != write->sequence) __builtin_trap();
    return 0;
}
