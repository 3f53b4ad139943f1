#pragma once
// The client side of Telnet with the COM-PORT-OPTION (RFC 854, 856, 2217) as
// bytes in and bytes out, without any socket: what to send to open the
// session, to set the rate and the lines, and how to split what the server
// sends into the serial data and the server's answers. The server is an
// unchecked peer: subnegotiations are bounded, unknown options refused, and
// nothing it sends can make the codec send without end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vyn {

namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
}  // namespace telnet

namespace comport {
inline constexpr uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                         kPurgeData = 12;
// The server answers a command with its code plus this.
inline constexpr uint8_t kAnswer = 100;
inline constexpr uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12, kNoFlowControl = 1;
inline constexpr uint8_t kParityNone = 1, kStopOne = 1, kPurgeBoth = 3;
}  // namespace comport

class Rfc2217Codec {
public:
    // The longest subnegotiation taken from the server; longer ones are dropped.
    static constexpr size_t kMaxSubnegotiation = 64;

    // What the client sends first: binary both ways, the COM-PORT-OPTION, and
    // no go-aheads.
    std::vector<uint8_t> opening();

    // Serial data for the server, every IAC byte doubled.
    static void escape(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
    // One COM-PORT-OPTION command with its value (rates as 4 bytes, big-endian).
    static std::vector<uint8_t> command(uint8_t code, const std::vector<uint8_t>& value);
    static std::vector<uint8_t> setBaud(uint32_t baud);
    static std::vector<uint8_t> setControl(uint8_t value) { return command(comport::kSetControl, {value}); }

    // Splits bytes from the server: serial data is appended to `data`, and the
    // answers the negotiation needs to `reply` (to be sent as they are).
    void receive(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& reply);

    // The server's answers so far.
    bool comPortAccepted() const { return local_[telnet::kComPort] == State::on; }
    bool comPortRefused() const { return comPortRefused_; }
    // How many answers arrived to a command code (SET-BAUDRATE: 1, …).
    unsigned answers(uint8_t code) const { return code < answers_.size() ? answers_[code] : 0; }
    // The rate in the last answer to SET-BAUDRATE.
    std::optional<uint32_t> grantedBaud() const { return grantedBaud_; }
    // A subnegotiation longer than kMaxSubnegotiation was dropped.
    bool droppedOverlong() const { return droppedOverlong_; }

private:
    enum class State : uint8_t { off, asked, on };
    enum class Rx : uint8_t { data, iac, option, sub, subIac };

    std::array<State, 256> local_{};   // options we do (WILL)
    std::array<State, 256> remote_{};  // options the server does (we said DO)
    std::array<unsigned, 32> answers_{};
    std::optional<uint32_t> grantedBaud_;
    bool comPortRefused_ = false;
    bool droppedOverlong_ = false;

    Rx rx_ = Rx::data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    bool subTooLong_ = false;

    void _option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
    void _subnegotiation();
};

}  // namespace vyn
