// ESP images come from flash or from dropped files: any bytes must parse
// without crashing, hanging or reading past what the parser was allowed.
// Each input is parsed as a whole file, and through a read function with
// limits below, at and above its length, in both families.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "esp/app_image.h"

namespace {

void checkInfo(const std::optional<vyn::AppImageInfo>& info, uint64_t limit) {
    if (!info) return;
    // The last segment ends at or before the limit; checksum block and hash add at most 48.
    if (info->imageSize > limit + 48 || info->imageSize % 16 != 0) __builtin_trap();
    if (info->segments < 1 || info->segments > 17) __builtin_trap();
    if (info->chipId < -1 || info->chipId > 0xFFFF) __builtin_trap();
    if (info->chipName().empty() || info->flashMode.empty() || info->flashSize.empty() || info->flashFreq.empty())
        __builtin_trap();
    const bool desc = info->projectName.has_value();
    if (info->version.has_value() != desc || info->idfVersion.has_value() != desc ||
        info->date.has_value() != desc || info->time.has_value() != desc)
        __builtin_trap();
    if (desc && (info->projectName->size() > 96 || info->version->size() > 96)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    checkInfo(vyn::parseAppImageBytes(bytes), size);

    const uint64_t limits[] = {size / 2, size, uint64_t{size} + 4096, 0xFFFFFFFFull};
    for (const uint64_t limit : limits) {
        const vyn::ImageReadFn read = [bytes, limit](uint32_t offset, uint32_t length) {
            if (uint64_t{offset} + length > limit) __builtin_trap();  // asked past the limit
            if (offset > bytes.size() || length > bytes.size() - offset) throw std::out_of_range("past the end");
            return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
        };
        checkInfo(vyn::parseAppImage(read, limit, false), limit);
        checkInfo(vyn::parseAppImage(read, limit, true), limit);
    }
    return 0;
}
