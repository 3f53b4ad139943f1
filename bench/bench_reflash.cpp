// Writing only what differs, against the simulated board with the line rate and
// the flash's timing emulated (in process, on the port's virtual clock, so the
// figures are emulated seconds without scheduler noise).
//
// A 4-file ESP32 build — bootloader at 0x1000, partition table at 0x8000, a
// 1 MiB application at 0x10000 and a 1 MiB LittleFS image at 0x200000 — is
// flashed with verification through the worker (CmdFlash), at 921600 baud:
//
//   FullWrite   every byte written (writeChangedOnly off): the reference time
//   Unchanged   the board already holds the build
//   OneSector   the board differs from the build in one 4 KiB sector in the
//               middle of the application
//   AllChanged  the board holds other contents in every file's range
//   FirstWrite  the 1 MiB application alone to a blank board (all erased),
//               compared first as by default; FirstWriteUncompared writes it
//               without comparing (what a first write cannot avoid)
//
// Each benchmark reports `seconds` (emulated time of the flash command, the
// connection excluded) and `of_full` (seconds ÷ FullWrite's seconds).
// Targets: Unchanged ≤ 0.10, OneSector ≤ 0.20, AllChanged ≤ 1.05.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "worker/esp_device.h"
#include "worker/worker.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kBaud = 921600;
const std::string kFixtures = VYN_FIXTURES_DIR;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

vyn::StubMap stubs() {
    vyn::StubMap m;
    for (const auto& e : fs::directory_iterator(VYN_STUBS_DIR)) {
        if (e.path().extension() != ".json") continue;
        const Bytes bytes = readFile(e.path().string());
        m[e.path().stem().string()] = std::string(bytes.begin(), bytes.end());
    }
    return m;
}

struct File {
    std::string name;
    uint32_t address;
    Bytes data;
};

// The build: real firmware pieces cut to 1 MiB for the application (starting
// with a real application's header, as every application does), a real
// LittleFS image repeated to 1 MiB for the file system.
const std::vector<File>& build() {
    static const std::vector<File> files = [] {
        const std::string fw = kFixtures + "/firmware/";
        Bytes app;
        for (const char* f : {"esp32_arduino_idf447_firmware.bin", "esp32_idf522_hello_world.bin",
                              "esp32c3_idf550_firmware.bin", "esp32_arduino3_factory.bin"}) {
            const Bytes b = readFile(fw + f);
            app.insert(app.end(), b.begin(), b.end());
        }
        app.resize(kMiB);
        // Four copies of a 256 KiB image: a long run of erased bytes at the
        // end would compress into one block whose flash work outlasts the
        // loader's fixed 3 s wait for the stub after the last block.
        const Bytes lfs = readFile(kFixtures + "/littlefs/lfs20_sizes_names_64.bin");
        Bytes fsImage;
        while (fsImage.size() < kMiB) fsImage.insert(fsImage.end(), lfs.begin(), lfs.end());
        fsImage.resize(kMiB);
        return std::vector<File>{{"bootloader.bin", 0x1000, readFile(fw + "esp32_idf522_bootloader.bin")},
                                 {"partitions.bin", 0x8000, readFile(fw + "esp32_arduino_partitions.bin")},
                                 {"firmware.bin", 0x10000, app},
                                 {"littlefs.bin", 0x200000, fsImage}};
    }();
    return files;
}

enum class Before { other, same, oneSector, blank };

// The board's flash before the command.
Bytes flashBefore(Before before) {
    Bytes image(4 * kMiB, 0xFF);
    if (before == Before::blank) return image;
    for (const File& f : build()) {
        Bytes d = f.data;
        // Another version: every byte different.
        if (before == Before::other)
            for (uint8_t& b : d) b = static_cast<uint8_t>(~b);
        std::copy(d.begin(), d.end(), image.begin() + f.address);
    }
    if (before == Before::oneSector) {
        const uint32_t sector = 0x10000 + kMiB / 2;  // the middle of the application
        for (uint32_t i = 0; i < 4096; ++i) image[sector + i] ^= 0xA5;
    }
    return image;
}

