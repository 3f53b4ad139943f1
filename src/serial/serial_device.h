#pragma once
// The device layer under WinSerialPort: exactly the operations the port logic
// needs, implemented by the Win32 and POSIX backends and by the in-process
// device that tests and the simulated ESP stand behind.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vyn {

struct DeviceOpenResult {
    enum Kind { ok, notFound, busy, permissionDenied, notAPort, other, described } kind = ok;
    int code = 0;  // numeric OS code for `other` (and informative for the rest)
    std::string message{};  // `described`: the whole reason, translated
};

// Modem-line requests, named after the Win32 escape functions.
enum class LineRequest : uint8_t { setRts = 3, clrRts = 4, setDtr = 5, clrDtr = 6 };

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Exclusive open of the named port.
    virtual DeviceOpenResult open(const std::string& name) = 0;
    // Raw 8N1, binary, no flow control, no translation. false: rate unsupported.
    virtual bool setLine(uint32_t baud) = 0;
    // One read: whatever is buffered at once, else wait at most 20 ms for the
    // first byte. Returns the count (0 = nothing), or -1 on failure (see lastError).
    virtual long readOnce(uint8_t* buf, size_t cap) = 0;
    // One write: the count accepted, 0 when the 5 s write timeout expired, -1 on failure.
    virtual long writeOnce(const uint8_t* data, size_t n) = 0;
    // Discard pending input and output.
    virtual void purge() = 0;
    // Modem lines; failures are ignored (a pseudo-terminal has none).
    virtual void escape(LineRequest req) = 0;
    virtual void close() = 0;
    // Numeric reason of the last failure.
    virtual int lastError() const = 0;

    // Whether the link can carry `baud` at all, asked before the chip is told
    // to change to it (a raw network link has one fixed rate).
    virtual bool canUseRate(uint32_t /*baud*/) { return true; }
    // Whether escape() reaches real DTR/RTS lines (the reset into download mode).
    virtual bool hasModemLines() const { return true; }

    // Clock and sleep used by everything that times the link. Real devices use
    // the wall clock; the in-process device may run on simulated time so that
    // tests of timeouts do not wait for real.
    virtual uint64_t nowMs() {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    virtual void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Makes the device for a port name. The platform default opens real ports;
// tests and the demo install one that also knows simulated devices.
using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>(const std::string& portName)>;

// The operating system's serial backend (Win32 or POSIX).
std::unique_ptr<SerialDevice> makePlatformSerialDevice();
// The device for a port name: a network port (rfc2217://, socket://) or the
// operating system's serial backend.
std::unique_ptr<SerialDevice> makeSerialDeviceFor(const std::string& portName);

}  // namespace vyn
