#pragma once
// What earlier scans of one board read, kept so that a re-scan confirms it
// instead of reading it again: runs of flash as they were fetched (whole
// sectors, at most a fetch's length each) with their bytes. Nothing kept is
// used without the device confirming it: FlashCache asks the device for the
// MD5 of a kept run and takes the run only when it matches.
//
// The memory belongs to one board, named by its MAC and flash size; a file
// written by `serialize` is taken back by `parse` only for the same board and
// only when it is whole (a damaged or truncated file gives no memory).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vyn {

struct BoardKey {
    std::string mac;  // "24:0a:c4:12:34:56"
    uint32_t flashSize = 0;
    bool operator==(const BoardKey&) const = default;
    // A file name for the board: the MAC's digits and the size ("240ac4123456-4194304").
    std::string fileStem() const;
};

class ScanMemory {
public:
    explicit ScanMemory(BoardKey board) : board_(std::move(board)) {}

    const BoardKey& board() const { return board_; }

    // Keeps the bytes read at `offset` (a sector boundary), replacing whatever
    // overlapped them.
    void remember(uint32_t offset, std::vector<uint8_t> bytes);
    // The kept run holding the byte at `address`: its offset and bytes; none.
    std::optional<std::pair<uint32_t, std::span<const uint8_t>>> runAt(uint32_t address) const;
    // Drops every run that overlaps [start, end): after a write or an erase,
    // or when the device's MD5 said a run is no longer what is kept.
    void forget(uint64_t start, uint64_t end);

    size_t runCount() const { return runs_.size(); }
    uint64_t byteCount() const;
    bool empty() const { return runs_.empty(); }
    // Grows with every change: whoever keeps a copy can tell whether it is stale.
    uint64_t changes() const { return changes_; }

    // The memory as a file, leaving out the runs that overlap `private_`
    // ranges (NVS partitions: they may hold secrets). parse gives none for a
    // file of another board or one that is damaged in any way.
    std::vector<uint8_t> serialize(const std::vector<std::pair<uint64_t, uint64_t>>& private_ = {}) const;
    static std::optional<ScanMemory> parse(std::span<const uint8_t> file, const BoardKey& board);

private:
    BoardKey board_;
    std::map<uint32_t, std::vector<uint8_t>> runs_;  // by offset, never overlapping
    uint64_t changes_ = 0;
};

}  // namespace vyn
