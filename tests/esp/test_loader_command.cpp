// The request/reply layer: packets, reply matching, status judging, waits.
#include <gtest/gtest.h>

#include "loader_script.h"

namespace vyn {
namespace {

using namespace vyn::test;

// Checks how the loader builds request packets, matches replies to them, judges their status and
// waits for data. Each test makes a Rig, scripts its peer through answer or a handler, calls the
// loader, then inspects the recorded frames, the returned value or the exception. The script must
// be set before the call, because the loader waits inside it. Waits are measured on the rig's
// clock. messageOf serves the failure cases: it returns the message of the expected exception
// type, records a test failure and returns an empty string if nothing is thrown, and lets other
// exception types through.
template <typename E, typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.message;
    }
    ADD_FAILURE() << "expected exception not raised";
    return {};
}

TEST(LoaderCommand, RequestPacketCarriesOpLengthChecksumAndData) {
    Rig rig;
    rig.peer->answer(0x07, 0x11223344, {0, 0});
    auto r = rig.l().command(0x07, Bytes{1, 2, 3}, 0xAB);
    EXPECT_EQ(r.value, 0x11223344u);
    ASSERT_EQ(rig.peer->frames.size(), 1u);
    // Direction byte 0x00, opcode, 16-bit length 3, 32-bit checksum 0xAB, then the data. Both
    // numbers are little-endian, and the length counts the data without the eight header bytes.
    EXPECT_EQ(rig.peer->frames[0].bytes, (Bytes{0x00, 0x07, 3, 0, 0xAB, 0, 0, 0, 1, 2, 3}));
}

TEST(LoaderCommand, RegisterRequestsCarryTheirWords) {
    Rig rig;
    rig.peer->answer(espOp::readReg, 0xCAFE0001);
    rig.peer->answer(espOp::writeReg, 7);
    EXPECT_EQ(rig.l().readReg(0x40001000), 0xCAFE0001u);
    EXPECT_EQ(rig.l().writeReg(0x60002000, 0x12345678), 7u);
    EXPECT_EQ(rig.peer->frames[0].data(), words({0x40001000}));
    // After address and value come an all-ones mask, so that the full word is written, and a delay
    // of 0.
    EXPECT_EQ(rig.peer->frames[1].data(), words({0x60002000, 0x12345678, 0xFFFFFFFF, 0}));
}

