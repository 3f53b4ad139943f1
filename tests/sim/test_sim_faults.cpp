// Named faults of the simulated device, baud emulation and flash timing. All
// times here are the in-process device's simulated clock.

#include <gtest/gtest.h>

#include "sim/sim_faults.h"
#include "sim_raw_host.h"

using namespace vyn::sim;
using namespace simtest;

namespace {

// Reads as 0x00F01D83 on the default simulated chip, which cannot be confused with the 0xDEADBEEF
// that readReg returns when no reply comes.
constexpr uint32_t kMagicReg = 0x40001000;

// Discards the output of the reset, so the next bytes a test reads belong to its own request.
void enterDownload(RawHost& h) {
    h.reset();
    h.readRaw(20);
}

}  // namespace

TEST(SimFaults, DroppedReplyIsLostOnceThenTheRetryIsAnswered) {
    SimConfig cfg;
    // The fault is limited to opcode 0x0A and used up after one loss, so the second request gets
    // through.
    cfg.faults.dropReplies = DroppedReplies{FaultWindow{0, uint8_t(0x0A), 1.0, 1}};
    RawHost h(makeDevice(cfg));
    enterDownload(h);
    EXPECT_FALSE(h.command(0x0A, words({kMagicReg}), 0, 500));
    EXPECT_EQ(h.readReg(kMagicReg), 0x00F01D83u);
    // The request itself did arrive; only its answer was lost. Both attempts are therefore in the
    // log, and the first carries the flag.
    auto log = h.dev->requests("READ_REG");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].value("replyDropped", false));
}

TEST(SimFaults, CorruptedBytesAreReproducibleFromTheSeed) {
    // Each capture starts a fresh device and repeats the same steps, so the seed is the only thing
    // that can make the outputs differ.
    auto capture = [](uint64_t seed) {
        SimConfig cfg;
        cfg.seed = seed;
        cfg.faults.corruptBytes = CorruptedBytes{0.2, 0};
        RawHost h(makeDevice(cfg));
        enterDownload(h);
        h.send(0x0A, words({kMagicReg}));
        return h.readRaw(50);
    };
    Bytes a = capture(7), b = capture(7), c = capture(8);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The undamaged reply: value 0x00F01D83 low byte first, then four zero bytes, between two
    // 0xC0. Comparing against it matters because equal captures alone would also pass if nothing
    // were corrupted.
    Bytes clean = {0xC0, 0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
    EXPECT_NE(a, clean);
}

TEST(SimFaults, FailingBlockIsRejectedNTimesThenWritten) {
    SimConfig cfg;
    cfg.faults.failBlock = FailingBlock{0, 2, 0xC1};
    RawHost h(makeDevice(cfg));
    ASSERT_TRUE(h.startStub());
    Bytes raw(4096, 0x5A);
    // compress2 needs room for the worst case and then overwrites len with the real size, to which
    // the buffer is cut afterwards.
    uLongf len = compressBound(uLong(raw.size()));
    Bytes comp(len);
    ASSERT_EQ(compress2(comp.data(), &len, raw.data(), uLong(raw.size()), 9), Z_OK);
    comp.resize(len);
    ASSERT_TRUE(RawHost::ok(h.command(0x10, words({4096, 1, 16384, 0x3000}))));
    // The header carries the compressed length and sequence number 0, the block the fault is set
    // for. The checksum likewise covers the compressed bytes.
    Bytes pkt = words({uint32_t(comp.size()), 0, 0, 0});
    pkt.insert(pkt.end(), comp.begin(), comp.end());
    std::vector<Bytes> statuses;
    // Sends the identical packet three times, so the change from rejection to success comes from
    // the fault's counter and not from the data.
    for (int attempt = 0; attempt < 3; ++attempt) statuses.push_back(h.command(0x11, pkt, checksum(comp))->data);
    EXPECT_EQ(statuses, (std::vector<Bytes>{{0xC1, 0}, {0xC1, 0}, {0, 0}}));
    ASSERT_TRUE(RawHost::ok(h.command(0x12, words({1}))));
    auto flash = h.dev->flashContents();
    // Two rejections must not disturb the stream: the accepted third attempt alone has to produce
    // the full 4096 bytes at 0x3000.
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), flash.begin() + 0x3000));
}

