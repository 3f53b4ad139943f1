#pragma once
// EspLoader: the client of the request/reply protocol spoken by the ESP ROM
// bootloader and by the flasher stub, and the operations built on it —
// connecting, identifying the chip, starting the stub, reading, writing and
// erasing flash. All calls block the calling (worker) thread; all waiting goes
// through the port's clock, in slices of at most 50 ms so a cancel is seen quickly.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "esp/chip_info.h"
#include "esp/chips.h"
#include "esp/esp_error.h"
#include "esp/hex_text.h"
#include "esp/security.h"
#include "esp/slip.h"
#include "serial/win_serial.h"

namespace vyn {

// Opcodes of the bootloader protocol.
namespace espOp {
inline constexpr uint8_t flashBegin = 0x02;
inline constexpr uint8_t memBegin = 0x05;
inline constexpr uint8_t memEnd = 0x06;
inline constexpr uint8_t memData = 0x07;
inline constexpr uint8_t sync = 0x08;
inline constexpr uint8_t writeReg = 0x09;
inline constexpr uint8_t readReg = 0x0A;
inline constexpr uint8_t spiSetParams = 0x0B;
inline constexpr uint8_t spiAttach = 0x0D;
inline constexpr uint8_t changeBaudrate = 0x0F;
inline constexpr uint8_t flashDeflBegin = 0x10;
inline constexpr uint8_t flashDeflData = 0x11;
inline constexpr uint8_t flashDeflEnd = 0x12;
inline constexpr uint8_t spiFlashMd5 = 0x13;
inline constexpr uint8_t getSecurityInfo = 0x14;
inline constexpr uint8_t eraseFlash = 0xD0;
inline constexpr uint8_t eraseRegion = 0xD1;
inline constexpr uint8_t readFlash = 0xD2;
}  // namespace espOp

class EspLoader {
public:
    using CancelFn = std::function<bool()>;
    using LogFn = std::function<void(const std::string&)>;
    // (done, total) in bytes.
    using ProgressFn = std::function<void(uint64_t, uint64_t)>;
    // Stub name → text of its JSON file.
    using StubMap = std::map<std::string, std::string>;

    struct Reply {
        uint32_t value = 0;
        std::vector<uint8_t> data;
    };

    static constexpr int kDefaultTimeoutMs = 3000;
    static constexpr uint32_t kFlashBlock = 16384;  // compressed bytes per FLASH_DEFL_DATA
    static constexpr uint32_t kMemBlock = 6144;     // bytes per MEM_DATA
    static constexpr uint32_t kReadPacket = 4096;   // bytes per streamed READ_FLASH frame
    static constexpr uint32_t kReadInFlight = 64;   // READ_FLASH look-ahead allowance (the stubs count it in bytes)

    // Nothing is sent. The port must stay open for the loader's life; the loader does not close it.
    EspLoader(WinSerialPort& port, CancelFn cancelled, LogFn log, StubMap stubs);

    // ---- command layer ----
    // Sends one request and returns the value and data of the reply to it. No status check.
    Reply command(uint8_t op, std::span<const uint8_t> data = {}, uint32_t chk = 0, int timeoutMs = kDefaultTimeoutMs);
    // command, then judges the status that follows the respLen-byte payload; returns the payload.
    // `what` is the localised label put in front of a failure reason.
    Reply check(const std::string& what, uint8_t op, std::span<const uint8_t> data = {}, uint32_t chk = 0,
                size_t respLen = 0, int timeoutMs = kDefaultTimeoutMs);
    uint32_t readReg(uint32_t address, int timeoutMs = kDefaultTimeoutMs);
    uint32_t writeReg(uint32_t address, uint32_t value);
    // Purges the port, drops queued frames and resets the decoder.
    void flushInput();

    // ---- connection ----
    // Resets into download mode and synchronises (8 attempts); sets inStub.
    void connect();
    // Identifies the chip by security info or magic register; stores it in
    // `chip` and the security reply, when the ROM gave one, in `security`.
    const ChipDef& detectChip();
    // The chip's ROM is in secure download mode: it refuses register reads,
    // RAM writes (so the stub) and flash reads.
    bool secureDownloadMode() const;
    // Restarts the chip into its own firmware through RTS.
    void hardReset();

    // ---- chip information (needs `chip`) ----
    ChipInfo readChipInfo();

