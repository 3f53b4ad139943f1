// LittleFS reader speed from memory: mounting (superblock, whole tree, block
// usage) and reading every file, on two real images:
//   dir200_deep40: 512 KiB, 240 files (200 in one directory spread over several
//                  metadata pairs, 40 nested directories);
//   mklittlefs:    1.5 MiB PlatformIO image, 5 files stored in blocks.
// No fixture is both 1.5 MiB and a few hundred files; together they cover the
// metadata-heavy and the data-heavy case.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/littlefs.h"

namespace {

constexpr uint32_t kBlock = 4096;

const std::vector<uint8_t>& image(const std::string& name) {
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> loaded;
    for (const auto& [n, bytes] : loaded)
        if (n == name) return bytes;
    std::ifstream in(std::string(VYN_FIXTURES_DIR) + "/littlefs/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    loaded.emplace_back(name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    return loaded.back().second;
}

vyn::LittleFsReader::ReadBlock reader(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint32_t b) {
        const uint64_t off = uint64_t(b) * kBlock;
        if (off + kBlock > bytes.size()) throw std::out_of_range("block beyond the image");
        return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(off), bytes.begin() + ptrdiff_t(off + kBlock));
    };
}

void mountAndWalk(benchmark::State& state, const std::string& name) {
    const auto& bytes = image(name);
    uint64_t files = 0;
    for (auto _ : state) {
        vyn::LittleFsReader fs(reader(bytes));
        vyn::LittleFsInfo info = fs.mount();
        files = info.root.allFiles().size();
        benchmark::DoNotOptimize(info.usedBlocks);
    }
    state.counters["files"] = double(files);
}

void mountAndReadAll(benchmark::State& state, const std::string& name) {
    const auto& bytes = image(name);
    uint64_t total = 0;
    for (auto _ : state) {
        vyn::LittleFsReader fs(reader(bytes));
        vyn::LittleFsInfo info = fs.mount();
        total = 0;
        for (const auto& f : info.root.allFiles()) total += fs.readFile(f).size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["fileBytes"] = double(total);
}

BENCHMARK_CAPTURE(mountAndWalk, dir200_deep40, std::string("lfs21_dir200_deep40_128.bin"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mountAndReadAll, dir200_deep40, std::string("lfs21_dir200_deep40_128.bin"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mountAndWalk, mklittlefs_1_5MiB, std::string("mklittlefs_esp32s3_384.bin"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mountAndReadAll, mklittlefs_1_5MiB, std::string("mklittlefs_esp32s3_384.bin"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
