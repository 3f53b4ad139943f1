// Streamed flash read, flash MD5, compressed write with retry and verification, erase.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "esp/chips.h"
#include "esp/md5.h"
#include "loader_script.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using namespace vyn::test;
using testing_support::pattern;

// Exercises flash reading, flash MD5, compressed writing, finishing and erasing against scripted
// stubs on a simulated clock. For reads, streamRead queues data frames and a digest behind the
// status reply. For writes, FakeStub collects the compressed blocks it accepts, so that tests can
// inflate them and compare the result with the input, and answers the MD5 request from the same
// bytes. Scripts are installed before the loader call and set inStub as a side effect. The
// requests recorded by the peer then show sizes, sequence numbers, retries and timing. The MD5
// helper supplies the raw 16-byte digests these replies need.
Bytes md5Bytes(const Bytes& b) {
    auto d = md5(b);
    return Bytes(d.begin(), d.end());
}

Bytes inflateAll(const Bytes& comp) {
    // 4 << 20 is 4 MiB, the largest output this helper can take; a longer stream makes uncompress
    // return an error and fails the test.
    Bytes out(4 << 20);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
    // resize below relies on.
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, comp.data(), comp.size()), Z_OK);
    out.resize(len);
    return out;
}

// ---- read ----

// A stub answering READ_FLASH with the given frames after its status reply, then `digest`.
void streamRead(Rig& rig, std::vector<Bytes> frames, std::optional<Bytes> digest) {
    rig.l().inStub = true;
    // Captures by copy, because the handler runs after streamRead has returned and its parameters
    // are gone.
    rig.peer->handler = [=](ScriptPeer& p, const HostFrame& f) {
        if (!f.isRequest() || f.op() != espOp::readFlash) return true;  // acknowledgements: no answer
        p.reply(espOp::readFlash, 0, {0, 0});
        // Frames follow one tick apart, with the digest last, so they reach the loader in stream
        // order behind the status reply.
        uint64_t at = 1;
        for (const auto& fr : frames) p.sendFrame(fr, at++);
        // Without a digest the stream simply ends, and the loader is left waiting.
        if (digest) p.sendFrame(*digest, at);
        return true;
    };
}

Bytes concatAll(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) all = cat(all, p);
    return all;
}

TEST(LoaderReadFlash, FramesAreAcknowledgedWithRunningCountAndReported) {
    Rig rig;
    const Bytes data = pattern(10000, 1);
    // 10000 bytes split as 4096 + 4096 + 1808; just the last frame may be short.
    std::vector<Bytes> frames = {Bytes(data.begin(), data.begin() + 4096), Bytes(data.begin() + 4096, data.begin() + 8192),
                                 Bytes(data.begin() + 8192, data.end())};
    streamRead(rig, frames, md5Bytes(data));
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    Bytes got = rig.l().readFlash(0x10000, 10000, [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); });
    EXPECT_EQ(got, data);
    // Address, length and the 4096-byte frame size are the first three words of the request.
    EXPECT_EQ(rig.peer->requests(espOp::readFlash)[0].data(), words({0x10000, 10000, 4096, 64}));
    auto acks = rig.peer->bareFrames();
    ASSERT_EQ(acks.size(), 3u);
    // An acknowledgement carries the running total and not the size of the latest frame: 4096,
    // 8192, 10000.
    EXPECT_EQ(acks[0].bytes, words({4096}));
    EXPECT_EQ(acks[1].bytes, words({8192}));
    EXPECT_EQ(acks[2].bytes, words({10000}));
    // Progress is reported once per frame with the same running totals; the digest frame adds no
    // report.
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{4096, 10000}, {8192, 10000}, {10000, 10000}}));
}

