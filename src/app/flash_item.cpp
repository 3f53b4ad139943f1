#include "app/flash_item.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>

#include "esp/chip_info.h"
#include "esp/esp8266_image.h"
#include "fs/fs_registry.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

constexpr size_t kTableMax = 0x1000;           // a partition table file fits in one sector
constexpr size_t kMergedMin = 0x9000;          // a merged image reaches past the table sector
constexpr size_t kMergedTableProbe = 32;       // one entry slot is enough to recognise it
constexpr size_t kMergedTableBytes = 3072;     // the table's whole room
constexpr size_t kMergedApp = 0x10000;         // where a merged image holds its application
constexpr size_t kMergedBoot = 0x1000;         // bootloader of ESP32 / ESP32-S2 layouts
constexpr size_t kBootloaderMaxSize = 0x7000;  // larger images without description are applications
constexpr uint8_t kImageMagic = 0xE9;
// An image whose size is within this many bytes below the file length
// accounts for the whole file (the build pads to a flash sector).
constexpr uint64_t kFileSlack = 4096;

std::atomic<int> nextId{1};

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::function<std::string()> text(std::string key, TrArgs args = {}) {
    return [key = std::move(key), args = std::move(args)] { return tr(key, args); };
}

std::string joinNames(const std::vector<Partition>& parts) {
    std::string out;
    for (const Partition& p : parts) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// projectName · version · chip · IDF idfVersion · date, each only when not empty.
std::string appDescription(const AppImageInfo& image) {
    std::vector<std::string> pieces;
    auto add = [&pieces](const std::string& s) {
        if (!s.empty()) pieces.push_back(s);
    };
    add(image.projectName.value_or(""));
    add(image.version.value_or(""));
    add(image.chipName());
    if (image.idfVersion && !image.idfVersion->empty()) pieces.push_back("IDF " + *image.idfVersion);
    add(image.date.value_or(""));
    std::string out;
    for (const std::string& s : pieces) {
        if (!out.empty()) out += " · ";
        out += s;
    }
    return out;
}

std::function<std::string()> bootloaderDescription(const std::optional<AppImageInfo>& image) {
    if (!image) return text("file.bootloader");
    return text("file.bootloaderInfo", {{"chip", image->chipName()},
                                        {"mode", image->flashMode},
                                        {"freq", image->flashFreq},
                                        {"size", image->flashSize}});
}

void classifyMerged(FlashItem& item, std::span<const uint8_t> bytes) {
    item.kind = FileKind::merged;
    item.parts = parsePartitionTable(bytes.subspan(kPartitionTableOffset, kMergedTableBytes));
    if (bytes.size() > kMergedApp) item.app = parseAppImageBytes(bytes.subspan(kMergedApp));
    const int n = static_cast<int>(item.parts->size());
    std::string project;
    if (item.app && item.app->projectName) project = *item.app->projectName;
    item.describe = [n, project] {
        std::string s = tr("file.merged", {{"n", n}});
        if (!project.empty()) s += " + " + project;
        return s;
    };
}

// The places a file-system image is asked about, in this order: a LittleFS
// or SPIFFS image as the ESP8266 core writes it too (8 KiB blocks), a SPIFFS
// partition, a FAT partition.
constexpr FsPlace kImagePlaces[] = {
    {partType::data, dataSubtype::littlefs, true},
    {partType::data, dataSubtype::spiffs, false},
    {partType::data, dataSubtype::fat, false},
};
constexpr size_t kProbeHead = 8192;  // what the readers' probes look at
// File-system images are whole flash sectors; a shorter or longer file is
// taken by its name at most.
constexpr size_t kFsBlock = 4096;

// A file-system image one of the program's readers mounts: summed up from
// memory. Bytes past the end of the file read as erased flash.
bool classifyFileSystem(FlashItem& item, std::span<const uint8_t> bytes) {
    const FsRegistry& registry = fsRegistry();
    const std::span<const uint8_t> head = bytes.first(std::min(bytes.size(), kProbeHead));
    for (const FsPlace& place : kImagePlaces) {
        const FsReader* reader = registry.choose(head, place).reader;
        if (!reader) continue;
        const FsReadFn read = [bytes](uint64_t offset, uint32_t length) {
            std::vector<uint8_t> out(length, 0xFF);
            if (offset < bytes.size()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length, bytes.size() - offset));
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
            }
            return out;
        };
        // Only an image that mounts counts: a probe looks at a few bytes and
        // may take other data (NVS pages, say) for the start of a FAT.
        std::optional<FsInfo> info;
        try {
            info = reader->mount(read, bytes.size(), place).fs;
        } catch (const std::exception&) {
            continue;
        }
        if (!info) continue;
        item.kind = FileKind::fileSystem;
        item.describe = text("file.fs", {{"fs", info->formatName()},
                                         {"n", static_cast<long long>(info->root.fileCount())},
                                         {"used", formatSize(info->usedBytes)},
                                         {"total", formatSize(uint64_t{info->blockSize} * info->blockCount)}});
        item.fs = std::move(info);
        return true;
    }
    return false;
}

