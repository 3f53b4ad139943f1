// Uploading and starting the flasher stub, the baud-rate switch, SPI attach,
// the flash chip's JEDEC id and the flash geometry handed to the stub.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "esp/base64.h"
#include "esp/loader.h"
#include "l10n/l10n.h"

namespace vyn {

namespace {
constexpr int kMemEndTimeoutMs = 300;
constexpr int kGreetingTimeoutMs = 3000;
constexpr uint32_t kSpiUsrBusy = 0x40000;  // bit 18 of the command register: a user command is running
constexpr int kSpiPolls = 10;
constexpr int kBaudProbeTimeoutMs = 500;  // a register read after a rate switch

std::vector<uint8_t> decodeSegment(const nlohmann::json& stub, const char* key) {
    auto bytes = base64Decode(stub.at(key).get<std::string>());
    if (!bytes) throw std::runtime_error(std::string("flasher stub: \"") + key + "\" is not valid Base64");
    return std::move(*bytes);
}
}  // namespace

void EspLoader::_uploadMem(std::span<const uint8_t> bytes, uint32_t address) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint32_t blocks = (size + kMemBlock - 1) / kMemBlock;
    check(tr("esp.memBegin"), espOp::memBegin, _u32s({size, blocks, kMemBlock, address}));
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        auto block =
            bytes.subspan(size_t(seq) * kMemBlock, std::min<size_t>(kMemBlock, size - size_t(seq) * kMemBlock));
        auto header = _u32s({static_cast<uint32_t>(block.size()), seq, 0, 0});
        check(tr("esp.memData"), espOp::memData, _concat(header, block), _checksum(block));
    }
}

void EspLoader::runStub() {
    if (inStub) return;
    auto it = stubs_.find(std::string(chip->stub));
    if (it == stubs_.end()) throw EspException(tr("esp.noStub", {{"chip", std::string(chip->name)}}));

    // A malformed stub file is a packaging fault, not a protocol failure: it
    // surfaces as an unexpected error.
    const nlohmann::json stub = nlohmann::json::parse(it->second);
    const std::vector<uint8_t> text = decodeSegment(stub, "text");
    const uint32_t textStart = stub.at("text_start").get<uint32_t>();
    const uint32_t entry = stub.at("entry").get<uint32_t>();
    std::vector<uint8_t> data;
    uint32_t dataStart = 0;
    const bool hasData = stub.contains("data") && !stub["data"].is_null();
    if (hasData) {
        data = decodeSegment(stub, "data");
        dataStart = stub.at("data_start").get<uint32_t>();
    }

    logLine(tr("esp.stubUpload", {{"n", static_cast<long long>(text.size() + data.size())}}));
    _uploadMem(text, textStart);
    if (hasData) _uploadMem(data, dataStart);

    sawOhai = false;
    try {
        check(tr("esp.stubRun"), espOp::memEnd, _u32s({entry == 0 ? 1u : 0u, entry}), 0, 0, kMemEndTimeoutMs);
    } catch (const EspException&) {
        // The stub's greeting decides whether it started.
    }
    if (!sawOhai && !_isOhai(_readPacket(kGreetingTimeoutMs))) throw EspException(tr("esp.stubFailed"));
    inStub = true;
}

uint32_t EspLoader::changeBaud(uint32_t baud) {
    const uint32_t old = port_.baud();
    const uint32_t second = inStub ? old : 0;
    // The reply comes at the old rate. A failure status, an unknown command or
    // no reply at all means the board may still be at the old rate.
    bool accepted = true;
    try {
        const Reply reply = command(espOp::changeBaudrate, _u32s({baud, second}));
        accepted = reply.data.size() < 2 || reply.data[0] == 0;
    } catch (const EspException&) {
        accepted = false;
    }
    // Where the board answers decides: first the rate it should be at, then the other.
    const uint32_t first = accepted ? baud : old;
    const uint32_t other = accepted ? old : baud;
    if (_answersAt(first)) return first;
    if (_answersAt(other)) return other;
    throw EspException(
        tr("esp.baudLost", {{"baud", static_cast<long long>(baud)}, {"old", static_cast<long long>(old)}}));
}

bool EspLoader::_answersAt(uint32_t rate) {
    port_.setBaud(rate);
    // Whatever arrived while the rates differed is noise.
    port_.sleepMs(50);
    flushInput();
    try {
        readReg(kChipDetectMagicReg, kBaudProbeTimeoutMs);
        return true;
    } catch (const EspException&) {
        return false;
    }
}

void EspLoader::spiAttach() {
    if (!chip->spiAttach) return;
    check(tr("esp.spiAttach"), espOp::spiAttach, inStub ? _u32s({0}) : _u32s({0, 0}));
}

uint32_t EspLoader::spiFlashCommand() {
    const ChipDef& def = *chip;
    const uint32_t base = def.spiBase;
    const uint32_t usr = readReg(base + def.spiUsr);
    const uint32_t usr2 = readReg(base + def.spiUsr2);
    // 24 bits to read (the length register holds bits minus one).
    if (def.spiLegacy)
        writeReg(base + def.spiUsr1, 23u << 8);
    else
        writeReg(base + def.spiMisoDlen, 23);
    writeReg(base + def.spiUsr, 0x90000000);          // command and MISO phases
    writeReg(base + def.spiUsr2, 0x70000000 | 0x9F);  // 8-bit command: JEDEC read identification
    writeReg(base + def.spiW0, 0);
    writeReg(base, kSpiUsrBusy);  // start the user command
    for (int i = 0; i < kSpiPolls; ++i) {
        if ((readReg(base) & kSpiUsrBusy) == 0) {
            const uint32_t value = readReg(base + def.spiW0);
            writeReg(base + def.spiUsr, usr);
            writeReg(base + def.spiUsr2, usr2);
            return value;
        }
    }
    throw EspException(tr("esp.spiTimeout"));
}

void EspLoader::detectFlash(ChipInfo& info) {
    const uint32_t id = spiFlashCommand();
    const uint32_t cap = (id >> 16) & 0xFF;
    std::optional<uint32_t> size;
    if (cap >= 0x12 && cap <= 0x1C)
        size = 1u << cap;
    else if (cap >= 0x20 && cap <= 0x22)
        size = 1u << (cap - 6);
    else if (cap >= 0x32 && cap <= 0x3A)
        size = 1u << (cap - 32);
    info.flashId = id;
    info.flashSize = size;
    info.flashVendor = flashManufacturer(static_cast<uint8_t>(id));
    try {
        setFlashParams(size.value_or(0x400000));
    } catch (const EspException& e) {
        logLine(e.message);
    }
}

void EspLoader::setFlashParams(uint32_t size) {
    check(tr("esp.flashParams"), espOp::spiSetParams, _u32s({0, size, 65536, 4096, 256, 0xFFFF}));
}

}  // namespace vyn