TEST(SimFaults, DelayedReplyIsDueOnlyAfterTheDelay) {
    SimConfig cfg;
    cfg.faults.delayReplies = DelayedReplies{FaultWindow{0, uint8_t(0x0A), 1.0, 1}, 700};
    RawHost h(makeDevice(cfg));
    enterDownload(h);
    uint64_t sentAt = h.port.nowMs();
    h.send(0x0A, words({kMagicReg}));
    auto due = h.dev->nextOutputMs(sentAt);
    ASSERT_TRUE(due);
    // The reply is scheduled as soon as the request is in, with the delay counted from the moment
    // of sending.
    EXPECT_EQ(*due, sentAt + 700);
    // Gives up at 300 ms, 400 ms before the reply is due. The next wait reaches to 1300 ms and
    // must still find it, since a timeout does not cancel a pending reply.
    EXPECT_FALSE(h.readReply(300));
    auto r = h.readReply(1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0x00F01D83u);
}

TEST(SimFaults, DeviceStopsAnsweringAfterNRequestsButStaysPresent) {
    SimConfig cfg;
    cfg.faults.stopAnswering = FaultTrigger{3, std::nullopt};
    RawHost h(makeDevice(cfg));
    enterDownload(h);
    // Three requests use up the allowance; the fourth is logged as ignored. The device stays
    // present, so the host meets silence and not a read error.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.readReg(kMagicReg), 0x00F01D83u);
    EXPECT_FALSE(h.command(0x0A, words({kMagicReg}), 0, 1000));
    EXPECT_TRUE(h.dev->present());
    EXPECT_EQ(h.dev->requests("READ_REG").back()["result"], "ignored");
}

TEST(SimFaults, DeviceDisappearsWhenAWriteReachesTheOffset) {
    SimConfig cfg;
    cfg.faults.disappear = FaultTrigger{std::nullopt, 0x20000};
    RawHost h(makeDevice(cfg));
    ASSERT_TRUE(h.startStub());
    ASSERT_TRUE(RawHost::ok(h.command(0x02, words({0x20000, 32, 4096, 0x10000}))));
    bool lost = false;
    // Blocks of 0x1000 start at 0x10000, so block 15 ends at 0x20000 and block 16 begins there.
    // The loss has to show well before the 32 blocks run out.
    for (uint32_t seq = 0; seq < 32 && !lost; ++seq) {
        Bytes block(4096, uint8_t(seq));
        Bytes pkt = words({4096, seq, 0, 0});
        pkt.insert(pkt.end(), block.begin(), block.end());
        // A missing reply within 200 ms is how the host notices the loss, and it ends the loop.
        lost = !h.command(0x03, pkt, checksum(block), 200);
    }
    EXPECT_TRUE(lost);
    EXPECT_FALSE(h.dev->present());
    uint8_t buf[16];
    EXPECT_EQ(h.port.readOnce(buf, sizeof buf), -1) << "the port fails like a pulled cable";
}

TEST(SimFaults, DeviceDisappearsAfterNRequests) {
    SimConfig cfg;
    cfg.faults.disappear = FaultTrigger{2, std::nullopt};
    RawHost h(makeDevice(cfg));
    enterDownload(h);
    EXPECT_TRUE(h.command(0x0A, words({kMagicReg})));
    EXPECT_TRUE(h.command(0x0A, words({kMagicReg})));
    // Reaching the count does not remove the device yet: the second request is still answered, and
    // the third finds it gone.
    EXPECT_TRUE(h.dev->present());
    EXPECT_FALSE(h.command(0x0A, words({kMagicReg}), 0, 200));
    EXPECT_FALSE(h.dev->present());
}

