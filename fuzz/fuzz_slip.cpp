// SlipDecoder on arbitrary bytes, fed in arbitrary chunks: it must never fail,
// every frame it yields is non-empty, and re-encoding a frame and decoding it
// with a fresh decoder gives the frame back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "esp/slip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the chunk length, so splits of frames and escape pairs are explored.
    const size_t chunk = (data[0] % 17) + 1;
    std::span<const uint8_t> rest(data + 1, size - 1);
    vyn::SlipDecoder decoder;
    for (size_t at = 0; at < rest.size(); at += chunk) {
        auto frames = decoder.feed(rest.subspan(at, std::min(chunk, rest.size() - at)));
        for (const auto& frame : frames) {
            if (frame.empty()) std::abort();
            vyn::SlipDecoder again;
            auto round = again.feed(vyn::slipEncode(frame));
            if (round.size() != 1 || round[0] != frame) std::abort();
        }
    }
    return 0;
}
