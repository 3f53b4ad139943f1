#pragma once
// The messages between the controller and the worker thread. Every message is
// a value: sending one copies it, byte arrays included.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "esp/chip_info.h"
#include "esp/device_scan.h"
#include "fs/fs_reader.h"
#include "worker/log_level.h"

namespace vyn {

// ---- commands (controller → worker), each sent as (id, command) ----

// What the worker remembers of a board's scans, so that a re-scan has the
// device confirm it by MD5 instead of reading it again.
struct ScanRecall {
    enum class Mode {
        off,      // nothing: every scan reads everything
        session,  // in this process, for as long as it runs
        folder,   // also in `folder`, across processes (never the NVS partitions)
    };
    Mode mode = Mode::session;
    std::filesystem::path folder;
};

struct CmdConnect {
    std::string port;
    int baud = 115200;
    // What the connection reads of the flash after identifying the chip:
    // nothing, the table (and what boots), or every partition's contents.
    std::optional<ScanDepth> scan = ScanDepth::full;
    ScanRecall recall{};
};
struct CmdDisconnect {};
struct CmdScan {};
struct CmdReadFlash {
    uint32_t offset = 0;
    uint32_t size = 0;
};
// Reads one file of a tree a scan listed, through the reader that listed it.
struct CmdReadFile {
    uint32_t offset = 0;  // start of the partition holding the file system
    FsEntry entry;
};
struct CmdErase {};
// Erases a sector-aligned range (offset and size multiples of 4 KiB, inside the flash).
struct CmdEraseRegion {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct FlashJob {
    std::string name;  // file name shown in messages
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// Which application boots, on a board whose layout has OTA data: after the
// jobs the worker writes the OTA data entry that selects `select` (when set)
// and reads back which slot the OTA data selects then.
struct BootSelect {
    uint32_t otaDataOffset = 0;
    uint32_t otaDataSize = 0;
    uint32_t slotCount = 0;     // OTA applications in the layout
    std::optional<int> select;  // OTA slot index to boot; -1: the factory app (OTA data erased)
    std::string partition;      // name of the partition to boot, for messages
};

struct CmdFlash {
    std::vector<FlashJob> jobs;  // in write order
    bool eraseAll = false;
    bool verify = true;
    bool resetAfter = true;
    // Compare by MD5 first and write only what differs (off: every byte is written).
    bool writeChangedOnly = true;
    std::optional<BootSelect> boot;
};

// Switches the worker's language; sent with id 0 and never answered.
struct CmdSetLanguage {
    std::string code;
};

using WorkerCommand = std::variant<CmdConnect, CmdDisconnect, CmdScan, CmdReadFlash, CmdReadFile, CmdErase, CmdFlash,
                                   CmdSetLanguage, CmdEraseRegion>;

// ---- events (worker → controller) ----

struct EvLog {
    std::string text;  // translated
    LogLevel level = LogLevel::info;
};
struct EvProgress {
    std::string label;
    int64_t done = 0;
    int64_t total = 0;  // 0 = unknown
    // Of `done`, the bytes that were found unchanged and not sent: they count as
    // done but say nothing about the transfer rate.
    int64_t skipped = 0;
};
struct EvConnected {
    ChipInfo chip;
};
struct EvDisconnected {
    std::string message;  // translated reason
};
// The report of a finished scan.
struct EvReport {
    DeviceReport report;
};
// The report of a scan still running: every row, those not examined yet
// marked as not read. A finished scan ends with an EvReport.
struct EvPartialReport {
    DeviceReport report;
};

// A finished flash: its elapsed time and the bytes left alone because the
// flash already held them.
struct FlashSummary {
    int64_t elapsedMs = 0;
    int64_t unchangedBytes = 0;
    // Read back from the board after writing, when the command named its OTA
    // data: whether it was read, and the OTA slot index its data selects
    // (none: no valid entry, the factory app or ota_0 boots).
    bool bootRead = false;
    std::optional<int> bootSlot;
};

// What a command completes with: nothing, bytes read, elapsed milliseconds, or a flash summary.
using WorkerResult = std::variant<std::monostate, std::vector<uint8_t>, int64_t, FlashSummary>;

// Completion and failure of command `id`; consumed by EspWorker, never passed on.
struct EvDone {
    uint64_t id = 0;
    WorkerResult result;
};
struct EvFailed {
    uint64_t id = 0;
    std::string message;  // translated
    bool cancelled = false;
};

using WorkerEvent =
    std::variant<EvLog, EvProgress, EvConnected, EvDisconnected, EvReport, EvDone, EvFailed, EvPartialReport>;

// The error value a failed command's caller is answered with.
struct WorkerFailure {
    std::string message;
    bool cancelled = false;  // the user cancelled; otherwise the command failed
};

// A command's outcome: its result value or the failure that ended it.
struct WorkerOutcome {
    bool ok = true;
    WorkerResult value;
    WorkerFailure failure;

    const std::vector<uint8_t>* bytes() const { return ok ? std::get_if<std::vector<uint8_t>>(&value) : nullptr; }
    // Elapsed milliseconds of a command that reports them (a flash too); null otherwise.
    const int64_t* elapsedMs() const {
        if (!ok) return nullptr;
        if (const auto* f = std::get_if<FlashSummary>(&value)) return &f->elapsedMs;
        return std::get_if<int64_t>(&value);
    }
    // The bytes a flash found unchanged and did not write; 0 for anything else.
    int64_t unchangedBytes() const {
        const auto* f = ok ? std::get_if<FlashSummary>(&value) : nullptr;
        return f ? f->unchangedBytes : 0;
    }
};

}  // namespace vyn
