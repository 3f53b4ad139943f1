#pragma once
// What a scan of the device's flash learnt: one report per partition and the
// report of the whole device.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "esp/app_image.h"
#include "esp/chip_info.h"
#include "esp/flash_cache.h"
#include "esp/partitions.h"
#include "fs/fs_reader.h"
#include "fs/nvs.h"
#include "l10n/l10n.h"

namespace vyn {

struct PartitionReport {
    Partition partition;
    std::optional<uint64_t> used;  // bytes considered in use
    bool erased = false;           // the examined bytes were all 0xFF
    bool boot = false;             // this application partition is the one that starts
    std::optional<AppImageInfo> app;
    std::optional<FsInfo> fs;               // a file system the registry's readers mounted
    std::optional<ContentSummary> summary;  // contents a reader summed up instead of listing files
    std::optional<CoreDump> coredump;       // a decoded core dump, beside its summary
    std::optional<NvsInfo> nvs;
    std::optional<std::string> error;  // why the examination stopped
    // The contents were examined by this scan; false for a row that was only
    // listed (a scan of the table alone, or one that ended before this row).
    bool examined = true;
    // The status line as a catalogue key with its values, translated when shown
    // so that a language switch needs no new scan.
    std::string statusKey;
    TrArgs statusArgs;

    void setStatus(std::string key, TrArgs args = {}) {
        statusKey = std::move(key);
        statusArgs = std::move(args);
    }
    // Takes what a reader made of the partition: its tree or summary, usage and status.
    void setContents(PartitionContents contents) {
        used = contents.used;
        setStatus(std::move(contents.statusKey), std::move(contents.statusArgs));
        fs = std::move(contents.fs);
        summary = std::move(contents.summary);
        coredump = std::move(contents.coredump);
    }
    std::string status() const { return statusKey.empty() ? std::string() : tr(statusKey, statusArgs); }
    std::optional<double> usedFraction() const {
        if (!used) return std::nullopt;
        if (partition.size == 0) return 1.0;
        return std::clamp(static_cast<double>(*used) / static_cast<double>(partition.size), 0.0, 1.0);
    }
};

struct DeviceReport {
    ChipInfo chip;
    std::vector<PartitionReport> partitions;  // table order (ESP8266: layout order)
    bool hasTable = false;
    std::optional<AppImageInfo> bootloader;
    bool isEsp8266 = false;
    // Flash encryption is on: the flash holds ciphertext, so nothing was read
    // or decoded and the report lists no partitions.
    bool encrypted = false;
};

// Appends an info line to the log; the text is already translated.
using ScanLogFn = std::function<void(const std::string& text)>;
// Reports the current stage (translated) and the fraction done, 0..1.
using ScanProgressFn = std::function<void(const std::string& stage, double fraction)>;

// How much a scan reads: nothing but what a connection needs (`table`: the
// partition table, the OTA data that says which application boots, and the
// bootloader), or the contents of every partition too (`full`).
enum class ScanDepth { table, full };

// Receives the report as it grows: every row, the ones not examined yet
// marked so ("not read"), after the table and after each partition.
using ScanPartialFn = std::function<void(const DeviceReport& soFar)>;

// Reads the partition table, the bootloader and the content of every partition
// through `cache` and describes them. An ESP8266 (family ChipFamily::esp8266) is
// described by its flash layout instead (esp8266_layout.h). Failures while
// examining one partition are recorded in its row; failures reading the table
// or the bootloader, and a user cancel, end the scan.
// The ESP8266's layout scan always reads in full. A chip with flash encryption
// on is not read at all: the report says it is encrypted.
DeviceReport scanDevice(const ChipInfo& chip, FlashCache& cache, const ScanLogFn& log, const ScanProgressFn& progress,
                        ScanDepth depth = ScanDepth::full, const ScanPartialFn& partial = {});

// The flash ranges of the report that may hold secrets, [start, end): the NVS
// partitions and their key partitions. A scan's memory never leaves the
// process with them.
std::vector<std::pair<uint64_t, uint64_t>> privateRanges(const DeviceReport& report);

// Read functions over the cache for the decoders: an image whose byte 0 is the
// flash byte at `base`, and the bytes of a partition starting at `base` for the
// contents readers.
ImageReadFn partitionImageReader(FlashCache& cache, uint64_t base);
FsReadFn partitionContentsReader(FlashCache& cache, uint64_t base);

// One file of a tree a scan listed, read again from the partition at `base`
// through the reader that listed it (no new mount).
std::vector<uint8_t> readListedFile(FlashCache& cache, uint64_t base, const FsEntry& entry);

}  // namespace vyn
