#include "esp/device_scan.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <span>

#include "esp/esp8266_layout.h"
#include "esp/esp_error.h"
#include "esp/ota_data.h"
#include "fs/coredump.h"
#include "fs/fs_registry.h"

namespace vyn {

namespace {

constexpr uint32_t kTableLength = 3072;

// How much of a partition each examination reads.
constexpr uint32_t kOtaDataRead = kOtaDataSize;
constexpr uint32_t kNvsRead = 524288;
constexpr uint32_t kSectorRead = 4096;
constexpr uint32_t kFsRead = 8192;

bool isErased(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// What the examination of one partition hands back besides its row: the OTA
// application that boots, when this was the OTA data partition and it named one.
struct Examined {
    std::optional<Partition> bootApp;
};

void examineApp(PartitionReport& r, FlashCache& cache) {
    const Partition& p = r.partition;
    const std::optional<AppImageInfo> image = parseAppImage(partitionImageReader(cache, p.offset), p.size, false);
    if (image) {
        r.used = image->imageSize;
        if (image->projectName && !image->projectName->empty()) {
            const std::string name = trimmed(*image->projectName + " " + image->version.value_or(""));
            r.setStatus("part.appName", {{"name", name}});
        } else {
            r.setStatus("part.appImage");
        }
        r.app = image;
        return;
    }
    const std::vector<uint8_t> head = cache.read(p.offset, kSectorRead);
    r.erased = isErased(head);
    r.used = 0;
    r.setStatus(r.erased ? "part.empty" : "part.noImage");
}

Examined examineOtaData(PartitionReport& r, FlashCache& cache, const std::vector<Partition>& otaApps) {
    const Partition& p = r.partition;
    const std::vector<uint8_t> data = cache.read(p.offset, std::min(p.size, kOtaDataRead));
    // The bootloader's rule: the accepted entry with the highest sequence picks the slot.
    const OtaSelection selection = decodeOtaData(data, otaApps.size());
    r.erased = selection.erased;
    Examined out;
    if (selection.slot) {
        const Partition& slot = otaApps[*selection.slot];
        out.bootApp = slot;
        r.setStatus("part.bootFrom", {{"n", slot.otaIndex().value_or(0)}});
    } else {
        r.setStatus(r.erased ? "part.otaEmpty" : "part.otaNone");
    }
    r.used = r.erased ? 0 : p.size;
    return out;
}

// The application the bootloader starts when the OTA data names none: the
// factory application, else ota_0 (the first OTA application in table order),
// else the first application of the table.
std::optional<Partition> fallbackBootApp(const std::vector<Partition>& table, const std::vector<Partition>& otaApps) {
    for (const Partition& p : table) {
        if (p.isFactoryApp()) return p;
    }
    if (!otaApps.empty()) return otaApps.front();
    for (const Partition& p : table) {
        if (p.isApp()) return p;
    }
    return std::nullopt;
}

void examineNvs(PartitionReport& r, FlashCache& cache) {
    const Partition& p = r.partition;
    const std::vector<uint8_t> data = cache.read(p.offset, std::min(p.size, kNvsRead));
    NvsInfo info = parseNvs(data);
    r.erased = info.usedEntries == 0;
    const uint64_t total = uint64_t(std::max(info.pages, 0)) * kNvsEntriesPerPage;
    const uint64_t divisor = std::max<uint64_t>(total, 1);
    // Rounded to the nearest byte, halves up.
    r.used = (uint64_t(p.size) * uint64_t(std::max(info.usedEntries, 0)) * 2 + divisor) / (2 * divisor);
    r.setStatus("part.nvsStatus", {{"keys", info.entries.size()}, {"used", info.usedEntries}, {"total", total}});
    r.nvs = std::move(info);
}

void examineCoredump(PartitionReport& r, FlashCache& cache) {
    const Partition& p = r.partition;
    const std::vector<uint8_t> head = cache.read(p.offset, kSectorRead);
    r.erased = isErased(head);
    if (r.erased) {
        r.used = 0;
        r.setStatus("part.noDump");
        return;
    }
    // The dump header starts with the length the dump claims for itself.
    const uint32_t length = le32(head, 0);
    r.used = std::min(length, p.size);
    r.setStatus("part.dump", {{"size", ByteCount{length}}});
}

// Mounts the partition through the reader the registry chooses for its kind
// and its first bytes (`head`); false when no reader took it.
bool examineContents(PartitionReport& r, FlashCache& cache, const FsPlace& place, std::span<const uint8_t> head) {
    const FsChoice choice = fsRegistry().choose(head, place);
    if (!choice.reader) return false;
    const Partition& p = r.partition;
    r.setContents(choice.reader->mount(partitionContentsReader(cache, p.offset), p.size, place));
    return true;
}

// Partitions some reader of the registry may take: the start is read and
// the reader that recognises it mounts the partition. A file-system partition
// no reader takes is empty (all 0xFF) or of a format the program cannot read.
bool examineFileSystem(PartitionReport& r, FlashCache& cache) {
    const Partition& p = r.partition;
    const FsPlace place{p.type, p.subtype, false};
    if (!fsRegistry().takesAny(place)) return false;
    const std::vector<uint8_t> head = cache.read(p.offset, kFsRead);
    if (examineContents(r, cache, place, head)) return true;
    if (!p.isFileSystem()) return false;
    if (isErased(head)) {
        r.erased = true;
        r.used = 0;
        r.setStatus("part.empty");
        return true;
    }
    r.setStatus(FsRegistry::unknownStatusKey(place));
    return true;
}

Examined examine(PartitionReport& r, FlashCache& cache, const std::vector<Partition>& otaApps, const ScanLogFn& say) {
    const Partition& p = r.partition;
    switch (p.kind()) {
        case PartitionKind::app:
            examineApp(r, cache);
            return {};
        case PartitionKind::otaData:
            return examineOtaData(r, cache, otaApps);
        case PartitionKind::nvs:
            examineNvs(r, cache);
            return {};
        case PartitionKind::fileSystem:
        case PartitionKind::coredump:
        case PartitionKind::other:
            break;
    }
    // The registry's readers come next: file systems, and any other contents a
    // reader is registered for. A core dump no reader takes gets the summary
    // of its header.
    try {
        if (examineFileSystem(r, cache)) return {};
    } catch (const CoreDumpException& e) {
        // A dump its reader cannot decode keeps the summary of its header; the
        // log says why.
        say(tr("scan.partError", {{"name", p.name}, {"err", e.what()}}));
    }
    if (p.kind() == PartitionKind::coredump) {
        examineCoredump(r, cache);
        return {};
    }
    r.setStatus("part.raw", {{"type", p.typeName()}, {"subtype", p.subtypeName()}});
    return {};
}

// A dump names the build that crashed by a prefix of its ELF SHA-256: set
// whether that is the booting application's, and say so among its facts.
void compareDumpBuilds(DeviceReport& report) {
    const PartitionReport* boot = nullptr;
    for (const PartitionReport& r : report.partitions)
        if (r.boot && r.app && r.app->elfSha256) boot = &r;
    for (PartitionReport& r : report.partitions) {
        if (!r.coredump) continue;
        CoreDump& dump = *r.coredump;
        dump.otherBuild.reset();
        if (!boot || !dump.appElfSha256 || dump.appElfSha256->empty()) continue;
        std::string prefix = *dump.appElfSha256;
        std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        dump.otherBuild = !boot->app->elfSha256->starts_with(prefix);
        if (r.summary)
            r.summary->facts.push_back(
                {"cd.build", tr(*dump.otherBuild ? "cd.otherBuild" : "cd.sameBuild", {{"app", boot->partition.name}})});
    }
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> privateRanges(const DeviceReport& report) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const PartitionReport& r : report.partitions) {
        const Partition& p = r.partition;
        if (p.kind() == PartitionKind::nvs || (p.type == partType::data && p.subtype == dataSubtype::nvsKeys))
            out.emplace_back(p.offset, uint64_t(p.offset) + p.size);
    }
    return out;
}

ImageReadFn partitionImageReader(FlashCache& cache, uint64_t base) {
    return [&cache, base](uint32_t offset, uint32_t length) { return cache.read(base + offset, length); };
}

FsReadFn partitionContentsReader(FlashCache& cache, uint64_t base) {
    return [&cache, base](uint64_t offset, uint32_t length) {
        return length <= kFsPeekMax ? cache.peek(base + offset, length) : cache.read(base + offset, length);
    };
}

std::vector<uint8_t> readListedFile(FlashCache& cache, uint64_t base, const FsEntry& entry) {
    return fsRegistry().readFile(partitionContentsReader(cache, base), entry);
}

DeviceReport scanDevice(const ChipInfo& chip, FlashCache& cache, const ScanLogFn& log, const ScanProgressFn& progress,
                        ScanDepth depth, const ScanPartialFn& partial) {
    const ScanLogFn say = log ? log : ScanLogFn([](const std::string&) {});
    const ScanProgressFn stage = progress ? progress : ScanProgressFn([](const std::string&, double) {});
    if (chip.family() == ChipFamily::esp8266) return _scanEsp8266(chip, cache, say, stage);

    DeviceReport report;
    report.chip = chip;
    if (chip.security && chip.security->flashEncryption) {
        // Ciphertext decodes as garbage: say what the board is instead.
        report.encrypted = true;
        say(tr("sec.encryptedScan"));
        return report;
    }

    // Partition table and bootloader: a failure here ends the scan.
    stage(tr("stage.table"), 0.05);
    const std::vector<uint8_t> tableBytes = cache.read(kPartitionTableOffset, kTableLength);
    const std::vector<Partition> table =
        looksLikePartitionTable(tableBytes) ? parsePartitionTable(tableBytes) : std::vector<Partition>{};
    if (!table.empty()) {
        say(tr("scan.partitions", {{"n", table.size()}}));
    } else {
        say(tr("scan.noTable"));
    }

    stage(tr("stage.bootloader"), 0.1);
    const uint64_t bootLimit = chip.bootOffset < kPartitionTableOffset ? kPartitionTableOffset - chip.bootOffset : 0;
    report.bootloader = parseAppImage(partitionImageReader(cache, chip.bootOffset), bootLimit, false);

    std::vector<Partition> otaApps;
    for (const Partition& p : table) {
        if (p.isOtaApp()) otaApps.push_back(p);
    }

    // Every row first, not read yet; the OTA data first of all, since it says
    // which application boots; then, for a full scan, each partition in table order.
    const size_t n = table.size();
    report.hasTable = !table.empty();
    report.partitions.reserve(n);
    for (const Partition& p : table) {
        PartitionReport row;
        row.partition = p;
        row.examined = false;
        row.setStatus("part.notRead");
        report.partitions.push_back(std::move(row));
    }
    std::optional<Partition> bootApp;
    auto examineRow = [&](size_t k, double fraction) {
        PartitionReport& row = report.partitions[k];
        const Partition p = row.partition;
        stage(tr("stage.partition", {{"name", p.name}}), fraction);
        row = PartitionReport{};
        row.partition = p;
        try {
            const Examined found = examine(row, cache, otaApps, say);
            if (found.bootApp) bootApp = found.bootApp;
        } catch (const EspCancelled&) {
            // A user cancel ends the whole scan, not just this partition.
            row.examined = false;
            row.setStatus("part.notRead");
            throw;
        } catch (const std::exception& e) {
            const std::string text = e.what();
            row = PartitionReport{};
            row.partition = p;
            row.error = text;
            row.setStatus("part.readError");
            say(tr("scan.partError", {{"name", p.name}, {"err", text}}));
        }
    };
    for (size_t k = 0; k < n; ++k)
        if (table[k].isOtaData()) examineRow(k, 0.12);

    // The OTA data names the slot that boots; without it the factory application
    // (or the first OTA slot) does.
    if (!bootApp) bootApp = fallbackBootApp(table, otaApps);
    if (bootApp) {
        for (PartitionReport& r : report.partitions) {
            if (r.partition == *bootApp) {
                r.boot = true;
                break;
            }
        }
    }
    if (partial) partial(report);

    if (depth == ScanDepth::full) {
        for (size_t k = 0; k < n; ++k) {
            if (report.partitions[k].examined) continue;
            const bool boot = report.partitions[k].boot;
            examineRow(k, 0.15 + 0.8 * double(k) / double(n));
            report.partitions[k].boot = boot;
            if (partial && k + 1 < n) partial(report);
        }
    }

    compareDumpBuilds(report);
    stage(tr("stage.done"), 1.0);
    report.isEsp8266 = false;
    return report;
}

}  // namespace vyn
