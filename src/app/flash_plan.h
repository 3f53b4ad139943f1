#pragma once
// The flash list and its plan: the files the user added, the partition layout
// that applies to them, their automatic flash addresses, the warnings each file
// gets, and the write jobs for the worker. Holds no device state of its own:
// every operation that needs the connected chip or the last device report is
// given them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/flash_item.h"
#include "esp/chip_info.h"
#include "esp/device_scan.h"
#include "esp/partitions.h"
#include "worker/messages.h"

namespace vyn {

// The bootloader offset that fits the chip an image was built for, used
// while no chip information is known: 0x1000 for ESP32 and ESP32-S2 (and for
// a file without a parsed image), 0x2000 for ESP32-P4 and ESP32-C5, 0x0 for
// every other chip.
uint32_t _bootloaderOffset(const FlashItem& item);

// "Flashing complete: {size} in {sec} s", with " · MD5 verified",
// " · {size} unchanged" (when some bytes were found unchanged and not written)
// and " · device rebooted" appended as they apply; sec has one decimal.
TrText flashResultText(int64_t elapsedMs, uint64_t totalBytes, bool verified, bool rebooted,
                       uint64_t unchangedBytes = 0);

// An address typed by the user: blanks around it and one "0x" are dropped,
// the rest is 1 to 8 hexadecimal digits (more would wrap past 4 GiB onto a
// low address). With the chip's flash size known, the address must lie
// inside the flash. None when the text is refused.
std::optional<uint32_t> parseAddress(std::string_view text, std::optional<uint32_t> flashSize = std::nullopt);
// The same reading, with the translated reason when the text is refused (not
// hexadecimal, above 0xFFFFFFFF, beyond the flash).
std::variant<uint32_t, std::string> readAddress(std::string_view text,
                                                std::optional<uint32_t> flashSize = std::nullopt);

// Which application a plan makes boot, on a layout with OTA data (ESP32
// family). The partitions are the plan's (its table when it holds one, else
// the board's).
struct BootPlan {
    int itemId = -1;              // the first application of the list written into an application partition
    std::string partition;        // that partition
    std::string booting;          // the partition that boots before the write
    bool othersBoot = false;      // booting is not the partition
    bool planHasOtaData = false;  // the files include OTA data: it decides, the switch writes nothing
    // The OTA data to read back after writing; `select` is set when the
    // switch is on and must change the choice.
    BootSelect select;
    std::vector<std::string> slotNames;  // the OTA applications in table order
    std::string fallback;                // boots when no entry is valid: factory, else ota_0
    // The partition that boots for an OTA slot index read back (none: the fallback).
    std::string bootingFor(std::optional<int> slot) const;
};

class FlashList {
public:
    // Receives a translated log line and its level (0 info, 1 success, 2 warn, 3 error).
    using LogFn = std::function<void(const std::string& text, LogLevel level)>;
    using Chip = std::optional<ChipInfo>;
    using Report = std::optional<DeviceReport>;

    const std::vector<FlashItem>& items() const { return items_; }
    // The item with this id, or null.
    const FlashItem* find(int id) const;

    // Adds files and build folders in the given order. A folder contributes
    // the files its build layout names (readBuildFolder: an ESP-IDF build's
    // stated files at their offsets as manual addresses, an Arduino IDE
    // export, a PlatformIO build or project folder); a folder that is none of
    // these logs a warning. Empty files are skipped with a log line, a file
    // added again replaces its old item at the end of the list, and a file or folder that
    // cannot be read logs an error and is skipped. Recomputes the automatic addresses once. Returns the number
    // of items added.
    int addFiles(const std::vector<std::string>& paths, const LogFn& log, const Chip& chip, const Report& report);
    // A file or folder to add, and for a file the address the user gave it.
    struct FileRequest {
        std::string path;
        std::optional<uint32_t> address;
    };
    // As above, with addresses. Within one call every request and every file a
    // build description states is its own item: the same file at two
    // addresses is written twice (two entries at one offset then show as
    // overlapping); only a repeat of the same file at the same address is
    // taken once. Items from earlier calls with a path added again are
    // replaced. A build folder whose recognition reports an error (a stated
    // file missing or empty, no usable description) adds none of its files.
    int addFiles(const std::vector<FileRequest>& requests, const LogFn& log, const Chip& chip, const Report& report);

    // Each of these returns false (and changes nothing) when no item has the id.
    bool removeFile(int id, const Chip& chip, const Report& report);
    bool toggleFile(int id, bool enabled, const Chip& chip, const Report& report);
    // Fixes the item's address; automatic addressing leaves it alone from then on.
    bool setAddress(int id, uint32_t address);
    // Gives the item back to automatic addressing and recomputes.
    bool resetAddress(int id, const Chip& chip, const Report& report);
    void clearFiles() { items_.clear(); }

    // Items taken out of the list with the positions they held, to be put back by an undo.
    using Taken = std::vector<std::pair<size_t, FlashItem>>;
    // Takes the item with the id (none: empty), or every item.
    Taken takeFile(int id, const Chip& chip, const Report& report);
    Taken takeAll();
    // Puts taken items back where they were, before items added since at those places.
    void putBack(Taken taken, const Chip& chip, const Report& report);

    // The partition table of the first enabled table or full image in the
    // list, else the partitions of the device report, else none.
    std::optional<std::vector<Partition>> effectivePartitions(const Report& report) const;

    // Sets the address of every item without a manual address from its kind
    // and the effective partitions. Run after every change that can move the
    // layout, and for every new device report.
    void autoAddress(const Chip& chip, const Report& report);

    // One thing the plan says about an item; `blocks` marks what makes the
    // write fail or destroy something (the file does not fit the flash, was
    // built for another chip, or overlaps another file): such a plan is not
    // started.
    struct Note {
        std::string text;
        bool blocks = false;
    };
    // The item's notes in the current language, in a fixed order: too big
    // for the flash, misaligned, no or unfitting partition, file-system
    // address unknown, built for another chip, overlaps.
    std::vector<Note> notes(const FlashItem& item, const Chip& chip, const Report& report) const;
    // The texts of notes().
    std::vector<std::string> warnings(const FlashItem& item, const Chip& chip, const Report& report) const;
    // Why the enabled items cannot be written as planned, one text per
    // blocking note naming its file and address; empty when they can.
    std::vector<std::string> planErrors(const Chip& chip, const Report& report) const;

    // The write options the plan's notes depend on: whether the flashed
    // application is made to boot, and whether the whole flash (its OTA data
    // too) is erased first.
    void setBootSwitch(bool on) { bootSwitch_ = on; }
    void setEraseAll(bool on) { eraseAll_ = on; }
    bool bootSwitch() const { return bootSwitch_; }
    // Which application boots before and after the plan; none when the
    // layout has no OTA data, no application goes into an application
    // partition, or what boots now is unknown (no report and no OTA data file).
    std::optional<BootPlan> bootPlan(const Chip& chip, const Report& report) const;

    int enabledCount() const;
    // Sum of the byte counts of the enabled items.
    uint64_t enabledBytes() const;
    // One job per enabled item, ascending by address; items at the same
    // address keep their list order.
    std::vector<FlashJob> flashJobs() const;
    // The [start, end) flash ranges of the enabled files.
    std::vector<std::pair<uint64_t, uint64_t>> enabledRanges() const;

private:
    FlashItem* _find(int id);
    uint32_t _autoAddressOf(const FlashItem& item, const std::optional<std::vector<Partition>>& parts,
                            const Chip& chip) const;

    std::vector<FlashItem> items_;
    bool bootSwitch_ = true;
    bool eraseAll_ = false;
};

}  // namespace vyn