TEST(LoaderReadFlash, StreamFaults) {
    const Bytes d4k = pattern(4096, 2), d5k = pattern(5000, 3), d8k = pattern(8192, 4);
    struct Case {
        const char* name;
        uint32_t length;
        std::vector<Bytes> frames;
        // Rows differ in one fault each. In the short-frame row both the total and the digest are
        // right, yet 1000 bytes with 4000 still due must be refused. In the next row 4096 + 4096 =
        // 8192 exceeds the 5000 asked for, and a correct digest does not rescue it. A digest frame
        // must be 16 bytes, so 32 count as none.
        std::optional<Bytes> digest;
        std::string key;  // empty: success
    } cases[] = {
        {"one full frame", 4096, {d4k}, md5Bytes(d4k), ""},
        // The 1000-byte first frame is short while more data is due.
        {"short frame before the end", 5000, {Bytes(d5k.begin(), d5k.begin() + 1000), Bytes(d5k.begin() + 1000, d5k.end())},
         md5Bytes(d5k), "esp.readCorrupt"},
        {"more data than asked", 5000, {Bytes(d8k.begin(), d8k.begin() + 4096), Bytes(d8k.begin() + 4096, d8k.end())},
         md5Bytes(d8k), "esp.readTooMuch"},
        {"32-byte frame where the digest belongs", 4096, {d4k}, Bytes(32, 0xAB), "esp.readNoDigest"},
        {"digest of other data", 4096, {d4k}, md5Bytes(d5k), "esp.readMd5"},
    };
    for (const auto& c : cases) {
        Rig rig;
        streamRead(rig, c.frames, c.digest);
        if (c.key.empty()) {
            EXPECT_EQ(rig.l().readFlash(0, c.length), concatAll(c.frames)) << c.name;
            continue;
        }
        try {
            rig.l().readFlash(0, c.length);
            // Reached when no exception was thrown; without it a fault that goes unnoticed would
            // pass.
            ADD_FAILURE() << c.name;
        } catch (const EspException& e) {
            EXPECT_EQ(e.message, tr(c.key)) << c.name;
        }
    }
}

TEST(LoaderReadFlash, MissingDigestOrFrameTimesOut) {
    Rig rig;
    // Half of the 8192 bytes arrive and then the stub falls silent, so the wait for the next frame
    // must end by itself.
    streamRead(rig, {pattern(4096, 5)}, std::nullopt);
    EXPECT_THROW(rig.l().readFlash(0, 8192), EspTimeout);
}

TEST(LoaderReadFlash, RefusedRequestNamesStubError) {
    Rig rig;
    rig.l().inStub = true;
    // The refusal comes in the status reply, before any data, and must name the stub's error
    // instead of ending in a timeout.
    rig.peer->answer(espOp::readFlash, 0, {0xC4, 0});
    try {
        rig.l().readFlash(0, 4096);
        ADD_FAILURE();
    } catch (const EspException& e) {
        EXPECT_EQ(e.message, tr("esp.failed", {{"what", tr("esp.readFlash")}, {"reason", tr("esp.stubErr.C4")}}));
    }
}

TEST(LoaderReadFlash, CancelWhileWaitingForDataIsSeenWithinOneSlice) {
    Rig rig;
    streamRead(rig, {pattern(4096, 6)}, std::nullopt);  // the second frame never comes
    const uint64_t cancelAt = rig.now() + 777;
    rig.cancelAt(cancelAt);
    EXPECT_THROW(rig.l().readFlash(0, 8192), EspCancelled);
    // The wait for stream data looks at the cancel flag in short slices, just as the wait for a
    // reply does.
    EXPECT_LE(rig.now() - cancelAt, 60u);
}

// The timeout of SPI_FLASH_MD5 is read off the simulated clock of a stub that never answers.
TEST(LoaderFlashMd5, TimeoutScalesWithSize) {
    struct Case {
        uint32_t size;
        // 8000 ms per MiB, rounded up, and at least 3000. 64 KiB would give 500 and is raised to
        // 3000; one byte more than 1 MiB gives 8001.
        uint64_t timeoutMs;
    } cases[] = {{4u << 20, 32000}, {64u << 10, 3000}, {0, 3000}, {1u << 20, 8000}, {(1u << 20) + 1, 8001}};
    for (const auto& c : cases) {
        Rig rig;
        const uint64_t t0 = rig.now();
        // Nothing is scripted, so the time until the exception is the timeout itself.
        EXPECT_THROW(rig.l().flashMd5(0, c.size), EspTimeout);
        EXPECT_GE(rig.now() - t0, c.timeoutMs) << c.size;
        EXPECT_LT(rig.now() - t0, c.timeoutMs + 50) << c.size;
    }
}

