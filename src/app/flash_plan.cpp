/*
 * Holds the files chosen for flashing and works out where each one goes, what speaks against
 * writing it there and which application boots afterwards. Files come in through addFiles,
 * analyzeFile classifies them, and autoAddress gives an address to those without a manual one,
 * using the table effectivePartitions picks from the list or the board's report. notes then checks
 * an item against chip, table and the other items; warnings and planErrors are two views of its
 * result, and bootPlan supplies its boot check. These checks and flashJobs read the addresses
 * stored in the items, so after a change of chip or report autoAddress has to run before them.
 */
#include "app/flash_plan.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include "app/build_folder.h"
#include "esp/chips.h"
#include "esp/ota_data.h"
#include "fs/fs_registry.h"
#include "l10n/l10n.h"
#include "serial/local_file.h"

namespace vyn {

namespace {

namespace fs = std::filesystem;

// The kDefault addresses apply when there is no partition table, and also when the table has no
// row of the wanted sort.
constexpr uint32_t kDefaultOtaData = 0xE000;
constexpr uint32_t kDefaultApp = 0x10000;
constexpr uint32_t kDefaultFs = 0x290000;
constexpr uint32_t kSector = 4096;

// Of the two kinds only fileSystem comes with a mounted FsInfo, so code shared by both has to test
// item.fs before using it.
bool isFsKind(FileKind k) { return k == FileKind::fileSystem || k == FileKind::fsImage; }

// The first match in table order, which need not be the lowest offset. The pointer leads into
// parts, so the caller must keep that vector alive and unchanged while using it; null means no row
// matched.
const Partition* firstWhere(const std::vector<Partition>& parts, const std::function<bool(const Partition&)>& pred) {
    for (const Partition& p : parts)
        if (pred(p)) return &p;
    return nullptr;
}

}  // namespace

// Used when no chip is connected: the chip id in the parsed image decides. Without a parsed image
// the answer is 0x1000, with an id chipByImageId does not know it is 0x0.
uint32_t _bootloaderOffset(const FlashItem& item) {
    if (!item.app) return 0x1000;
    const ChipDef* def = chipByImageId(item.app->chipId);
    return def ? def->bootOffset : 0x0;
}

// Size and time are stated in every result; the other parts join only when they apply, so a count
// of zero unchanged bytes leaves no trace in the text.
TrText flashResultText(int64_t elapsedMs, uint64_t totalBytes, bool verified, bool rebooted, uint64_t unchangedBytes) {
    TrText s("result.flashed", {{"size", ByteCount{totalBytes}}, {"sec", secondsValue(elapsedMs)}});
    if (verified) s.add("result.md5");
    if (unchangedBytes > 0) s.add("result.unchanged", {{"size", ByteCount{unchangedBytes}}});
    if (rebooted) s.add("result.rebooted");
    return s;
}

// The pointer leads into items_ and goes stale as soon as items are added or removed; keep the id
// instead. Null for an unknown id.
const FlashItem* FlashList::find(int id) const {
    for (const FlashItem& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

FlashItem* FlashList::_find(int id) {
    for (FlashItem& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

// Requests built here carry no address, so automatic addressing places files that are named
// directly.
int FlashList::addFiles(const std::vector<std::string>& paths, const LogFn& log, const Chip& chip,
                        const Report& report) {
    std::vector<FileRequest> requests;
    for (const std::string& p : paths) requests.push_back({p, std::nullopt});
    return addFiles(requests, log, chip, report);
}

// Works in two passes: requests are first expanded into a flat list, then each file is read and
// classified. A file that is empty or cannot be read is logged and skipped without stopping the
// rest. Returns how many items were added, replacements included.
int FlashList::addFiles(const std::vector<FileRequest>& requests, const LogFn& log, const Chip& chip,
                        const Report& report) {
    auto say = [&log](const std::string& text, LogLevel level) {
        if (log) log(text, level);
    };

    // What each request contributes: the file itself, or the files of the
    // build folder it names, with the offsets and switches the build gives them.
    struct Pending {
        fs::path path;
        // Stays empty when nobody prescribed an address; the item is then left to autoAddress.
        std::optional<uint32_t> address;
        bool enabled = true;
        std::string folder;
        std::optional<BuildLayout> layout;
    };
    std::vector<Pending> collected;
    for (const FileRequest& request : requests) {
        const fs::path p = pathFromUtf8(request.path);
        std::error_code ec;
        // With the error code overload a path that cannot be examined counts as no directory
        // instead of throwing. It goes on as a plain file, and the read below reports what is
        // wrong with it.
        if (!fs::is_directory(p, ec)) {
            // The same file at the same address again counts once.
            std::erase_if(collected, [&](const Pending& c) {
                // Only files named by themselves are compared, so those from a build folder stay.
                // One path requested at 0x10000 and again at 0x110000 gives two entries, since the
                // addresses differ.
                return c.folder.empty() && c.path == p && c.address == request.address;
            });
            collected.push_back({p, request.address, true, {}, std::nullopt});
            continue;
        }
        const BuildFolder build = readBuildFolder(p, request.path);
        // The loop passes on the whole build log even after an error, so the user sees every line
        // before the folder is dropped.
        bool failed = false;
        for (const BuildFolder::Line& line : build.log) {
            say(line.text, line.level);
            failed = failed || line.level == LogLevel::error;
        }
        if (failed) continue;  // half a build is not flashed
        for (const BuildFile& f : build.files)
            collected.push_back({f.path, f.address, f.enabled, request.path, build.layout});
    }

    // Items of earlier calls that this call adds again are replaced.
    std::set<int> earlier;
    // Ids are noted before anything is added, so that a file can replace only items from before
    // this call. Without this, one path requested at two addresses would lose its first item when
    // the second arrives.
    for (const FlashItem& item : items_) earlier.insert(item.id);
    int added = 0;
    for (const Pending& pending : collected) {
        const fs::path& p = pending.path;
        const std::string path = utf8OfPath(p);
        std::vector<uint8_t> bytes;
        if (const std::optional<std::string> err = readLocalFile(p, bytes)) {
            say(tr("err.readFile", {{"path", path}, {"err", *err}}), LogLevel::error);
            continue;
        }
        if (bytes.empty()) {
            say(tr("log.emptySkipped", {{"name", utf8OfPath(p.filename())}}), LogLevel::warn);
            continue;
        }
        // Taken now because bytes is moved into the item below, while the log line still needs the
        // size.
        const uint64_t size = bytes.size();
        // Done only after a successful read: if the file has become unreadable or empty, the item
        // already in the list stays.
        std::erase_if(items_, [&](const FlashItem& item) { return item.path == path && earlier.count(item.id); });
        // A replacement is a new item with a new id at the end of the list. A manual address or
        // switch set on the old item is not carried over.
        items_.push_back(analyzeFile(utf8OfPath(p.filename()), path, std::move(bytes)));
        // Valid until items_ changes again, which happens at the earliest in the next round of the
        // loop.
        FlashItem& item = items_.back();
        item.enabled = pending.enabled;
        if (pending.address) {
            // Where the build or the user means the file to go: automatic addressing leaves it there.
            item.address = *pending.address;
            item.manualAddress = true;
        }
        item.folder = pending.folder;
        item.layout = pending.layout;
        say(tr("log.added", {{"name", item.name}, {"kind", item.kindLabel()}, {"size", formatSize(size)}}),
            LogLevel::info);
        ++added;
    }

    // Runs once after all files are in, because a partition table among them also decides the
    // addresses of files added before it.
    autoAddress(chip, report);
    return added;
}

bool FlashList::removeFile(int id, const Chip& chip, const Report& report) {
    return !takeFile(id, chip, report).empty();
}

// Returns the item with its position so that putBack can restore it; the result is empty for an
// unknown id. The remaining items are addressed anew, as the one removed may have supplied the
// partition table.
FlashList::Taken FlashList::takeFile(int id, const Chip& chip, const Report& report) {
    Taken taken;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].id == id) {
            taken.emplace_back(i, std::move(items_[i]));
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            autoAddress(chip, report);
            break;
        }
    return taken;
}

// No addressing is needed here, since no item is left to place.
FlashList::Taken FlashList::takeAll() {
    Taken taken;
    for (size_t i = 0; i < items_.size(); ++i) taken.emplace_back(i, std::move(items_[i]));
    items_.clear();
    return taken;
}

void FlashList::putBack(Taken taken, const Chip& chip, const Report& report) {
    if (taken.empty()) return;
    // Ascending positions: each lands where it was among those already back.
    std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With A B C in the list and A and B taken, C remains. A goes in at 0, giving A C, then B at
    // 1, giving A B C; the reverse order would end in A C B.
    for (auto& [at, item] : taken) {
        // An item may have been added again meanwhile under the same id: it stays once.
        if (_find(item.id)) continue;
        // The list may have become shorter since the item was taken; a position past its end then
        // means the end.
        const size_t pos = std::min(at, items_.size());
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
    }
    autoAddress(chip, report);
}

bool FlashList::toggleFile(int id, bool enabled, const Chip& chip, const Report& report) {
    FlashItem* item = _find(id);
    if (!item) return false;
    // A switch can move other items too: a disabled partition table or merged image no longer
    // counts in effectivePartitions.
    item->enabled = enabled;
    autoAddress(chip, report);
    return true;
}

// The other items need no new addressing, because automatic placement depends on the table and not
// on where its neighbours lie. The value is stored unchecked; notes judges it later.
bool FlashList::setAddress(int id, uint32_t address) {
    FlashItem* item = _find(id);
    if (!item) return false;
    item->address = address;
    item->manualAddress = true;
    return true;
}

bool FlashList::resetAddress(int id, const Chip& chip, const Report& report) {
    FlashItem* item = _find(id);
    if (!item) return false;
    item->manualAddress = false;
    autoAddress(chip, report);
    return true;
}

// The first enabled table or merged image in list order wins over the board's own table, since it
// describes the flash as it will be after writing. A table without rows still counts as a table;
// only nullopt means that no layout is known.
std::optional<std::vector<Partition>> FlashList::effectivePartitions(const Report& report) const {
    for (const FlashItem& item : items_)
        if (item.enabled && (item.kind == FileKind::partitions || item.kind == FileKind::merged) && item.parts)
            return item.parts;
    if (report) {
        std::vector<Partition> parts;
        parts.reserve(report->partitions.size());
        for (const PartitionReport& r : report->partitions) parts.push_back(r.partition);
        return parts;
    }
    return std::nullopt;
}

uint32_t FlashList::_autoAddressOf(const FlashItem& item, const std::optional<std::vector<Partition>>& parts,
                                   const Chip& chip) const {
    // A whole ESP8266 firmware carries its own boot loader in its first sector.
    if (item.esp8266Firmware) return 0x0;

    const Partition* a = nullptr;
    const Partition* f = nullptr;
    const Partition* o = nullptr;
    if (parts) {
        // With factory at 0x10000 listed before ota_0 at 0x110000, an application is placed at
        // 0x10000.
        a = firstWhere(*parts, [](const Partition& p) { return p.isApp(); });
        // A recognised image goes to the first partition of its own format's
        // subtype, else to the first file-system partition.
        const FsReader* format = item.fs ? fsRegistry().find(item.fs->type) : nullptr;
        if (format)
            f = firstWhere(*parts, [format](const Partition& p) {
                return p.type == partType::data && p.subtype == format->subtype();
            });
        // Images recognised only by their name have no format and start their search here.
        if (!f) f = firstWhere(*parts, [](const Partition& p) { return p.isFileSystem(); });
        o = firstWhere(*parts, [](const Partition& p) { return p.isOtaData(); });
    }

    switch (item.kind) {
        case FileKind::bootloader:
            // A connected chip outranks the header of the image; a bootloader built for another
            // chip is caught by the chip check in notes.
            return chip ? chip->bootOffset : _bootloaderOffset(item);
        case FileKind::partitions:
            return kPartitionTableOffset;
        case FileKind::otaData:
            return o ? o->offset : kDefaultOtaData;
        case FileKind::app:
            // An ESP8266 application starts the flash when no layout says otherwise.
            if (!parts && item.app && item.app->chipId == -1) return 0x0;
            return a ? a->offset : kDefaultApp;
        case FileKind::fileSystem:
        case FileKind::fsImage:
            return f ? f->offset : kDefaultFs;
        case FileKind::merged:
            return 0x0;
        case FileKind::unknown:
            break;
    }
    // A file of unknown kind is placed like an application.
    return a ? a->offset : kDefaultApp;
}

void FlashList::autoAddress(const Chip& chip, const Report& report) {
    // Fetched once for all items. The choice of table does not depend on addresses, so the order
    // in which items are placed makes no difference. Disabled items get an address as well.
    const std::optional<std::vector<Partition>> parts = effectivePartitions(report);
    for (FlashItem& item : items_)
        if (!item.manualAddress) item.address = _autoAddressOf(item, parts, chip);
}

std::vector<std::string> FlashList::warnings(const FlashItem& item, const Chip& chip, const Report& report) const {
    std::vector<std::string> out;
    for (Note& n : notes(item, chip, report)) out.push_back(std::move(n.text));
    return out;
}

// Only enabled items can block a plan. Two overlapping files yield two errors, one from each side.
std::vector<std::string> FlashList::planErrors(const Chip& chip, const Report& report) const {
    std::vector<std::string> out;
    for (const FlashItem& item : items_) {
        if (!item.enabled) continue;
        for (const Note& n : notes(item, chip, report))
            if (n.blocks)
                out.push_back(
                    tr("err.planBlocked", {{"name", item.name}, {"addr", hex6(item.address)}, {"why", n.text}}));
    }
    return out;
}

// Notes created with true block the plan, the others only inform. The overlap check skips the item
// itself by its id.
std::vector<FlashList::Note> FlashList::notes(const FlashItem& item, const Chip& chip, const Report& report) const {
    std::vector<Note> out;
    const uint64_t a = item.address;
    const uint64_t n = item.data.size();
    // The end is exclusive and computed in 64 bits: 0xFFFFF000 plus 0x2000 gives 0x100001000
    // instead of wrapping to a low address that would pass the size checks.
    const uint64_t end = a + n;

    // Beyond the connected chip's flash; without one, beyond the largest flash
    // any ESP chip has, so that no address near the top of the 32-bit range
    // reaches a device to be refused there.
    constexpr uint64_t kLargestFlash = 256ull << 20;
    // Ending exactly at the limit is allowed: on 4 MiB, 0x1000 bytes at 0x3FF000 end at 0x400000
    // and pass.
    if (chip && chip->flashSize && end > *chip->flashSize)
        out.push_back({tr("warn.tooBig", {{"size", formatSize(*chip->flashSize)}}), true});
    else if (end > kLargestFlash)
        out.push_back({tr("warn.beyondAnyFlash", {{"size", formatSize(kLargestFlash)}}), true});

    if (a % kSector != 0) out.push_back({tr("warn.align")});

    // A protected board: the write goes ahead only with the user's explicit yes.
    if (chip && chip->security && item.enabled && writeAtRisk(*chip->security, a, end, kPartitionTableOffset))
        out.push_back({tr(chip->security->flashEncryption ? "warn.encrypted" : "warn.secureBoot")});

    const std::optional<std::vector<Partition>> parts = effectivePartitions(report);
    // A whole ESP8266 firmware is not written into one partition: its boot
    // loader and sketch cover the start of flash, whatever rows describe it.
    if (parts && !item.esp8266Firmware && (item.kind == FileKind::app || isFsKind(item.kind))) {
        // Only the exact start of a partition counts. A file at 0x11000 inside a partition that
        // starts at 0x10000 gets the note about no partition.
        const Partition* p = firstWhere(*parts, [a](const Partition& x) { return x.offset == a; });
        if (!p) {
            out.push_back({tr("warn.noPartition")});
        } else {
            if (n > p->size) out.push_back({tr("warn.biggerThan", {{"name", p->name}, {"size", formatSize(p->size)}})});
            if (item.kind == FileKind::app && !p->isApp()) out.push_back({tr("warn.notApp", {{"name", p->name}})});
            if (isFsKind(item.kind) && p->isApp()) out.push_back({tr("warn.notFs", {{"name", p->name}})});
            if (item.fs && item.fs->blockCount > 0) {
                // This is the size the file system states for itself, not the file length tested
                // above, and a difference either way is noted: 256 blocks of 4096 bytes make
                // 0x100000, which does not fit a partition of 0x160000.
                const uint64_t fsSize = uint64_t{item.fs->blockSize} * item.fs->blockCount;
                if (fsSize != p->size)
                    out.push_back({tr("warn.fsSize", {{"fs", formatSize(fsSize)}, {"part", formatSize(p->size)}})});
            }
        }
    }

    if (isFsKind(item.kind) && !parts) out.push_back({tr("warn.fsUnknown")});

    if (chip && item.app && item.kind != FileKind::unknown && item.app->chipName() != chip->chip)
        out.push_back({tr("warn.chipMismatch", {{"built", item.app->chipName()}, {"chip", chip->chip}}), true});

    if (item.enabled) {
        // The note belongs to the application bootPlan chose as target. It is left out when the
        // boot switch will select that application anyway, but OTA data in the plan disables the
        // switch, so the note returns.
        if (const std::optional<BootPlan> boot = bootPlan(chip, report);
            boot && boot->itemId == item.id && boot->othersBoot && (!bootSwitch_ || boot->planHasOtaData))
            out.push_back({tr("warn.notBooting", {{"boot", boot->booting}})});
        for (const FlashItem& other : items_) {
            if (other.id == item.id || !other.enabled) continue;
            const uint64_t oa = other.address;
            const uint64_t oend = oa + other.data.size();
            // Ranges are half open, so a file ending at 0x10000 and another starting there do not
            // overlap.
            if (a < oend && oa < end) out.push_back({tr("warn.overlap", {{"name", other.name}}), true});
        }
    }
    return out;
}

// No slot, -1 for the factory application and a number past the last OTA slot all lead to the
// fallback name.
std::string BootPlan::bootingFor(std::optional<int> slot) const {
    if (slot && *slot >= 0 && static_cast<size_t>(*slot) < slotNames.size())
        return slotNames[static_cast<size_t>(*slot)];
    return fallback;
}

// Tells which application the plan is about, what would boot without a switch, and the selection
// to write. Gives nullopt when there is no table or OTA data partition, no enabled application
// lies on an application partition, or what boots now is unknown.
std::optional<BootPlan> FlashList::bootPlan(const Chip& chip, const Report& report) const {
    // The ESP8266 has no OTA data and no switch.
    if ((chip && chip->family() == ChipFamily::esp8266) || (report && report->isEsp8266)) return std::nullopt;
    const std::optional<std::vector<Partition>> parts = effectivePartitions(report);
    if (!parts) return std::nullopt;
    const Partition* otaData = firstWhere(*parts, [](const Partition& p) { return p.isOtaData(); });
    if (!otaData) return std::nullopt;

    BootPlan plan;
    // slots and plan.slotNames grow together, so one index serves both: a slot number is the
    // position among the OTA rows of the table. The pointers lead into parts above.
    std::vector<const Partition*> slots;
    const Partition* factory = nullptr;
    for (const Partition& p : *parts) {
        if (p.isOtaApp()) {
            slots.push_back(&p);
            plan.slotNames.push_back(p.name);
        } else if (p.isFactoryApp() && !factory) {
            factory = &p;
        }
    }
    // What boots when OTA data selects nothing: the factory application, else the first OTA slot,
    // else an empty name.
    plan.fallback = factory ? factory->name : !slots.empty() ? slots.front()->name : std::string();

    // The first application of the list that lands on an application partition.
    const Partition* target = nullptr;
    for (const FlashItem& item : items_) {
        if (!item.enabled || item.kind != FileKind::app) continue;
        target = firstWhere(*parts, [&item](const Partition& p) { return p.isApp() && p.offset == item.address; });
        if (target) {
            plan.itemId = item.id;
            break;
        }
    }
    if (!target) return std::nullopt;
    std::optional<int> targetSlot;
    // -1 stands for the factory application, 0 and up for OTA slots. An application partition that
    // is neither leaves targetSlot empty, and no switch is offered.
    if (target == factory) targetSlot = -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == target) targetSlot = static_cast<int>(i);
    plan.partition = target->name;

    // What boots now: the plan's own OTA data when it has some, else the
    // board's choice (blank after an erase-all).
    const FlashItem* otaFile = nullptr;
    // A file counts only if it lies exactly at the start of the OTA data partition; elsewhere it
    // would not decide the boot. With several such files the last one is used.
    for (const FlashItem& item : items_)
        if (item.enabled && item.kind == FileKind::otaData && item.address == otaData->offset) otaFile = &item;
    if (otaFile) {
        plan.planHasOtaData = true;
        const OtaSelection sel = decodeOtaData(otaFile->data, slots.size());
        plan.booting = plan.bootingFor(sel.slot ? std::optional<int>(static_cast<int>(*sel.slot)) : std::nullopt);
    } else if (eraseAll_) {
        plan.booting = plan.fallback;
    } else if (report) {
        // The boot partition from the report is looked up by offset, as a table from the list may
        // name the same place differently. If no application partition starts there in the new
        // table, the fallback stays.
        plan.booting = plan.fallback;
        for (const PartitionReport& r : report->partitions)
            if (r.boot)
                if (const Partition* same = firstWhere(
                        *parts, [&r](const Partition& p) { return p.isApp() && p.offset == r.partition.offset; }))
                    plan.booting = same->name;
    } else {
        return std::nullopt;
    }
    plan.othersBoot = plan.booting != plan.partition;

    plan.select.otaDataOffset = otaData->offset;
    plan.select.otaDataSize = otaData->size;
    plan.select.slotCount = static_cast<uint32_t>(slots.size());
    plan.select.partition = plan.partition;
    // Set only if the switch is wanted, the plan writes no OTA data of its own, something else
    // would boot and the target has a slot number. The test is whether targetSlot holds a value,
    // so slot 0 passes too.
    if (bootSwitch_ && !plan.planHasOtaData && plan.othersBoot && targetSlot) plan.select.select = targetSlot;
    return plan;
}

int FlashList::enabledCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const FlashItem& i) { return i.enabled; }));
}

