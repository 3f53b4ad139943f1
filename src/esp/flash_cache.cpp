/*
 * Keeps flash as whole sectors in one map and copies each answer out of it. A read first checks
 * its range, then brings in the sectors it lacks, from the scan memory when the device's MD5
 * agrees and otherwise through readFn_, and only then assembles the bytes. A peek uses the same
 * map but settles for a few words when a sector is missing. Sectors fetched from the device are
 * handed to the scan memory as well, once useMemory has set one.
 */
#include "esp/flash_cache.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "esp/loader.h"
#include "esp/md5.h"
#include "esp/scan_memory.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {

// The flash address space ends at 4 GiB whatever the chip reports.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

std::string hexAddress(uint64_t address) {
    std::ostringstream s;
    s << "0x" << std::hex << address;
    return s.str();
}

}  // namespace

FlashCache::FlashCache(ReadFn read, std::optional<uint32_t> flashSize)
    : readFn_(std::move(read)), flashSize_(flashSize) {}

FlashCache::FlashCache(EspLoader& loader, std::optional<uint32_t> flashSize)
    : FlashCache([&loader](uint32_t offset, uint32_t length) { return loader.readFlash(offset, length); }, flashSize) {}

void FlashCache::_outOfRange(uint64_t address) {
    throw FlashRangeError(tr("scan.outOfRange", {{"addr", hexAddress(address)}}));
}

// A refusal already noted in md5Refused_ stays in force: a memory set after it is still filled by
// _fetchRun but no longer consulted.
void FlashCache::useMemory(ScanMemory* memory, Md5Fn md5) {
    memory_ = memory;
    md5Fn_ = std::move(md5);
}

// Takes over the whole run around the sector, so one MD5 request also settles its neighbours. On
// false the caller has to fetch the sector itself.
bool FlashCache::_fromMemory(uint32_t sector) {
    if (!_recalling()) return false;
    const auto run = memory_->runAt(sector * kSectorSize);
    if (!run) return false;
    const auto [offset, bytes] = *run;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    // Such a run cannot be cut into whole sectors of this flash, so it is dropped before an MD5
    // request is spent on it.
    if (offset % kSectorSize != 0 || length % kSectorSize != 0 ||
        (flashSize_ && uint64_t(offset) + length > *flashSize_)) {
        memory_->forget(offset, uint64_t(offset) + length);
        return false;
    }
    ++md5Count_;
    const std::optional<std::string> device = md5Fn_(offset, length);
    if (!device) {
        // Nothing can be confirmed on this device: everything is read.
        md5Refused_ = true;
        return false;
    }
    if (*device != toHexLower(md5(bytes))) {
        // The board holds something else now: read it.
        memory_->forget(offset, uint64_t(offset) + length);
        return false;
    }
    for (uint32_t i = 0; i < length / kSectorSize; ++i) {
        const uint32_t s = offset / kSectorSize + i;
        // Sectors already in the map stay as they are. A run of 8192 bytes at 0x3000 fills sectors
        // 3 and 4.
        if (!hasSector(s))
            sectors_.emplace(s, std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(i) * kSectorSize,
                                                     bytes.begin() + static_cast<ptrdiff_t>(i + 1) * kSectorSize));
    }
    bytesConfirmed_ += length;
    return true;
}

// Sectors that did arrive are stored before a short answer throws, so a later read of them
// succeeds. With three sectors asked at 0x1000 and 5000 bytes returned, sector 1 is kept and the
// error names 0x2000.
void FlashCache::_fetchRun(uint32_t firstSector, uint32_t count) {
    const uint32_t start = firstSector * kSectorSize;
    const uint32_t length = count * kSectorSize;
    std::vector<uint8_t> data = readFn_(start, length);
    ++readCount_;
    bytesRead_ += data.size();
    // Only whole sectors are kept; a short answer means the flash ended there.
    const uint32_t whole = static_cast<uint32_t>(std::min<size_t>(data.size(), length) / kSectorSize);
    for (uint32_t i = 0; i < whole; ++i) {
        const auto from = data.begin() + static_cast<ptrdiff_t>(i) * kSectorSize;
        sectors_.emplace(firstSector + i, std::vector<uint8_t>(from, from + kSectorSize));
    }
    if (memory_ && whole > 0) {
        // The vector is moved away here, so this has to follow the copying into sectors_; the cut
        // leaves out a partial last sector.
        data.resize(size_t(whole) * kSectorSize);
        memory_->remember(start, std::move(data));
    }
    if (whole < count) _outOfRange(uint64_t(start) + uint64_t(whole) * kSectorSize);
}

