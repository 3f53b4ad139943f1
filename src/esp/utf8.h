#pragma once
// UTF-8 for texts read from the chip (image descriptions, NVS strings, labels):
// encoding code points, and decoding bytes that may be ill-formed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// Text from files, images and boards made safe to show on a terminal, in the
// log and in the window: control characters (C0, DEL and C1) written as \xNN,
// so that stored bytes cannot move the cursor, change colours or retitle the
// terminal; the bidirectional marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) written as
// \uNNNN, so that "harmless\u202Etxt.exe" cannot show as "harmlessexe.txt".
// Everything else, ill-formed bytes included, is kept as it is.
std::string printable(std::string_view text);

}  // namespace vyn
