// What a network serial server sends is an unchecked peer's bytes: the Telnet
// codec must split any stream without crashing, without growing without end,
// and must take the same stream cut into any pieces the same way. The first
// byte of the input says where the stream is cut.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "serial/rfc2217.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = 1 + data[0] % 17;
    ++data;
    --size;
    vyn::Rfc2217Codec whole, pieces;
    whole.opening();
    pieces.opening();
    std::vector<uint8_t> dataWhole, replyWhole, dataPieces, replyPieces;
    whole.receive(data, size, dataWhole, replyWhole);
    for (size_t at = 0; at < size; at += cut)
        pieces.receive(data + at, size - at < cut ? size - at : cut, dataPieces, replyPieces);
    if (dataWhole != dataPieces || replyWhole != replyPieces) __builtin_trap();
    // Serial data never holds more than came in; each answer is one 3-byte
    // option reply for at least 3 bytes received.
    if (dataWhole.size() > size || replyWhole.size() > size) __builtin_trap();
    if (whole.grantedBaud() != pieces.grantedBaud()) __builtin_trap();
    return 0;
}
