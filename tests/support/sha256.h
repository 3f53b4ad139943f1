#pragma once
// SHA-256 of a byte string as lower-case hexadecimal, for comparing files read
// from an image with the digests in a fixture's truth.

#include <cstdint>
#include <string>
#include <vector>

#include "esp/sha256.h"

namespace vyn::testing_support {

inline std::string sha256Hex(const std::vector<uint8_t>& msg) { return vyn::sha256Hex(msg); }

}  // namespace vyn::testing_support
