// Stub upload and start, baud switch, SPI attach, flash id and geometry.
#include <gtest/gtest.h>

#include "loader_script.h"

namespace vyn {
namespace {

using namespace vyn::test;

// Returns a reference into kChips, so its address can be stored as the loader's chip. The name
// must be in the table, because the search result is dereferenced directly.
const ChipDef& row(std::string_view name) {
    return *std::find_if(kChips.begin(), kChips.end(), [&](const ChipDef& d) { return d.name == name; });
}

// Encodes three bytes as four characters and pads a short last group with '='. The single byte
// 0x4D gives v = 0x4D0000, whose top two six-bit groups are 19 and 16, so the result is "TQ==".
std::string base64Of(const Bytes& b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < b.size(); i += 3) {
        // Bytes past the end count as zero, so the last real character of a short group gets zero
        // bits at its low end.
        uint32_t v =
            uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
        s += k[v >> 18];
        s += k[(v >> 12) & 63];
        s += i + 1 < b.size() ? k[(v >> 6) & 63] : '=';
        s += i + 2 < b.size() ? k[v & 63] : '=';
    }
    return s;
}

// The values step by 13 and wrap at 256: seed 9 gives 9, 22, 35, and seed 1 reaches 261 at index
// 20, which is stored as 5.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// A ROM that accepts RAM uploads and, on MEM_END, starts the stub which greets with OHAI.
void romStartingStub(ScriptPeer& p) {
    p.answer(espOp::memBegin);
    p.answer(espOp::memData);
    // Returning false leaves the frame to the answers prepared above; true means that the handler
    // has dealt with it.
    p.handler = [](ScriptPeer& q, const HostFrame& f) {
        if (f.op() != espOp::memEnd) return false;
        q.reply(espOp::memEnd, 0, {0, 0});
        q.sendFrame({'O', 'H', 'A', 'I'}, 5);
        return true;
    };
}

TEST(LoaderStub, UploadsBothSegmentsInBlocksAndStartsAtEntry) {
    // 7000 bytes are one full block of 6144 plus 856, and 100 bytes fit in one short block, so
    // both the splitting and the unpadded tail are covered.
    const Bytes text = pattern(7000, 1), data = pattern(100, 9);
    // The addresses are plain decimal numbers and the segments base64 text. bss_start is an extra
    // key that must not disturb the upload.
    std::string json = R"({"entry": 1074521560, "text": ")" + base64Of(text) +
                       R"(", "text_start": 1074520064, "data": ")" + base64Of(data) +
                       R"(", "data_start": 1073605544, "bss_start": 1})";
    Rig rig(EspLoader::StubMap{{"esp32", json}});
    rig.l().chip = &row("ESP32");
    romStartingStub(*rig.peer);
    rig.l().runStub();
    EXPECT_TRUE(rig.l().inStub);
    // The logged size is the sum of both segments, 7000 + 100.
    EXPECT_EQ(rig.logs, std::vector<std::string>{tr("esp.stubUpload", {{"n", 7100}})});

    auto begins = rig.peer->requests(espOp::memBegin);
    ASSERT_EQ(begins.size(), 2u);
    // The words are total size, number of blocks, block size and load address. The count is
    // rounded up: 7000 / 6144 gives 2. The block size stays 6144 even for the 100-byte segment.
    EXPECT_EQ(begins[0].data(), words({7000, 2, 6144, 1074520064}));
    EXPECT_EQ(begins[1].data(), words({100, 1, 6144, 1073605544}));
    auto blocks = rig.peer->requests(espOp::memData);
    ASSERT_EQ(blocks.size(), 3u);
    const Bytes first(text.begin(), text.begin() + 6144), second(text.begin() + 6144, text.end());
    // Each block starts with its own length, its sequence number and two zero words. The checksum
    // covers the payload alone, not these four words.
    EXPECT_EQ(blocks[0].data(), cat(words({6144, 0, 0, 0}), first));
    EXPECT_EQ(blocks[0].chk(), xorChecksum(first));
    EXPECT_EQ(blocks[1].data(), cat(words({856, 1, 0, 0}), second));
    EXPECT_EQ(blocks[1].chk(), xorChecksum(second));
    // The sequence number starts again at 0 for the second segment.
    EXPECT_EQ(blocks[2].data(), cat(words({100, 0, 0, 0}), data));
    auto end = rig.peer->requests(espOp::memEnd);
    ASSERT_EQ(end.size(), 1u);
    // With a real entry address the first word is 0. The next test covers entry 0, where it
    // becomes 1.
    EXPECT_EQ(end[0].data(), words({0, 1074521560}));
}

