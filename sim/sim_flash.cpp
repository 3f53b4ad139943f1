/*
 * Keeps the flash content as one byte vector, loaded from an image or filled with 0xFF. Erase and
 * program calls change it at once and return the modelled duration in microseconds; nothing here
 * waits. Operations starting past the end do nothing and cost 0, and those crossing it are
 * clipped.
 */
#include "sim/sim_flash.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vyn::sim {

SimFlash::SimFlash(size_t size) : data_(size, 0xFF) {}

SimFlash SimFlash::fromBytes(std::vector<uint8_t> bytes, size_t size) {
    // The new object has the default timing, so setTiming must be called on the result.
    SimFlash f(0);
    f.data_ = std::move(bytes);
    if (size != 0) f.data_.resize(size, 0xFF);
    return f;
}

SimFlash SimFlash::fromFile(const std::string& path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read flash image " + path);
    // The stream buffer iterators copy raw bytes without skipping whitespace. The extra
    // parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromBytes(std::move(bytes), size);
}

bool SimFlash::saveTo(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
    return bool(out);
}

uint64_t SimFlash::eraseSector(uint32_t sector) {
    size_t start = size_t(sector) * kSectorSize;
    if (start >= data_.size()) return 0;
    std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(start), std::min<size_t>(kSectorSize, data_.size() - start),
                0xFF);
    return timing_.sectorEraseUs;
}

uint64_t SimFlash::eraseBlock(uint32_t block) {
    size_t start = size_t(block) * kBlockSize;
    if (start >= data_.size()) return 0;
    std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(start), std::min<size_t>(kBlockSize, data_.size() - start),
                0xFF);
    return timing_.blockEraseUs;
}

uint64_t SimFlash::eraseAll() {
    std::fill(data_.begin(), data_.end(), 0xFF);
    // Multiplying before dividing keeps fractions of a MiB: 512 KiB at 2,500,000 per MiB costs
    // 1,250,000.
    return uint64_t(timing_.chipEraseUsPerMiB) * data_.size() / (1u << 20);
}

uint64_t SimFlash::program(uint32_t offset, const uint8_t* data, size_t n) {
    if (offset >= data_.size()) return 0;
    n = std::min(n, data_.size() - offset);
    for (size_t i = 0; i < n; ++i) data_[offset + i] &= data[i];
    // Counts the pages touched, not n / 256: 10 bytes at offset 250 cross a boundary, (250 + 10 +
    // 255) / 256 = 2 pages.
    uint64_t pages = (uint64_t(offset % kPageSize) + n + kPageSize - 1) / kPageSize;
    return pages * timing_.pageProgramUs;
}

}  // namespace vyn::sim