std::vector<uint8_t> FlashCache::peek(uint64_t offset, uint32_t length) {
    // read does its own range check and counting for these lengths.
    if (length == 0 || length > kPeekMax) return read(offset, length);
    const uint64_t end = offset + length;
    if ((flashSize_ && end > *flashSize_) || end > kAddressSpace) _outOfRange(offset);
    // Sectors already here (or confirmed from the memory) serve it as any read.
    const uint32_t first = static_cast<uint32_t>(offset / kSectorSize);
    const uint32_t last = static_cast<uint32_t>((end - 1) / kSectorSize);
    bool whole = true;
    for (uint32_t s = first; s <= last && whole; ++s) whole = hasSector(s) || _fromMemory(s);
    if (whole) return read(offset, length);
    // Counted only on this path, because the call to read above counts the request itself.
    bytesRequested_ += length;
    if (observer_) observer_(static_cast<uint32_t>(offset), length);
    // Both ends are rounded outward to multiples of 4, and `words` is a length in bytes: offset
    // 0x1006 with length 5 gives start 0x1004 and 8 bytes.
    const uint32_t start = static_cast<uint32_t>(offset & ~uint64_t{3});
    const uint32_t words = static_cast<uint32_t>(((end + 3) & ~uint64_t{3}) - start);
    auto it = peeked_.find(start);
    // An entry serves only peeks that start at the same word and need no more than it holds; a
    // longer fetch replaces it. These bytes never enter sectors_, so a later read still fetches
    // the full sector.
    if (it == peeked_.end() || it->second.size() < words) {
        std::vector<uint8_t> data = readFn_(start, words);
        ++readCount_;
        bytesRead_ += data.size();
        if (data.size() < words) _outOfRange(uint64_t(start) + data.size());
        data.resize(words);
        it = peeked_.insert_or_assign(start, std::move(data)).first;
    }
    const auto from = it->second.begin() + static_cast<ptrdiff_t>(offset - start);
    return std::vector<uint8_t>(from, from + length);
}

std::vector<uint8_t> FlashCache::read(uint64_t offset, uint32_t length) {
    const uint64_t end = offset + length;
    // Checked before the counters and the observer, so a refused request leaves no trace in
    // either.
    if ((flashSize_ && end > *flashSize_) || end > kAddressSpace) _outOfRange(offset);
    bytesRequested_ += length;
    if (observer_) observer_(static_cast<uint32_t>(offset), length);
    if (length == 0) return {};

    const uint32_t first = static_cast<uint32_t>(offset / kSectorSize);
    const uint32_t last = static_cast<uint32_t>((end - 1) / kSectorSize);
    for (uint32_t s = first; s <= last;) {
        if (hasSector(s) || _fromMemory(s)) {
            ++s;
            continue;
        }
        // A run of missing sectors, ended by a cached or remembered sector, the
        // end of the request or the run limit.
        uint32_t count = 1;
        // Stopping at a remembered sector lets the next turn of the outer loop try to confirm it
        // instead of fetching it. With nothing held or remembered, a request over 100 sectors
        // becomes runs of 64 and 36.
        while (count < kMaxRunSectors && s + count <= last && !hasSector(s + count) &&
               !(_recalling() && memory_->runAt((s + count) * kSectorSize)))
            ++count;
        // Throws unless all `count` sectors arrived, which is why sectors_.at below finds every
        // sector.
        _fetchRun(s, count);
        s += count;
    }

    std::vector<uint8_t> out(length);
    uint64_t pos = offset;
    size_t written = 0;
    while (written < length) {
        const uint32_t sector = static_cast<uint32_t>(pos / kSectorSize);
        const uint32_t within = static_cast<uint32_t>(pos % kSectorSize);
        // The copy is split at sector borders: 0x20 bytes at 0x1FF0 take 16 from the end of sector
        // 1 and 16 from the start of sector 2.
        const size_t n = std::min<size_t>(kSectorSize - within, length - written);
        std::memcpy(out.data() + written, sectors_.at(sector).data() + within, n);
        written += n;
        pos += n;
    }
    return out;
}

}  // namespace vyn
