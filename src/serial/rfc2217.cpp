/*
 * Keeps a Telnet client's negotiation state and translates between serial data and the escaped
 * byte stream. Received bytes run through a small state machine that passes plain data on, hands
 * each option verb to the negotiation and collects subnegotiations until their end mark. The
 * negotiation holds one state per option and direction, and `opening` marks its requests there, so
 * it has to run before the server's answers are fed in. Finished COM-PORT answers only update
 * counters and the granted rate, which callers read afterwards.
 */
#include "serial/rfc2217.h"

namespace vyn {

using namespace telnet;

namespace {

// The options this client takes, in each direction.
bool weDo(uint8_t option) { return option == kBinary || option == kComPort || option == kSuppressGoAhead; }
bool theyMayDo(uint8_t option) { return option == kBinary || option == kSuppressGoAhead || option == kComPort; }

void put(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) { out.insert(out.end(), {kIac, verb, option}); }

}  // namespace

std::vector<uint8_t> Rfc2217Codec::opening() {
    std::vector<uint8_t> out;
    for (uint8_t option : {kBinary, kComPort}) {
        put(out, kWill, option);
        // Marked as asked so that the server's DO counts as the answer to this WILL: `_option`
        // then switches the option on without sending a second one.
        local_[option] = State::asked;
    }
    for (uint8_t option : {kBinary, kSuppressGoAhead}) {
        put(out, kDo, option);
        remote_[option] = State::asked;
    }
    return out;
}

// `data` must not point into `out`, because growing `out` may move its storage. The output can
// reach twice the input's length.
void Rfc2217Codec::escape(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
}

std::vector<uint8_t> Rfc2217Codec::command(uint8_t code, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out{kIac, kSb, kComPort, code};
    escape(value.data(), value.size(), out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

// 115200 is 0x0001C200 and goes out as 255 250 44 1 0 1 194 0 255 240. A rate byte of 255 is
// doubled by `command`.
std::vector<uint8_t> Rfc2217Codec::setBaud(uint32_t baud) {
    return command(comport::kSetBaud, {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)});
}

void Rfc2217Codec::_option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
    // Answers only change of state (RFC 854's rule against loops): a request
    // for what is already so gets no answer.
    switch (verb) {
        case kDo:
            if (!weDo(option)) {
                if (local_[option] != State::off) local_[option] = State::off;
                put(reply, kWont, option);
            } else if (local_[option] != State::on) {
                // Off means the server asked first, so agreement must be sent. After `opening`, DO
                // 44 finds the state asked and is accepted silently.
                if (local_[option] == State::off) put(reply, kWill, option);
                local_[option] = State::on;
            }
            break;
        case kDont:
            if (local_[option] != State::off) {
                // From asked, the DONT is itself the answer to our WILL and needs no reply; only
                // leaving the on state is confirmed.
                if (local_[option] == State::on) put(reply, kWont, option);
                // Stays set once raised, even if a later DO turns the option on.
                if (option == kComPort) comPortRefused_ = true;
                local_[option] = State::off;
            }
            break;
        case kWill:
            if (!theyMayDo(option)) {
                put(reply, kDont, option);
            } else if (remote_[option] != State::on) {
                if (remote_[option] == State::off) put(reply, kDo, option);
                remote_[option] = State::on;
            }
            break;
        case kWont:
            if (remote_[option] != State::off) {
                if (remote_[option] == State::on) put(reply, kDont, option);
                remote_[option] = State::off;
            }
            break;
        default:
            break;
    }
}

void Rfc2217Codec::_subnegotiation() {
    if (subTooLong_) {
        droppedOverlong_ = true;
        return;
    }
    if (sub_.size() < 2 || sub_[0] != kComPort) return;  // another option's: not ours
    const uint8_t code = sub_[1];
    // Also keeps the subtraction below from wrapping round.
    if (code < comport::kAnswer) return;  // the server's own commands (signatures, flow control): none needed
    const uint8_t command = static_cast<uint8_t>(code - comport::kAnswer);
    // The code comes from the server, so it is checked against the 32 counters: 131 is the last
    // one counted.
    if (command < answers_.size()) ++answers_[command];
    // Six bytes are the option, the code and a four-byte rate: 44 101 0 1 194 0 grants 115200. An
    // answer of another length is counted but leaves the rate as it was.
    if (command == comport::kSetBaud && sub_.size() == 6)
        grantedBaud_ = uint32_t(sub_[2]) << 24 | uint32_t(sub_[3]) << 16 | uint32_t(sub_[4]) << 8 | sub_[5];
}

// The parser state lives in members, so a command may be split between calls at any byte. Both
// output vectors are appended to, not cleared.
void Rfc2217Codec::receive(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& reply) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (rx_) {
            case Rx::data:
                if (b == kIac)
                    rx_ = Rx::iac;
                else
                    data.push_back(b);
                break;
            case Rx::iac:
                if (b == kIac) {
                    data.push_back(kIac);
                    rx_ = Rx::data;
                } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
                    verb_ = b;
                    rx_ = Rx::option;
                } else if (b == kSb) {
                    sub_.clear();
                    subTooLong_ = false;
                    rx_ = Rx::sub;
                } else {
                    rx_ = Rx::data;  // NOP, GA and the other one-byte commands
                }
                break;
            case Rx::option:
                _option(verb_, b, reply);
                rx_ = Rx::data;
                break;
            case Rx::sub:
                if (b == kIac) {
                    rx_ = Rx::subIac;
                } else if (sub_.size() < kMaxSubnegotiation) {
                    sub_.push_back(b);
                } else {
                    // The surplus is still consumed up to IAC SE, so it does not leak into the
                    // serial data; the flag then discards the whole subnegotiation.
                    subTooLong_ = true;
                }
                break;
            case Rx::subIac:
                if (b == kSe) {
                    _subnegotiation();
                    rx_ = Rx::data;
                } else {
                    // IAC IAC inside: one 255 byte of the value.
                    if (sub_.size() < kMaxSubnegotiation)
                        sub_.push_back(b);
                    else
                        subTooLong_ = true;
                    rx_ = Rx::sub;
                }
                break;
        }
    }
}

}  // namespace vyn