TEST(LoaderStub, WithoutDataSegmentUploadsTextOnlyAndEntryZeroSendsOne) {
    const Bytes text = pattern(40, 3);
    // A missing data key and an explicit null must behave alike: one MEM_BEGIN for the text and
    // nothing for the data.
    for (const char* dataField : {"", R"(, "data": null)"}) {
        Rig rig(EspLoader::StubMap{
            {"esp32c3", R"({"entry": 0, "text_start": 4096, "text": ")" + base64Of(text) + "\"" + dataField + "}"}});
        rig.l().chip = &row("ESP32-C3");
        romStartingStub(*rig.peer);
        rig.l().runStub();
        EXPECT_EQ(rig.logs, std::vector<std::string>{tr("esp.stubUpload", {{"n", 40}})});
        EXPECT_EQ(rig.peer->requests(espOp::memBegin).size(), 1u);
        EXPECT_EQ(rig.peer->requests(espOp::memEnd)[0].data(), words({1, 0}));
    }
}

// Outcomes of the start by what follows MEM_END.
TEST(LoaderStub, GreetingDecidesWhetherStubStarted) {
    // started means that runStub returns with inStub set, failed that it throws the stub failure
    // message, and timedOut that it throws EspTimeout.
    enum Outcome { started, failed, timedOut };
    struct Case {
        const char* name;
        std::function<void(ScriptPeer&)> afterMemEnd;
        Outcome outcome;
    } cases[] = {
        // The frame after OHAI would fail the start if it were read: OHAI seen inside command is enough.
        {"OHAI before the MEM_END reply",
         [](ScriptPeer& p) {
             p.sendFrame({'O', 'H', 'A', 'I'});
             p.reply(espOp::memEnd, 0, {0, 0});
             p.sendFrame({0x55, 0x55});
         },
         started},
        {"OHAI after the reply",
         [](ScriptPeer& p) {
             p.reply(espOp::memEnd, 0, {0, 0});
             p.sendFrame({'O', 'H', 'A', 'I'}, 50);
         },
         started},
        {"failed MEM_END reply is ignored",
         [](ScriptPeer& p) {
             // The status bytes report an error here, yet the greeting that follows still counts
             // as a successful start.
             p.reply(espOp::memEnd, 0, {1, 6});
             p.sendFrame({'O', 'H', 'A', 'I'}, 20);
         },
         started},
        {"no MEM_END reply, greeting later",
         [](ScriptPeer& p) {
             p.sendFrame({'O', 'H', 'A', 'I'}, 1000);
         },
         started},
        {"another frame instead of the greeting",
         [](ScriptPeer& p) {
             p.reply(espOp::memEnd, 0, {0, 0});
             p.sendFrame({'O', 'H', 'A', 'X'}, 20);
         },
         failed},
        {"silence", [](ScriptPeer&) {}, timedOut},
    };
    for (const auto& c : cases) {
        // "AAAA" decodes to three zero bytes, the smallest upload that needs no padding. Only the
        // start matters in this test.
        Rig rig(EspLoader::StubMap{{"esp32s3", R"({"entry": 5, "text_start": 4096, "text": "AAAA"})"}});
        rig.l().chip = &row("ESP32-S3");
        rig.peer->answer(espOp::memBegin);
        rig.peer->answer(espOp::memData);
        // The upload commands fall through to the prepared answers, and MEM_END alone is played by
        // the case. Capturing by reference is fine because the rig and the case both live through
        // this pass of the loop.
        rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
            if (f.op() != espOp::memEnd) return false;
            c.afterMemEnd(p);
            return true;
        };
        switch (c.outcome) {
            case started:
                rig.l().runStub();
                EXPECT_TRUE(rig.l().inStub) << c.name;
                break;
            case failed:
                try {
                    rig.l().runStub();
                    // Reached only if runStub returned normally; it records a failure without
                    // throwing, so the loop goes on to the next case.
                    ADD_FAILURE() << c.name;
                } catch (const EspException& e) {
                    EXPECT_EQ(e.message, tr("esp.stubFailed")) << c.name;
                }
                // A failed start must not leave the loader believing that the stub is running,
                // since later commands are built differently for stub and ROM.
                EXPECT_FALSE(rig.l().inStub);
                break;
            case timedOut:
                EXPECT_THROW(rig.l().runStub(), EspTimeout) << c.name;
                break;
        }
    }
}

