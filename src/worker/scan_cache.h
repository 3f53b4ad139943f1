#pragma once
// Scans remembered across processes: one file per board in the user's cache
// folder, so that a new `vyn-esp scan` of an unchanged board confirms what the
// last one read instead of reading it again. Each file is written to a
// temporary file of its own and renamed over the old one, so processes
// running at once never leave a mixed file; a damaged file is ignored (and
// replaced by the next store). The folder is the user's alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "esp/scan_memory.h"

namespace vyn {

// $XDG_CACHE_HOME (or ~/.cache) on Linux, %LOCALAPPDATA% on Windows, then
// "VYN-ESP-Programmer/scans". None when the environment names no such folder.
std::optional<std::filesystem::path> defaultScanCacheFolder();

class ScanCacheFolder {
public:
    // The most the folder holds: the boards used longest ago go first.
    static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

    explicit ScanCacheFolder(std::filesystem::path folder, uint64_t maxBytes = kMaxBytes)
        : folder_(std::move(folder)), maxBytes_(maxBytes) {}
    const std::filesystem::path& folder() const { return folder_; }

    // What an earlier process kept for the board; none when nothing was kept,
    // or the file is of another board, damaged or unreadable.
    std::optional<ScanMemory> load(const BoardKey& board) const;
    // Keeps the memory without the runs that overlap `private_`, then removes
    // the oldest other boards' files while the folder holds more than
    // the bound. A memory larger than that on its own is not kept (its old
    // file goes). Returns the system's reason when the folder or the file
    // could not be written.
    std::optional<std::string> store(const ScanMemory& memory,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& private_) const;

    std::filesystem::path fileOf(const BoardKey& board) const;

private:
    std::filesystem::path folder_;
    uint64_t maxBytes_;
    void _trim(const std::filesystem::path& keep) const;
};

}  // namespace vyn
