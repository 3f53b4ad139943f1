#pragma once
// MD5 digest (RFC 1321), used to check flash reads and verify writes against
// the digests the flasher stub computes.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vyn {

class Md5 {
public:
    Md5();
    void update(std::span<const uint8_t> data);
    // Ends the message and returns the 16-byte digest; the object must not be updated afterwards.
    std::array<uint8_t, 16> finish();

private:
    std::array<uint32_t, 4> state_;
    std::array<uint8_t, 64> buffer_{};
    uint64_t length_ = 0;  // message length in bytes
    void block(const uint8_t* p);
};

std::array<uint8_t, 16> md5(std::span<const uint8_t> data);
// The digest as 32 lowercase hexadecimal digits.
std::string md5Hex(std::span<const uint8_t> data);
// Any bytes as two lowercase hexadecimal digits each.
std::string toHexLower(std::span<const uint8_t> bytes);

}  // namespace vyn