TEST(LoaderStub, AlreadyRunningStubSendsNothing) {
    Rig rig;
    rig.l().chip = &row("ESP32");
    rig.l().inStub = true;
    rig.l().runStub();
    // Not one frame may go out: runStub has to see the flag before it looks for a stub or touches
    // the board.
    EXPECT_TRUE(rig.peer->frames.empty());
}

TEST(LoaderStub, MissingStubNamesTheChip) {
    // The map has an entry, but for another chip, so the lookup fails before the empty JSON object
    // is ever used.
    Rig rig(EspLoader::StubMap{{"esp32", "{}"}});
    rig.l().chip = &row("ESP32-P4");
    try {
        rig.l().runStub();
        ADD_FAILURE();
    } catch (const EspException& e) {
        EXPECT_EQ(e.message, tr("esp.noStub", {{"chip", "ESP32-P4"}}));
    }
}

TEST(LoaderStub, MalformedStubFileIsNotAProtocolError) {
    // The three files fail at different stages: text that is not JSON, an object without entry and
    // text_start, and a segment with '!', which is outside the base64 alphabet.
    for (const char* json : {"not json", R"({"text": "AAAA"})", R"({"entry": 1, "text_start": 1, "text": "A!"})"}) {
        Rig rig(EspLoader::StubMap{{"esp32", json}});
        rig.l().chip = &row("ESP32");
        bool espError = false, otherError = false;
        try {
            rig.l().runStub();
        } catch (const EspException&) {
            // This handler stands first, so the one below it sees only exceptions that are not an
            // EspException. A bad stub file must end up there, as the fault is not in the talk
            // with the board.
            espError = true;
        } catch (const std::exception&) {
            otherError = true;
        }
        EXPECT_FALSE(espError) << json;
        EXPECT_TRUE(otherError) << json;
    }
}

TEST(LoaderStub, MemBeginFailureNamesPreparingRam) {
    Rig rig(EspLoader::StubMap{{"esp32", R"({"entry": 1, "text_start": 1, "text": "AAAA"})"}});
    rig.l().chip = &row("ESP32");
    // The first status byte marks the failure and the second gives the reason, so 5 selects the
    // text esp.err.05 in the expected message.
    rig.peer->answer(espOp::memBegin, 0, {1, 5});
    try {
        rig.l().runStub();
        ADD_FAILURE();
    } catch (const EspException& e) {
        EXPECT_EQ(e.message, tr("esp.failed", {{"what", tr("esp.memBegin")}, {"reason", tr("esp.err.05")}}));
    }
}

TEST(LoaderStub, ChangeBaudTellsCurrentRateOnlyToStub) {
    for (bool stub : {true, false}) {
        Rig rig;
        rig.l().inStub = stub;
        rig.peer->answer(espOp::changeBaudrate);
        // After the switch the loader reads a register to find out whether the board answers at
        // the new rate, so the peer needs a value to return.
        rig.peer->registers[kChipDetectMagicReg] = 0x00F01D83;
        EXPECT_EQ(rig.l().changeBaud(921600), 921600u);
        auto req = rig.peer->requests(espOp::changeBaudrate);
        ASSERT_EQ(req.size(), 1u);
        // The second word is the old rate, 115200, when the stub is running, and 0 when the ROM
        // is.
        EXPECT_EQ(req[0].data(), words({921600, stub ? 115200u : 0u}));
        EXPECT_EQ(rig.port->baud(), 921600u);
        EXPECT_EQ(rig.peer->bauds.back(), 921600u);
    }
}

