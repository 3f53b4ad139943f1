/*
 * Turns write jobs into jobs made of whole sectors. A sweep over the jobs in address order groups
 * those whose sector spans overlap, then the groups are put back into write order. A lone job that
 * is already aligned is copied through; any other group becomes one buffer of 0xFF with its
 * members laid over it in write order. Unless the flash is blank, the gaps left in that buffer are
 * then filled through the source callbacks.
 */
#include "worker/sector_jobs.h"

#include <algorithm>
#include <numeric>

namespace vyn {

namespace {

uint64_t sectorFloor(uint64_t a) { return a / kJobSector * kJobSector; }
// Rounds up in 64 bits, so a job ending at the top of the 32-bit range does not wrap to 0. Address
// 5000 has the floor 4096 and the ceiling 8192.
uint64_t sectorCeil(uint64_t a) { return (a + kJobSector - 1) / kJobSector * kJobSector; }

// The first sector and the end of the last sector a job touches.
struct Span {
    uint64_t begin = 0;
    uint64_t end = 0;
};

Span spanOf(const FlashJob& j) {
    // An empty job counts as one byte; at a sector boundary its span would otherwise have no
    // length.
    return {sectorFloor(j.address), sectorCeil(uint64_t{j.address} + std::max<size_t>(j.data.size(), 1))};
}

bool aligned(const FlashJob& j) {
    // The emptiness test is needed because a size of 0 also passes the modulo check.
    return j.address % kJobSector == 0 && j.data.size() % kJobSector == 0 && !j.data.empty();
}

}  // namespace

std::vector<FlashJob> sectorJobs(const std::vector<FlashJob>& jobs, bool blank, const SectorSource& source) {
    // Group the jobs whose sectors meet, in address order; each group keeps
    // its members' write order for the overlay.
    std::vector<size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The sweep below compares with the last group alone, which is enough only when the spans come
    // in ascending order of their start.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return spanOf(jobs[a]).begin < spanOf(jobs[b]).begin; });
    std::vector<std::vector<size_t>> groups;
    std::vector<Span> spans;
    for (size_t i : order) {
        const Span s = spanOf(jobs[i]);
        // Strictly less: spans 0x1000-0x2000 and 0x2000-0x3000 only touch and stay separate jobs,
        // while writes at 0x1000 and 0x1800 share a sector and join.
        if (!groups.empty() && s.begin < spans.back().end) {
            groups.back().push_back(i);
            // A job inside an earlier, longer one must not shorten the group.
            spans.back().end = std::max(spans.back().end, s.end);
        } else {
            groups.push_back({i});
            spans.push_back(s);
        }
    }

    // The groups in the write order of their first member.
    std::vector<size_t> groupOrder(groups.size());
    std::iota(groupOrder.begin(), groupOrder.end(), size_t{0});
    // Indices are write positions, so sorting them restores the overlay order and makes front()
    // the earliest member, which the next sort relies on.
    for (auto& g : groups) std::sort(g.begin(), g.end());
    std::stable_sort(groupOrder.begin(), groupOrder.end(),
                     [&](size_t a, size_t b) { return groups[a].front() < groups[b].front(); });

    std::vector<FlashJob> out;
    out.reserve(groups.size());
    for (size_t gi : groupOrder) {
        const std::vector<size_t>& members = groups[gi];
        if (members.size() == 1 && aligned(jobs[members[0]])) {
            out.push_back(jobs[members[0]]);
            continue;
        }
        const Span span = spans[gi];
        const size_t length = static_cast<size_t>(span.end - span.begin);
        FlashJob merged;
        merged.address = static_cast<uint32_t>(span.begin);
        merged.data.assign(length, 0xFF);
        std::vector<bool> covered(length, false);
        for (size_t i : members) {
            const FlashJob& j = jobs[i];
            const size_t at = static_cast<size_t>(j.address - span.begin);
            std::copy(j.data.begin(), j.data.end(), merged.data.begin() + static_cast<std::ptrdiff_t>(at));
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at),
                      covered.begin() + static_cast<std::ptrdiff_t>(at + j.data.size()), true);
            merged.name += (merged.name.empty() ? "" : " + ") + j.name;
        }
        if (!blank) {
            // Each uncovered run lies inside partly covered sectors: ask
            // whether the flash is blank there (cheap), else read it.
            for (size_t pos = 0; pos < length;) {
                if (covered[pos]) {
                    ++pos;
                    continue;
                }
                size_t end = pos;
                while (end < length && !covered[end]) ++end;
                // A job of 0x200 bytes at 0x1100 leaves two gaps: 0x100 bytes at 0x1000 and 0xD00
                // bytes at 0x1300.
                const uint32_t offset = static_cast<uint32_t>(span.begin + pos);
                const uint32_t n = static_cast<uint32_t>(end - pos);
                const std::optional<bool> erased = source.isErased ? source.isErased(offset, n) : std::nullopt;
                // A gap known to be erased needs no read, as the buffer already holds 0xFF there.
                if (!erased || !*erased) {
                    const std::vector<uint8_t> bytes = source.read(offset, n);
                    std::copy(bytes.begin(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), n)),
                              merged.data.begin() + static_cast<std::ptrdiff_t>(pos));
                }
                pos = end;
            }
        }
        out.push_back(std::move(merged));
    }
    return out;
}

}  // namespace vyn
