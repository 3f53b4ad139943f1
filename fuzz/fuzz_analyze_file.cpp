// A dropped file of any content through the file analysis: its kind, the
// image, partition table or file system it holds, and its description in every
// language. The first byte picks one of the names such files carry, since the
// name takes part in the decision. The analysis never fails: whatever cannot
// be parsed still becomes an item. Two further names stand for the build
// descriptions of an ESP-IDF build folder (flasher_args.json and flash_args),
// whose text goes through their parsers: a description is used whole or
// refused with a reason, never half.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/build_folder.h"
#include "app/flash_item.h"
#include "l10n/l10n.h"

namespace {

constexpr std::array<const char*, 10> kNames = {
    "firmware.bin",          "bootloader.bin", "partitions.bin", "ota_data_initial.bin", "littlefs.bin",
    "sketch.ino.merged.bin", "spiffs.bin",     "data.bin",       "flasher_args.json",    "flash_args"};

void checkDescription(const std::optional<vyn::BuildDescription>& d, const std::string& why) {
    // Either files and no reason, or a reason and nothing.
    if (d ? (d->files.empty() || !why.empty()) : why.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pick = data[0] % kNames.size();
    const std::string name = kNames[pick];
    if (name == "flasher_args.json" || name == "flash_args") {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        std::string why;
        const std::optional<vyn::BuildDescription> d =
            name == "flash_args" ? vyn::parseFlashArgs(text, why) : vyn::parseFlasherArgs(text, why);
        checkDescription(d, why);
        return 0;
    }
    std::vector<uint8_t> bytes(data + 1, data + size);
    const vyn::FlashItem item = vyn::analyzeFile(name, "/fuzz/" + name, std::move(bytes));
    for (vyn::AppLang lang : vyn::AppLang::all()) {
        vyn::L.lang = lang;
        (void)item.info();
        (void)item.kindLabel();
    }
    return 0;
}
