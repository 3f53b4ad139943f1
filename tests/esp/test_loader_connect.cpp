// Reset sequences, synchronisation, boot-text diagnosis and chip detection.
#include <gtest/gtest.h>

#include "loader_script.h"

namespace vyn {
namespace {

using namespace vyn::test;
using LR = LineRequest;

// What the port sends for one classic reset: every RTS change is followed by
// the unchanged DTR level again.
const std::vector<LR> kResetLines = {LR::clrDtr, LR::setRts, LR::clrDtr, LR::setDtr,
                                     LR::clrRts, LR::setDtr, LR::clrDtr};

// The ROM answers one SYNC with eight replies carrying a non-zero value.
void answerSyncAsRom(ScriptPeer& p, uint32_t value = 0x20120707) {
    // The value must not be zero here, as connect takes a set of all-zero values as a sign that
    // the stub is running.
    for (int i = 0; i < 8; ++i) p.reply(espOp::sync, value, {0, 0});
}

// Runs the reset with a short and a long boot pin delay; connect alternates between these two. The
// line sequence must be the same for both and end with both lines low.
TEST(LoaderConnect, ClassicResetDrivesLinesWithBothTimings) {
    for (unsigned delay : {50u, 550u}) {
        Rig rig;
        rig.l()._classicReset(delay);
        EXPECT_EQ(rig.device->lineRequests(), kResetLines);
        const auto& t = rig.peer->lineTimes;
        // Stops before the fixed indexes below read past a shorter record.
        ASSERT_EQ(t.size(), 7u);
        EXPECT_EQ(t[3] - t[2], 100u);  // reset held by RTS
        EXPECT_EQ(t[6] - t[5], delay);  // boot pin held by DTR after reset is released
        EXPECT_FALSE(rig.device->dtr());
        EXPECT_FALSE(rig.device->rts());
    }
}

TEST(LoaderConnect, HardResetFromDtrHighLeavesBothLinesLow) {
    Rig rig;
    rig.port->setDtr(true);
    // Drops the setup's own DTR change, so that the record holds just what hardReset sends.
    rig.device->clearLineRequests();
    rig.l().hardReset();
    // The leading clrDtr matters because DTR starts high: it has to be low before RTS triggers the
    // reset.
    EXPECT_EQ(rig.device->lineRequests(), (std::vector<LR>{LR::clrDtr, LR::setRts, LR::clrDtr, LR::clrRts, LR::clrDtr}));
    EXPECT_FALSE(rig.device->dtr());
    EXPECT_FALSE(rig.device->rts());
    EXPECT_TRUE(rig.device->written().empty());
}

TEST(LoaderConnect, FirstSyncAnsweredConnectsInOneAttemptWithoutLog) {
    Rig rig;
    rig.peer->handler = [](ScriptPeer& p, const HostFrame& f) {
        if (f.op() == espOp::sync) answerSyncAsRom(p);
        // True marks the frame as handled, even when the handler sent no answer.
        return true;
    };
    rig.l().connect();
    EXPECT_FALSE(rig.l().inStub);
    EXPECT_TRUE(rig.logs.empty());
    // One reset sequence in the record means a single attempt was made.
    EXPECT_EQ(rig.device->lineRequests(), kResetLines);
    EXPECT_EQ(rig.peer->requests(espOp::sync).size(), 1u);
    // The SYNC payload is 36 bytes: the four fixed bytes and 32 times 0x55.
    EXPECT_EQ(rig.peer->frames[0].data(), cat({0x07, 0x07, 0x12, 0x20}, Bytes(32, 0x55)));
}

TEST(LoaderConnect, SyncValuesDecideWhetherStubRuns) {
    struct Case {
        const char* name;
        // One SYNC is answered with all of these values. A single non-zero one, even in a reply
        // drained after the first, means the ROM is answering; the stub is assumed when every
        // value is zero.
        std::vector<uint32_t> values;
        bool inStub;
    } cases[] = {
        {"all replies zero: the stub runs", {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"one drained reply non-zero: the ROM", {0, 0, 0, 0, 0, 7, 0, 0}, false},
        {"first reply non-zero: the ROM", {5, 0, 0, 0, 0, 0, 0, 0}, false},
        {"a single zero reply: the stub", {0}, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
            if (f.op() == espOp::sync)
                for (uint32_t v : c.values) p.reply(espOp::sync, v, {0, 0});
            return true;
        };
        rig.l().connect();
        EXPECT_EQ(rig.l().inStub, c.inStub) << c.name;
    }
}

TEST(LoaderConnect, UnsupportedReplyToSyncIsRetried) {
    Rig rig;
    int syncs = 0;
    rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
        if (f.op() != espOp::sync) return true;
        // The first SYNC ends in an unsupported error. It is repeated inside the same attempt,
        // which is why no failed attempt is logged below.
        if (++syncs == 1)
            p.reply(0x42, 0, {1, 5});  // an invalid-message failure under another opcode
        else
            answerSyncAsRom(p);
        return true;
    };
    rig.l().connect();
    EXPECT_EQ(syncs, 2);
    EXPECT_TRUE(rig.logs.empty());
}

TEST(LoaderConnect, SilentChip_EightAttemptsAlternatingTimings_ThenNoResponse) {
    Rig rig;
    // The inner catch checks the message and rethrows, so that the outer macro can still check
    // that an exception came out.
    EXPECT_THROW(
        {
            try {
                rig.l().connect();
            } catch (const EspException& e) {
                EXPECT_EQ(e.message, tr("esp.noResponse"));
                throw;
            }
        },
        EspException);
    ASSERT_EQ(rig.logs.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.logs[i], tr("esp.attemptFailed", {{"n", i + 1}, {"total", 8}}));
    // 8 attempts with 5 SYNC requests each.
    EXPECT_EQ(rig.peer->requests(espOp::sync).size(), 40u);
    const auto& t = rig.peer->lineTimes;
    // 8 attempts with 7 line changes each.
    ASSERT_EQ(t.size(), 56u);
    // Attempt i starts at index 7 × i, and its last two changes enclose the boot pin delay. For i
    // = 1 that is t[13] - t[12] = 550.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t[7 * i + 6] - t[7 * i + 5], i % 2 == 0 ? 50u : 550u) << "attempt " << i + 1;
}

// The boot text is sent right after each reset; only the text of the last attempt counts.
TEST(LoaderConnect, BootTextOfLastAttemptExplainsFailure) {
    struct Case {
        const char* name;
        std::string lastText;
        std::string earlierText;
        std::string key;
        // The digits that the failure message must quote. In the last row "boot:xyz" is passed
        // over for lack of digits, 0x1b is taken, and the later 0x3 no longer counts.
        std::string mode;
    } cases[] = {
        {"normal boot", "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n", "", "esp.wrongBootMode", "0x13"},
        {"download boot", "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0))\r\nwaiting for download\r\n", "",
         "esp.noResponse", ""},
        {"no text", "", "", "esp.noResponse", ""},
        {"boot text only in an earlier attempt", "", "boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n", "esp.noResponse", ""},
        {"first boot: with digits wins", "boot:xyz boot:0x1b next boot:0x3", "", "esp.wrongBootMode", "0x1b"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.peer->onLines = [&](ScriptPeer& p) {
            // Seven line changes complete one reset, so text is sent at counts 7, 14 and so on up
            // to 56.
            if (p.lineTimes.size() % 7 != 0) return;
            // The 56th change ends the eighth and last reset.
            const std::string& text = p.lineTimes.size() == 56 ? c.lastText : c.earlierText;
            if (!text.empty()) p.send(Bytes(text.begin(), text.end()));
        };
        std::string message;
        try {
            rig.l().connect();
        } catch (const EspException& e) {
            message = e.message;
        }
        EXPECT_EQ(message, c.key == "esp.wrongBootMode" ? tr(c.key, {{"mode", c.mode}}) : tr(c.key)) << c.name;
    }
}

TEST(LoaderConnect, CancelBeforeAnAttemptSendsNothing) {
    Rig rig;
    rig.cancel = true;
    EXPECT_THROW(rig.l().connect(), EspCancelled);
    // The cancel flag is looked at before the first line change, so a cancelled connect does not
    // reset the chip.
    EXPECT_TRUE(rig.device->lineRequests().empty());
    EXPECT_TRUE(rig.peer->frames.empty());
}

TEST(LoaderConnect, CancelDuringSyncWaitEndsConnect) {
    Rig rig;
    rig.cancelAt(rig.now() + 2000);
    EXPECT_THROW(rig.l().connect(), EspCancelled);
    // Fewer than eight lines shows that the cancel ended the loop before all attempts were used
    // up.
    EXPECT_LT(rig.logs.size(), 8u);
}

TEST(LoaderDetect, ChipIdSelectsRowWithoutMagicRead) {
    Rig rig;
    // The security info payload is 20 bytes, and the two status bytes are appended after it.
    Bytes payload(20, 0);
    payload[12] = 9;  // chip id word at payload offset 12
    rig.peer->answer(espOp::getSecurityInfo, 0, cat(payload, {0, 0}));
    EXPECT_EQ(rig.l().detectChip().name, "ESP32-S3");
    // detectChip also stores the row in the loader, where later calls find it.
    EXPECT_EQ(rig.l().chip->name, "ESP32-S3");
    // A known id settles the matter, so no register read is spent on the magic value.
    EXPECT_TRUE(rig.peer->requests(espOp::readReg).empty());
}

TEST(LoaderDetect, FallsBackToMagicRegister) {
    struct Case {
        const char* name;
        bool securityInfoKnown;
        // Id 2 arrives in a valid reply but has no row by chipId, so the magic value must decide.
        uint32_t chipId;
        uint32_t magic;
        std::string expected;
    } cases[] = {
        {"id not in catalogue", true, 2, 0x1B31506F, "ESP32-C3"},
        {"command unknown to the ROM", false, 0, 0x00F01D83, "ESP32"},
        {"ESP8266 ROM", false, 0, 0xFFF0C101, "ESP8266"},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.securityInfoKnown) {
            Bytes payload(20, 0);
            payload[12] = static_cast<uint8_t>(c.chipId);
            rig.peer->answer(espOp::getSecurityInfo, 0, cat(payload, {0, 0}));
        } else {
            rig.peer->handler = [](ScriptPeer& p, const HostFrame& f) {
                // False passes the request on, so the magic register read is still answered from
                // registers.
                if (f.op() != espOp::getSecurityInfo) return false;
                // Failure code 5 under another opcode makes the command look unsupported;
                // detectChip must take that as having no id and go on.
                p.reply(0x00, 0, {1, 5});
                return true;
            };
        }
        rig.peer->registers[kChipDetectMagicReg] = c.magic;
        EXPECT_EQ(rig.l().detectChip().name, c.expected) << c.name;
    }
}

TEST(LoaderDetect, NeitherIdNorMagicKnown_IsUnknownChip) {
    Rig rig;
    rig.peer->answer(espOp::getSecurityInfo, 0, {1, 5});  // a failure status: no id
    rig.peer->registers[kChipDetectMagicReg] = 0;
    std::string message;
    try {
        rig.l().detectChip();
    } catch (const EspException& e) {
        message = e.message;
    }
    // The message carries an empty id, since none was read, and the magic value padded to eight
    // digits.
    EXPECT_EQ(message, tr("esp.unknownChip", {{"id", std::nullopt}, {"magic", "0x00000000"}}));
    // A failed detection leaves no chip selected.
    EXPECT_EQ(rig.l().chip, nullptr);
}

}  // namespace
}  // namespace vyn