uint64_t FlashList::enabledBytes() const {
    uint64_t total = 0;
    for (const FlashItem& item : items_)
        if (item.enabled) total += item.data.size();
    return total;
}

// Start and exclusive end of each enabled item in list order, neither sorted nor merged. The
// address is widened before the addition so that the end cannot wrap.
std::vector<std::pair<uint64_t, uint64_t>> FlashList::enabledRanges() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const FlashItem& item : items_)
        if (item.enabled) out.emplace_back(item.address, uint64_t{item.address} + item.data.size());
    return out;
}

std::vector<FlashJob> FlashList::flashJobs() const {
    std::vector<const FlashItem*> chosen;
    for (const FlashItem& item : items_)
        if (item.enabled) chosen.push_back(&item);
    // Sorting pointers leaves the list's own order untouched; items with equal addresses keep
    // their list order.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const FlashItem* x, const FlashItem* y) { return x->address < y->address; });
    std::vector<FlashJob> jobs;
    jobs.reserve(chosen.size());
    for (const FlashItem* item : chosen) jobs.push_back(FlashJob{item->name, item->address, item->data});
    return jobs;
}

// For callers that need only the value: the reason for a refusal is dropped.
std::optional<uint32_t> parseAddress(std::string_view text, std::optional<uint32_t> flashSize) {
    const std::variant<uint32_t, std::string> read = readAddress(text, flashSize);
    if (const uint32_t* value = std::get_if<uint32_t>(&read)) return *value;
    return std::nullopt;
}

