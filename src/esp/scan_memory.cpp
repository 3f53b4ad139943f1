/*
 * Keeps fetched runs of flash in a map ordered by offset and turns them into a checksummed file
 * and back. Every insertion first drops the runs it overlaps, which is what lets a lookup examine
 * a single candidate. Reading a file checks the digest, then the board, then each run, and fills
 * the memory through the same insertion; the first failed check discards the whole file.
 */
#include "esp/scan_memory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "esp/md5.h"

namespace vyn {

namespace {

// Listed as characters so that there is no closing NUL and sizeof gives the 8 bytes stored.
constexpr char kMagic[8] = {'V', 'Y', 'N', 'S', 'C', 'A', 'N', '1'};
// A file holds at most the whole 4 GiB address space; a run at most what one fetch brings.
constexpr uint32_t kMaxRun = 16u << 20;
constexpr uint32_t kMaxText = 64;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Reads forward through a byte view with a sticky failure: once a read runs past the end, ok stays
// false and later reads give an empty span or 0. Callers can therefore do several reads and test
// ok once, before using the values.
struct Cursor {
    std::span<const uint8_t> in;
    size_t at = 0;
    bool ok = true;

    std::span<const uint8_t> take(size_t n) {
        if (!ok || in.size() - at < n) {
            ok = false;
            return {};
        }
        auto s = in.subspan(at, n);
        at += n;
        return s;
    }
    uint32_t u32() {
        auto s = take(4);
        return ok ? uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24 : 0;
    }
};

}  // namespace

std::string BoardKey::fileStem() const {
    std::string digits;
    for (char c : mac)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += char(std::tolower(static_cast<unsigned char>(c)));
    return (digits.empty() ? std::string("unknown") : digits) + "-" + std::to_string(flashSize);
}

void ScanMemory::remember(uint32_t offset, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    // The end is computed in 64 bits: 4096 bytes at 0xFFFFF000 end at 0x100000000, which would
    // wrap to 0 in 32 bits.
    forget(offset, uint64_t(offset) + bytes.size());
    runs_.emplace(offset, std::move(bytes));
    ++changes_;
}

// Steps back from the first run starting above the address to the last one starting at or below
// it. With 4096-byte runs at 0 and 8192, address 5000 leads to the run at 0, which ends at 4096,
// so there is none. The span points into the map and is valid only while that run is kept.
std::optional<std::pair<uint32_t, std::span<const uint8_t>>> ScanMemory::runAt(uint32_t address) const {
    auto it = runs_.upper_bound(address);
    if (it == runs_.begin()) return std::nullopt;
    --it;
    if (uint64_t(it->first) + it->second.size() <= address) return std::nullopt;
    return std::make_pair(it->first, std::span<const uint8_t>(it->second));
}

void ScanMemory::forget(uint64_t start, uint64_t end) {
    for (auto it = runs_.begin(); it != runs_.end();) {
        const uint64_t a = it->first, b = a + it->second.size();
        // Half-open ranges: a run that merely touches start or end stays, while a partial overlap
        // drops the whole run.
        if (a < end && start < b) {
            it = runs_.erase(it);
            ++changes_;
        } else {
            ++it;
        }
    }
}

uint64_t ScanMemory::byteCount() const {
    uint64_t n = 0;
    for (const auto& [offset, bytes] : runs_) n += bytes.size();
    return n;
}

// Layout: magic, MAC length and text, flash size, run count, then per run its
// offset, length and bytes; last the MD5 of everything before it.
std::vector<uint8_t> ScanMemory::serialize(const std::vector<std::pair<uint64_t, uint64_t>>& private_) const {
    // Chosen before anything is written, because the run count precedes the runs in the file.
    std::vector<const std::pair<const uint32_t, std::vector<uint8_t>>*> kept;
    for (const auto& run : runs_) {
        const uint64_t a = run.first, b = a + run.second.size();
        const bool secret = std::any_of(private_.begin(), private_.end(),
                                        [&](const auto& r) { return a < r.second && r.first < b; });
        if (!secret) kept.push_back(&run);
    }
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    const std::string mac = board_.mac.substr(0, kMaxText);
    putU32(out, uint32_t(mac.size()));
    out.insert(out.end(), mac.begin(), mac.end());
    putU32(out, board_.flashSize);
    putU32(out, uint32_t(kept.size()));
    for (const auto* run : kept) {
        putU32(out, run->first);
        putU32(out, uint32_t(run->second.size()));
        out.insert(out.end(), run->second.begin(), run->second.end());
    }
    const auto digest = md5(out);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::optional<ScanMemory> ScanMemory::parse(std::span<const uint8_t> file, const BoardKey& board) {
    if (file.size() < sizeof kMagic + 16) return std::nullopt;
    const auto body = file.first(file.size() - 16);
    const auto digest = md5(body);
    if (!std::equal(digest.begin(), digest.end(), file.end() - 16)) return std::nullopt;
    Cursor c{body};
    const auto magic = c.take(sizeof kMagic);
    if (!c.ok || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    const uint32_t macLength = c.u32();
    if (!c.ok || macLength > kMaxText) return std::nullopt;
    const auto macBytes = c.take(macLength);
    const uint32_t flashSize = c.u32();
    const uint32_t count = c.u32();
    if (!c.ok || std::string(macBytes.begin(), macBytes.end()) != board.mac || flashSize != board.flashSize)
        return std::nullopt;
    ScanMemory memory(board);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = c.u32();
        const uint32_t length = c.u32();
        // The 64-bit sum cannot wrap, and a run may end exactly at the flash size. Zero lengths
        // are refused here because remember would silently ignore them.
        if (!c.ok || length == 0 || length > kMaxRun || uint64_t(offset) + length > flashSize) return std::nullopt;
        const auto bytes = c.take(length);
        if (!c.ok) return std::nullopt;
        memory.remember(offset, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // Bytes left over after the last run make the file invalid, even with a matching digest.
    if (c.at != body.size()) return std::nullopt;
    return memory;
}

}  // namespace vyn
