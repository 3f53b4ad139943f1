#include "worker/esp_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>

#include "esp/device_scan.h"
#include "esp/hex_text.h"
#include "esp/md5.h"
#include "esp/ota_data.h"
#include "serial/local_file.h"
#include "serial/serial_exception.h"
#include "worker/scan_cache.h"
#include "worker/sector_jobs.h"
#include "worker/steady_ms.h"

namespace vyn {

EspDevice::EspDevice(SerialDeviceFactory makeSerialDevice) : makeSerialDevice_(std::move(makeSerialDevice)) {}

WorkerDeviceFactory espDeviceFactory(SerialDeviceFactory makeSerialDevice) {
    return [makeSerialDevice](const StubMap&) { return std::make_unique<EspDevice>(makeSerialDevice); };
}

void EspDevice::closeSession() {
    // What was read after the last scan (files fetched from it) is kept too;
    // a failure here was said after the scan already.
    storeMemory();
    memory_ = nullptr;
    cache_.reset();
    std::unique_ptr<EspSession> old = std::move(session_);
    if (old) old->close();
}

EspSession& EspDevice::require() {
    if (!session_) throw EspException(tr("op.notConnected"));
    // A ROM in secure download mode refuses flash reads and the stub: every
    // operation past the connection fails with the reason, never in a retry loop.
    if (session_->secureDownload()) throw EspException(tr("sec.sdmRefused"));
    return *session_;
}

FlashCache::ReadFn EspDevice::readVia(std::shared_ptr<FlashReader> reader) {
    return [reader](uint32_t offset, uint32_t length) { return reader->read(offset, length); };
}

namespace {
// The reader of one worker command (and of the cache it fills), logging its retries as warnings.
std::shared_ptr<FlashReader> readerFor(EspSession& s, Worker& w) {
    return std::make_shared<FlashReader>(s.loader(), [&w](const std::string& text) { w.log(text, LogLevel::warn); });
}
}  // namespace

FlashCache& EspDevice::newCache(Worker& w) {
    EspSession& s = require();
    cache_ = std::make_unique<FlashCache>(readVia(readerFor(s, w)), s.chip().flashSize);
    recallInto(*cache_, std::make_shared<std::exception_ptr>());
    return *cache_;
}

namespace {
// Bound on what the process remembers of all boards it has seen.
constexpr uint64_t kSessionMemoryBytes = ScanCacheFolder::kMaxBytes;
}  // namespace

void EspDevice::openMemory() {
    memory_ = nullptr;
    storedChanges_ = 0;
    privateRanges_.clear();
    const ChipInfo& chip = require().chip();
    if (recall_.mode == ScanRecall::Mode::off || chip.mac.empty() || !chip.flashSize) return;
    const BoardKey key{chip.macString(), *chip.flashSize};
    std::unique_ptr<ScanMemory>& slot = memories_[key.fileStem()];
    if (!slot || !(slot->board() == key)) {
        std::optional<ScanMemory> kept;
        if (recall_.mode == ScanRecall::Mode::folder) kept = ScanCacheFolder(recall_.folder).load(key);
        slot = std::make_unique<ScanMemory>(kept ? std::move(*kept) : ScanMemory(key));
    }
    memory_ = slot.get();
    storedChanges_ = memory_->changes();
}

void EspDevice::keepMemory(Worker& w, const DeviceReport* report) {
    if (!memory_) return;
    if (report) {
        for (const auto& range : privateRanges(*report))
            if (std::find(privateRanges_.begin(), privateRanges_.end(), range) == privateRanges_.end())
                privateRanges_.push_back(range);
    }
    if (const std::optional<std::string> failed = storeMemory(); failed && !storeWarned_) {
        // Said once: the scans themselves are not affected.
        storeWarned_ = true;
        w.log(tr("scan.cacheUnwritable", {{"folder", utf8OfPath(recall_.folder)}, {"err", *failed}}), LogLevel::warn);
    }
    // The other boards this process remembers give way to the connected one.
    uint64_t total = 0;
    for (const auto& [stem, memory] : memories_) total += memory->byteCount();
    for (auto it = memories_.begin(); it != memories_.end() && total > kSessionMemoryBytes;) {
        if (it->second.get() == memory_) {
            ++it;
            continue;
        }
        total -= it->second->byteCount();
        it = memories_.erase(it);
    }
}

std::optional<std::string> EspDevice::storeMemory() {
    if (!memory_ || recall_.mode != ScanRecall::Mode::folder || memory_->changes() == storedChanges_)
        return std::nullopt;
    std::optional<std::string> failed;
    try {
        failed = ScanCacheFolder(recall_.folder).store(*memory_, privateRanges_);
    } catch (const std::exception& e) {
        failed = e.what();
    }
    if (!failed) storedChanges_ = memory_->changes();
    return failed;
}

void EspDevice::forgetFlash(uint64_t start, uint64_t end) {
    if (memory_) memory_->forget(start, end);
}

void EspDevice::recallInto(FlashCache& cache, std::shared_ptr<std::exception_ptr> linkLost) {
    if (!memory_ || !session_) return;
    EspLoader& loader = session_->loader();
    cache.useMemory(memory_, [&loader, linkLost](uint32_t offset, uint32_t length) -> std::optional<std::string> {
        if (*linkLost) std::rethrow_exception(*linkLost);
        try {
            return loader.flashMd5(offset, length);
        } catch (const SerialException&) {
            *linkLost = std::current_exception();
            throw;
        } catch (const EspTimeout&) {
            throw;
        } catch (const EspException&) {
            // A loader without the digest command: the cache reads instead.
            return std::nullopt;
        }
    });
}

void EspDevice::connect(Worker& w, const CmdConnect& cmd) {
    w.drop(std::nullopt, false);
    recall_ = cmd.recall;
    w.progress(tr("scan.connecting", {{"port", cmd.port}}), 0, 0, true);
    session_ = EspSession::open(
        cmd.port, static_cast<uint32_t>(cmd.baud), w.stubs(), [&w] { return w.cancelled(); },
        [&w](const std::string& text) { w.log(text); }, makeSerialDevice_);
    w.send(EvConnected{session_->chip()});
    if (session_->secureDownload()) {
        w.log(tr("sec.sdmConnected"), LogLevel::warn);
        return;
    }
    openMemory();
    if (cmd.scan) scanTo(w, *cmd.scan);
}

void EspDevice::scan(Worker& w) { scanTo(w, ScanDepth::full); }

void EspDevice::scanTo(Worker& w, ScanDepth depth) {
    EspSession& s = require();
    // The scan records a failure inside one partition in that partition's row
    // and goes on. A serial failure, though, means the port itself is gone:
    // the first one is kept, every later read fails at once without touching
    // the port, and the scan ends with it instead of sending a report made of
    // read errors as if the device were still there.
    // The same holds for a chip that stopped answering even a plain command
    // while a failed read was being retried; a merely lost or damaged frame
    // never gets this far (see FlashReader).
    auto linkLost = std::make_shared<std::exception_ptr>();
    std::shared_ptr<FlashReader> reader = readerFor(s, w);
    FlashCache::ReadFn read = readVia(reader);
    // The progress names the stage (the partition) and the bytes read so far,
    // and moves on with every read, not only between partitions.
    struct Shown {
        std::string stage;
        int64_t done = 0;
        uint64_t bytes = 0;
    };
    auto shown = std::make_shared<Shown>();
    auto show = [&w, shown](bool force) {
        w.progress(shown->bytes ? tr("stage.read", {{"stage", shown->stage}, {"read", ByteCount{shown->bytes}}})
                                : shown->stage,
                   shown->done, 1000, force);
    };
    cache_ = std::make_unique<FlashCache>(
        [read, reader, linkLost, shown, show](uint32_t offset, uint32_t length) {
            if (*linkLost) std::rethrow_exception(*linkLost);
            try {
                std::vector<uint8_t> data = read(offset, length);
                shown->bytes += data.size();
                show(false);
                return data;
            } catch (const SerialException&) {
                *linkLost = std::current_exception();
                throw;
            } catch (const EspException&) {
                if (reader->deviceSilent()) *linkLost = std::current_exception();
                throw;
            }
        },
        s.chip().flashSize);
    recallInto(*cache_, linkLost);
    const int64_t started = steadyMs();
    // Each page fills as the rows arrive; rows not read yet say so.
    DeviceReport report;
    try {
        report = scanDevice(
            s.chip(), *cache_, [&w](const std::string& text) { w.log(text); },
            [shown, show](const std::string& label, double fraction) {
                shown->stage = label;
                shown->done = static_cast<int64_t>(std::llround(fraction * 1000.0));
                show(true);
            },
            depth,
            [&w, linkLost](const DeviceReport& soFar) {
                if (!*linkLost) w.send(EvPartialReport{soFar});
            });
    } catch (const EspCancelled&) {
        if (!w.takeGiveWay()) throw;
        // Another operation is waiting: the rows read so far stand, the rest
        // stay "not read", and the link is brought back to a known state.
        reader->settle();
        w.log(tr("scan.gaveWay"));
        keepMemory(w, nullptr);
        return;
    }
    if (*linkLost) {
        cache_.reset();
        std::rethrow_exception(*linkLost);
    }
    const DecimalValue seconds = secondsValue(steadyMs() - started);
    if (cache_->bytesConfirmed() > 0)
        w.log(tr("scan.doneRecalled", {{"s", seconds},
                                       {"read", ByteCount{cache_->bytesRead()}},
                                       {"confirmed", ByteCount{cache_->bytesConfirmed()}}}));
    else
        w.log(tr("scan.doneRead", {{"s", seconds}, {"read", ByteCount{cache_->bytesRead()}}}));
    keepMemory(w, &report);
    w.send(EvReport{std::move(report)});
}

std::vector<uint8_t> EspDevice::readFlash(Worker& w, const CmdReadFlash& cmd) {
    EspSession& s = require();
    const std::string label = tr("op.readingFlash");
    FlashReader reader(s.loader(), [&w](const std::string& text) { w.log(text, LogLevel::warn); });
    std::vector<uint8_t> out;
    out.reserve(cmd.size);
    for (uint64_t start = 0; start < cmd.size; start += kReadChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cmd.size - start, kReadChunk));
        std::vector<uint8_t> chunk = reader.read(
            static_cast<uint32_t>(cmd.offset + start), n,
            [&](uint64_t done, uint64_t) { w.progress(label, static_cast<int64_t>(start + done), cmd.size); });
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    w.progress(label, cmd.size, cmd.size, true);
    return out;
}

