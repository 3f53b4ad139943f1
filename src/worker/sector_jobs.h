#pragma once
// Write jobs made whole sectors. Beginning a write erases every 4 KiB sector
// it touches, so a job that starts or ends inside a sector would wipe the
// bytes of that sector it does not cover. Each job is widened here to the
// sectors it touches, carrying the bytes around it (as the flash holds them,
// or blank after an erase-all), and jobs that share a sector become one job
// in which the later job's bytes win where they overlap.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "worker/messages.h"

namespace vyn {

inline constexpr uint32_t kJobSector = 4096;

// Flash access for the bytes a job does not cover. `isErased(offset, length)`
// may answer "not known" (an old stub without the digest command); `read`
// then fetches the bytes.
struct SectorSource {
    std::function<std::optional<bool>(uint32_t offset, uint32_t length)> isErased;
    std::function<std::vector<uint8_t>(uint32_t offset, uint32_t length)> read;
};

// The jobs in write order, each starting and ending on a sector boundary.
// Jobs that already do are passed on unchanged. With `blank` (the flash was
// just erased) the gaps are 0xFF and `source` is not asked. A merged job is
// named after its parts ("a.bin + b.bin").
std::vector<FlashJob> sectorJobs(const std::vector<FlashJob>& jobs, bool blank, const SectorSource& source);

}  // namespace vyn