// The rate a session goes on at is the one the board answers at, whatever it
// replied: a refused or unconfirmed switch keeps the old rate.
TEST(LoaderStub, ChangeBaudGoesOnAtTheRateTheBoardAnswersAt) {
    // What the board replies and what it really does are set separately, so the cases can
    // contradict each other. In "confirmed but not switched" the board stays at 115200, hears
    // nothing at 921600, and the session must end up back at 115200.
    struct Case {
        const char* what;
        std::optional<Bytes> reply;  // none: no reply
        bool boardSwitches;
        bool boardAnswers;
        std::optional<uint32_t> inUse;  // none: the session is lost
    } cases[] = {
        {"accepted", Bytes{0, 0}, true, true, 921600},
        {"refused with a failure status", Bytes{1, 5}, false, true, 115200},
        {"confirmed but not switched", Bytes{0, 0}, false, true, 115200},
        {"no reply, still at the old rate", std::nullopt, false, true, 115200},
        {"no reply, but switched", std::nullopt, true, true, 921600},
        {"refused, yet switched", Bytes{1, 5}, true, true, 921600},
        {"answers nowhere", Bytes{0, 0}, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.l().inStub = true;
        uint32_t boardRate = 115200;
        rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
            if (f.op() == espOp::changeBaudrate) {
                if (c.reply) p.reply(f.op(), 0, *c.reply);
                // The board changes its rate after replying, so its reply still belongs to the old
                // rate.
                if (c.boardSwitches) boardRate = 921600;
                return true;
            }
            if (f.op() == espOp::readReg) {
                // Until the host has changed its rate for the first time the list is empty, and
                // the starting rate of 115200 applies.
                const uint32_t hostRate = p.bauds.empty() ? 115200 : p.bauds.back();
                // At another rate than the host's the board hears noise and says nothing.
                if (c.boardAnswers && hostRate == boardRate) p.reply(f.op(), 0x00F01D83, {0, 0});
                // True even when nothing was sent: the request counts as handled, so no other
                // answer can break the silence.
                return true;
            }
            return false;
        };
        if (c.inUse) {
            EXPECT_EQ(rig.l().changeBaud(921600), *c.inUse);
            // The return value and the port must agree, or the caller would go on at a rate the
            // port is not using.
            EXPECT_EQ(rig.port->baud(), *c.inUse);
        } else {
            try {
                rig.l().changeBaud(921600);
                ADD_FAILURE() << "a board answering at neither rate is lost";
            } catch (const EspException& e) {
                // The message names both rates, since the loader has tried the new and the old one
                // by then.
                EXPECT_EQ(e.message, tr("esp.baudLost", {{"baud", 921600}, {"old", 115200}}));
            }
        }
    }
}

TEST(LoaderStub, SpiAttachWordsDependOnStubAndChip) {
    struct Case {
        const char* chip;
        bool stub;
        // An empty value means that no attach command may be sent at all, as for the ESP8266 ROM.
        // The stub takes one zero word, while the ESP32-C3 ROM takes two.
        std::optional<Bytes> data;
    } cases[] = {{"ESP32", true, words({0})}, {"ESP32-C3", false, words({0, 0})}, {"ESP8266", false, std::nullopt}};
    for (const auto& c : cases) {
        Rig rig;
        rig.l().chip = &row(c.chip);
        rig.l().inStub = c.stub;
        rig.peer->answer(espOp::spiAttach);
        rig.l().spiAttach();
        auto req = rig.peer->requests(espOp::spiAttach);
        if (c.data) {
            ASSERT_EQ(req.size(), 1u) << c.chip;
            EXPECT_EQ(req[0].data(), *c.data) << c.chip;
        } else {
            EXPECT_TRUE(req.empty()) << c.chip;
        }
    }
}

// The register traffic of one JEDEC read, as (write?, address, value) in order.
struct RegOp {
    bool write;
    uint32_t address;
    uint32_t value;
    // Compares all three fields, which lets the tests compare whole sequences and count equal
    // entries.
    bool operator==(const RegOp&) const = default;
};
// Keeps only register reads and writes, in the order the host sent them. A read request carries no
// value, so its value is set to 0.
std::vector<RegOp> regTraffic(const ScriptPeer& p) {
    std::vector<RegOp> ops;
    for (const auto& f : p.frames) {
        if (f.op() == espOp::writeReg) ops.push_back({true, f.word(0), f.word(1)});
        if (f.op() == espOp::readReg) ops.push_back({false, f.word(0), 0});
    }
    return ops;
}

