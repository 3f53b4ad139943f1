// The request/reply command layer: packets, reply matching, status judging,
// register access, input flushing and the waits that honour a cancel.
#include "esp/loader.h"

#include <algorithm>

#include "l10n/l10n.h"

namespace vyn {

namespace {
// Bounds how many unrelated frames command skips before it gives up.
constexpr size_t kMaxFramesPerReply = 100;
constexpr int kReadSliceMs = 50;
constexpr unsigned kUnsupportedPauseMs = 200;
constexpr uint8_t kRomInvalidMessage = 0x05;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

EspLoader::EspLoader(WinSerialPort& port, CancelFn cancelled, LogFn log, StubMap stubs)
    : port_(port), cancelled_(std::move(cancelled)), log_(std::move(log)), stubs_(std::move(stubs)) {}

// Opcode 0x08 becomes "0x8" and 0xD0 becomes "0xd0".
std::string EspLoader::_opText(uint8_t op) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "0x";
    if (op >= 16) s += kDigits[op >> 4];
    s += kDigits[op & 15];
    return s;
}

// XOR of all bytes, starting from 0xEF: the bytes 01 02 give 0xEC, and empty data gives 0xEF
// itself.
uint32_t EspLoader::_checksum(std::span<const uint8_t> data) {
    uint8_t c = 0xEF;
    for (uint8_t b : data) c ^= b;
    return c;
}

std::vector<uint8_t> EspLoader::_concat(std::span<const uint8_t> header, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Each word goes out lowest byte first: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> EspLoader::_u32s(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

bool EspLoader::_isOhai(std::span<const uint8_t> frame) {
    return frame.size() == 4 && frame[0] == 'O' && frame[1] == 'H' && frame[2] == 'A' && frame[3] == 'I';
}

std::string EspLoader::_errText(uint8_t code) {
    switch (code) {
        case 0x05:
            return tr("esp.err.05");
        case 0x06:
            return tr("esp.err.06");
        case 0x07:
            return tr("esp.err.07");
        case 0x08:
            return tr("esp.err.08");
        case 0x09:
            return tr("esp.err.09");
        case 0x0A:
            return tr("esp.err.0A");
        case 0x0B:
            return tr("esp.err.0B");
        default:
            return tr("esp.err.code", {{"code", hexText(code, 2)}});
    }
}

std::string EspLoader::_stubErrText(uint8_t status) {
    // The message key ends in the two hex digits without their prefix, so status 0xC1 looks up
    // "esp.stubErr.C1".
    if ((status >= 0xC0 && status <= 0xC9) || status == 0xFF) return tr("esp.stubErr." + hexText(status, 2).substr(2));
    return tr("esp.err.code", {{"code", hexText(status, 2)}});
}

void EspLoader::checkCancel() {
    if (cancelled_ && cancelled_()) throw EspCancelled();
}

// Old input can sit in three places: the port, the queue of decoded frames and a half-received
// frame in the decoder. All three are cleared, or an old reply could be taken for the answer to
// the next command.
void EspLoader::flushInput() {
    port_.purge();
    packets_.clear();
    decoder_.reset();
}

// The timeout covers the whole wait for one frame, not each slice. A frame already queued is
// returned at once, without a look at the clock or the cancel flag.
std::vector<uint8_t> EspLoader::_readPacket(int timeoutMs) {
    const uint64_t start = port_.nowMs();
    while (packets_.empty()) {
        checkCancel();
        const int64_t remaining = static_cast<int64_t>(timeoutMs) - static_cast<int64_t>(port_.nowMs() - start);
        if (remaining < 1) throw EspTimeout(tr("esp.timeout"));
        // The last slice shrinks to the time left: 2980 ms into a 3000 ms timeout it waits at most
        // 20 ms.
        std::vector<uint8_t> bytes = port_.readSome(static_cast<int>(std::min<int64_t>(remaining, kReadSliceMs)));
        if (!bytes.empty())
            for (auto& frame : decoder_.feed(bytes)) packets_.push_back(std::move(frame));
    }
    std::vector<uint8_t> frame = std::move(packets_.front());
    packets_.pop_front();
    return frame;
}

// The request is an 8-byte header (direction 0, opcode, 16-bit length, 32-bit checksum, low bytes
// first) followed by the data. The length field limits `data` to 65535 bytes. A failure status
// under the right opcode is returned like any other reply; check is what judges it.
EspLoader::Reply EspLoader::command(uint8_t op, std::span<const uint8_t> data, uint32_t chk, int timeoutMs) {
    std::vector<uint8_t> packet;
    packet.reserve(8 + data.size());
    packet.push_back(0x00);
    packet.push_back(op);
    packet.push_back(static_cast<uint8_t>(data.size()));
    packet.push_back(static_cast<uint8_t>(data.size() >> 8));
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<uint8_t>(chk >> (8 * i)));
    packet.insert(packet.end(), data.begin(), data.end());
    port_.write(slipEncode(packet));

    for (size_t n = 0; n < kMaxFramesPerReply; ++n) {
        // Each frame gets the full timeout anew, so skipped frames can stretch the total wait
        // beyond timeoutMs.
        std::vector<uint8_t> frame = _readPacket(timeoutMs);
        // Tested before the size check, which would otherwise drop the four-byte greeting
        // unnoticed.
        if (_isOhai(frame)) {
            sawOhai = true;
            continue;
        }
        // A reply starts with direction byte 1; its value is in bytes 4 to 7 and its data begins
        // at byte 8.
        if (frame.size() < 8 || frame[0] != 0x01) continue;
        Reply reply{le32(frame.data() + 4), std::vector<uint8_t>(frame.begin() + 8, frame.end())};
        if (frame[1] == op) return reply;
        // The ROM answers a command it does not know with an invalid-message
        // failure that carries another opcode.
        if (reply.data.size() >= 2 && reply.data[0] != 0 && reply.data[1] == kRomInvalidMessage) {
            // The pause lets further answers to the refused command come in, so that the flush
            // removes them too.
            port_.sleepMs(kUnsupportedPauseMs);
            flushInput();
            throw EspUnsupported(tr("esp.unsupported", {{"op", _opText(op)}}));
        }
        // A late reply to an earlier request.
    }
    throw EspException(tr("esp.mismatch", {{"op", _opText(op)}}));
}

// The status pair is expected right behind the payload: with respLen 16 it is d[16] and d[17], and
// anything from d[16] on is cut from the returned data.
EspLoader::Reply EspLoader::check(const std::string& what, uint8_t op, std::span<const uint8_t> data, uint32_t chk,
                                  size_t respLen, int timeoutMs) {
    Reply reply = command(op, data, chk, timeoutMs);
    const std::vector<uint8_t>& d = reply.data;
    const size_t n = d.size();
    // The ROM sends status 1 and then its error code; the stub puts its own
    // code in the status byte and a zero after it.
    auto fail = [&](uint8_t status, uint8_t code) {
        std::string reason = inStub ? _stubErrText(status) : _errText(code);
        throw EspException(tr("esp.failed", {{"what", what}, {"reason", reason}}));
    };
    if (n >= respLen + 2) {
        if (d[respLen] != 0) fail(d[respLen], d[respLen + 1]);
        reply.data.resize(respLen);
        return reply;
    }
    // A failed command may send the status pair without the payload, so in a reply too short for
    // both the first two bytes are read as the status. If the first is zero, the reply counts as
    // too short.
    if (n >= 2 && d[0] != 0) fail(d[0], d[1]);
    throw EspException(tr("esp.shortResponse", {{"what", what}, {"n", static_cast<long long>(n)}}));
}

// The register's content comes back in the value field of the reply header, so no payload is
// expected and respLen is 0.
uint32_t EspLoader::readReg(uint32_t address, int timeoutMs) {
    return check(tr("esp.readReg", {{"addr", hexText(address)}}), espOp::readReg, _u32s({address}), 0, 0, timeoutMs)
        .value;
}

// The four words are address, value, a mask with all bits set, so that the whole register is
// written, and a delay of zero. The result is the reply's value field, not a read-back of the
// register.
uint32_t EspLoader::writeReg(uint32_t address, uint32_t value) {
    return check(tr("esp.writeReg", {{"addr", hexText(address)}}), espOp::writeReg,
                 _u32s({address, value, 0xFFFFFFFF, 0}))
        .value;
}

}  // namespace vyn
