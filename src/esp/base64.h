#pragma once
// Base64 decoding (RFC 4648, standard alphabet) of the flasher stub segments.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vyn {

// The decoded bytes; ASCII whitespace is skipped and "=" padding is optional.
// None for any other character or a dangling single symbol.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace vyn
