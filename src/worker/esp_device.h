#pragma once
// The worker's device over a real (or simulated) serial port: the open
// session, its flash cache, and the commands that run on them.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "esp/flash_cache.h"
#include "esp/scan_memory.h"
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

    // What scans read, per board seen by this process (by BoardKey::fileStem),
    // and the connected board's; none when nothing is remembered.
    ScanRecall recall_;
    std::map<std::string, std::unique_ptr<ScanMemory>> memories_;
    ScanMemory* memory_ = nullptr;
    uint64_t storedChanges_ = 0;  // the memory's change count when it was last stored
    // The board's NVS partitions, seen in any scan: they never reach the disk.
    std::vector<std::pair<uint64_t, uint64_t>> privateRanges_;
    bool storeWarned_ = false;

    void openMemory();
    // Keeps the connected board's memory: the NVS ranges of `report`, the
    // folder (when one is used), and the bound on what the process holds.
    void keepMemory(Worker& w, const DeviceReport* report);
    // Writes the memory to the folder when one is used and it changed since;
    // the system's reason when it could not be written.
    std::optional<std::string> storeMemory();
    // A write or an erase of [start, end): what was remembered there is gone.
    void forgetFlash(uint64_t start, uint64_t end);
    // Lets the cache confirm remembered runs by the device's MD5.
    void recallInto(FlashCache& cache, std::shared_ptr<std::exception_ptr> linkLost);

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