std::vector<uint8_t> EspDevice::readFile(Worker& w, const CmdReadFile& cmd) {
    require();
    FlashCache& cache = cache_ ? *cache_ : newCache(w);
    w.progress(tr("op.reading", {{"path", cmd.entry.path}}), 0, 0, true);
    // The cache refuses reads past the flash end.
    return readListedFile(cache, cmd.offset, cmd.entry);
}

void EspDevice::erase(Worker& w) {
    EspSession& s = require();
    w.progress(tr("op.erasingAll"), 0, 0, true);
    const int64_t start = steadyMs();
    forgetFlash(0, UINT64_MAX);
    s.loader().eraseFlash();
    w.log(tr("op.erasedFull", {{"s", secondsValue(steadyMs() - start)}}), LogLevel::success);
    scan(w);
}

namespace {

// A range of a job's (padded) data, as offsets from the job's address.
struct Run {
    uint32_t begin = 0;
    uint32_t end = 0;
};

// The data padded with erased bytes to a multiple of 4, as the loader writes it.
std::vector<uint8_t> paddedData(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> raw(data);
    raw.resize((raw.size() + 3) / 4 * 4, 0xFF);
    return raw;
}

// The runs of blocks of a job's data for which `differs(begin, end)` holds.
// Blocks are aligned to absolute flash addresses, so the first and last may
// be shorter; neighbouring changed blocks make one run. `changed` and
// `blocks` count them.
std::vector<Run> changedRuns(uint32_t address, uint32_t len, uint32_t blockSize,
                             const std::function<bool(uint32_t begin, uint32_t end)>& differs, size_t& changed,
                             size_t& blocks) {
    std::vector<Run> runs;
    for (uint32_t pos = 0; pos < len;) {
        const uint64_t nextBoundary = (uint64_t(address) + pos) / blockSize * blockSize + blockSize;
        const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(nextBoundary - address, len));
        if (differs(pos, end)) {
            if (!runs.empty() && runs.back().end == pos)
                runs.back().end = end;
            else
                runs.push_back({pos, end});
            ++changed;
        }
        ++blocks;
        pos = end;
    }
    return runs;
}

