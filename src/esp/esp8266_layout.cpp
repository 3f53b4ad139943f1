#include "esp/esp8266_layout.h"

#include <algorithm>
#include <exception>
#include <span>
#include <sstream>

#include "esp/esp8266_image.h"
#include "esp/esp_error.h"
#include "esp/partition_kinds.h"
#include "fs/fs_registry.h"

namespace vyn {

namespace {

constexpr uint32_t kSector = FlashCache::kSectorSize;
// Room assumed for the firmware when no image was found at the start.
constexpr uint32_t kNoFirmwareSize = 0x10000;
// The search for a file system starts its 64 KiB steps here.
constexpr uint32_t kFsStepStart = 0x40000;
constexpr uint32_t kFsStep = 0x10000;
// A file system needs at least this much room before the system areas.
constexpr uint32_t kFsMinRoom = 0x4000;
constexpr uint32_t kFsProbeRead = 8192;
// Block 1 of a file system with 8192-byte blocks: where its superblock stands
// when block 0 is erased (a compaction of the pair cut short by power loss).
constexpr uint32_t kFsLargeBlock1 = 8192;
constexpr uint32_t kLargeBlockFsFrom = 0x100000;

// What the registry's readers are told about the region searched for a file system.
constexpr FsPlace kFsPlace{partType::data, dataSubtype::littlefs, true};

struct SystemArea {
    const char* name;
    const char* statusKey;
    uint32_t size;
};

// In flash order from the start of the system areas.
constexpr std::array<SystemArea, 3> kSystemAreas = {{
    {"eeprom", "part.eeprom", 4096},
    {"rf_cal", "part.rfcal", 4096},
    {"sdk_params", "part.sdkParams", 16384},
}};

bool isErased(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

std::string hexAddress(uint32_t address) {
    std::ostringstream s;
    s << "0x" << std::hex << address;
    return s.str();
}

Partition makePartition(std::string name, uint8_t type, uint8_t subtype, uint32_t offset, uint32_t size) {
    Partition p;
    p.name = std::move(name);
    p.type = type;
    p.subtype = subtype;
    p.offset = offset;
    p.size = size;
    return p;
}

uint64_t roundUpToSector(uint64_t n) { return (n + kSector - 1) / kSector * kSector; }

// The Arduino core's own file-system offsets on boards of 2 MB and more, the
// only boards it formats with 8192-byte blocks (1 MB boards get 4096).
bool isLargeBlockFsOffset(uint32_t h) {
    return h >= kLargeBlockFsFrom &&
           std::find(kEsp8266FsOffsets.begin(), kEsp8266FsOffsets.end(), h) != kEsp8266FsOffsets.end();
}

// The start of the candidate at h as far as the magic test needs it: the
// first two sectors hold block 0 of either block size and block 1 of a
// 4096-byte-block file system. Only when both are erased and h is one of the
// core's offsets for 8192-byte blocks is the sector of block 1 at that size
// read too, so that the search over erased flash costs little more than with
// one block size. Nothing when the flash cannot be read there.
std::optional<std::vector<uint8_t>> fsHead(FlashCache& cache, uint32_t h) {
    try {
        std::vector<uint8_t> head = cache.read(h, kFsProbeRead);
        if (!fsRegistry().choose(head, kFsPlace).reader && isLargeBlockFsOffset(h) && isErased(head)) {
            const std::vector<uint8_t> more = cache.read(uint64_t(h) + kFsLargeBlock1, kSector);
            head.insert(head.end(), more.begin(), more.end());
        }
        return head;
    } catch (const EspCancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable candidate is simply not the file system
    }
}

// Searches the candidate offsets for a file system a reader of the registry
// takes; the first one that mounts and fits in the flash becomes the "fs" row.
std::optional<PartitionReport> findFileSystem(FlashCache& cache, uint32_t flashSize, uint32_t fsLimit,
                                              uint64_t firmwareEnd, const ScanLogFn& log) {
    for (const uint32_t h : esp8266FsCandidates(fsLimit)) {
        if (h < firmwareEnd || uint64_t(h) + kFsMinRoom > fsLimit) continue;
        const std::optional<std::vector<uint8_t>> head = fsHead(cache, h);
        const FsReader* reader = head ? fsRegistry().choose(*head, kFsPlace).reader : nullptr;
        if (!reader) continue;

        PartitionContents contents;
        try {
            contents = reader->mount(partitionContentsReader(cache, h), fsLimit - h, kFsPlace);
        } catch (const EspCancelled&) {
            throw;
        } catch (const std::exception& e) {
            log(tr("scan.partError", {{"name", "fs"}, {"err", std::string(e.what())}}));
            continue;
        }
        if (!contents.fs) continue;
        const uint64_t span = uint64_t(contents.fs->blockSize) * contents.fs->blockCount;
        if (span == 0 || h + span > flashSize) continue;

        // A file system reaching into the system areas is cut at their start.
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(span, fsLimit - h));
        PartitionReport r;
        r.partition = makePartition("fs", partType::data, reader->subtype(), h, size);
        r.setContents(std::move(contents));
        log(tr("scan.fsFound", {{"addr", hexAddress(h)}, {"size", formatSize(size)}}));
        return r;
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint32_t> esp8266FsCandidates(uint32_t fsLimit) {
    std::vector<uint32_t> out(kEsp8266FsOffsets.begin(), kEsp8266FsOffsets.end());
    for (uint64_t h = kFsStepStart; h < fsLimit; h += kFsStep) out.push_back(static_cast<uint32_t>(h));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

DeviceReport _scanEsp8266(const ChipInfo& chip, FlashCache& cache, const ScanLogFn& log,
                          const ScanProgressFn& progress) {
    const uint32_t flashSize = chip.flashSize.value_or(kEsp8266DefaultFlash);
    const uint32_t fsLimit = flashSize > kEsp8266SystemAreas ? flashSize - kEsp8266SystemAreas : 0;

    DeviceReport report;
    report.chip = chip;
    report.hasTable = false;
    report.isEsp8266 = true;

    progress(tr("stage.layout"), 0.05);
    // Read failures other than running past the flash end end the scan here.
    const Esp8266Firmware found = findEsp8266Firmware(partitionImageReader(cache, 0), flashSize);
    const uint64_t firmwareSize = found.firmware ? roundUpToSector(found.firmware->imageSize) : kNoFirmwareSize;

    PartitionReport firmware;
    firmware.partition = makePartition("firmware", partType::app, appSubtype::factory, found.firmwareOffset,
                                       static_cast<uint32_t>(std::min<uint64_t>(firmwareSize, UINT32_MAX)));
    firmware.boot = true;
    if (found.firmware) {
        firmware.app = found.firmware;
        firmware.used = found.firmware->imageSize;
        firmware.setStatus("part.appImage");
    } else {
        firmware.erased = isErased(cache.read(found.firmwareOffset, kSector));
        firmware.used = 0;
        firmware.setStatus(firmware.erased ? "part.empty" : "part.noImage");
    }
    report.partitions.push_back(std::move(firmware));

    progress(tr("stage.fs"), 0.2);
    std::optional<PartitionReport> fs =
        findFileSystem(cache, flashSize, fsLimit, uint64_t(found.firmwareOffset) + firmwareSize, log);
    if (fs) {
        report.partitions.push_back(std::move(*fs));
    } else {
        log(tr("part.fsNotFound"));
    }

    uint64_t at = fsLimit;
    for (const SystemArea& area : kSystemAreas) {
        PartitionReport r;
        r.partition =
            makePartition(area.name, partType::data, dataSubtype::undefined, static_cast<uint32_t>(at), area.size);
        r.setStatus(area.statusKey);
        try {
            r.erased = isErased(cache.read(at, std::min(area.size, kSector)));
            r.used = r.erased ? 0 : area.size;
        } catch (const EspCancelled&) {
            throw;
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        report.partitions.push_back(std::move(r));
        at += area.size;
    }

    progress(tr("stage.done"), 1.0);
    report.bootloader = found.bootLoader;
    return report;
}

}  // namespace vyn
