// The Telnet / COM-PORT-OPTION codec against what servers send, and the
// network port names.
#include <gtest/gtest.h>

#include "serial/net_port.h"
#include "serial/rfc2217.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

// The two outputs of the codec: `data` is the payload for the reader, `reply` the bytes that have
// to go back to the server.
struct Received {
    Bytes data, reply;
};

// The buffers are new for each call, but the negotiation state stays in the codec, so several
// calls on one codec act as one continuing stream.
Received feed(Rfc2217Codec& codec, const Bytes& in) {
    Received r;
    codec.receive(in.data(), in.size(), r.data, r.reply);
    return r;
}

TEST(Rfc2217Codec, NegotiatesBinaryAndTheComPortOptionAndRefusesTheRest) {
    Rfc2217Codec codec;
    // The offers go out first. The codec must remember them to tell an acknowledgement from a new
    // request.
    EXPECT_EQ(codec.opening(),
              (Bytes{kIac, kWill, kBinary, kIac, kWill, kComPort, kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
    struct Step {
        const char* name;
        Bytes in;
        Bytes reply;
    } steps[] = {
        // Acknowledgements of what was asked: nothing to answer.
        {"server agrees",
         {kIac, kDo, kBinary, kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead},
         {}},
        // Asked again: no answer, or the two sides would loop.
        {"asked again", {kIac, kDo, kBinary, kIac, kWill, kBinary}, {}},
        {"echo and terminal type refused", {kIac, kWill, 1, kIac, kDo, 24}, {kIac, kDont, 1, kIac, kWont, 24}},
        {"binary withdrawn", {kIac, kDont, kBinary}, {kIac, kWont, kBinary}},
    };
    // The rows share one codec, so their order matters: binary can be withdrawn in the last row
    // only because the first one agreed on it.
    for (const Step& s : steps) EXPECT_EQ(feed(codec, s.in).reply, s.reply) << s.name;
    EXPECT_TRUE(codec.comPortAccepted());
    EXPECT_FALSE(codec.comPortRefused());

    // Refusing an option that was only offered needs no answer, unlike the withdrawal above, where
    // an agreed option is switched off and confirmed with WONT.
    Rfc2217Codec refusing;
    refusing.opening();
    EXPECT_TRUE(feed(refusing, {kIac, kDont, kComPort}).reply.empty());
    EXPECT_TRUE(refusing.comPortRefused());
    EXPECT_FALSE(refusing.comPortAccepted());
}

TEST(Rfc2217Codec, EscapesDataAndSeparatesItFromTheServersAnswers) {
    Bytes out;
    // Four bytes become six, as each kIac is doubled and the others pass unchanged.
    Rfc2217Codec::escape(Bytes{0x00, kIac, 0xC0, kIac}.data(), 4, out);
    EXPECT_EQ(out, (Bytes{0x00, kIac, kIac, 0xC0, kIac, kIac}));
    // Rate as 4 bytes big-endian; a value byte 0xFF doubled inside the subnegotiation.
    EXPECT_EQ(Rfc2217Codec::setBaud(921600), (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x0E, 0x10, 0x00, kIac, kSe}));
    // The last value byte is 0xFF, so three kIac stand in a row: two for the doubled byte and one
    // that opens the closing kIac, kSe.
    EXPECT_EQ(Rfc2217Codec::setBaud(0x0001C2FF),
              (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x01, 0xC2, kIac, kIac, kIac, kSe}));
    const struct {
        uint8_t control;
        uint8_t code;
    } lines[] = {{comport::kDtrOn, 8}, {comport::kDtrOff, 9}, {comport::kRtsOn, 11}, {comport::kRtsOff, 12}};
    for (const auto& l : lines)
        EXPECT_EQ(Rfc2217Codec::setControl(l.control), (Bytes{kIac, kSb, kComPort, 5, l.code, kIac, kSe}));

    Rfc2217Codec codec;
    codec.opening();
    // Data around an answer that grants another rate than asked, split at every byte.
    const Bytes stream = {0x01, kIac, kIac, 0x02, kIac, kSb,  kComPort, 101,           0x00,
                          0x07, 0x08, 0x00, kIac, kSe,  0x03, kIac,     241 /* NOP */, 0x04};
    Bytes data, reply;
    // One byte per call means that the escapes and the answer are cut at every possible point, so
    // the parser has to keep its place between calls.
    for (uint8_t b : stream) codec.receive(&b, 1, data, reply);
    EXPECT_EQ(data, (Bytes{0x01, kIac, 0x02, 0x03, 0x04}));
    EXPECT_TRUE(reply.empty());
    // The answer carries code 101 but is counted under the command it belongs to, code 1.
    EXPECT_EQ(codec.answers(comport::kSetBaud), 1u);
    // The value bytes 00 07 08 00 read big-endian are 0x00070800, which is 460800.
    EXPECT_EQ(codec.grantedBaud(), 460800u);
}

TEST(Rfc2217Codec, AnOverlongSubnegotiationIsDroppedAndTheStreamGoesOn) {
    Rfc2217Codec codec;
    Bytes in = {kIac, kSb, kComPort, 101};
    // The codec must stop storing such a value but go on looking for kIac, kSe. Otherwise the 0x55
    // after it would be lost as part of the answer.
    in.insert(in.end(), 10000, 0x41);
    in.insert(in.end(), {kIac, kSe, 0x55});
    const Received r = feed(codec, in);
    EXPECT_TRUE(codec.droppedOverlong());
    // The value is dropped whole: it counts neither as an answer nor as a granted rate, not even
    // from its first four bytes.
    EXPECT_EQ(codec.answers(comport::kSetBaud), 0u);
    EXPECT_FALSE(codec.grantedBaud().has_value());
    EXPECT_EQ(r.data, Bytes{0x55});
}

// A row without a kind must be refused, and its host and port are not looked at. The accepted rows
// show that the scheme ignores case, that the brackets of an IPv6 address are removed and that
// 65535 is the highest port.
TEST(NetPort, AddressesOfBothKindsAndWhatIsRefused) {
    struct Case {
        const char* name;
        std::optional<NetPortAddress::Kind> kind;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"rfc2217://127.0.0.1:4000", NetPortAddress::Kind::rfc2217, "127.0.0.1", 4000},
        {"RFC2217://rack-pi.local:2001", NetPortAddress::Kind::rfc2217, "rack-pi.local", 2001},
        {"socket://[::1]:65535", NetPortAddress::Kind::socket, "::1", 65535},
        {"socket://host:0", std::nullopt, "", 0},
        {"socket://host:65536", std::nullopt, "", 0},
        {"rfc2217://host", std::nullopt, "", 0},
        {"rfc2217://:4000", std::nullopt, "", 0},
        {"rfc2217://host:4000/path", std::nullopt, "", 0},
        {"rfc2217://user@host:4000", std::nullopt, "", 0},
        {"rfc2217://[::1:4000", std::nullopt, "", 0},
        {"rfc2217://[nothex]:4000", std::nullopt, "", 0},
        {"/dev/ttyUSB0", std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        const auto a = parseNetPort(c.name);
        // Must be fatal, since the lines below dereference both optionals.
        ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.name;
        if (!a) continue;
        EXPECT_EQ(a->kind, *c.kind) << c.name;
        EXPECT_EQ(a->host, c.host) << c.name;
        EXPECT_EQ(a->port, c.port) << c.name;
    }
    EXPECT_TRUE(isNetPortName("socket://x"));
    EXPECT_FALSE(isNetPortName("COM3"));
}

}  // namespace
}  // namespace vyn