void classifyImage(FlashItem& item, std::span<const uint8_t> bytes, const std::string& lower) {
    const uint64_t n = bytes.size();
    std::optional<AppImageInfo> image = parseAppImageBytes(bytes);

    // An ESP32-family image that accounts for the whole file says all there is;
    // anything else may be an ESP8266 sketch build: a boot loader image padded
    // to 4096 bytes with the sketch image behind it.
    const bool esp32Whole = image && image->chipId >= 0 && image->imageSize <= n && image->imageSize + kFileSlack >= n;
    if (!esp32Whole) {
        Esp8266Firmware fw = findEsp8266Firmware(bytes);
        if (fw.hasBootLoader()) {
            item.esp8266Firmware = true;
            image = std::move(fw.firmware);
        }
    }
    item.app = image;

    if (contains(lower, "bootloader")) {
        item.kind = FileKind::bootloader;
    } else if (!image) {
        item.kind = FileKind::app;
        item.describe = text("file.appBroken");
        return;
    } else if (item.esp8266Firmware) {
        item.kind = FileKind::app;
        item.describe = text("file.esp8266Sketch",
                             {{"mode", image->flashMode}, {"freq", image->flashFreq}, {"size", image->flashSize}});
        return;
    } else if (image->projectName || n > kBootloaderMaxSize) {
        item.kind = FileKind::app;
        item.describe = [d = appDescription(*image)] { return d; };
        return;
    } else {
        item.kind = FileKind::bootloader;
    }
    item.describe = bootloaderDescription(image);
}

void classifyByName(FlashItem& item, const std::string& lower) {
    if (contains(lower, "boot_app0") || contains(lower, "otadata") || contains(lower, "ota_data")) {
        item.kind = FileKind::otaData;
        item.describe = text("file.otaData");
    } else if (contains(lower, "spiffs") || contains(lower, "littlefs") || contains(lower, "fatfs")) {
        item.kind = FileKind::fsImage;
        item.describe = text("file.fsImage");
    } else {
        item.kind = FileKind::unknown;
        item.describe = text("file.unknown");
    }
}

}  // namespace

std::string kindLabel(FileKind kind) {
    switch (kind) {
        case FileKind::bootloader:
            return tr("kind.bootloader");
        case FileKind::partitions:
            return tr("kind.partitions");
        case FileKind::otaData:
            return tr("kind.otaData");
        case FileKind::app:
            return tr("kind.app");
        case FileKind::fileSystem:
            return tr("kind.fsImage");
        case FileKind::fsImage:
            return tr("kind.fsImage");
        case FileKind::merged:
            return tr("kind.merged");
        case FileKind::unknown:
            break;
    }
    return tr("kind.unknown");
}

FlashItem analyzeFile(std::string name, std::string path, std::vector<uint8_t> bytes) {
    FlashItem item;
    item.id = nextId.fetch_add(1);
    item.name = std::move(name);
    item.path = std::move(path);
    item.data = std::move(bytes);
    const std::span<const uint8_t> b(item.data);
    const size_t n = b.size();
    const std::string lower = lowerCase(item.name);

    if (n <= kTableMax && looksLikePartitionTable(b)) {
        item.kind = FileKind::partitions;
        item.parts = parsePartitionTable(b);
        item.describe = text("file.partitions",
                             {{"n", static_cast<long long>(item.parts->size())}, {"names", joinNames(*item.parts)}});
    } else if (n > kMergedMin && looksLikePartitionTable(b.subspan(kPartitionTableOffset, kMergedTableProbe)) &&
               (b[kMergedBoot] == kImageMagic || b[0] == kImageMagic)) {
        classifyMerged(item, b);
    } else if (n % kFsBlock == 0 && !(n >= 1 && b[0] == kImageMagic) && classifyFileSystem(item, b)) {
        // A file-system image.
    } else if (n >= 1 && b[0] == kImageMagic) {
        classifyImage(item, b, lower);
    } else {
        classifyByName(item, lower);
    }
    return item;
}

}  // namespace vyn
