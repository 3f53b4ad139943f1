#pragma once
// The simulated SPI NOR flash: contents (erased = 0xFF, programming can only
// clear bits, as on a real chip), loading from and saving to an image file, and
// a simple timing model of erase and program operations.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::sim {

constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kBlockSize = 65536;
constexpr uint32_t kPageSize = 256;

// Typical figures of a 4 MiB SPI NOR chip.
struct FlashTiming {
    uint32_t sectorEraseUs = 45'000;     // 4 KiB
    uint32_t blockEraseUs = 150'000;     // 64 KiB
    uint32_t pageProgramUs = 700;        // 256 bytes
    uint32_t chipEraseUsPerMiB = 2'500'000;
    uint32_t md5UsPerKiB = 40;           // the stub hashing flash content
    uint32_t readUsPerKiB = 25;          // SPI read into RAM
};

class SimFlash {
public:
    explicit SimFlash(size_t size = 4u << 20);
    // Loads an image; with size 0 the flash is as large as the image, else the
    // image is cut or padded with erased bytes to size. Throws std::runtime_error.
    static SimFlash fromFile(const std::string& path, size_t size);
    static SimFlash fromBytes(std::vector<uint8_t> bytes, size_t size);
    bool saveTo(const std::string& path) const;

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& bytes() const { return data_; }
    bool inRange(uint64_t offset, uint64_t len) const { return offset + len <= data_.size(); }

    // Each returns the time the operation takes on the chip, in microseconds.
    uint64_t eraseSector(uint32_t sector);
    uint64_t eraseBlock(uint32_t block);
    uint64_t eraseAll();
    uint64_t program(uint32_t offset, const uint8_t* data, size_t n);  // NOR: new = old AND data
    uint64_t readTimeUs(size_t n) const { return uint64_t(n) * timing_.readUsPerKiB / 1024; }
    uint64_t md5TimeUs(size_t n) const { return uint64_t(n) * timing_.md5UsPerKiB / 1024; }

    void setTiming(const FlashTiming& t) { timing_ = t; }

private:
    std::vector<uint8_t> data_;
    FlashTiming timing_;
};

}  // namespace vyn::sim
