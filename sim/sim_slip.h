#pragma once
// The device end of SLIP framing, as a chip's ROM does it: frames are
// delimited by 0xC0 and bytes outside a frame are dropped.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn::sim {

std::vector<uint8_t> simSlipEncode(const std::vector<uint8_t>& data);

class SimSlipReader {
public:
    // Returns the frames completed by these bytes.
    std::vector<std::vector<uint8_t>> feed(const uint8_t* data, size_t n);
    void reset();

private:
    std::vector<uint8_t> frame_;
    bool inFrame_ = false;
    bool escaped_ = false;
};

}  // namespace vyn::sim