// Runs one flash command on a freshly connected simulated board; returns its
// emulated seconds.
double flashSeconds(Before before, bool changedOnly, bool appOnly = false) {
    vyn::L.lang = vyn::AppLang::en;
    vyn::sim::SimConfig cfg;
    cfg.chip = vyn::sim::ChipFamily::esp32;
    cfg.flashSize = 4 * kMiB;
    cfg.flashImage = flashBefore(before);
    cfg.baudEmulation = true;
    cfg.flashTiming = true;
    if (const char* log = std::getenv("VYN_BENCH_SIM_LOG")) cfg.logPath = log;
    auto board = std::make_shared<vyn::sim::SimEsp>(cfg);
    vyn::InProcessDevice* port = nullptr;
    vyn::SerialDeviceFactory ports = [&](const std::string&) -> std::unique_ptr<vyn::SerialDevice> {
        auto dev = std::make_unique<vyn::InProcessDevice>(board);  // simulated time
        port = dev.get();
        return dev;
    };
    vyn::StubMap s = stubs();
    auto device = vyn::espDeviceFactory(ports)(s);
    std::string failure;
    vyn::Worker worker(
        [&](vyn::WorkerEvent ev) {
            if (const auto* f = std::get_if<vyn::EvFailed>(&ev)) failure = f->message;
            if (const auto* l = std::get_if<vyn::EvLog>(&ev); l && std::getenv("VYN_BENCH_LOG"))
                std::fprintf(stderr, "%s\n", l->text.c_str());
        },
        std::move(s), std::make_shared<std::atomic<uint8_t>>(0), std::move(device));
    // Nothing remembered between scans: the flash command's closing scan and
    // the one measured after it must cost the same for the subtraction below.
    worker.handle(1, vyn::CmdConnect{"SIM", static_cast<int>(kBaud), vyn::ScanDepth::full,
                                     vyn::ScanRecall{vyn::ScanRecall::Mode::off, {}}});
    if (!failure.empty() || !port) throw std::runtime_error("connect: " + failure);

    vyn::CmdFlash cmd;
    for (const File& f : build())
        if (!appOnly || f.name == "firmware.bin") cmd.jobs.push_back({f.name, f.address, f.data});
    cmd.verify = true;
    cmd.resetAfter = false;
    cmd.writeChangedOnly = changedOnly;
    // The command ends with a rescan of the board; the time of the flash part
    // alone is what the elapsed time before the scan would be, so the scan is
    // measured separately and taken off.
    const uint64_t start = port->nowMs();
    worker.handle(2, cmd);
    if (!failure.empty()) throw std::runtime_error("flash: " + failure);
    const uint64_t afterFlash = port->nowMs();
    worker.handle(3, vyn::CmdScan{});
    const uint64_t afterScan = port->nowMs();
    const uint64_t scanMs = afterScan - afterFlash;
    const uint64_t flashMs = afterFlash - start > scanMs ? afterFlash - start - scanMs : 0;
    Bytes expected = flashBefore(Before::blank);
    for (const auto& job : cmd.jobs) std::copy(job.data.begin(), job.data.end(), expected.begin() + job.address);
    if (board->flashContents() != (appOnly ? expected : flashBefore(Before::same)))
        throw std::runtime_error("the flash differs from the build");
    return static_cast<double>(flashMs) / 1000.0;
}

double fullWriteSeconds() {
    static const double s = flashSeconds(Before::other, false);
    return s;
}

void run(benchmark::State& state, Before before, bool changedOnly, bool appOnly = false) {
    double seconds = 0;
    for (auto _ : state) {
        seconds = flashSeconds(before, changedOnly, appOnly);
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = seconds;
    state.counters["of_full"] = seconds / fullWriteSeconds();
}

void FullWrite(benchmark::State& state) { run(state, Before::other, false); }
void Unchanged(benchmark::State& state) { run(state, Before::same, true); }
void OneSector(benchmark::State& state) { run(state, Before::oneSector, true); }
void AllChanged(benchmark::State& state) { run(state, Before::other, true); }
void FirstWrite(benchmark::State& state) { run(state, Before::blank, true, true); }
void FirstWriteUncompared(benchmark::State& state) { run(state, Before::blank, false, true); }

BENCHMARK(FullWrite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Unchanged)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OneSector)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AllChanged)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstWrite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstWriteUncompared)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
