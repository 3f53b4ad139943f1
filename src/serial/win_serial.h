#pragma once
// The program's one path to the board: an open serial port carrying the
// bootloader protocol and the DTR/RTS lines that reset the chip. Every failure
// becomes a SerialException with a translated message.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial_device.h"
#include "serial/serial_exception.h"

namespace vyn {

// What the system says about an error code (its own words, in the user's
// language where it has them), without a trailing line break or full stop.
std::string systemErrorText(int code);

class WinSerialPort {
public:
    static constexpr size_t kBufferSize = 65536;

    // A port on the operating system's serial backend.
    explicit WinSerialPort(std::string name);
    // A port over a given device (the in-process device of tests and the demo).
    WinSerialPort(std::string name, std::unique_ptr<SerialDevice> device);
    ~WinSerialPort();
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    void open();
    void close();
    void setBaud(uint32_t baud);
    std::vector<uint8_t> readSome(int timeoutMs);
    void write(const std::vector<uint8_t>& bytes);
    void write(const uint8_t* data, size_t n);
    void purge();
    void setDtr(bool level);
    void setRts(bool level);

    const std::string& name() const { return name_; }
    bool isOpen() const { return open_; }
    uint32_t baud() const { return baud_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

    // The link's clock: wall time on a real port, simulated time where the device runs it.
    uint64_t nowMs() { return device_->nowMs(); }
    void sleepMs(unsigned ms) { device_->sleepMs(ms); }
    SerialDevice& device() { return *device_; }

private:
    std::string name_;
    std::unique_ptr<SerialDevice> device_;
    bool open_ = false;
    uint32_t baud_ = 115200;
    bool dtr_ = false;
    bool rts_ = false;
    std::vector<uint8_t> readBuffer_;

    void ensureOpen() const;
    [[noreturn]] void raise(const char* winKey, const char* sysKey, int code) const;
};

}  // namespace vyn
