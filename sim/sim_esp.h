#pragma once
// The simulated ESP board: a chip of one of the eleven families behind a USB
// serial adapter with the usual auto-reset circuit. It speaks the ROM
// bootloader's protocol, runs "the flasher stub" once one is uploaded and
// started, keeps an SPI flash, and can show named faults. It is the device end
// of an InProcessDevice (tests, the demo) or of a pseudo-terminal (esp-sim).
//
//   auto dev = std::make_shared<vyn::sim::SimEsp>(vyn::sim::SimConfig{.chip = ChipFamily::esp32s3});
//   vyn::InProcessDevice port(dev);

#include <zlib.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "esp/md5.h"
#include "serial/in_process_device.h"
#include "sim/sim_chips.h"
#include "sim/sim_faults.h"
#include "sim/sim_flash.h"
#include "sim/sim_request_log.h"
#include "sim/sim_slip.h"

namespace vyn::sim {

// What the board's ROM and eFuses say of its security. The ESP32-S2 and later
// report the first three in GET_SECURITY_INFO; the ESP32 has only the eFuse
// words, and the ESP8266 none of these.
struct SimSecurity {
    uint32_t flags = 0;                    // bit 0 secure boot, 2 secure download mode, 6/7 JTAG disabled, ...
    uint8_t cryptCount = 0;                // SPI_BOOT_CRYPT_CNT (an odd number of set bits: encryption on)
    std::array<uint8_t, 7> keyPurposes{};  // one purpose value per key block
    uint32_t esp32Word0 = 0;               // bits set in the ESP32's eFuse word 0 (FLASH_CRYPT_CNT: 20..26)
    uint32_t esp32Word6 = 0;               // ... and word 6 (ABS_DONE_0: 4, ABS_DONE_1: 5, JTAG_DISABLE: 6)

    // The ROM is in secure download mode: it refuses register access, RAM
    // writes (so a stub) and flash reads.
    bool secureDownload() const { return flags & 4u; }
};

struct SimConfig {
    ChipFamily chip = ChipFamily::esp32;
    std::array<uint8_t, 6> mac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};
    unsigned crystalMhz = 0;  // 0: the family's usual crystal (26 for ESP8266, 48 for ESP32-C5, else 40)
    Esp32Variant esp32;
    Esp8266Variant esp8266 = Esp8266Variant::esp8266ex;
    std::optional<uint32_t> flashId;  // JEDEC id as read (maker in bits 7..0); default: Winbond of the flash size
    size_t flashSize = 0;             // 0: the image's size, else 4 MiB
    std::string flashImagePath;       // flash content from this file
    std::vector<uint8_t> flashImage;  // ... or from these bytes (erased 0xFF when neither)
    std::string saveFlashPath;        // flash content written here when the device is destroyed

    bool startInDownload = false;  // powered up with BOOT held: already waiting for download
    bool stubRunning = false;      // a flasher stub left running by an earlier connection
    bool normalBoot = false;       // the boot strap never reaches download mode: every reset boots the firmware
    uint32_t bannerRepeatMs = 0;   // a firmware that keeps rebooting prints its banner this often (0: once)
    // Accept FLASH_BEGIN / FLASH_DEFL_BEGIN with a fifth word in stub mode (real stubs reject it).
    bool lenientBeginLength = false;
    // Garble traffic while host and device bauds differ; off where the host's baud cannot be seen.
    bool modelHostBaud = true;

    bool baudEmulation = false;  // bytes take 10 bit times each way at the current baud
    bool flashTiming = false;    // erase, program and hashing take time
    FlashTiming timing;

    SimSecurity security;
    SimFaults faults;
    uint64_t seed = 1;
    std::string logPath;  // request log as JSON lines, appended
};

enum class SimMode { held, firmware, download, stub, crashed };
std::string_view simModeName(SimMode mode);

class SimEsp : public InProcessPeer {
public:
    explicit SimEsp(SimConfig config);  // throws std::runtime_error when the flash image cannot be read
    ~SimEsp() override;

    // --- InProcessPeer ---
    void opened(uint64_t nowMs) override;
    void received(const uint8_t* data, size_t n, uint64_t nowMs) override;
    void linesChanged(bool dtr, bool rts, uint64_t nowMs) override;
    void baudChanged(uint32_t baud, uint64_t nowMs) override;
    void poll(uint64_t nowMs, std::vector<uint8_t>& out) override;
    std::optional<uint64_t> nextOutputMs(uint64_t nowMs) const override;
    bool present() const override;