TEST(LoaderFlashMd5, DigestAsLowercaseHex) {
    Rig rig;
    Bytes digest = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04, 0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
    rig.peer->answer(espOp::spiFlashMd5, 0, cat(digest, {0, 0}));
    // Each byte gives two digits, so 0x00 and 0x04 keep their leading zeros.
    EXPECT_EQ(rig.l().flashMd5(0x1000, 0x2000), "d41d8cd98f00b204e9800998ecf8427e");
    // The request has four words: address, size and two zeros.
    EXPECT_EQ(rig.peer->requests(espOp::spiFlashMd5)[0].data(), words({0x1000, 0x2000, 0, 0}));
}

// ---- write ----

// A stub that takes deflated blocks. `blockReplies` scripts the reply to each
// FLASH_DEFL_DATA request in turn (status bytes, or nothing for a lost reply);
// after the script every block is accepted. MD5 answers with the digest of the
// inflated blocks it accepted, or `md5Override`.
struct FakeStub {
    // Indexed by the count of data requests and not by block number, so a block that is sent again
    // takes the next entry.
    std::vector<std::optional<Bytes>> blockReplies;
    std::optional<Bytes> md5Override;
    // Blocks whose scripted reply is lost or an error are not added, so a block sent twice appears
    // here once.
    Bytes accepted;  // compressed bytes of accepted blocks, in order
    size_t dataRequests = 0;

    // The handler keeps a pointer to this object, so the FakeStub must stay alive and in place
    // while the rig is in use. inStub is set here as well, so a test that wants ROM behaviour has
    // to change it after this call.
    void install(Rig& rig) {
        rig.l().inStub = true;
        rig.peer->handler = [this](ScriptPeer& p, const HostFrame& f) {
            switch (f.op()) {
                case espOp::flashDeflBegin:
                case espOp::flashBegin:
                case espOp::flashDeflEnd: p.reply(f.op(), 0, {0, 0}); return true;
                // writeFlash also reads a register, so the write tests need an answer to this
                // request.
                case espOp::readReg: p.reply(f.op(), 0x12345678, {0, 0}); return true;
                case espOp::flashDeflData: {
                    size_t i = dataRequests++;
                    // Past the end of the script, blocks get status 0.
                    std::optional<Bytes> r = i < blockReplies.size() ? blockReplies[i] : Bytes{0, 0};
                    if (!r) return true;  // the reply is lost
                    if ((*r)[0] == 0) {
                        Bytes d = f.data();
                        // The first 16 bytes are the four header words of the block; the
                        // compressed data follows.
                        accepted.insert(accepted.end(), d.begin() + 16, d.end());
                    }
                    p.reply(f.op(), 0, *r);
                    return true;
                }
                case espOp::spiFlashMd5: {
                    // Hashes the inflated data, as a stub reading back its flash would. The
                    // accepted bytes must form a complete stream by then, or inflateAll fails the
                    // test.
                    Bytes digest = md5Override ? *md5Override : md5Bytes(inflateAll(accepted));
                    p.reply(f.op(), 0, cat(digest, {0, 0}));
                    return true;
                }
                // Other requests are left to the peer's own answers.
                default: return false;
            }
        };
    }
};

