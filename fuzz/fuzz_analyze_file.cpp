// A dropped file of any content through the file analysis: its kind, the
// image, partition table or file system it holds, and its description in every
// language. The first byte picks one of the names such files carry, since the
// name takes part in the decision. The analysis never fails: whatever cannot
// be parsed still becomes an item.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/flash_item.h"
#include "l10n/l10n.h"

namespace {

constexpr std::array<const char*, 8> kNames = {
    "firmware.bin", "bootloader.bin", "partitions.bin", "ota_data_initial.bin",
    "littlefs.bin", "sketch.ino.merged.bin", "spiffs.bin", "data.bin"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string name = kNames[data[0] % kNames.size()];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const vyn::FlashItem item = vyn::analyzeFile(name, "/fuzz/" + name, std::move(bytes));
    for (vyn::AppLang lang : vyn::AppLang::all()) {
        vyn::L.lang = lang;
        (void)item.info();
        (void)item.kindLabel();
    }
    return 0;
}