    // --- inspection and control ---
    const SimChipSpec& chip() const { return spec_; }
    SimMode mode() const;
    uint32_t deviceBaud() const;
    uint64_t requestCount() const;
    std::vector<nlohmann::json> requestLog() const;
    // The log entries of one opcode ("FLASH_DEFL_DATA").
    std::vector<nlohmann::json> requests(std::string_view opName) const;
    std::vector<uint8_t> flashContents() const;
    bool saveFlash(const std::string& path) const;
    uint32_t flashId() const { return flashId_; }
    void pullCable();  // the board goes away now

private:
    struct Outcome;
    struct OutByte {
        uint64_t dueNs;
        uint8_t byte;
    };
    struct MemSegment {
        uint32_t addr = 0, size = 0, blocks = 0, blockSize = 0, nextSeq = 0;
        std::vector<uint8_t> data;
    };
    struct WriteSession {
        bool active = false;
        bool deflate = false;
        uint32_t offset = 0, size = 0, blocks = 0, blockSize = 0;
        uint32_t written = 0;    // bytes of flash written so far
        uint32_t nextSeq = 0;    // what the ROM expects
        uint32_t eraseNext = 0;  // first flash offset not yet erased
        uint8_t error = 0;       // a stub error waiting to be reported
        bool zInit = false;
        bool streamEnd = false;
        z_stream zs{};
    };
    struct ReadStream {
        bool active = false;
        uint32_t offset = 0, length = 0, packetSize = 0, maxInFlight = 0;
        uint32_t sent = 0, acked = 0;
        Md5 md5;
    };

    // All below run with mu_ held.
    void handleFrame(const std::vector<uint8_t>& frame, uint64_t atNs);
    void handleRequest(uint8_t op, const std::vector<uint8_t>& data, uint32_t chk, uint64_t atNs);
    Outcome dispatch(uint8_t op, const std::vector<uint8_t>& data, uint32_t chk, uint64_t startNs);
    Outcome opMemBegin(const std::vector<uint8_t>& d);
    Outcome opMemData(const std::vector<uint8_t>& d, uint32_t chk);
    Outcome opMemEnd(const std::vector<uint8_t>& d);
    Outcome opReadReg(const std::vector<uint8_t>& d);
    Outcome opWriteReg(const std::vector<uint8_t>& d);
    Outcome opFlashBegin(const std::vector<uint8_t>& d, bool deflate);
    Outcome opFlashData(const std::vector<uint8_t>& d, uint32_t chk, bool deflate, uint64_t startNs);
    Outcome opFlashEnd(const std::vector<uint8_t>& d);
    Outcome opMd5(const std::vector<uint8_t>& d);
    Outcome opReadFlash(const std::vector<uint8_t>& d);
    Outcome opEraseRegion(const std::vector<uint8_t>& d);
    Outcome opSecurityInfo();

    uint32_t readRegister(uint32_t addr) const;
    void writeRegister(uint32_t addr, uint32_t value);
    void runSpiUserCommand();
    uint64_t writeToFlash(const uint8_t* data, size_t n, uint8_t& error);  // returns duration
    uint64_t inflateBlock(const uint8_t* data, size_t n, uint8_t& error);
    void endWriteSession();
    void pumpReadStream(uint64_t atNs);
    void checkOffsetTrigger(uint32_t endOffset);
    void fireStop();
    void fireVanish();
    void resetChip();
    void bootChip(bool download, uint64_t atNs);
    void startStub(uint64_t atNs);
    void emitBanner(bool download, uint64_t atNs);

    void sendReply(uint8_t op, const Outcome& o, uint64_t atNs);
    void emitFrame(const std::vector<uint8_t>& payload, uint64_t atNs);
    void emitReadFrame(std::vector<uint8_t> payload, bool digest, uint64_t atNs);
    void emitRaw(const std::vector<uint8_t>& bytes, uint64_t atNs);
    bool windowHits(const FaultWindow& w, uint8_t op, uint32_t& used);
    uint64_t byteNs() const;
    uint64_t finishNs() const;  // when the last queued byte is out
    bool romMode() const { return mode_ == SimMode::download; }
    bool isEsp8266() const { return spec_.family == ChipFamily::esp8266; }

    mutable std::mutex mu_;
    SimConfig cfg_;
    const SimChipSpec& spec_;
    SimFlash flash_;
    uint32_t flashId_ = 0;
    unsigned crystalMhz_ = 40;
    std::map<uint32_t, uint32_t> regs_;
    std::mt19937_64 rng_;

    SimMode mode_ = SimMode::firmware;
    bool rts_ = false;
    bool present_ = true;
    bool stopped_ = false;
    bool spiAttached_ = false;
    uint32_t deviceBaud_ = 115200;
    uint32_t hostBaud_ = 0;  // 0: not known
    SimSlipReader reader_;
    std::deque<OutByte> out_;
    uint64_t txFreeNs_ = 0, rxFreeNs_ = 0, busyUntilNs_ = 0, lastDueNs_ = 0;
    uint64_t nextBannerNs_ = 0;
    uint64_t requests_ = 0;

    std::vector<MemSegment> mem_;
    WriteSession ws_;
    ReadStream rs_;
    uint32_t declaredFlashSize_ = 0;

    uint32_t dropsUsed_ = 0, delaysUsed_ = 0, blockFailsUsed_ = 0, readFrameFaultsUsed_ = 0;
    bool offsetStopFired_ = false, offsetVanishFired_ = false;

    nlohmann::json cur_;  // log entry of the request being handled
    SimRequestLog log_;
};

}  // namespace vyn::sim
