#pragma once
// The wire's byte-level rules written out a second time for the tests, apart
// from the program's own encoder: little-endian words, SLIP framing and the
// data checksum. A test that built its expectations with the code under test
// would agree with that code's mistakes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vyn::testing_support {

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> out;
    for (uint32_t w : list)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    return out;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One SLIP frame: 0xC0, the data with 0xC0 as DB DC and 0xDB as DB DD, 0xC0.
inline std::vector<uint8_t> slipFrame(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out{0xC0};
    for (uint8_t b : data) {
        if (b == 0xC0) {
            out.insert(out.end(), {0xDB, 0xDC});
        } else if (b == 0xDB) {
            out.insert(out.end(), {0xDB, 0xDD});
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

// The checksum of a data block: 0xEF XOR every byte.
inline uint32_t xorChecksum(const std::vector<uint8_t>& block) {
    uint8_t c = 0xEF;
    for (uint8_t b : block) c ^= b;
    return c;
}

}  // namespace vyn::testing_support