TEST(LoaderWriteFlash, PadsToWordsAnnouncesFourWordsAndVerifiesPaddedData) {
    Rig rig;
    FakeStub stub;
    stub.install(rig);
    // Five bytes, so three 0xFF are needed to reach a multiple of four.
    const Bytes data = {1, 2, 3, 4, 5};
    rig.l().writeFlash(0x10000, data);
    const Bytes padded = {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF};
    auto begin = rig.peer->requests(espOp::flashDeflBegin);
    ASSERT_EQ(begin.size(), 1u);
    // The stubs reject a fifth word (encryption flag) with their bad-length error.
    EXPECT_EQ(begin[0].data(), words({8, 1, 16384, 0x10000}));
    EXPECT_EQ(inflateAll(stub.accepted), padded);
    auto block = rig.peer->requests(espOp::flashDeflData)[0];
    // Word 1 of a block header is its sequence number, counted from 0.
    EXPECT_EQ(block.word(1), 0u);
    // The checksum covers the compressed data and leaves out the 16 header bytes. Comparing with
    // all accepted bytes works because there is one block.
    EXPECT_EQ(block.chk(), xorChecksum(stub.accepted));
    // The digest is asked for over the padded 8 bytes, not the 5 passed in; the padding is written
    // to flash too.
    EXPECT_EQ(rig.peer->requests(espOp::spiFlashMd5)[0].data(), words({0x10000, 8, 0, 0}));
    EXPECT_EQ(rig.peer->requests(espOp::readReg)[0].data(), words({0x40001000}));
    // at() throws on an empty log, which fails the test cleanly where an index would not.
    const std::string compressedLine = rig.logs.at(0);
    // Requires a match at position 0, so the line may carry further text after this part.
    EXPECT_EQ(compressedLine.find(tr("esp.compressed", {{"raw", "8 B"}, {"comp", formatSize(stub.accepted.size())},
                                                        {"addr", "0x00010000"}})),
              0u);
}

// Only the ROMs of the ESP32-S2 and later take the encryption flag as a fifth
// word; the ESP8266 and ESP32 ROMs refuse it, and so does every stub.
TEST(LoaderWriteFlash, BeginWordsFollowWhoAnswers) {
    struct Case {
        const char* chip;
        bool stub;
        size_t words;
    } cases[] = {{"ESP32", false, 4},    {"ESP8266", false, 4}, {"ESP32-S2", false, 5},
                 {"ESP32-C3", false, 5}, {"ESP32-P4", false, 5}, {"ESP32-S3", true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Rig rig;
        FakeStub stub;
        stub.install(rig);
        const auto def = std::find_if(kChips.begin(), kChips.end(), [&](const ChipDef& d) { return d.name == c.chip; });
        ASSERT_NE(def, kChips.end());
        rig.l().chip = &*def;
        // Must come after install, which sets inStub to true; in the other order every row would
        // run as the stub.
        rig.l().inStub = c.stub;
        // The last argument turns verification off, as this test is about the begin requests
        // alone.
        rig.l().writeFlash(0, Bytes(16, 0), {}, false);
        // finishFlash sends its own begin request, so the same word count rule is checked on both
        // opcodes.
        rig.l().finishFlash();
        EXPECT_EQ(rig.peer->requests(espOp::flashDeflBegin)[0].wordCount(), c.words);
        EXPECT_EQ(rig.peer->requests(espOp::flashBegin)[0].wordCount(), c.words);
    }
}

// Timeouts are read off the simulated clock: the stub keeps silent on the request measured.
TEST(LoaderWriteFlash, TimeoutsScaleWithUncompressedSize) {
    struct Case {
        const char* name;
        size_t size;
        // 40000 ms per MiB with a floor of 3000: 64 KiB would give 2500 and is raised.
        uint64_t timeoutMs;
    } cases[] = {{"1 MiB", 1u << 20, 40000}, {"64 KiB", 64u << 10, 3000}, {"2 MiB", 2u << 20, 80000}};
    for (const auto& c : cases) {
        {
            Rig rig;
            // Nothing is scripted, so the begin request is the first to go unanswered and its
            // timeout is what gets measured.
            rig.l().inStub = true;
            const uint64_t t0 = rig.now();
            EXPECT_THROW(rig.l().writeFlash(0, Bytes(c.size, 0x00)), EspTimeout) << c.name;
            EXPECT_GE(rig.now() - t0, c.timeoutMs) << c.name;
            EXPECT_LT(rig.now() - t0, c.timeoutMs + 50) << c.name;
        }
        {
            // Zeros compress to one block, which stands for the whole size; every attempt is lost.
            Rig rig;
            FakeStub stub;
            // Three lost replies use up the three attempts at a block; a shorter script would let
            // the write go on.
            stub.blockReplies = {std::nullopt, std::nullopt, std::nullopt};
            stub.install(rig);
            EXPECT_THROW(rig.l().writeFlash(0, Bytes(c.size, 0x00)), EspTimeout) << c.name;
            auto blocks = rig.peer->requests(espOp::flashDeflData);
            ASSERT_EQ(blocks.size(), 3u);
            // The second attempt goes out when the first has timed out, so the gap between the two
            // requests is the block timeout.
            EXPECT_GE(blocks[1].atMs - blocks[0].atMs, c.timeoutMs) << c.name;
            EXPECT_LT(blocks[1].atMs - blocks[0].atMs, c.timeoutMs + 50) << c.name;
        }
    }
}

TEST(LoaderWriteFlash, OneBlockMegabyteReportsProgressOnce) {
    Rig rig;
    FakeStub stub;
    stub.install(rig);
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    rig.l().writeFlash(0, Bytes(1u << 20, 0x00), [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); });
    EXPECT_EQ(rig.peer->requests(espOp::flashDeflData).size(), 1u);
    // Progress counts uncompressed bytes: the one small block stands for all 1048576.
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, uint64_t>>{{1u << 20, 1u << 20}}));
}