TEST(SimFaults, CommandLineFaultNamesParse) {
    struct Case {
        const char* spec;
        bool ok;
    };
    // The refused entries cover a rate above 1, an unknown name, a missing value and an opcode
    // that does not fit in one byte.
    const Case cases[] = {{"drop-replies=0.1", true},   {"corrupt-bytes=0.001", true}, {"fail-block=3:2", true},
                          {"delay-replies=250", true},  {"stop-after=40", true},       {"stop-at-offset=0x10000", true},
                          {"vanish-after=12", true},    {"vanish-at-offset=65536", true}, {"drop-replies=2", false},
                          {"no-such-fault=1", false},   {"stop-after", false},
                          {"unsupported=0x13", true},   {"unsupported=0x100", false}};
    for (const Case& c : cases) {
        SimFaults f;
        // parseFault returns an error text, so an empty string means the fault was accepted.
        EXPECT_EQ(parseFault(c.spec, f).empty(), c.ok) << c.spec;
    }
    // Successive calls build on the same object. Different faults sit side by side and unsupported
    // opcodes are appended: hex 0x13, then decimal 209, which is 0xD1.
    SimFaults f;
    ASSERT_TRUE(parseFault("fail-block=3:2", f).empty());
    ASSERT_TRUE(parseFault("vanish-at-offset=0x10000", f).empty());
    ASSERT_TRUE(parseFault("unsupported=0x13", f).empty());
    ASSERT_TRUE(parseFault("unsupported=209", f).empty());
    EXPECT_EQ(f.unsupportedOps, (std::vector<uint8_t>{0x13, 0xD1}));
    EXPECT_EQ(f.failBlock->seq, 3u);
    EXPECT_EQ(f.failBlock->times, 2u);
    EXPECT_EQ(f.disappear->atFlashOffset, 0x10000u);
}

TEST(SimTiming, BaudEmulationPacesEachByteAtTenBitTimes) {
    SimConfig cfg;
    cfg.baudEmulation = true;
    // The device is driven directly, without a host to run the reset sequence, so it has to begin
    // in download mode.
    cfg.startInDownload = true;
    auto dev = makeDevice(cfg);
    // A framed READ_REG request is 14 bytes: 1215 us to arrive at 115200 baud;
    // the first byte of its 14-byte framed reply is complete 87 us later
    // (1001.3 ms), the last one at 1002.4 ms.
    Bytes req = slipEncode(Bytes{0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40});
    dev->received(req.data(), req.size(), 1000);
    auto due = dev->nextOutputMs(1000);
    ASSERT_TRUE(due);
    // Times are whole milliseconds and round up: a byte complete at 1001.3 ms is not announced for
    // 1001, when a poll would find nothing.
    EXPECT_EQ(*due, 1002u);
    std::vector<uint8_t> out;
    // By 1002 ms about nine of the fourteen bytes are complete. poll appends to out, so the later
    // size check counts both polls together.
    dev->poll(1002, out);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 14u);
    dev->poll(1003, out);
    EXPECT_EQ(out.size(), 14u);
}

TEST(SimTiming, FlashTimingDelaysTheEraseReply) {
    SimConfig cfg;
    cfg.flashTiming = true;
    // The erase request is sent straight away, without the upload and start that startStub
    // performs.
    cfg.stubRunning = true;
    cfg.flashSize = 4u << 20;
    auto dev = makeDevice(cfg);
    Bytes req = slipEncode(Bytes{0x00, 0xD0, 0x00, 0x00, 0, 0, 0, 0});
    dev->received(req.data(), req.size(), 5000);
    auto due = dev->nextOutputMs(5000);
    ASSERT_TRUE(due);
    // The flash is 4 MiB, hence the factor 4, and dividing by 1000 turns microseconds into
    // milliseconds. Baud emulation is off, so no transfer time is added.
    EXPECT_EQ(*due, 5000u + 4 * FlashTiming{}.chipEraseUsPerMiB / 1000);
}
