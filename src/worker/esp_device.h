#pragma once
// The worker's device over a real (or simulated) serial port: the open
// session, its flash cache, and the commands that run on them.

#include <memory>

#include "esp/flash_cache.h"
#include "serial/serial_device.h"
#include "worker/esp_session.h"
#include "worker/flash_reader.h"
#include "worker/worker.h"

namespace vyn {

class EspDevice : public WorkerDevice {
public:
    // `makeSerialDevice` opens ports by name; none = the operating system's ports.
    explicit EspDevice(SerialDeviceFactory makeSerialDevice = nullptr);

    bool hasSession() const override { return session_ != nullptr; }
    void closeSession() override;
    void connect(Worker& w, const CmdConnect& cmd) override;
    void scan(Worker& w) override;
    std::vector<uint8_t> readFlash(Worker& w, const CmdReadFlash& cmd) override;
    std::vector<uint8_t> readFile(Worker& w, const CmdReadFile& cmd) override;
    void erase(Worker& w) override;
    FlashSummary flash(Worker& w, const CmdFlash& cmd) override;
    void eraseRegion(Worker& w, const CmdEraseRegion& cmd) override;

    static constexpr uint32_t kReadChunk = 0x40000;
    // Jobs larger than this are compared, and rewritten, in blocks of this
    // size aligned to absolute flash addresses.
    static constexpr uint32_t kCompareBlock = 0x10000;

private:
    SerialDeviceFactory makeSerialDevice_;
    std::unique_ptr<EspSession> session_;
    std::unique_ptr<FlashCache> cache_;

    // Writes the OTA data entry that boots the chosen slot (if any) and reads
    // back what the OTA data selects: the slot index, none for no valid entry.
    std::optional<int> selectBoot(Worker& w, const BootSelect& boot, bool verify);

    EspSession& require();
    void scanTo(Worker& w, ScanDepth depth);
    FlashCache& newCache(Worker& w);
    // Reads through `reader`, as the flash cache does.
    static FlashCache::ReadFn readVia(std::shared_ptr<FlashReader> reader);
};

// The worker device factory for real ports (and, with a serial device factory, simulated ones).
WorkerDeviceFactory espDeviceFactory(SerialDeviceFactory makeSerialDevice = nullptr);

}  // namespace vyn
