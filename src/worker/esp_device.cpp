#include "worker/esp_device.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "esp/device_scan.h"
#include "fs/littlefs.h"
#include "serial/serial_exception.h"
#include "worker/steady_ms.h"

namespace vyn {

EspDevice::EspDevice(SerialDeviceFactory makeSerialDevice) : makeSerialDevice_(std::move(makeSerialDevice)) {}

WorkerDeviceFactory espDeviceFactory(SerialDeviceFactory makeSerialDevice) {
    return [makeSerialDevice](const StubMap&) { return std::make_unique<EspDevice>(makeSerialDevice); };
}

void EspDevice::closeSession() {
    cache_.reset();
    std::unique_ptr<EspSession> old = std::move(session_);
    if (old) old->close();
}

EspSession& EspDevice::require() {
    if (!session_) throw EspException(tr("op.notConnected"));
    return *session_;
}

FlashCache& EspDevice::newCache() {
    EspSession& s = require();
    EspLoader* loader = &s.loader();
    cache_ = std::make_unique<FlashCache>(
        [loader](uint32_t offset, uint32_t length) { return loader->readFlash(offset, length); }, s.chip().flashSize);
    return *cache_;
}

void EspDevice::connect(Worker& w, const CmdConnect& cmd) {
    w.drop(std::nullopt, false);
    w.progress(tr("scan.connecting", {{"port", cmd.port}}), 0, 0, true);
    session_ = EspSession::open(
        cmd.port, static_cast<uint32_t>(cmd.baud), w.stubs(), [&w] { return w.cancelled(); },
        [&w](const std::string& text) { w.log(text); }, makeSerialDevice_);
    w.send(EvConnected{session_->chip()});
    scan(w);
}

void EspDevice::scan(Worker& w) {
    EspSession& s = require();
    // The scan records a failure inside one partition in that partition's row
    // and goes on. A serial failure, though, means the port itself is gone:
    // the first one is kept, every later read fails at once without touching
    // the port, and the scan ends with it instead of sending a report made of
    // read errors as if the device were still there.
    auto portLost = std::make_shared<std::optional<SerialException>>();
    EspLoader* loader = &s.loader();
    cache_ = std::make_unique<FlashCache>(
        [loader, portLost](uint32_t offset, uint32_t length) {
            if (*portLost) throw **portLost;
            try {
                return loader->readFlash(offset, length);
            } catch (const SerialException& e) {
                *portLost = e;
                throw;
            }
        },
        s.chip().flashSize);
    DeviceReport report = scanDevice(
        s.chip(), *cache_, [&w](const std::string& text) { w.log(text); },
        [&w](const std::string& label, double fraction) {
            w.progress(label, static_cast<int64_t>(std::llround(fraction * 1000.0)), 1000, true);
        });
    if (*portLost) {
        cache_.reset();
        throw **portLost;
    }
    w.send(EvReport{std::move(report)});
}

std::vector<uint8_t> EspDevice::readFlash(Worker& w, const CmdReadFlash& cmd) {
    EspSession& s = require();
    const std::string label = tr("op.readingFlash");
    std::vector<uint8_t> out;
    out.reserve(cmd.size);
    for (uint64_t start = 0; start < cmd.size; start += kReadChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cmd.size - start, kReadChunk));
        std::vector<uint8_t> chunk =
            s.loader().readFlash(static_cast<uint32_t>(cmd.offset + start), n, [&](uint64_t done, uint64_t) {
                w.progress(label, static_cast<int64_t>(start + done), cmd.size);
            });
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    w.progress(label, cmd.size, cmd.size, true);
    return out;
}

std::vector<uint8_t> EspDevice::readFile(Worker& w, const CmdReadFile& cmd) {
    require();
    FlashCache& cache = cache_ ? *cache_ : newCache();
    w.progress(tr("op.reading", {{"path", cmd.entry.path}}), 0, 0, true);
    const uint64_t base = cmd.offset;
    // 64-bit addresses: a block number from damaged metadata must not wrap
    // around into another part of the flash; the cache refuses reads past its end.
    LittleFsReader reader([&cache, base](uint32_t block) {
        return cache.read(base + uint64_t{block} * 4096u, 4096);
    });
    return reader.readFile(cmd.entry);
}

void EspDevice::erase(Worker& w) {
    EspSession& s = require();
    w.progress(tr("op.erasingAll"), 0, 0, true);
    const int64_t start = steadyMs();
    s.loader().eraseFlash();
    w.log(tr("op.erasedFull", {{"s", Worker::sec(steadyMs() - start)}}), LogLevel::success);
    scan(w);
}

int64_t EspDevice::flash(Worker& w, const CmdFlash& cmd) {
    EspSession& s = require();
    int64_t total = 0;
    for (const FlashJob& job : cmd.jobs) total += static_cast<int64_t>(job.data.size());
    const int64_t start = steadyMs();
    if (cmd.eraseAll) {
        w.progress(tr("op.erasingAll"), 0, 0, true);
        w.log(tr("op.erasingAll"), LogLevel::info);
        s.loader().eraseFlash();
        w.log(tr("op.erased", {{"s", Worker::sec(steadyMs() - start)}}), LogLevel::success);
    }
    int64_t written = 0;
    for (const FlashJob& job : cmd.jobs) {
        const std::string label = tr("op.writing", {{"name", job.name}});
        const int64_t length = static_cast<int64_t>(job.data.size());
        w.restartProgressWatch();
        w.send(EvProgress{label, written, total});
        w.log(label + " → " + hex6(job.address), LogLevel::info);
        s.loader().writeFlash(
            job.address, job.data,
            [&](uint64_t done, uint64_t) {
                w.progress(label, written + std::min<int64_t>(static_cast<int64_t>(done), length), total);
            },
            cmd.verify);
        w.restartProgressWatch();
        written += length;
        w.send(EvProgress{label, written, total});
        w.log(tr("op.written", {{"name", job.name}}) + (cmd.verify ? tr("op.md5ok") : std::string()), LogLevel::success);
    }
    s.loader().finishFlash();
    cache_.reset();  // the flash content has changed
    if (cmd.resetAfter)
        w.drop(tr("op.rebooted"));
    else
        scan(w);
    return steadyMs() - start;
}

}  // namespace vyn
