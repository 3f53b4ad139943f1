/*
 * Puts one SerialDevice behind calls that throw: result codes and negative counts from the device
 * become SerialExceptions whose text is translated and names the port. open() has to succeed
 * before setBaud, setDtr, setRts, readSome or write, which check open_ first, while close() and
 * purge() may be called on a closed port. The DTR and RTS levels are remembered, so that a rate
 * change can send them again. The read buffer takes up memory from open() to close().
 */
#include "serial/win_serial.h"

#include <system_error>

#include "l10n/l10n.h"

namespace vyn {

namespace {
// Messages that carry an OS error code name it "Windows error" on Windows and
// "system error" elsewhere.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
}  // namespace

// What the system says about an error code, without a trailing line break.
std::string systemErrorText(int code) {
    // 0 stands for no error; raise() then ends its message after the number.
    if (code == 0) return {};
    std::string text = kWindows ? std::system_category().message(code) : std::generic_category().message(code);
    // Windows ends these texts with a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", which fits into a longer message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

// The name is copied, not moved: the order in which the two arguments are evaluated is
// unspecified, so a move could empty it before the device is chosen.
WinSerialPort::WinSerialPort(std::string name) : WinSerialPort(name, makeSerialDeviceFor(name)) {}

WinSerialPort::WinSerialPort(std::string name, std::unique_ptr<SerialDevice> device)
    : name_(std::move(name)), device_(std::move(device)) {}

WinSerialPort::~WinSerialPort() { close(); }

void WinSerialPort::raise(const char* winKey, const char* sysKey, int code) const {
    // The number, then the system's own words for it (in the user's language where the system has them).
    std::string message = tr(kWindows ? winKey : sysKey, {{"port", name_}, {"code", code}});
    if (const std::string text = systemErrorText(code); !text.empty()) message += ": " + text;
    throw SerialException(message);
}

void WinSerialPort::ensureOpen() const {
    if (!open_) throw SerialException(tr("serial.notOpen", {{"port", name_}}));
}

void WinSerialPort::open() {
    DeviceOpenResult r = device_->open(name_);
    switch (r.kind) {
        case DeviceOpenResult::ok:
            break;
        case DeviceOpenResult::notFound:
            throw SerialException(tr("serial.notFound", {{"port", name_}}));
        case DeviceOpenResult::busy:
            throw SerialException(tr("serial.busy", {{"port", name_}}));
        case DeviceOpenResult::permissionDenied:
            // Windows also answers "access denied" for a port that another program holds, so there
            // it is reported as busy.
            if (!kWindows) throw SerialException(tr("serial.permission", {{"port", name_}}));
            throw SerialException(tr("serial.busy", {{"port", name_}}));
        case DeviceOpenResult::notAPort:
            throw SerialException(tr("serial.notAPort", {{"port", name_}}));
        case DeviceOpenResult::other:
            // raise() does not return, so this case cannot run on into the next one.
            raise("serial.openFailed", "serial.openFailedSys", r.code);
        case DeviceOpenResult::described:
            throw SerialException(r.message);
    }
    // Must be set before setBaud(), whose ensureOpen() would throw otherwise.
    open_ = true;
    readBuffer_.assign(kBufferSize, 0);
    // A failing setBaud leaves the port open; the owner closes it.
    setBaud(115200);
    purge();
}

void WinSerialPort::close() {
    if (open_) {
        device_->close();
        open_ = false;
    }
    // Swapping with an empty vector gives the 64 KiB back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(readBuffer_);
}

void WinSerialPort::setBaud(uint32_t baud) {
    ensureOpen();
    if (!device_->setLine(baud))
        throw SerialException(tr("serial.baudUnsupported", {{"port", name_}, {"baud", static_cast<long long>(baud)}}));
    // Reached only once the device has taken the rate; after a refusal baud() still gives the old
    // one.
    baud_ = baud;
    setDtr(dtr_);
    setRts(rts_);
}

void WinSerialPort::setDtr(bool level) {
    ensureOpen();
    dtr_ = level;
    device_->escape(level ? LineRequest::setDtr : LineRequest::clrDtr);
}

void WinSerialPort::setRts(bool level) {
    ensureOpen();
    rts_ = level;
    device_->escape(level ? LineRequest::setRts : LineRequest::clrRts);
    // Some USB bridges only latch RTS together with a DTR update: send DTR again, unchanged.
    device_->escape(dtr_ ? LineRequest::setDtr : LineRequest::clrDtr);
}

// Returns as soon as one read brings bytes, so the result may be shorter than the message a caller
// waits for; an empty result means the time ran out. A timeout of 0 or less still makes one read.
std::vector<uint8_t> WinSerialPort::readSome(int timeoutMs) {
    ensureOpen();
    const uint64_t start = device_->nowMs();
    for (;;) {
        long n = device_->readOnce(readBuffer_.data(), readBuffer_.size());
        if (n < 0) raise("serial.lost", "serial.lostSys", device_->lastError());
        if (n > 0) return std::vector<uint8_t>(readBuffer_.begin(), readBuffer_.begin() + n);
        if (device_->nowMs() - start >= static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs)) return {};
    }
}

void WinSerialPort::write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }

void WinSerialPort::write(const uint8_t* data, size_t n) {
    ensureOpen();
    size_t written = 0;
    // The device may take part of the data: of 100 bytes it might accept 60, then 40. When a later
    // round throws, the earlier bytes have already been handed over.
    while (written < n) {
        long count = device_->writeOnce(data + written, n - written);
        if (count < 0) raise("serial.writeError", "serial.writeErrorSys", device_->lastError());
        if (count == 0) throw SerialException(tr("serial.writeTimeout", {{"port", name_}}));
        written += static_cast<size_t>(count);
    }
}

void WinSerialPort::purge() {
    if (open_) device_->purge();
}

}  // namespace vyn
