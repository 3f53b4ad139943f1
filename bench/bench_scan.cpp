// Cost of a device scan, measured as what it reads: the whole scan of the 4 MiB
// ESP32 image, of the 4 MiB ESP8266 image and of the ESP32 storage board (FAT
// behind wear levelling, SPIFFS, a core dump), from memory through a flash cache.
// Counters per scan: bytes and reads that reached the flash, the sectors the
// decoders actually asked for (their union, in bytes), the bytes they asked for,
// and what uncached sector reads of each request would have cost. For the
// storage board also, for each of its data partitions, the bytes that reached
// the flash inside it ("<name>_bytes_read") and the bytes the decoders asked
// for there ("<name>_requested_bytes").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
const fs::path kFixtures = fs::path(VYN_FIXTURES_DIR);
constexpr uint32_t kSector = vyn::FlashCache::kSectorSize;

// A data partition of the image, as its truth lists it.
struct Region {
    std::string name;
    uint64_t offset = 0, size = 0;
};

struct Image {
    Bytes bytes;
    vyn::ChipInfo chip;
    std::vector<Region> data;
};

// `name`.bin and its truth `name`.json in the fixtures' folder `folder`.
Image loadImage(const std::string& folder, const std::string& name) {
    std::ifstream bin(kFixtures / folder / (name + ".bin"), std::ios::binary);
    std::ifstream js(kFixtures / folder / (name + ".json"));
    if (!bin || !js) throw std::runtime_error("missing fixture " + name);
    Image img;
    img.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    const nlohmann::json truth = nlohmann::json::parse(js);
    img.chip.chip = truth.at("chip").get<std::string>();
    img.chip.description = img.chip.chip;
    img.chip.flashSize = truth.at("flashSize").get<uint32_t>();
    img.chip.bootOffset = truth.at("bootOffset").get<uint32_t>();
    for (const nlohmann::json& p : truth.at("partitions"))
        if (p.value("type", -1) == 1)  // data
            img.data.push_back(
                {p.at("name").get<std::string>(), p.at("offset").get<uint64_t>(), p.at("size").get<uint64_t>()});
    return img;
}

void scanImage(benchmark::State& state, const std::string& folder, const std::string& name, bool perPartition) {
    const Image img = loadImage(folder, name);
    // Bytes inside each data partition of the last scan: read from the flash,
    // and asked for by the decoders.
    std::map<std::string, uint64_t> readIn, requestedIn;
    const auto addOverlaps = [&img](std::map<std::string, uint64_t>& into, uint32_t offset, uint32_t length) {
        for (const Region& r : img.data) {
            const uint64_t from = std::max<uint64_t>(offset, r.offset);
            const uint64_t to = std::min<uint64_t>(uint64_t(offset) + length, r.offset + r.size);
            if (to > from) into[r.name] += to - from;
        }
    };
    const vyn::FlashCache::ReadFn read = [&](uint32_t offset, uint32_t length) {
        if (uint64_t(offset) + length > img.bytes.size()) throw std::out_of_range("beyond the image");
        addOverlaps(readIn, offset, length);
        return Bytes(img.bytes.begin() + offset, img.bytes.begin() + offset + length);
    };
    uint64_t bytesRead = 0, reads = 0, requested = 0, uncached = 0;
    std::set<uint32_t> needed;
    for (auto _ : state) {
        vyn::FlashCache cache(read, img.chip.flashSize);
        needed.clear();
        uncached = 0;
        readIn.clear();
        requestedIn.clear();
        cache.setRequestObserver([&](uint32_t offset, uint32_t length) {
            if (length == 0) return;
            const uint32_t first = offset / kSector;
            const uint32_t last = static_cast<uint32_t>((uint64_t(offset) + length - 1) / kSector);
            for (uint32_t s = first; s <= last; ++s) needed.insert(s);
            uncached += uint64_t(last - first + 1) * kSector;
            addOverlaps(requestedIn, offset, length);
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
    if (perPartition) {
        for (const Region& r : img.data) {
            state.counters[r.name + "_bytes_read"] = double(readIn[r.name]);
            state.counters[r.name + "_requested_bytes"] = double(requestedIn[r.name]);
        }
    }
}

void BM_ScanEsp32_4MB(benchmark::State& state) { scanImage(state, "flash_images", "flash_esp32_4mb", false); }
void BM_ScanEsp8266_4MB(benchmark::State& state) { scanImage(state, "flash_images", "flash_esp8266_4mb", false); }
void BM_ScanEsp32StorageBoard(benchmark::State& state) {
    scanImage(state, "storage_board", "flash_esp32_4mb_storage", true);
}

BENCHMARK(BM_ScanEsp32_4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEsp8266_4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEsp32StorageBoard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
