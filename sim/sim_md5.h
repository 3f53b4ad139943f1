#pragma once
// MD5 (RFC 1321) for the simulated device: the stub reports digests of flash
// regions and of streamed reads, computed on the device side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn::sim {

class SimMd5 {
public:
    SimMd5();
    void update(const uint8_t* data, size_t n);
    std::array<uint8_t, 16> finish();

private:
    void block(const uint8_t* p);
    uint32_t h_[4];
    uint8_t buf_[64];
    size_t bufLen_ = 0;
    uint64_t total_ = 0;
};

std::array<uint8_t, 16> md5Of(const uint8_t* data, size_t n);
inline std::array<uint8_t, 16> md5Of(const std::vector<uint8_t>& v) { return md5Of(v.data(), v.size()); }

}  // namespace vyn::sim
