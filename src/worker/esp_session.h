#pragma once
// An open connection to one chip: the serial port, the bootloader client
// talking through it, and what was learnt about the chip. A session exists
// only fully set up; closing it reboots the chip into its firmware.

#include <functional>
#include <memory>
#include <string>

#include "esp/chip_info.h"
#include "esp/loader.h"
#include "serial/serial_device.h"
#include "serial/win_serial.h"

namespace vyn {

class EspSession {
public:
    using LogFn = std::function<void(const std::string&)>;

    // Opens the port at 115200 baud, enters download mode, identifies the chip,
    // starts the flasher stub, switches to `baud` and detects the flash (a
    // chip in secure download mode stops after identifying itself). Any
    // failure closes the port again and propagates unchanged.
    static std::unique_ptr<EspSession> open(const std::string& portName, uint32_t baud, const EspLoader::StubMap& stubs,
                                            EspLoader::CancelFn isCancelled, LogFn log,
                                            const SerialDeviceFactory& makeDevice = nullptr);
    ~EspSession();
    EspSession(const EspSession&) = delete;
    EspSession& operator=(const EspSession&) = delete;

    // Reboots the chip when the port is still open (failures ignored), then closes the port.
    void close();

    WinSerialPort& port() { return *port_; }
    EspLoader& loader() { return *loader_; }
    const ChipInfo& chip() const { return chip_; }
    // The chip's ROM is in secure download mode: the session knows the chip's
    // identity and security state and can do nothing else.
    bool secureDownload() const { return secureDownload_; }

private:
    EspSession() = default;
    std::unique_ptr<WinSerialPort> port_;
    std::unique_ptr<EspLoader> loader_;
    ChipInfo chip_;
    bool secureDownload_ = false;
};

}  // namespace vyn