    // ---- stub and flash set-up ----
    void runStub();
    // Asks the board for `baud` and returns the rate the session really uses:
    // `baud` when the board took it and answers there; the old rate when it
    // refused, did not confirm or does not answer at the new one. Fails only
    // when the board answers at neither.
    uint32_t changeBaud(uint32_t baud);
    void spiAttach();
    uint32_t spiFlashCommand();
    void detectFlash(ChipInfo& info);
    void setFlashParams(uint32_t size);

    // ---- flash (needs the stub) ----
    std::vector<uint8_t> readFlash(uint32_t offset, uint32_t length, const ProgressFn& progress = {});
    // The same read, appending each data frame to `received` as it arrives, so
    // that a caller who reads again after a failure can keep what came before
    // it. What was appended is unchecked until the read returns: the digest
    // covers the whole range.
    void readFlashInto(uint32_t offset, uint32_t length, std::vector<uint8_t>& received,
                       const ProgressFn& progress = {});
    std::string flashMd5(uint32_t offset, uint32_t size);
    // Compressed write of `data` (padded to 4 bytes with 0xFF), verified by MD5 when `verify`
    // is true, and always when a block had to be sent again.
    void writeFlash(uint32_t offset, std::span<const uint8_t> data, const ProgressFn& progress = {},
                    bool verify = true);
    // Ends a series of writes; the stub stays in control. Reports a failure the stub kept for the end.
    void finishFlash();
    uint32_t eraseFlash();
    // Erases `size` bytes at `offset`, both multiples of the 4 KiB sector
    // (anything else throws std::invalid_argument before the chip is asked).
    void eraseRegion(uint32_t offset, uint32_t size);
    static constexpr uint32_t kSector = 4096;

    // ---- state ----
    const ChipDef* chip = nullptr;          // set by detectChip
    bool inStub = false;                    // the chip runs the flasher stub
    bool sawOhai = false;                   // the stub's greeting went past inside command
    std::optional<SecurityReply> security;  // set by detectChip when the ROM answered GET_SECURITY_INFO

    WinSerialPort& port() { return port_; }

    // Throws EspCancelled when the user has cancelled; long loops of the
    // worker call it between steps too.
    void checkCancel();

    // ---- helpers, public for the tests ----
    std::vector<uint8_t> _readPacket(int timeoutMs);
    // The port set to `rate`; whether the board answers a register read there.
    bool _answersAt(uint32_t rate);
    void _classicReset(unsigned delayMs);
    bool _sync();
    void _uploadMem(std::span<const uint8_t> bytes, uint32_t address);
    // Reason text of a ROM error code byte.
    static std::string _errText(uint8_t code);
    // Reason text of a stub status byte (the stub puts its own code in the status byte).
    static std::string _stubErrText(uint8_t status);
    static uint32_t _checksum(std::span<const uint8_t> data);
    static std::vector<uint8_t> _concat(std::span<const uint8_t> header, std::span<const uint8_t> data);
    static std::vector<uint8_t> _u32s(std::initializer_list<uint32_t> words);
    // The words of FLASH_BEGIN / FLASH_DEFL_BEGIN for whoever answers now: four
    // for a stub and the ESP8266 and ESP32 ROMs, five (encryption flag 0) otherwise.
    std::vector<uint8_t> _beginWords(uint32_t size, uint32_t blocks, uint32_t blockSize, uint32_t offset) const;
    // "0x" + lowercase hex without leading zeros, as opcodes are named in messages.
    static std::string _opText(uint8_t op);
    static bool _isOhai(std::span<const uint8_t> frame);

private:
    WinSerialPort& port_;
    CancelFn cancelled_;
    LogFn log_;
    StubMap stubs_;
    SlipDecoder decoder_;
    std::deque<std::vector<uint8_t>> packets_;

    void logLine(const std::string& text) {
        if (log_) log_(text);
    }
    uint32_t efuse(unsigned n) { return readReg(0x3FF5A000 + 4 * n); }
    uint32_t efuse8266(unsigned n) { return readReg(0x3FF00050 + 4 * n); }
    struct Esp32Description {
        std::string name;
        std::vector<std::string> features;
        int majorRevision = 0;
        uint32_t word6 = 0;  // eFuse word 6, which also holds the secure-boot and JTAG bits
    };
    Esp32Description esp32Description();
    std::pair<std::string, std::vector<std::string>> esp8266Description();
    std::vector<uint8_t> esp8266Mac();
};

// Where "boot:0x…" in the text the ROM printed after a reset names a normal
// (not download) boot, the mode (0x13); otherwise empty.
std::string normalBootMode(std::string_view bootText);

}  // namespace vyn