// A controller that finishes the user command at once: the busy bit clears and W0 holds the id.
void instantSpi(ScriptPeer& p, uint32_t base, uint32_t w0Offset, uint32_t id) {
    // Everything is captured by copy, because the handler runs long after this function has
    // returned.
    p.handler = [=](ScriptPeer& q, const HostFrame& f) {
        // Writing 0x40000 to the base register starts the command. The id is stored before the
        // reply goes out, so it is in place when the loader polls and then reads W0.
        if (f.op() == espOp::writeReg && f.word(0) == base && f.word(1) == 0x40000) {
            q.registers[base + w0Offset] = id;
            q.reply(espOp::writeReg, 0, {0, 0});
            return true;
        }
        return false;
    };
}

TEST(LoaderSpi, JedecReadProgramsControllerAndRestoresRegisters) {
    Rig rig;
    rig.l().chip = &row("ESP32-C3");
    const uint32_t b = 0x60002000;
    // 0x11 and 0x22 are marker values: the loader has to save them before programming the
    // controller and write the same values back at the end.
    rig.peer->registers = {{b, 0}, {b + 0x18, 0x11}, {b + 0x20, 0x22}, {b + 0x58, 0}};
    // The controller clears the busy bit and fills W0 when the command starts.
    rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
        if (f.op() == espOp::writeReg && f.word(0) == b && f.word(1) == 0x40000) {
            p.registers[b + 0x58] = 0x1640EF;
            p.reply(espOp::writeReg, 0, {0, 0});
            return true;
        }
        return false;
    };
    EXPECT_EQ(rig.l().spiFlashCommand(), 0x1640EFu);
    // The order is the point: save two registers, set the read length, the flags and the command,
    // clear W0, start, poll, read the result, restore. The length is written as bits minus one, so
    // 23 stands for a 24-bit id, and 0x9F in the low byte is the JEDEC read-id command.
    EXPECT_EQ(regTraffic(*rig.peer), (std::vector<RegOp>{{false, b + 0x18, 0},
                                                         {false, b + 0x20, 0},
                                                         {true, b + 0x28, 23},
                                                         {true, b + 0x18, 0x90000000},
                                                         {true, b + 0x20, 0x7000009F},
                                                         {true, b + 0x58, 0},
                                                         {true, b, 0x40000},
                                                         {false, b, 0},
                                                         {false, b + 0x58, 0},
                                                         {true, b + 0x18, 0x11},
                                                         {true, b + 0x20, 0x22}}));
}

TEST(LoaderSpi, Esp8266PutsReadLengthIntoUsr1) {
    Rig rig;
    rig.l().chip = &row("ESP8266");
    const uint32_t b = 0x60000200;
    rig.peer->registers = {{b, 0}, {b + 0x1C, 0}, {b + 0x24, 0}, {b + 0x40, 0}};
    instantSpi(*rig.peer, b, 0x40, 0x1440C8);
    EXPECT_EQ(rig.l().spiFlashCommand(), 0x1440C8u);
    auto ops = regTraffic(*rig.peer);
    // Entries 0 and 1 are the two saving reads, so entry 2 is the first write. On this chip the
    // same length, 23, sits eight bits higher: 23 << 8 is 0x1700.
    EXPECT_EQ(ops[2], (RegOp{true, b + 0x20, 0x1700}));
}

TEST(LoaderSpi, BusyBitNeverClearing_TimesOutAfterTenPolls) {
    Rig rig;
    rig.l().chip = &row("ESP32");
    const uint32_t b = 0x3FF42000;
    // The base register is left out because the handler below answers each read of it with the
    // busy bit 0x40000 still set.
    rig.peer->registers = {{b + 0x1C, 0}, {b + 0x24, 0}};
    rig.peer->handler = [&](ScriptPeer& p, const HostFrame& f) {
        if (f.op() == espOp::readReg && f.word(0) == b) {
            p.reply(espOp::readReg, 0x40000, {0, 0});
            return true;
        }
        return false;
    };
    try {
        rig.l().spiFlashCommand();
        ADD_FAILURE();
    } catch (const EspException& e) {
        EXPECT_EQ(e.message, tr("esp.spiTimeout"));
    }
    auto ops = regTraffic(*rig.peer);
    // Ten reads of the base register are the whole budget; the loader then gives up with an error
    // instead of polling on.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), RegOp{false, b, 0}), 10);
    EXPECT_EQ(ops.back(), (RegOp{false, b, 0}));  // nothing restored
}