// The jobs widened to whole sectors (see sectorJobs): the bytes a job does not
// cover in its first and last sector are read from the flash, after asking its
// digest whether they are blank at all.
// `digestError` receives the refusal of a stub without the digest command.
std::vector<FlashJob> wholeSectorJobs(Worker& w, EspLoader& loader, const std::vector<FlashJob>& jobs, bool blank,
                                      std::optional<std::string>& digestError) {
    bool digest = true;
    FlashReader reader(loader, [&w](const std::string& text) { w.log(text, LogLevel::warn); });
    SectorSource source;
    source.isErased = [&](uint32_t offset, uint32_t length) -> std::optional<bool> {
        if (!digest) return std::nullopt;
        try {
            return loader.flashMd5(offset, length) == md5Hex(std::vector<uint8_t>(length, 0xFF));
        } catch (const EspTimeout&) {
            throw;
        } catch (const EspException& e) {
            digest = false;  // no digest command: read instead
            digestError = e.message;
            return std::nullopt;
        }
    };
    source.read = [&](uint32_t offset, uint32_t length) {
        loader.checkCancel();
        return reader.read(offset, length);
    };
    std::vector<FlashJob> out = sectorJobs(jobs, blank, source);
    for (const FlashJob& job : jobs)
        if (job.address % EspLoader::kSector != 0) w.log(tr("op.keptAround", {{"name", job.name}}));
    return out;
}

}  // namespace