TEST(LoaderWriteFlash, ManyBlocksCarrySequenceAndProportionalProgress) {
    Rig rig;
    FakeStub stub;
    stub.install(rig);
    const Bytes data = pattern(40000, 9);  // incompressible: three blocks
    std::vector<uint64_t> done;
    rig.l().writeFlash(0x8000, data, [&](uint64_t d, uint64_t t) {
        EXPECT_EQ(t, 40000u);
        done.push_back(d);
    });
    auto blocks = rig.peer->requests(espOp::flashDeflData);
    ASSERT_EQ(blocks.size(), 3u);
    const uint64_t compLen = stub.accepted.size();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i].word(1), i);
        // The first two blocks are full, and the last holds what remains after 2 × 16384 = 32768
        // compressed bytes.
        EXPECT_EQ(blocks[i].word(0), i < 2 ? 16384u : compLen - 32768);
    }
    ASSERT_EQ(done.size(), 3u);
    // The compressed share scaled to the raw size and rounded to the nearest byte, by adding half
    // the divisor before an integer division. Were compLen 40013, 40000 × 16384 ÷ 40013 = 16378.68
    // would give 16379.
    EXPECT_EQ(done[0], (40000 * 16384 * 2 + compLen) / (2 * compLen));
    // The last report must be exactly the raw size, so progress ends at 100 percent.
    EXPECT_EQ(done[2], 40000u);
    EXPECT_EQ(inflateAll(stub.accepted), data);
}

