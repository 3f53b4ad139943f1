#include <gtest/gtest.h>

#include "esp/slip.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

TEST(SlipEncode, EscapesEndAndEscAndFramesBothEnds) {
    struct Case {
        const char* name;
        Bytes in, out;
    } cases[] = {
        {"empty input gives two END bytes", {}, {0xC0, 0xC0}},
        {"END and ESC are escaped", {0xC0, 0xDB}, {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}},
        {"plain bytes are copied", {0x01, 0xDC, 0xDD, 0xFF}, {0xC0, 0x01, 0xDC, 0xDD, 0xFF, 0xC0}},
    };
    for (const auto& c : cases) EXPECT_EQ(slipEncode(c.in), c.out) << c.name;
}

// Each case feeds its chunks in order and expects the frames of every call.
TEST(SlipDecoder, DecodesStreamPerRules) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Frames> perCall;
    } cases[] = {
        {"boot text before the first END gives nothing", {{'b', 'o', 'o', 't', 0x0D, 0x0A}}, {{}}},
        {"frame split over two chunks comes with the second",
         {{0xC0, 0x01}, {0x02, 0xC0}},
         {{}, {{0x01, 0x02}}}},
        {"escape pair split across chunks decodes to END",
         {{0xC0, 0x41, 0xDB}, {0xDC, 0xC0}},
         {{}, {{0x41, 0xC0}}}},
        {"escaped ESC", {{0xC0, 0xDB, 0xDD, 0xC0}}, {{{0xDB}}}},
        {"runs of END give no empty frames", {{0xC0, 0xC0, 0xC0, 0x41, 0xC0}}, {{{0x41}}}},
        {"closing END does not open the next frame", {{0xC0, 0x41, 0xC0, 0x42, 0xC0}}, {{{0x41}}}},
        // After the bad escape 42, bytes up to the next END are out-of-frame; that END opens 44's frame.
        {"bad escape drops the frame in progress", {{0xC0, 0x41, 0xDB, 0x42, 0x43, 0xC0, 0x44, 0xC0}}, {{{0x44}}}},
        // The END after ESC is consumed as the bad escape byte, so 44 is out-of-frame.
        {"END after ESC is consumed", {{0xC0, 0x41, 0xDB, 0xC0, 0x44, 0xC0}}, {{}}},
        {"two frames in one chunk in order",
         {{0xC0, 0x01, 0xC0, 0xC0, 0x02, 0xC0}},
         {{{0x01}, {0x02}}}},
    };
    for (const auto& c : cases) {
        SlipDecoder d;
        ASSERT_EQ(c.chunks.size(), c.perCall.size()) << c.name;
        for (size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(d.feed(c.chunks[i]), c.perCall[i]) << c.name << " call " << i;
    }
}

TEST(SlipDecoder, AfterLastEndStaysOpenForNextFrame) {
    SlipDecoder d;
    d.feed(Bytes{0xC0, 0x41, 0xC0, 0x42, 0xC0});
    EXPECT_TRUE(d.inFrame());
    EXPECT_EQ(d.feed(Bytes{0x43, 0xC0}), (Frames{{0x43}}));
}

TEST(SlipDecoder, ResetMidFrameMakesFollowingBytesOutOfFrame) {
    SlipDecoder d;
    d.feed(Bytes{0xC0, 0x41, 0x42});
    d.reset();
    EXPECT_EQ(d.feed(Bytes{0x43, 0xC0}), Frames{});  // 43 out-of-frame; the END opens a frame
    EXPECT_EQ(d.feed(Bytes{0x44, 0xC0}), (Frames{{0x44}}));
}

TEST(SlipDecoder, ResetClearsPendingEscape) {
    SlipDecoder d;
    d.feed(Bytes{0xC0, 0x41, 0xDB});
    d.reset();
    EXPECT_EQ(d.feed(Bytes{0xC0, 0x45, 0xC0}), (Frames{{0x45}}));
}

TEST(SlipRoundTrip, EveryByteValueSurvivesEncodeDecode) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    SlipDecoder d;
    auto encoded = slipEncode(all);
    Frames frames;
    // One byte at a time: every split point, escape pairs included.
    for (uint8_t b : encoded)
        for (auto& f : d.feed(std::span<const uint8_t>(&b, 1))) frames.push_back(f);
    EXPECT_EQ(frames, Frames{all});
}

}  // namespace
}  // namespace vyn
