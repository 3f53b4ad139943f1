#pragma once
// SHA-256 digest (FIPS 180-4): core dumps that end in one are checked with it,
// and tests compare files read from images with the digests in their truth.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "esp/md5.h"

namespace vyn {

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);
// The digest as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::span<const uint8_t> data);

}  // namespace vyn
