#pragma once
// SLIP framing (RFC 1055 byte stuffing with an END byte at both ends of every
// frame) for everything exchanged with the ROM bootloader and the flasher stub.
// The framing knows nothing about packet contents.

#include <cstdint>
#include <span>
#include <vector>

namespace vyn {

inline constexpr uint8_t kSlipEnd = 0xC0;
inline constexpr uint8_t kSlipEsc = 0xDB;
inline constexpr uint8_t kSlipEscEnd = 0xDC;
inline constexpr uint8_t kSlipEscEsc = 0xDD;

// END, the bytes with END and ESC escaped, END. An empty input gives C0 C0.
std::vector<uint8_t> slipEncode(std::span<const uint8_t> data);

// Turns the raw byte stream of the port into complete frames. Bytes outside a
// frame (boot text, noise) are dropped; a bad escape silently drops the frame
// in progress. Never fails; frames have no length limit. One thread only.
class SlipDecoder {
public:
    // The frames completed by this chunk, in arrival order, without END bytes.
    std::vector<std::vector<uint8_t>> feed(std::span<const uint8_t> chunk);
    // Discards the partial frame; following bytes are out-of-frame until the next END.
    void reset();

    bool inFrame() const { return inFrame_; }

private:
    std::vector<uint8_t> frame_;
    bool inFrame_ = false;
    bool escaped_ = false;
};

}  // namespace vyn