// Each row scripts the replies to the block's attempts.
TEST(LoaderWriteFlash, BlockRetries) {
    const Bytes inflateErr = {0xC7, 0};
    struct Case {
        const char* name;
        std::vector<std::optional<Bytes>> replies;
        // A retry line is logged for a failure that is followed by another attempt. Three failures
        // therefore give two lines, and the third becomes the exception.
        size_t retryLines;
        bool succeeds;
    } cases[] = {
        {"lost reply once", {std::nullopt}, 1, true},
        {"fails twice then succeeds", {inflateErr, inflateErr}, 2, true},
        {"fails three times", {inflateErr, std::nullopt, inflateErr}, 2, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        FakeStub stub;
        stub.blockReplies = c.replies;
        stub.install(rig);
        std::vector<uint64_t> done;
        std::string error;
        try {
            rig.l().writeFlash(0, Bytes(100, 0x5A), [&](uint64_t d, uint64_t) { done.push_back(d); });
        } catch (const EspException& e) {
            error = e.message;
        }
        std::vector<std::string> retries;
        // With an empty error the translated text becomes the common prefix of the retry lines,
        // which picks them out from the other log lines.
        for (const auto& line : rig.logs)
            if (line.rfind(tr("esp.retryBlock", {{"seq", 0}, {"err", ""}}), 0) == 0) retries.push_back(line);
        EXPECT_EQ(retries.size(), c.retryLines) << c.name;
        const std::string inflateFailure =
            tr("esp.failed", {{"what", tr("esp.writeBlock", {{"seq", 0}})}, {"reason", tr("esp.stubErr.C7")}});
        // The first scripted reply decides the expected reason: an error status gives the inflate
        // failure, a lost reply gives the timeout text.
        if (c.replies[0]) EXPECT_EQ(retries[0], tr("esp.retryBlock", {{"seq", 0}, {"err", inflateFailure}})) << c.name;
        else EXPECT_EQ(retries[0], tr("esp.retryBlock", {{"seq", 0}, {"err", tr("esp.timeout")}})) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(error, "") << c.name;
            // Failed attempts report no progress; the block counts once, when it is accepted.
            EXPECT_EQ(done, std::vector<uint64_t>{100}) << c.name;
        } else {
            EXPECT_EQ(error, inflateFailure) << c.name;  // the third error, not a fourth attempt
            EXPECT_EQ(rig.peer->requests(espOp::flashDeflData).size(), 3u) << c.name;
        }
    }
}

// A block sent again after a lost reply may have been inflated twice: the write
// is verified even when verification was not asked for.
TEST(LoaderWriteFlash, RetriedWriteIsVerifiedEvenWithoutVerify) {
    Rig rig;
    FakeStub stub;
    stub.blockReplies = {std::nullopt};
    // A digest that cannot match makes the write fail, which proves that MD5 was requested
    // although verification was turned off.
    stub.md5Override = Bytes(16, 0x11);
    stub.install(rig);
    try {
        rig.l().writeFlash(0, Bytes(64, 0x22), {}, false);
        ADD_FAILURE();
    } catch (const EspException& e) {
        // Matches the start of the message alone, so text after it, as may follow a retried write,
        // does not break the test.
        EXPECT_EQ(e.message.rfind(tr("esp.verifyFailed", {{"actual", "11111111111111111111111111111111"},
                                                          {"expected", md5Hex(Bytes(64, 0x22))}})),
                  0u);
    }
}

TEST(LoaderWriteFlash, VerifyMismatchFailsAndVerifyOffSkipsMd5) {
    {
        Rig rig;
        FakeStub stub;
        // Sixteen zero bytes, shown in the message as 32 zero digits.
        stub.md5Override = Bytes(16, 0);
        stub.install(rig);
        try {
            rig.l().writeFlash(0, Bytes(8, 1));
            ADD_FAILURE();
        } catch (const EspException& e) {
            EXPECT_EQ(e.message, tr("esp.verifyFailed", {{"actual", std::string(32, '0')}, {"expected", md5Hex(Bytes(8, 1))}}));
        }
    }
    {
        Rig rig;
        FakeStub stub;
        // The same wrong digest as above: if verification ran despite being off, this write would
        // throw.
        stub.md5Override = Bytes(16, 0);
        stub.install(rig);
        rig.l().writeFlash(0, Bytes(8, 1), {}, false);
        EXPECT_TRUE(rig.peer->requests(espOp::spiFlashMd5).empty());
    }
}

TEST(LoaderWriteFlash, PortFailureDuringBlockIsNotRetried) {
    Rig rig;
    FakeStub stub;
    stub.install(rig);
    // A copy of the stub's handler, taken before it is replaced, so the new one can call it
    // without calling itself.
    auto base = rig.peer->handler;
    rig.peer->handler = [&, base](ScriptPeer& p, const HostFrame& f) {
        bool handled = base(p, f);
        // Set after the begin request has been answered, so the failure hits the first data block
        // and not the begin.
        if (f.op() == espOp::flashDeflBegin) rig.device->failWrites(5);  // the cable goes after the begin
        return handled;
    };
    // A port error must pass through the retry loop unchanged, since sending the block again over
    // a dead port cannot help.
    EXPECT_THROW(rig.l().writeFlash(0, Bytes(8, 1)), SerialException);
    EXPECT_TRUE(rig.peer->requests(espOp::flashDeflData).empty());
    for (const auto& line : rig.logs) EXPECT_EQ(line.find("Retrying"), std::string::npos);
}