TEST(LoaderSpi, FlashSizeFromCapacityCode) {
    struct Case {
        // The low byte of the id selects the vendor and the third byte is the capacity code. Codes
        // such as 0x16 are a power of two: 1 << 22 is 0x400000. Others do not follow that rule,
        // for example 0x20 gives 0x4000000 and 0x39 gives 0x2000000, so the size cannot come from
        // a shift alone.
        uint32_t id;
        std::optional<uint32_t> size;
        std::string vendor;
        // The size sent to the stub. When the code is unknown, as with 0x1D, the reported size
        // stays empty but the stub is still told 0x400000.
        uint32_t paramsSize;
    } cases[] = {
        {0x1640EF, 0x400000, "Winbond", 0x400000},
        {0x1840C8, 0x1000000, "GigaDevice", 0x1000000},
        {0x2040EF, 0x4000000, "Winbond", 0x4000000},
        {0x3940C2, 0x2000000, "Macronix", 0x2000000},
        {0x12605E, 0x40000, "Zbit", 0x40000},
        {0x1C4020, 0x10000000, "XMC / Micron", 0x10000000},
        {0x224020, 0x10000000, "XMC / Micron", 0x10000000},
        {0x3A4020, 0x4000000, "XMC / Micron", 0x4000000},
        {0xFFFFFF, std::nullopt, "", 0x400000},
        {0x11FFFF, std::nullopt, "", 0x400000},
        {0x1D40EF, std::nullopt, "Winbond", 0x400000},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.l().chip = &row("ESP32-S3");
        rig.l().inStub = true;
        const uint32_t b = 0x60002000;
        rig.peer->registers = {{b, 0}, {b + 0x18, 0}, {b + 0x20, 0}, {b + 0x58, 0}};
        instantSpi(*rig.peer, b, 0x58, c.id);
        rig.peer->answer(espOp::spiSetParams);
        ChipInfo info;
        rig.l().detectFlash(info);
        EXPECT_EQ(info.flashId, c.id);
        EXPECT_EQ(info.flashSize, c.size) << std::hex << c.id;
        // An empty vendor in the table stands for the translated "unknown vendor" text.
        EXPECT_EQ(info.flashVendor, c.vendor.empty() ? tr("common.unknownVendor") : c.vendor);
        auto params = rig.peer->requests(espOp::spiSetParams);
        ASSERT_EQ(params.size(), 1u);
        // Only the second word depends on the flash chip; the other geometry values are the same
        // for each id in the table.
        EXPECT_EQ(params[0].data(), words({0, c.paramsSize, 65536, 4096, 256, 0xFFFF}));
    }
}

TEST(LoaderSpi, FlashParamsFailureIsLoggedNotRaised) {
    Rig rig;
    rig.l().chip = &row("ESP32-S3");
    rig.l().inStub = true;
    const uint32_t b = 0x60002000;
    rig.peer->registers = {{b, 0}, {b + 0x18, 0}, {b + 0x20, 0}, {b + 0x58, 0}};
    instantSpi(*rig.peer, b, 0x58, 0x1640EF);
    // The stub refuses the parameters with status 0xC3. The failure may only add a log line:
    // detectFlash must still return with the size it worked out from the id.
    rig.peer->answer(espOp::spiSetParams, 0, {0xC3, 0});
    ChipInfo info;
    rig.l().detectFlash(info);
    EXPECT_EQ(info.flashSize, 0x400000u);
    EXPECT_EQ(rig.logs, std::vector<std::string>{
                            tr("esp.failed", {{"what", tr("esp.flashParams")}, {"reason", tr("esp.stubErr.C3")}})});
}

}  // namespace
}  // namespace vyn
