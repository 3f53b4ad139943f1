#pragma once
// Numbers as the program's messages show them in hex (addresses, sizes, codes).

#include <cstdint>
#include <string>

namespace vyn {

// "0x" + upper-case hex padded with zeros to `digits` digits, never truncated:
// hexText(0xABC) is "0x00000ABC", hexText(5, 2) is "0x05", hexText(0x123, 2) is "0x123".
std::string hexText(uint64_t value, int digits = 8);

}  // namespace vyn
