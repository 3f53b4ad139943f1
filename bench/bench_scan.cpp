// Cost of a device scan, measured as what it reads: the whole scan of the 4 MiB
// ESP32 image and of the 4 MiB ESP8266 image, from memory through a flash cache.
// Counters per scan: bytes and reads that reached the flash, the sectors the
// decoders actually asked for (their union, in bytes), the bytes they asked for,
// and what uncached sector reads of each request would have cost.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/flash_cache.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
const fs::path kImages = fs::path(VYN_FIXTURES_DIR) / "flash_images";
constexpr uint32_t kSector = vyn::FlashCache::kSectorSize;

struct Image {
    Bytes bytes;
    vyn::ChipInfo chip;
};

Image loadImage(const std::string& name) {
    std::ifstream bin(kImages / (name + ".bin"), std::ios::binary);
    std::ifstream js(kImages / (name + ".json"));
    if (!bin || !js) throw std::runtime_error("missing fixture " + name);
    Image img;
    img.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    const nlohmann::json truth = nlohmann::json::parse(js);
    img.chip.chip = truth.at("chip").get<std::string>();
    img.chip.description = img.chip.chip;
    img.chip.flashSize = truth.at("flashSize").get<uint32_t>();
    img.chip.bootOffset = truth.at("bootOffset").get<uint32_t>();
    return img;
}

void scanImage(benchmark::State& state, const std::string& name) {
    const Image img = loadImage(name);
    const vyn::FlashCache::ReadFn read = [&img](uint32_t offset, uint32_t length) {
        if (uint64_t(offset) + length > img.bytes.size()) throw std::out_of_range("beyond the image");
        return Bytes(img.bytes.begin() + offset, img.bytes.begin() + offset + length);
    };
    uint64_t bytesRead = 0, reads = 0, requested = 0, uncached = 0;
    std::set<uint32_t> needed;
    for (auto _ : state) {
        vyn::FlashCache cache(read, img.chip.flashSize);
        needed.clear();
        uncached = 0;
        cache.setRequestObserver([&](uint32_t offset, uint32_t length) {
            if (length == 0) return;
            const uint32_t first = offset / kSector;
            const uint32_t last = static_cast<uint32_t>((uint64_t(offset) + length - 1) / kSector);
            for (uint32_t s = first; s <= last; ++s) needed.insert(s);
            uncached += uint64_t(last - first + 1) * kSector;
        });
        vyn::DeviceReport report = vyn::scanDevice(img.chip, cache, {}, {});
        benchmark::DoNotOptimize(report);
        bytesRead = cache.bytesRead();
        reads = cache.readCount();
        requested = cache.bytesRequested();
    }
    state.counters["bytes_read"] = double(bytesRead);
    state.counters["reads"] = double(reads);
    state.counters["needed_bytes"] = double(needed.size() * kSector);
    state.counters["requested_bytes"] = double(requested);
    state.counters["uncached_bytes"] = double(uncached);
    state.counters["read_vs_needed"] = needed.empty() ? 0.0 : double(bytesRead) / double(needed.size() * kSector);
}

void BM_ScanEsp32_4MB(benchmark::State& state) { scanImage(state, "flash_esp32_4mb"); }
void BM_ScanEsp8266_4MB(benchmark::State& state) { scanImage(state, "flash_esp8266_4mb"); }

BENCHMARK(BM_ScanEsp32_4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEsp8266_4MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
