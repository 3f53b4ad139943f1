#pragma once
// UTF-8 for texts read from the chip (image descriptions, NVS strings, labels):
// encoding code points, and decoding bytes that may be ill-formed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vyn {

// Appends the UTF-8 encoding of `cp` (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Decodes one character at the start of `bytes` (not empty) into `cp` and
// returns the number of bytes it took. An ill-formed sequence gives U+FFFD and
// consumes its longest well-formed prefix (at least one byte), so the next
// character starts at the byte that broke the sequence.
size_t decodeUtf8Char(std::span<const uint8_t> bytes, char32_t& cp);

// Every character of `bytes`, with each ill-formed sequence as one U+FFFD.
std::vector<char32_t> decodeUtf8(std::span<const uint8_t> bytes);

// Bytes taken as Latin-1 (each byte the character of the same code), as UTF-8.
std::string latin1ToUtf8(std::span<const uint8_t> bytes);

}  // namespace vyn