TEST(LoaderWriteFlash, CancelDuringBlockWaitAndBeforeBlock) {
    {
        Rig rig;
        FakeStub stub;
        stub.blockReplies = {std::nullopt};
        stub.install(rig);
        // 500 ms lies inside the block's 3000 ms timeout, so the cancel arrives while the loader
        // waits for the lost reply.
        const uint64_t cancelAt = rig.now() + 500;
        rig.cancelAt(cancelAt);
        EXPECT_THROW(rig.l().writeFlash(0, Bytes(8, 1)), EspCancelled);
        EXPECT_LE(rig.now() - cancelAt, 60u);
        // A cancel during the wait must not be followed by another attempt.
        EXPECT_EQ(rig.peer->requests(espOp::flashDeflData).size(), 1u);
    }
    {
        Rig rig;
        FakeStub stub;
        stub.install(rig);
        auto base = rig.peer->handler;
        rig.peer->handler = [&, base](ScriptPeer& p, const HostFrame& f) {
            // Set while the first block is being handled, and the block is still answered as
            // usual. The cancel then has to keep the second of the three blocks from being sent.
            if (f.op() == espOp::flashDeflData) rig.cancel = true;  // after the first block is taken
            return base(p, f);
        };
        EXPECT_THROW(rig.l().writeFlash(0, pattern(40000, 3)), EspCancelled);
        EXPECT_EQ(rig.peer->requests(espOp::flashDeflData).size(), 1u);
    }
}

TEST(LoaderFinishFlash, SendsFourWordBeginThenEndStayingInLoader) {
    Rig rig;
    FakeStub stub;
    stub.install(rig);
    rig.l().finishFlash();
    ASSERT_EQ(rig.peer->frames.size(), 2u);
    EXPECT_EQ(rig.peer->frames[0].op(), espOp::flashBegin);
    // A begin request with zero size and zero blocks: it erases and writes nothing but has to come
    // before the end request.
    EXPECT_EQ(rig.peer->frames[0].data(), words({0, 0, 16384, 0}));
    EXPECT_EQ(rig.peer->frames[1].op(), espOp::flashDeflEnd);
    // The word 1 asks the chip to stay in the loader instead of starting the application.
    EXPECT_EQ(rig.peer->frames[1].data(), words({1}));
}

TEST(LoaderFinishFlash, FailureKeptForTheEndIsRaised) {
    Rig rig;
    rig.l().inStub = true;
    // The begin request succeeds, so the error below can come from the end request alone and must
    // be named after it.
    rig.peer->answer(espOp::flashBegin);
    rig.peer->answer(espOp::flashDeflEnd, 0, {0xC4, 0});
    try {
        rig.l().finishFlash();
        ADD_FAILURE();
    } catch (const EspException& e) {
        EXPECT_EQ(e.message, tr("esp.failed", {{"what", tr("esp.writeEnd")}, {"reason", tr("esp.stubErr.C4")}}));
    }
}

TEST(LoaderErase, WaitsUpToThreeMinutesAndReturnsValue) {
    {
        Rig rig;
        // The answer comes after 170 seconds, still inside the 180-second limit, and its value
        // must reach the caller.
        rig.peer->answer(espOp::eraseFlash, 77, {0, 0}, -1, 170000);
        EXPECT_EQ(rig.l().eraseFlash(), 77u);
    }
    {
        Rig rig;
        const uint64_t t0 = rig.now();
        EXPECT_THROW(rig.l().eraseFlash(), EspTimeout);
        // 180000 ms is three minutes; the default wait for a reply would give up far too early for
        // a whole-chip erase.
        EXPECT_GE(rig.now() - t0, 180000u);
        EXPECT_LT(rig.now() - t0, 180050u);
    }
}

}  // namespace
}  // namespace vyn