FlashSummary EspDevice::flash(Worker& w, const CmdFlash& cmd) {
    EspSession& s = require();
    EspLoader& loader = s.loader();
    FlashSummary summary;
    int64_t asked = 0;  // the bytes of the files, before widening to sectors
    for (const FlashJob& job : cmd.jobs) asked += static_cast<int64_t>(job.data.size());
    const int64_t start = steadyMs();
    if (cmd.eraseAll) {
        w.progress(tr("op.erasingAll"), 0, 0, true);
        w.log(tr("op.erasingAll"), LogLevel::info);
        forgetFlash(0, UINT64_MAX);
        loader.eraseFlash();
        w.log(tr("op.erased", {{"s", secondsValue(steadyMs() - start)}}), LogLevel::success);
    }
    // After an erase-all every byte is blank: there is nothing to compare with.
    bool compare = cmd.writeChangedOnly && !cmd.eraseAll;
    const uint64_t flashSize = s.chip().flashSize.value_or(0);
    std::optional<std::string> digestError;
    const std::vector<FlashJob> jobs = wholeSectorJobs(w, loader, cmd.jobs, cmd.eraseAll, digestError);
    if (digestError && compare) {
        // Without the digest there is nothing to compare with: every file is written whole.
        compare = false;
        w.log(tr("op.md5Unavailable", {{"err", *digestError}}), LogLevel::warn);
    }
    int64_t total = 0;
    for (const FlashJob& job : jobs) {
        total += static_cast<int64_t>(job.data.size());
        // Forgotten before the write starts: a write cut short leaves nothing remembered there either.
        forgetFlash(job.address, uint64_t(job.address) + (job.data.size() + 3) / 4 * 4);
    }
    int64_t done = 0;     // bytes of the jobs dealt with: written or found unchanged
    int64_t skipped = 0;  // of those, found unchanged
    for (const FlashJob& job : jobs) {
        const std::string label = tr("op.writing", {{"name", job.name}});
        const int64_t length = static_cast<int64_t>(job.data.size());
        w.restartProgressWatch();
        w.send(EvProgress{label, done, total, skipped});
        w.log(label + " → " + hex6(job.address), LogLevel::info);

        const std::vector<uint8_t> raw = paddedData(job.data);
        const uint32_t rawLen = static_cast<uint32_t>(raw.size());
        const Run whole{0, rawLen};
        std::vector<Run> runs{whole};
        const bool inFlash = flashSize == 0 || uint64_t(job.address) + rawLen <= flashSize;
        if (compare && rawLen > 0 && inFlash) {
            w.send(EvProgress{tr("op.comparing", {{"name", job.name}}), done, total, skipped});
            try {
                loader.checkCancel();
                // A write's begin erases whole sectors from its address on,
                // so only a sector-aligned job can be written in pieces.
                const bool pieces = rawLen > kCompareBlock && job.address % EspLoader::kSector == 0;
                const auto dataIn = [&raw](uint32_t begin, uint32_t end) {
                    return std::any_of(raw.begin() + begin, raw.begin() + end, [](uint8_t b) { return b != 0xFF; });
                };
                size_t changed = 0, blocks = 0;
                // The first sector says most, for the price of hashing 4 KiB:
                // the file's own bytes there make an unchanged file likely (the
                // whole digest decides); erased there, where the file has data,
                // is a first write; anything else is a changed file, whose
                // blocks are compared without a digest of the whole.
                enum class Head { same, blank, other } head = Head::same;
                if (pieces) {
                    const std::vector<uint8_t> first(raw.begin(), raw.begin() + EspLoader::kSector);
                    const std::string onFlash = loader.flashMd5(job.address, EspLoader::kSector);
                    if (onFlash == md5Hex(first))
                        head = Head::same;
                    else if (onFlash == md5Hex(std::vector<uint8_t>(EspLoader::kSector, 0xFF)))
                        head = Head::blank;
                    else
                        head = Head::other;
                }
                const std::string erasedRange = md5Hex(std::vector<uint8_t>(rawLen, 0xFF));
                if (head == Head::blank) {
                    // When every block of the file holds data, every block is
                    // written wherever the flash is blank: no digest more. A
                    // file with erased blocks needs the whole range's digest
                    // to leave those unwritten.
                    runs = changedRuns(job.address, rawLen, kCompareBlock, dataIn, changed, blocks);
                    if (changed < blocks && loader.flashMd5(job.address, rawLen) != erasedRange) head = Head::other;
                } else if (head == Head::same) {
                    const std::string onFlash = loader.flashMd5(job.address, rawLen);
                    if (onFlash == md5Hex(raw)) {
                        runs.clear();
                    } else if (!pieces) {
                        runs = {whole};
                    } else if (onFlash == erasedRange) {
                        // A file that starts with erased bytes, on a blank range:
                        // exactly the blocks holding data differ.
                        runs = changedRuns(job.address, rawLen, kCompareBlock, dataIn, changed, blocks);
                    } else {
                        head = Head::other;
                    }
                }
                if (head == Head::other) {
                    changed = blocks = 0;
                    runs = changedRuns(
                        job.address, rawLen, kCompareBlock,
                        [&](uint32_t begin, uint32_t end) {
                            const std::span<const uint8_t> block(raw.data() + begin, end - begin);
                            loader.checkCancel();
                            return loader.flashMd5(job.address + begin, end - begin) != md5Hex(block);
                        },
                        changed, blocks);
                }
                if (pieces && changed < blocks)
                    w.log(tr("op.changedBlocks", {{"name", job.name},
                                                  {"changed", static_cast<long long>(changed)},
                                                  {"blocks", static_cast<long long>(blocks)}}));
            } catch (const EspTimeout&) {
                throw;
            } catch (const EspException& e) {
                // An old stub or a ROM without the digest command: write
                // everything, as without the comparison, and say so once.
                compare = false;
                runs = {whole};
                w.log(tr("op.md5Unavailable", {{"err", e.message}}), LogLevel::warn);
            }
        }

        if (runs.empty()) {
            skipped += length;
            done += length;
            w.restartProgressWatch();
            w.send(EvProgress{label, done, total, skipped});
            w.log(tr("op.unchanged", {{"name", job.name}}), LogLevel::success);
            continue;
        }

        // The bytes outside the runs are unchanged: they count as done at once.
        int64_t inRuns = 0;
        for (const Run& r : runs) inRuns += std::min<int64_t>(r.end, length) - std::min<int64_t>(r.begin, length);
        const int64_t jobSkipped = length - inRuns;
        skipped += jobSkipped;
        int64_t sent = done + jobSkipped;  // progress position at the start of the current run
        if (jobSkipped > 0) w.send(EvProgress{label, sent, total, skipped});
        const bool single = runs.size() == 1 && runs[0].begin == 0 && runs[0].end == rawLen;
        for (const Run& r : runs) {
            const int64_t runLength = std::min<int64_t>(r.end, length) - std::min<int64_t>(r.begin, length);
            loader.writeFlash(
                job.address + r.begin, std::span<const uint8_t>(raw.data() + r.begin, r.end - r.begin),
                [&](uint64_t n, uint64_t) {
                    w.progress(label, sent + std::min<int64_t>(static_cast<int64_t>(n), runLength), total, false,
                               skipped);
                },
                single && cmd.verify);
            sent += runLength;
        }
        if (cmd.verify && !single) {
            // The whole range, as after a whole write.
            const std::string expected = md5Hex(raw);
            const std::string actual = loader.flashMd5(job.address, rawLen);
            if (actual != expected)
                throw EspException(tr("esp.verifyFailed", {{"actual", actual}, {"expected", expected}}));
        }
        w.restartProgressWatch();
        done += length;
        w.send(EvProgress{label, done, total, skipped});
        w.log(tr("op.written", {{"name", job.name}}) + (cmd.verify ? tr("op.md5ok") : std::string()),
              LogLevel::success);
    }
    // Kept neighbours count as unchanged bytes of the sectors, not of the files.
    summary.unchangedBytes = std::min(skipped, asked);
    if (cmd.boot) {
        summary.bootSlot = selectBoot(w, *cmd.boot, cmd.verify);
        summary.bootRead = true;
    }
    loader.finishFlash();
    cache_.reset();  // the flash content has changed
    if (cmd.resetAfter)
        w.drop(tr("op.rebooted"));
    else
        scan(w);
    summary.elapsedMs = steadyMs() - start;
    return summary;
}