// Returns the address, or a translated reason for refusing the text. Digits are read as
// hexadecimal with or without the prefix: both "0x10000" and "10000" give 0x10000, and "4096"
// means 0x4096.
std::variant<uint32_t, std::string> readAddress(std::string_view text, std::optional<uint32_t> flashSize) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t at = t.find("0x"); at != std::string::npos) t.erase(at, 2);
    // Reached for blank input and for a lone "0x".
    if (t.empty()) return tr("file.addrNotHex");
    uint64_t value = 0;
    for (char c : t) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return tr("file.addrNotHex");
        // More than 8 digits would wrap past 4 GiB onto a low address.
        value = value * 16 + static_cast<uint64_t>(digit);
        // Tested after each digit, so value stays far below the 64-bit limit however long the text
        // is. "100000000" fails at its ninth digit, while leading zeros do no harm.
        if (value > 0xFFFFFFFFull) return tr("file.addrTooHigh");
    }
    // An unknown or zero flash size skips this test. The size itself is already outside: with 4
    // MiB, 0x3FFFFF passes and 0x400000 is refused.
    if (flashSize && *flashSize > 0 && value >= *flashSize)
        return tr("file.addrBeyond", {{"size", formatSize(*flashSize)}});
    return static_cast<uint32_t>(value);
}

}  // namespace vyn
