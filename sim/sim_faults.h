#pragma once
// Faults the simulated device can be told to show. Each is named after what it
// models on a real board; everything random comes from the device's seed, so a
// failing run can be reproduced exactly.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::sim {

// When a fault applies to a reply: after some requests, to one opcode only,
// with a probability, at most a number of times.
struct FaultWindow {
    uint64_t afterRequests = 0;  // requests answered normally before the fault starts
    std::optional<uint8_t> opcode;
    double rate = 1.0;
    uint32_t count = std::numeric_limits<uint32_t>::max();
};

// Reply frames lost on the way to the host (noise on the line, a USB hiccup).
struct DroppedReplies {
    FaultWindow when;
};

// Bytes sent by the device corrupted on the way (one bit flipped per hit).
struct CorruptedBytes {
    double rate = 0.001;  // probability per byte
    uint64_t afterRequests = 0;
};

// Frames of a streamed flash read lost or damaged on the way: the data packets
// and the digest that ends each read (the READ_FLASH reply itself is a reply,
// see DroppedReplies). A damaged frame keeps its length and framing, with one
// bit flipped, so only the digest can tell.
struct ReadFrameFaults {
    double rate = 0.01;  // probability per frame
    uint64_t afterRequests = 0;
    uint32_t count = std::numeric_limits<uint32_t>::max();
    bool digestOnly = false;  // only the digest frames
    bool damage = false;      // flip one bit instead of losing the frame
};

// A flash block that the stub rejects with an error a number of times before
// accepting it (a FLASH_DEFL_DATA or FLASH_DATA block with this sequence number).
struct FailingBlock {
    uint32_t seq = 0;
    uint32_t times = 1;
    uint8_t stubCode = 0xC1;  // the stub's bad-checksum error
};

// Replies sent late (a busy or slow device).
struct DelayedReplies {
    FaultWindow when;
    uint32_t delayMs = 500;
};

// When a device-wide fault strikes: after a number of requests, or when a flash
// operation reaches an offset.
struct FaultTrigger {
    std::optional<uint64_t> afterRequests;
    std::optional<uint32_t> atFlashOffset;
};

struct SimFaults {
    std::optional<DroppedReplies> dropReplies;
    std::optional<CorruptedBytes> corruptBytes;
    std::optional<ReadFrameFaults> readFrames;
    std::optional<FailingBlock> failBlock;
    std::optional<DelayedReplies> delayReplies;
    std::optional<FaultTrigger> stopAnswering;  // the chip hangs: powered, silent
    std::optional<FaultTrigger> disappear;      // the cable is pulled: the port goes away
    // Opcodes answered as unknown commands (an older stub without them).
    std::vector<uint8_t> unsupportedOps;
};

// Parses one command-line fault "name=value" into faults. Names:
//   drop-replies=RATE           corrupt-bytes=RATE          fail-block=SEQ:TIMES
//   drop-read-frames=RATE       damage-read-frames=RATE
//   delay-replies=MS            stop-after=N                stop-at-offset=OFFSET
//   vanish-after=N              vanish-at-offset=OFFSET
//   unsupported=OPCODE          (repeatable)
// Numbers may be decimal or 0x-hexadecimal. Returns an error text, empty on success.
std::string parseFault(std::string_view option, SimFaults& faults);

}  // namespace vyn::sim