// Each row: who answers (ROM or stub), the expected payload length, the reply
// data, and what check must make of it.
TEST(LoaderCheck, JudgesStatusAfterPayload) {
    enum Outcome { ok, failed, shortReply };
    struct Case {
        const char* name;
        // Decides which byte names the error. A ROM reply {1, 5} is explained by its second byte,
        // while a stub reply {0xC0, 0} is explained by its first.
        bool stub;
        // The status is expected after this many payload bytes. With 4 expected and {0, 0, 0}
        // received, the status cannot be in its place and the first two bytes report no error, so
        // the reply counts as short. {1, 7} with 16 expected is reported as error 7 instead.
        size_t respLen;
        Bytes data;
        Outcome outcome;
        std::string reasonKey;  // failed: key of the reason; ok: unused
        TrArgs reasonArgs;
    } cases[] = {
        {"status 0 without payload", false, 0, {0, 0}, ok, "", {}},
        {"longer status tail is ignored", false, 0, {0, 0, 0, 0}, ok, "", {}},
        {"ROM status 1 names the code byte", false, 0, {1, 5}, failed, "esp.err.05", {}},
        {"ROM unknown code as hex", false, 0, {1, 0x0C}, failed, "esp.err.code", {{"code", "0x0C"}}},
        {"ROM decompression error", false, 0, {1, 0x0B}, failed, "esp.err.0B", {}},
        {"one data byte is too short", false, 0, {0}, shortReply, "", {}},
        {"payload too short with status 0", false, 4, {0, 0, 0}, shortReply, "", {}},
        {"payload too short judged by first two bytes", false, 16, {1, 7}, failed, "esp.err.07", {}},
        {"stub names its status byte", true, 0, {0xC0, 0}, failed, "esp.stubErr.C0", {}},
        {"stub inflate error", true, 0, {0xC7, 0}, failed, "esp.stubErr.C7", {}},
        {"stub not implemented", true, 0, {0xFF, 0}, failed, "esp.stubErr.FF", {}},
        {"stub other status byte as hex", true, 0, {0x01, 0x05}, failed, "esp.err.code", {{"code", "0x01"}}},
        {"stub short reply judged by status byte", true, 16, {0xC4, 0}, failed, "esp.stubErr.C4", {}},
        {"stub success", true, 0, {0, 0}, ok, "", {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Set directly, without connecting, so check judges the reply as coming from the stub or
        // the ROM.
        rig.l().inStub = c.stub;
        rig.peer->answer(0x0B, 42, c.data);
        const std::string what = "label";
        switch (c.outcome) {
            case ok: {
                auto r = rig.l().check(what, 0x0B, {}, 0, c.respLen);
                EXPECT_EQ(r.value, 42u) << c.name;
                // The returned data is the payload alone, with the status and any longer tail cut
                // off.
                EXPECT_EQ(r.data.size(), c.respLen) << c.name;
                break;
            }
            case failed:
                EXPECT_EQ(messageOf<EspException>([&] { rig.l().check(what, 0x0B, {}, 0, c.respLen); }),
                          tr("esp.failed", {{"what", what}, {"reason", tr(c.reasonKey, c.reasonArgs)}}))
                    << c.name;
                break;
            case shortReply:
                // The reported count is everything received after the header, status bytes
                // included.
                EXPECT_EQ(messageOf<EspException>([&] { rig.l().check(what, 0x0B, {}, 0, c.respLen); }),
                          tr("esp.shortResponse", {{"what", what}, {"n", static_cast<long long>(c.data.size())}}))
                    << c.name;
                break;
        }
    }
}

TEST(LoaderCheck, PayloadFollowedByZeroStatusIsReturned) {
    Rig rig;
    Bytes data;
    // The payload starts with 0xA0, which would read as a failure if the status were taken from
    // the front of the reply.
    for (int i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
    rig.peer->answer(espOp::spiFlashMd5, 0, cat(data, {0, 0}));
    auto r = rig.l().check("md5", espOp::spiFlashMd5, {}, 0, 16);
    EXPECT_EQ(r.data, data);
}

TEST(LoaderCommand, InvalidMessageForAnotherOpcode_RaisesUnsupportedAfterPauseAndFlush) {
    Rig rig;
    // The ROM's answer to an unknown command: a failure reply under another opcode.
    rig.peer->handler = [](ScriptPeer& p, const HostFrame&) {
        // Code 5 under an opcode that was not asked for is the case taken as an unsupported
        // command.
        p.reply(0x99, 0, {1, 5});
        p.reply(0x14, 0, {0, 0}, 10);  // arrives during the pause and must be flushed
        return true;
    };
    const uint64_t purgesBefore = rig.device->purges();
    const uint64_t t0 = rig.now();
    EXPECT_EQ(messageOf<EspUnsupported>([&] { rig.l().command(0x14); }), tr("esp.unsupported", {{"op", "0x14"}}));
    // The loader pauses at least 200 ms before it flushes, so late replies to the failed command
    // are caught too.
    EXPECT_GE(rig.now() - t0, 200u);
    EXPECT_EQ(rig.device->purges(), purgesBefore + 1);
    // Without the flush, the reply delayed by 10 ms would be read here and could be matched to a
    // later command.
    EXPECT_THROW(rig.l()._readPacket(100), EspTimeout);  // nothing left queued
}

TEST(LoaderCommand, OtherOpcodeWithOtherFailure_IsIgnored) {
    Rig rig;
    rig.peer->handler = [](ScriptPeer& p, const HostFrame&) {
        // Code 6 instead of 5: the frame is treated as a stray reply and the loader keeps waiting
        // for its own opcode.
        p.reply(0x99, 0, {1, 6});
        p.reply(0x0A, 5, {0, 0});
        return true;
    };
    EXPECT_EQ(rig.l().command(0x0A).value, 5u);
}

// Frames that are not replies (greeting, host-direction, too short) are skipped
// but counted: 99 of them still let the 100th frame match, 100 do not.
TEST(LoaderCommand, SkippedFramesCountTowardHundredFrameLimit) {
    const Bytes ohai = {'O', 'H', 'A', 'I'};
    const Bytes notReply = {0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes tooShort = {0x01, 0x0A, 0};
    // A well-formed success reply that is skipped because its opcode differs.
    const Bytes otherOp = replyFrame(0x05, 0, {0, 0});
    for (const Bytes& junk : {ohai, notReply, tooShort, otherOp}) {
        for (int count : {99, 100}) {
            Rig rig;
            rig.peer->handler = [&](ScriptPeer& p, const HostFrame&) {
                for (int i = 0; i < count; ++i) p.sendFrame(junk);
                p.reply(0x0A, 1, {0, 0});
                return true;
            };
            if (count == 99) {
                EXPECT_EQ(rig.l().command(0x0A).value, 1u);
                // The greeting is skipped like the other frames but leaves a mark in sawOhai.
                EXPECT_EQ(rig.l().sawOhai, junk == ohai);
            } else {
                EXPECT_EQ(messageOf<EspException>([&] { rig.l().command(0x0A); }), tr("esp.mismatch", {{"op", "0xa"}}));
                // The matching reply, the 101st frame, was never consumed.
                auto left = rig.l()._readPacket(100);
                EXPECT_EQ(left, replyFrame(0x0A, 1, {0, 0}));
            }
        }
    }
}

TEST(LoaderCommand, FramesFromOneReadStayQueuedForNextCall) {
    Rig rig;
    rig.peer->handler = [](ScriptPeer& p, const HostFrame& f) {
        if (f.op() == 0x0A) {
            // Both replies go out in one chunk, and the handler sends nothing for opcode 0x09. The
            // second command can therefore succeed only from a frame kept in the queue, so command
            // must not discard queued frames before sending.
            Bytes both = cat(slipFrame(replyFrame(0x0A, 1, {0, 0})), slipFrame(replyFrame(0x09, 2, {0, 0})));
            p.send(both);
        }
        return true;
    };
    EXPECT_EQ(rig.l().command(0x0A).value, 1u);
    EXPECT_EQ(rig.l().command(0x09).value, 2u);
}

TEST(LoaderReadPacket, SilenceRaisesTimeoutOnceTheTimeoutHasRunOut) {
    Rig rig;
    const uint64_t t0 = rig.now();
    EXPECT_EQ(messageOf<EspTimeout>([&] { rig.l()._readPacket(3000); }), tr("esp.timeout"));
    EXPECT_GE(rig.now() - t0, 3000u);
    // The wait may overrun the timeout by less than 50 ms.
    EXPECT_LT(rig.now() - t0, 3000u + 50u);
}

TEST(LoaderReadPacket, CancelRaisedInsteadOfTimeoutWhenBothAreDue) {
    Rig rig;
    const uint64_t t0 = rig.now();
    // Fixes the order of the checks: when both are due, cancel is tested before the timeout.
    rig.cancelAt(t0 + 100);  // the same moment the timeout runs out
    EXPECT_THROW(rig.l()._readPacket(100), EspCancelled);
}

TEST(LoaderReadPacket, CancelDuringLongWaitIsSeenWithinOneSlice) {
    Rig rig;
    // 1234 ms falls well inside the 60-second wait, so the wait has to look at the cancel flag
    // repeatedly and not just at its end.
    const uint64_t cancelAt = rig.now() + 1234;
    rig.cancelAt(cancelAt);
    EXPECT_THROW(rig.l()._readPacket(60000), EspCancelled);
    EXPECT_LE(rig.now() - cancelAt, 60u);
}

TEST(LoaderReadPacket, CancelledExceptionIsNotAnEspException) {
    Rig rig;
    // Because the two types are unrelated, code that catches EspException to report or retry an
    // error cannot swallow a cancel.
    rig.cancel = true;
    bool caughtAsEsp = false;
    try {
        rig.l().command(0x08);
    } catch (const EspException&) {
        caughtAsEsp = true;
    } catch (const EspCancelled&) {
    }
    EXPECT_FALSE(caughtAsEsp);
}

TEST(LoaderHelpers, HexPadsButNeverTruncates) {
    EXPECT_EQ(hexText(0x40001000), "0x40001000");
    EXPECT_EQ(hexText(5, 2), "0x05");
    // The width is a minimum: 0x123 with width 2 keeps its three digits. The default width is 8,
    // with uppercase digits, while _opText uses lowercase without padding.
    EXPECT_EQ(hexText(0x123, 2), "0x123");
    EXPECT_EQ(hexText(0xabc), "0x00000ABC");
    EXPECT_EQ(EspLoader::_opText(0x08), "0x8");
    EXPECT_EQ(EspLoader::_opText(0xD2), "0xd2");
}

TEST(LoaderHelpers, ChecksumXorsEveryByteIntoEF) {
    EXPECT_EQ(EspLoader::_checksum(Bytes{}), 0xEFu);
    // 0xEF is the starting value, so a single 0xEF byte cancels it to 0.
    EXPECT_EQ(EspLoader::_checksum(Bytes{0xEF}), 0u);
    EXPECT_EQ(EspLoader::_checksum(Bytes{0x01, 0x02, 0x04}), 0xEFu ^ 0x07u);
}

}  // namespace
}  // namespace vyn
