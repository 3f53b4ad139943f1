/*
 * Stores one scan memory per board as a file and keeps the folder under a byte bound. Loading and
 * storing both go through fileOf, so the same board key leads to the same file. A store runs in a
 * fixed order: folder, permissions, serialized bytes, temporary file, commit, and last the trim,
 * which therefore counts the new file too. Nothing here takes a lock: the directory is the state
 * shared between processes, so temporary names are made unique and files that vanish during the
 * trim are skipped.
 */
#include "worker/scan_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <system_error>

#include "serial/local_file.h"

namespace vyn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExtension = ".scan";
// Must stay kExtension followed by the start of what uniqueSuffix returns, or _trim no longer
// recognises abandoned temporaries.
constexpr const char* kTemporaryMark = ".scan.tmp-";
// What an interrupted writer left behind is removed once it is this old.
constexpr auto kStaleTemporary = std::chrono::hours(1);

fs::path envFolder(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all give an empty path, so the cache never depends on the
    // working directory.
    if (!value || !*value) return {};
    fs::path p(value);
    return p.is_absolute() ? p : fs::path();
}

// A suffix no other writer picks: several processes may store the same board at once.
std::string uniqueSuffix() {
    static const char* digits = "0123456789abcdef";
    std::random_device random;
    // The shift binds tighter than ^: two draws fill the upper and lower half of the seed, and the
    // clock is mixed over both.
    std::mt19937_64 mix(uint64_t(random()) << 32 ^ random() ^
                        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    uint64_t v = mix();
    std::string s = ".tmp-";
    for (int i = 0; i < 16; ++i, v >>= 4) s += digits[v & 15];
    return s;
}

}  // namespace

std::optional<fs::path> defaultScanCacheFolder() {
    fs::path base;
#ifdef _WIN32
    base = envFolder("LOCALAPPDATA");
#else
    base = envFolder("XDG_CACHE_HOME");
    if (base.empty()) {
        const fs::path home = envFolder("HOME");
        if (!home.empty()) base = home / ".cache";
    }
#endif
    if (base.empty()) return std::nullopt;
    return base / "VYN-ESP-Programmer" / "scans";
}

fs::path ScanCacheFolder::fileOf(const BoardKey& board) const { return folder_ / (board.fileStem() + kExtension); }

std::optional<ScanMemory> ScanCacheFolder::load(const BoardKey& board) const {
    std::vector<uint8_t> bytes;
    if (readLocalFile(fileOf(board), bytes, maxBytes_)) return std::nullopt;
    return ScanMemory::parse(bytes, board);
}

std::optional<std::string> ScanCacheFolder::store(const ScanMemory& memory,
                                                  const std::vector<std::pair<uint64_t, uint64_t>>& private_) const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return ec.message();
    // Scans show what a board holds: the folder is the user's alone.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return ec.message();

    const fs::path target = fileOf(memory.board());
    const std::vector<uint8_t> bytes = memory.serialize(private_);
    if (bytes.size() > maxBytes_) {
        fs::remove(target, ec);
        return std::nullopt;
    }
    std::string error;
    std::optional<LocalSave> save = LocalSave::begin(target, error, {uniqueSuffix(), true});
    if (!save) return error;
    if (std::optional<std::string> failed = save->commit(bytes)) return failed;
    _trim(target);
    return std::nullopt;
}

void ScanCacheFolder::_trim(const fs::path& keep) const {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        uint64_t size;
    };
    std::vector<Entry> boards;
    uint64_t total = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so that one unreadable or vanished file is skipped while only a
        // failure of the walk itself ends the loop.
        std::error_code entryError;
        if (!it->is_regular_file(entryError)) continue;
        const std::string name = it->path().filename().string();
        const fs::file_time_type time = it->last_write_time(entryError);
        if (entryError) continue;
        if (name.find(kTemporaryMark) != std::string::npos) {
            // A younger temporary may belong to a writer still at work; either way it is left out
            // of the total.
            if (now - time > kStaleTemporary) fs::remove(it->path(), entryError);
            continue;
        }
        if (it->path().extension() != kExtension) continue;
        const uint64_t size = it->file_size(entryError);
        if (entryError) continue;
        // The kept file counts but is no candidate for removal. With a bound of 64, a kept file of
        // 10 and two others of 30, the total is 70; removing the older one leaves 40 and the loop
        // stops.
        total += size;
        if (it->path() != keep) boards.push_back({it->path(), time, size});
    }
    std::sort(boards.begin(), boards.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& e : boards) {
        if (total <= maxBytes_) break;
        std::error_code removeError;
        if (fs::remove(e.path, removeError)) total -= e.size;
    }
}

}  // namespace vyn
