#pragma once
// The per-connection cache of flash sectors. Every read is served from whole
// 4096-byte sectors; missing sectors are fetched in runs of up to 64 with one
// read each, and a sector once fetched is never fetched again.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyn {

class EspLoader;
class ScanMemory;

// A read that reaches past the end of the flash. Its text is the translated
// "Read beyond flash end: {addr}". It is a range error, so the image parsers
// take it as "no image" while the other examinations show it as the row's error.
class FlashRangeError : public std::out_of_range {
public:
    explicit FlashRangeError(const std::string& text) : std::out_of_range(text) {}
};

class FlashCache {
public:
    // Reads `length` bytes of flash at `offset` (always whole sectors here).
    using ReadFn = std::function<std::vector<uint8_t>(uint32_t offset, uint32_t length)>;
    // Told about every request made of `read`, before it is served.
    using RequestFn = std::function<void(uint32_t offset, uint32_t length)>;

    static constexpr uint32_t kSectorSize = 4096;
    static constexpr uint32_t kMaxRunSectors = 64;  // 256 KiB per device read

    // `flashSize` absent: the size is unknown and no range check is made.
    FlashCache(ReadFn read, std::optional<uint32_t> flashSize);
    // Reads through the loader's flash read (the flasher stub must be running).
    FlashCache(EspLoader& loader, std::optional<uint32_t> flashSize);

    // Exactly `length` bytes of flash starting at `offset`. Throws FlashRangeError
    // (nothing read) when the range passes the flash end, or the 4 GiB address
    // space when the size is unknown; failures of the underlying read pass
    // through unchanged. The offset is wide so that a partition offset plus an
    // offset inside it cannot wrap around.
    std::vector<uint8_t> read(uint64_t offset, uint32_t length);
    // The same bytes, but when their sectors are not here yet only the bytes
    // themselves travel (rounded out to whole 4-byte words): a look at a
    // header costs a small read instead of a sector. At most kPeekMax bytes.
    std::vector<uint8_t> peek(uint64_t offset, uint32_t length);
    static constexpr uint32_t kPeekMax = 64;

    std::optional<uint32_t> flashSize() const { return flashSize_; }
    bool hasSector(uint32_t sector) const { return sectors_.count(sector) != 0; }
    size_t sectorCount() const { return sectors_.size(); }

    // What travelled from the device: bytes and number of underlying reads.
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t readCount() const { return readCount_; }
    // Sum of the lengths asked of `read`.
    uint64_t bytesRequested() const { return bytesRequested_; }
    void setRequestObserver(RequestFn observer) { observer_ = std::move(observer); }

    // The device's MD5 (lower-case hex) of `length` bytes at `offset`; none
    // when the device cannot compute one (the memory is then not used).
    using Md5Fn = std::function<std::optional<std::string>(uint32_t offset, uint32_t length)>;
    // What an earlier scan of this board read: a sector not here yet whose run
    // the memory keeps is taken from the memory once the device's MD5 of the
    // whole run matches the kept bytes (one MD5 request per run); a run that
    // does not match is forgotten and read. Everything fetched from the device
    // is kept in the memory in turn. The memory must outlive the cache.
    void useMemory(ScanMemory* memory, Md5Fn md5);
    // Bytes taken from the memory after the device confirmed them, and the MD5 requests made.
    uint64_t bytesConfirmed() const { return bytesConfirmed_; }
    uint64_t md5Count() const { return md5Count_; }

private:
    ReadFn readFn_;
    std::optional<uint32_t> flashSize_;
    std::unordered_map<uint32_t, std::vector<uint8_t>> sectors_;
    // Words fetched by peek, by their flash address (multiples of 4).
    std::unordered_map<uint32_t, std::vector<uint8_t>> peeked_;
    uint64_t bytesRead_ = 0;
    uint64_t readCount_ = 0;
    uint64_t bytesRequested_ = 0;
    RequestFn observer_;

    void _fetchRun(uint32_t firstSector, uint32_t count);
    // Takes the sector's run from the memory when the device confirms it; false otherwise.
    bool _fromMemory(uint32_t sector);
    // Whether a remembered run may still be confirmed (a memory, and a device that computes MD5s).
    bool _recalling() const { return memory_ && md5Fn_ && !md5Refused_; }
    ScanMemory* memory_ = nullptr;
    Md5Fn md5Fn_;
    bool md5Refused_ = false;
    uint64_t bytesConfirmed_ = 0;
    uint64_t md5Count_ = 0;
    [[noreturn]] static void _outOfRange(uint64_t address);
};

}  // namespace vyn