std::optional<int> EspDevice::selectBoot(Worker& w, const BootSelect& boot, bool verify) {
    EspLoader& loader = require().loader();
    FlashReader reader(loader, [&w](const std::string& text) { w.log(text, LogLevel::warn); });
    const uint32_t length = std::min(boot.otaDataSize, kOtaDataSize);
    if (boot.select) {
        forgetFlash(boot.otaDataOffset, uint64_t(boot.otaDataOffset) + length);
        const std::string label = tr("op.settingBoot", {{"part", boot.partition}});
        w.progress(label, 0, 0, true);
        w.log(label);
        if (*boot.select < 0) {
            // No valid entry: the bootloader starts the factory application.
            loader.writeFlash(boot.otaDataOffset, std::vector<uint8_t>(length, 0xFF), {}, verify);
        } else {
            const OtaSelection now = decodeOtaData(reader.read(boot.otaDataOffset, length), boot.slotCount);
            const std::optional<OtaDataWrite> entry =
                makeOtaSelectSector(now, boot.slotCount, static_cast<size_t>(*boot.select));
            // The new entry goes into the sector that does not hold the one in
            // force, so a power cut while writing leaves the old choice valid.
            if (entry && entry->offset + kOtaDataSectorSize <= length)
                loader.writeFlash(boot.otaDataOffset + entry->offset, entry->sector, {}, verify);
        }
    }
    const OtaSelection after = decodeOtaData(reader.read(boot.otaDataOffset, length), boot.slotCount);
    return after.slot ? std::optional<int>(static_cast<int>(*after.slot)) : std::nullopt;
}

void EspDevice::eraseRegion(Worker& w, const CmdEraseRegion& cmd) {
    EspSession& s = require();
    const uint64_t end = uint64_t(cmd.offset) + cmd.size;
    const std::optional<uint32_t> flashSize = s.chip().flashSize;
    if (cmd.size == 0 || cmd.offset % EspLoader::kSector != 0 || cmd.size % EspLoader::kSector != 0 ||
        (flashSize && end > *flashSize))
        throw std::invalid_argument(
            tr("op.eraseRangeBad", {{"addr", hexText(cmd.offset)}, {"size", hexText(cmd.size)}}));
    const std::string what = tr("op.erasingRegion", {{"size", formatSize(cmd.size)}, {"addr", hex6(cmd.offset)}});
    w.progress(what, 0, 0, true);
    w.log(what);
    const int64_t start = steadyMs();
    forgetFlash(cmd.offset, end);
    s.loader().eraseRegion(cmd.offset, cmd.size);
    cache_.reset();
    w.log(tr("op.erasedRegion",
             {{"size", formatSize(cmd.size)}, {"addr", hex6(cmd.offset)}, {"s", secondsValue(steadyMs() - start)}}),
          LogLevel::success);
    scan(w);
}

}  // namespace vyn
