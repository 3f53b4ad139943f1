// Decoding speed of NVS partitions of the size the device scan hands over
// (512 KiB), filled the way firmware fills them, plus an erased one and a real
// generated partition.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/nvs.h"

namespace {

constexpr size_t kPartitionSize = 512 * 1024;

// Lays out entries page by page like the firmware's NVS library: an entry and
// its payload slots never cross a page end; written pages are full, the last
// one active.
class NvsWriter {
public:
    explicit NvsWriter(size_t size) : bytes_(size, 0xFF), pages_(size / vyn::kNvsPageSize) { openPage(); }

    // False once the partition has no room left for the entry.
    bool put(uint8_t ns, uint8_t type, const std::string& key, std::array<uint8_t, 8> data,
             const std::vector<uint8_t>& payload = {}) {
        const int span = 1 + static_cast<int>((payload.size() + 31) / 32);
        if (slot_ + span > vyn::kNvsEntriesPerPage) {
            setState(page_, 0xFFFFFFFC);
            if (++page_ >= pages_) return false;
            openPage();
        }
        uint8_t* e = entry(slot_);
        std::memset(e, 0, 8);
        e[0] = ns;
        e[1] = type;
        e[2] = static_cast<uint8_t>(span);
        std::memset(e + 8, 0, 16);
        std::memcpy(e + 8, key.data(), std::min<size_t>(key.size(), 15));
        std::memcpy(e + 24, data.data(), 8);
        if (!payload.empty()) std::memcpy(e + 32, payload.data(), payload.size());
        for (int i = 0; i < span; ++i) markWritten(slot_ + i);
        slot_ += span;
        return true;
    }
    // Room for a payload of this many bytes on the current page.
    size_t roomOnPage() const {
        const int free = vyn::kNvsEntriesPerPage - slot_ - 1;
        return free > 0 ? static_cast<size_t>(free) * 32 : 0;
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    size_t pages_;
    size_t page_ = 0;
    int slot_ = 0;

    uint8_t* pageAt(size_t p) { return bytes_.data() + p * vyn::kNvsPageSize; }
    uint8_t* entry(int n) { return pageAt(page_) + 64 + 32 * static_cast<size_t>(n); }
    void setState(size_t p, uint32_t state) { std::memcpy(pageAt(p), &state, 4); }
    void openPage() {
        setState(page_, 0xFFFFFFFE);
        slot_ = 0;
    }
    void markWritten(int n) {
        uint8_t& b = pageAt(page_)[32 + n / 4];
        b = static_cast<uint8_t>(b & ~(1u << (2 * (n % 4))));  // 3 (empty) -> 2 (written)
    }
};

std::array<uint8_t, 8> le(uint64_t v) {
    std::array<uint8_t, 8> d{};
    for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(v >> (8 * i));
    return d;
}

// A full partition: 24 namespaces, keys of every scalar type, strings of 0 to
// 250 characters, single-entry blobs and chunked blobs with their index.
std::vector<uint8_t> fullPartition() {
    NvsWriter w(kPartitionSize);
    constexpr int kNamespaces = 24;
    for (int ns = 1; ns <= kNamespaces; ++ns) w.put(0, 0x01, "space" + std::to_string(ns), le(ns));
    static constexpr uint8_t kScalars[] = {0x01, 0x02, 0x04, 0x08, 0x11, 0x12, 0x14, 0x18};
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0;; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const uint8_t ns = static_cast<uint8_t>(1 + i % kNamespaces);
        const std::string key = "key_" + std::to_string(i);
        bool ok;
        switch (i % 12) {
            case 8: {  // string, stored with its terminating NUL
                std::string text(seed % 251, static_cast<char>('a' + i % 26));
                std::vector<uint8_t> payload(text.begin(), text.end());
                payload.push_back(0);
                ok = w.put(ns, 0x21, key, le(payload.size()), payload);
                break;
            }
            case 9: {  // single-entry blob
                std::vector<uint8_t> payload(seed % 400, 0x5A);
                ok = w.put(ns, 0x41, key, le(payload.size()), payload);
                break;
            }
            case 10: {  // chunked blob: data chunks then the index entry
                size_t left = 500 + seed % 3000;
                const size_t total = left;
                uint8_t chunks = 0;
                ok = true;
                while (ok && left > 0) {
                    const size_t n = std::min(left, std::max<size_t>(w.roomOnPage(), 32));
                    ok = w.put(ns, 0x42, key, le(n), std::vector<uint8_t>(n, 0xA5));
                    left -= n;
                    ++chunks;
                }
                if (ok) ok = w.put(ns, 0x48, key, le(total | (uint64_t{chunks} << 32)));
                break;
            }
            default:
                ok = w.put(ns, kScalars[i % 8], key, le(seed));
                break;
        }
        if (!ok) break;
    }
    return w.take();
}

void BM_ParseNvs_Full512KiB(benchmark::State& state) {
    const std::vector<uint8_t> bytes = fullPartition();
    size_t keys = 0;
    int usedSlots = 0;
    for (auto _ : state) {
        vyn::NvsInfo info = vyn::parseNvs(bytes);
        keys = info.entries.size();
        usedSlots = info.usedEntries;
        benchmark::DoNotOptimize(info);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["usedSlots"] = usedSlots;
}
BENCHMARK(BM_ParseNvs_Full512KiB)->Unit(benchmark::kMicrosecond);

void BM_ParseNvs_Erased512KiB(benchmark::State& state) {
    const std::vector<uint8_t> bytes(kPartitionSize, 0xFF);
    for (auto _ : state) benchmark::DoNotOptimize(vyn::parseNvs(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseNvs_Erased512KiB)->Unit(benchmark::kMicrosecond);

void BM_ParseNvs_GeneratedManyKeys64KiB(benchmark::State& state) {
    std::ifstream in(std::string(VYN_FIXTURES_DIR) + "/nvs/nvs_many_keys.bin", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        state.SkipWithError("fixture nvs_many_keys.bin not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vyn::parseNvs(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseNvs_GeneratedManyKeys64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
