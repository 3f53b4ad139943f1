// Link throughput against the simulated board: streamed flash reads, compressed
// writes with verification, and a full device scan, each measured as a fraction
// of the serial line rate (baud ÷ 10 bytes per second, 8N1).
//
// Two links are measured:
//   pty     — esp-sim started as a child process, its pseudo-terminal opened with
//             the POSIX serial backend through EspSession::open; --baud-emulation
//             makes every byte take 10 bit times and flash work take its time.
//             Times are wall-clock seconds.
//   simtime — the same simulated board in process (InProcessDevice on simulated
//             time, SimConfig::baudEmulation and flashTiming on). Times are the
//             emulated seconds of the port's virtual clock: no scheduler noise,
//             but the virtual clock advances in whole milliseconds.
//
// Every benchmark connects once (not timed), then times its iterations by hand
// (UseManualTime). Counters are per-iteration averages.
//
// The "InFlight" benchmarks are a comparison only: they send READ_FLASH
// directly with a larger look-ahead allowance than the loader uses, to show
// what the loader's one-packet-in-flight allowance costs. The loader is not
// changed.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "esp/device_scan.h"
#include "esp/flash_cache.h"
#include "esp/loader.h"
#include "esp/md5.h"
#include "esp/scan_memory.h"
#include "esp/slip.h"
#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "sim/demo_image.h"
#include "sim/sim_esp.h"
#include "tests/support/ser2net_process.h"
#include "worker/esp_session.h"
#include "worker/flash_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vyn::EspLoader;
using vyn::EspSession;

constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kReadChunk = 256 * 1024;  // callers keep each readFlash to 256 KiB
constexpr uint32_t kReadOffset = 0x10000;    // the application slot of the ESP32 fixture
constexpr uint32_t kWriteOffset = 0x10000;

const std::string kFixtures = VYN_FIXTURES_DIR;
const std::string kEsp32Image = kFixtures + "/flash_images/flash_esp32_4mb.bin";
const std::string kEsp8266Image = kFixtures + "/flash_images/flash_esp8266_4mb.bin";
const std::string kFirmware = kFixtures + "/firmware/esp32_arduino3_factory.bin";

// rfc2217: the pty board behind ser2net on loopback, reached as rfc2217://.
enum class LinkKind { pty, simtime, rfc2217 };
const char* linkName(LinkKind k) { return k == LinkKind::pty ? "pty" : k == LinkKind::simtime ? "simtime" : "rfc2217"; }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const EspLoader::StubMap& stubs() {
    static const EspLoader::StubMap map = [] {
        EspLoader::StubMap m;
        for (const auto& e : fs::directory_iterator(VYN_STUBS_DIR)) {
            if (e.path().extension() != ".json") continue;
            auto bytes = readFile(e.path().string());
            m[e.path().stem().string()] = std::string(bytes.begin(), bytes.end());
        }
        return m;
    }();
    return map;
}

// VYN_ESP_SIM names another esp-sim binary (to compare two builds of it).
fs::path espSimPath() {
    if (const char* env = std::getenv("VYN_ESP_SIM"); env && *env) return env;
    auto self = fs::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "sim" / "esp-sim";
}

// esp-sim as a child process; killed and reaped when this goes.
class SimChild {
public:
    explicit SimChild(const std::vector<std::string>& args) {
        fs::path exe = espSimPath();
        if (!fs::exists(exe)) throw std::runtime_error("esp-sim not built at " + exe.string());
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> all{exe.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, all[0].c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start esp-sim");
        }
        // First line of its output: the terminal's path.
        std::string line;
        for (int waited = 0; waited < 10000 && line.find('\n') == std::string::npos; waited += 50) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                line.append(buf, size_t(n));
            }
        }
        ::close(out[0]);
        path_ = line.substr(0, line.find('\n'));
        if (path_.empty()) throw std::runtime_error("esp-sim printed no terminal path");
    }
    ~SimChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;
    const std::string& path() const { return path_; }

private:
    pid_t pid_ = -1;
    std::string path_;
};

// One connected simulated board, on either link.
class Board {
public:
    // flashTiming false (in process only): bytes still take their bit times,
    // but erasing, programming and hashing flash take none.
    Board(LinkKind kind, const std::string& chip, const std::string& flashImage, uint32_t baud, bool flashTiming = true,
          const vyn::sim::SimFaults& faults = {})
        : kind_(kind) {
        auto log = [this](const std::string& text) {
            if (onLog) onLog(text);
        };
        auto never = [] { return false; };
        if (kind == LinkKind::pty || kind == LinkKind::rfc2217) {
            std::vector<std::string> args{"--chip", chip, "--baud-emulation"};
            if (!flashImage.empty()) args.insert(args.end(), {"--flash", flashImage});
            child_ = std::make_unique<SimChild>(args);
            std::string port = child_->path();
            if (kind == LinkKind::rfc2217) {
                server_ = std::make_unique<vyn::testing_support::Ser2net>(port);
                if (!server_->up()) throw std::runtime_error("ser2net did not start");
                port = "rfc2217://127.0.0.1:" + std::to_string(server_->rfc2217);
            }
            session_ = EspSession::open(port, baud, stubs(), never, log);
        } else {
            vyn::sim::SimConfig cfg;
            auto family = vyn::sim::chipFamilyByName(chip);
            if (!family) throw std::runtime_error("unknown chip " + chip);
            cfg.chip = *family;
            cfg.flashImagePath = flashImage;
            cfg.baudEmulation = true;
            cfg.flashTiming = flashTiming;
            cfg.faults = faults;
            auto dev = std::make_shared<vyn::sim::SimEsp>(cfg);
            vyn::SerialDeviceFactory factory = [dev](const std::string&) {
                return std::make_unique<vyn::InProcessDevice>(dev);  // simulated time
            };
            session_ = EspSession::open("SIM", baud, stubs(), never, log, factory);
        }
    }
    ~Board() {
        if (session_) session_->close();
        session_.reset();
        server_.reset();
        child_.reset();
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    EspSession& session() { return *session_; }
    EspLoader& loader() { return session_->loader(); }
    // Seconds on the link's clock: wall clock on the pty, the virtual clock in process.
    double now() {
        if (kind_ == LinkKind::simtime) return double(session_->port().nowMs()) / 1000.0;
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    // Every log line of the session and its loader.
    std::function<void(const std::string&)> onLog;

private:
    LinkKind kind_;
    std::unique_ptr<SimChild> child_;
    std::unique_ptr<vyn::testing_support::Ser2net> server_;
    std::unique_ptr<EspSession> session_;
};

// Bytes a SLIP frame of this payload takes on the wire.
uint64_t wireBytes(const uint8_t* p, size_t n) {
    uint64_t w = 2 + n;
    for (size_t i = 0; i < n; ++i) w += (p[i] == 0xC0 || p[i] == 0xDB);
    return w;
}

// READ_FLASH sent directly with the given look-ahead allowance, acknowledged
// like the loader does. Comparison only.
// Each frame's excess time: the time since the previous frame (or the
// request) beyond what its bytes take on the line, in milliseconds.
struct FrameGaps {
    std::vector<double> ms;
    double lineBytesPerMs = 0;
};

std::vector<uint8_t> readWithInFlight(EspLoader& ld, uint32_t offset, uint32_t length, uint32_t inFlight,
                                      FrameGaps* gaps = nullptr) {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    ld.check("read", vyn::espOp::readFlash, EspLoader::_u32s({offset, length, EspLoader::kReadPacket, inFlight}));
    std::vector<uint8_t> result;
    result.reserve(length);
    uint32_t received = 0;
    while (received < length) {
        std::vector<uint8_t> frame = ld._readPacket(5000);
        if (gaps) {
            auto t = Clock::now();
            double line = double(wireBytes(frame.data(), frame.size())) / gaps->lineBytesPerMs;
            if (received > 0) gaps->ms.push_back(std::chrono::duration<double, std::milli>(t - last).count() - line);
            last = t;
        }
        received += uint32_t(frame.size());
        result.insert(result.end(), frame.begin(), frame.end());
        ld.port().write(vyn::slipEncode(EspLoader::_u32s({received})));
    }
    std::vector<uint8_t> digest = ld._readPacket(5000);
    auto actual = vyn::md5(result);
    if (digest.size() != 16 || !std::equal(digest.begin(), digest.end(), actual.begin()))
        throw std::runtime_error("digest mismatch");
    return result;
}

void lineCounters(benchmark::State& state, uint32_t baud, double bytes, double wire, double seconds) {
    const double line = double(baud) / 10.0;
    state.counters["baud"] = baud;
    state.counters["bytes"] = bytes;
    state.counters["wire_bytes"] = wire;
    state.counters["seconds"] = seconds;
    state.counters["line_fraction"] = bytes / line / seconds;
    state.counters["wire_fraction"] = wire / line / seconds;
}

// ------------------------------------------------------------------ reads

// 1 MiB of the ESP32 fixture's application slot, read as the backup does it:
// readFlash calls of 256 KiB. inFlight 0: the loader's readFlash.
void benchRead(benchmark::State& state, LinkKind kind, uint32_t baud, uint32_t inFlight) {
    try {
        Board board(kind, "esp32", kEsp32Image, baud);
        const auto image = readFile(kEsp32Image);
        uint64_t wire = 0;
        for (uint32_t i = 0; i < kMiB; i += EspLoader::kReadPacket)
            wire += wireBytes(image.data() + kReadOffset + i, EspLoader::kReadPacket);
        wire += 4 * (wireBytes(image.data(), 16));  // the digest frames (approximately)
        double total = 0;
        FrameGaps gaps;
        gaps.lineBytesPerMs = double(baud) / 10.0 / 1000.0;
        for (auto _ : state) {
            const double t0 = board.now();
            uint64_t got = 0;
            for (uint32_t off = 0; off < kMiB; off += kReadChunk) {
                auto data = inFlight == 0 ? board.loader().readFlash(kReadOffset + off, kReadChunk)
                                          : readWithInFlight(board.loader(), kReadOffset + off, kReadChunk, inFlight,
                                                             kind != LinkKind::simtime ? &gaps : nullptr);
                got += data.size();
                if (!std::equal(data.begin(), data.end(), image.begin() + kReadOffset + off))
                    throw std::runtime_error("read data differs from the image");
            }
            const double dt = board.now() - t0;
            state.SetIterationTime(dt);
            total += dt;
            benchmark::DoNotOptimize(got);
        }
        const double secs = total / double(state.iterations());
        lineCounters(state, baud, kMiB, double(wire), secs);
        if (inFlight) state.counters["in_flight"] = inFlight;
        if (!gaps.ms.empty()) {
            // Wall-clock excess per frame on the pty (scheduling, pty and acknowledgement latency).
            std::sort(gaps.ms.begin(), gaps.ms.end());
            auto pct = [&](double q) { return gaps.ms[size_t(q * double(gaps.ms.size() - 1))]; };
            state.counters["gap_p50_ms"] = pct(0.5);
            state.counters["gap_p90_ms"] = pct(0.9);
            state.counters["gap_p99_ms"] = pct(0.99);
            double sum = 0;
            for (double g : gaps.ms) sum += g;
            state.counters["gap_mean_ms"] = sum / double(gaps.ms.size());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ------------------------------------------------------------------ backup on a lossy link

// The backup's read as the worker does it: four 256 KiB chunks through the
// retrying FlashReader, on a link that loses (or, `damaged`, corrupts)
// `lossRate` of the read stream's frames (data and digests; simulated time
// only, the fault lives in the in-process board). Counters: retries per backup.
void benchLossyBackup(benchmark::State& state, uint32_t baud, double lossRate, bool damaged = false) {
    try {
        vyn::sim::SimFaults faults;
        if (lossRate > 0) {
            vyn::sim::ReadFrameFaults lost;
            lost.rate = lossRate;
            lost.damage = damaged;
            faults.readFrames = lost;
        }
        Board board(LinkKind::simtime, "esp32", kEsp32Image, baud, true, faults);
        const auto image = readFile(kEsp32Image);
        uint64_t retries = 0;
        vyn::FlashReader reader(board.loader(), [&](const std::string&) { ++retries; });
        double total = 0;
        for (auto _ : state) {
            const double t0 = board.now();
            for (uint32_t off = 0; off < kMiB; off += kReadChunk) {
                auto data = reader.read(kReadOffset + off, kReadChunk);
                if (!std::equal(data.begin(), data.end(), image.begin() + kReadOffset + off))
                    throw std::runtime_error("read data differs from the image");
            }
            const double dt = board.now() - t0;
            state.SetIterationTime(dt);
            total += dt;
        }
        const double n = double(state.iterations());
        state.counters["baud"] = baud;
        state.counters["loss"] = lossRate;
        state.counters["seconds"] = total / n;
        state.counters["retries"] = double(retries) / n;
        state.SetBytesProcessed(int64_t(state.iterations()) * kMiB);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ------------------------------------------------------------------ writes

// A real application image repeated to 1 MiB.
std::vector<uint8_t> firmwareMiB() {
    const auto app = readFile(kFirmware);
    std::vector<uint8_t> data;
    data.reserve(kMiB);
    while (data.size() < kMiB)
        data.insert(data.end(), app.begin(), app.begin() + std::min(app.size(), kMiB - data.size()));
    return data;
}

std::vector<uint8_t> deflate9(const std::vector<uint8_t>& raw) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&zs, uLong(raw.size())));
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = uInt(raw.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// writeFlash with verify. The loader logs its "Compressed …" line right after
// compressing; its time stamp splits compression from the transfer.
void benchWrite(benchmark::State& state, LinkKind kind, uint32_t baud, bool flashTiming) {
    try {
        const auto data = firmwareMiB();
        const auto comp = deflate9(data);
        uint64_t wire = 0;
        for (size_t i = 0; i < comp.size(); i += EspLoader::kFlashBlock)
            wire += wireBytes(comp.data() + i, std::min<size_t>(EspLoader::kFlashBlock, comp.size() - i)) + 16 + 8;
        Board board(kind, "esp32", "", baud, flashTiming);
        double writeTotal = 0, compTotal = 0;
        for (auto _ : state) {
            double tCompressed = -1;
            std::chrono::steady_clock::time_point wallC;
            board.onLog = [&](const std::string&) {
                if (tCompressed >= 0) return;
                tCompressed = board.now();
                wallC = std::chrono::steady_clock::now();
            };
            const double t0 = board.now();
            const auto wall0 = std::chrono::steady_clock::now();
            board.loader().writeFlash(kWriteOffset, data, {}, true);
            const double t1 = board.now();
            board.onLog = nullptr;
            if (tCompressed < 0) throw std::runtime_error("no compression log line");
            const double write = t1 - tCompressed;
            const double compress = std::chrono::duration<double>(wallC - wall0).count();
            // Manual time = the write without compression (in process, compression takes no virtual time).
            state.SetIterationTime(kind == LinkKind::simtime ? (t1 - t0) : write);
            writeTotal += write;
            compTotal += compress;
        }
        const double n = double(state.iterations());
        const double secs = writeTotal / n;
        lineCounters(state, baud, double(comp.size()), double(wire), secs);
        state.counters["raw_bytes"] = double(data.size());
        state.counters["compress_s"] = compTotal / n;
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ------------------------------------------------------------------ scan

// Sorted, merged [begin, end) ranges.
uint64_t unionSize(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    uint64_t total = 0, curB = 0, curE = 0;
    bool open = false;
    for (auto [b, e] : ranges) {
        if (open && b <= curE) {
            curE = std::max(curE, e);
            continue;
        }
        if (open) total += curE - curB;
        curB = b;
        curE = e;
        open = true;
    }
    if (open) total += curE - curB;
    return total;
}

// A full scan through a fresh cache (the connect is not timed). Besides the
// time: what travelled (bytes_read, reads), what the parsers asked for in all
// (requested_bytes, repeats included), the distinct bytes they asked for
// (needed_bytes) and the distinct sectors those lie in (needed_sector_bytes),
// the least that whole-sector reads can move.
// The full board's flash (sim/demo_image), written once to a temporary file;
// `changed`: the same board after one small file of its file system changed.
std::string fullBoardImage(bool changed = false) {
    static std::map<bool, std::string> paths;
    auto [it, fresh] = paths.try_emplace(changed);
    if (fresh) {
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                        (changed ? "vyn-bench-full-board-changed.bin" : "vyn-bench-full-board.bin");
        const std::vector<uint8_t> flash = vyn::sim::composeFullBoardFlash(changed);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
        it->second = p.string();
    }
    return it->second;
}

void benchScan(benchmark::State& state, LinkKind kind, const std::string& chip, const std::string& image,
               uint32_t baud) {
    try {
        Board board(kind, chip, image, baud);
        const vyn::ChipInfo info = board.session().chip();
        double total = 0, bytesRead = 0, reads = 0, requested = 0, needed = 0, neededSectors = 0, parts = 0;
        for (auto _ : state) {
            vyn::FlashCache cache(board.loader(), info.flashSize);
            std::vector<std::pair<uint64_t, uint64_t>> asked, sectors;
            cache.setRequestObserver([&](uint32_t offset, uint32_t length) {
                if (length == 0) return;
                asked.emplace_back(offset, uint64_t(offset) + length);
                const uint64_t first = offset / 4096, last = (uint64_t(offset) + length - 1) / 4096;
                sectors.emplace_back(first * 4096, (last + 1) * 4096);
            });
            // Bytes read per stage ("Partition nvs", …), for the label.
            std::vector<std::pair<std::string, uint64_t>> stages;
            uint64_t mark = 0;
            auto closeStage = [&] {
                if (!stages.empty()) stages.back().second = cache.bytesRead() - mark;
                mark = cache.bytesRead();
            };
            const double t0 = board.now();
            vyn::DeviceReport report = vyn::scanDevice(
                info, cache, [](const std::string&) {},
                [&](const std::string& stage, double) {
                    closeStage();
                    stages.emplace_back(stage, 0);
                });
            const double dt = board.now() - t0;
            closeStage();
            std::string label;
            for (const auto& [stage, bytes] : stages)
                if (bytes) label += (label.empty() ? "" : ", ") + stage + " " + std::to_string(bytes / 1024) + "K";
            state.SetLabel(label);
            state.SetIterationTime(dt);
            total += dt;
            bytesRead += double(cache.bytesRead());
            reads += double(cache.readCount());
            requested += double(cache.bytesRequested());
            needed += double(unionSize(asked));
            neededSectors += double(unionSize(sectors));
            parts += double(report.partitions.size());
        }
        const double n = double(state.iterations());
        const double secs = total / n;
        state.counters["baud"] = baud;
        state.counters["seconds"] = secs;
        state.counters["bytes_read"] = bytesRead / n;
        state.counters["reads"] = reads / n;
        state.counters["requested_bytes"] = requested / n;
        state.counters["needed_bytes"] = needed / n;
        state.counters["needed_sector_bytes"] = neededSectors / n;
        state.counters["partitions"] = parts / n;
        state.counters["line_fraction"] = (bytesRead / n) / (double(baud) / 10.0) / secs;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// A re-scan of the full board: an earlier scan kept what it read, and the
// re-scan has the device confirm each kept run by MD5 and reads only what is
// not kept or no longer matches. `newProcess`: the earlier scan was another
// process's, kept in the cache folder (so without the NVS partition, which is
// read again); otherwise the same session's, which keeps everything.
// `changed`: one small file of the file system was rewritten in between.
// Flash traffic is the simulated time of the second scan, MD5 requests included.
void benchRescan(benchmark::State& state, bool changed, bool newProcess) {
    try {
        double total = 0, bytesRead = 0, reads = 0, md5s = 0, confirmed = 0, first = 0;
        for (auto _ : state) {
            std::vector<uint8_t> file;
            vyn::BoardKey key;
            {
                Board board(LinkKind::simtime, "esp32", fullBoardImage(), 921600);
                const vyn::ChipInfo info = board.session().chip();
                key = {info.macString(), info.flashSize.value_or(0)};
                vyn::ScanMemory memory(key);
                vyn::FlashCache cache(board.loader(), info.flashSize);
                cache.useMemory(&memory, [&board](uint32_t o, uint32_t n) { return board.loader().flashMd5(o, n); });
                const vyn::DeviceReport report = vyn::scanDevice(info, cache, nullptr, nullptr);
                first += double(cache.bytesRead());
                file = memory.serialize(newProcess ? vyn::privateRanges(report)
                                                   : std::vector<std::pair<uint64_t, uint64_t>>{});
            }
            Board board(LinkKind::simtime, "esp32", fullBoardImage(changed), 921600);
            const vyn::ChipInfo info = board.session().chip();
            std::optional<vyn::ScanMemory> memory = vyn::ScanMemory::parse(file, key);
            if (!memory) throw std::runtime_error("the kept scan does not parse");
            vyn::FlashCache cache(board.loader(), info.flashSize);
            cache.useMemory(&*memory, [&board](uint32_t o, uint32_t n) { return board.loader().flashMd5(o, n); });
            const double t0 = board.now();
            vyn::scanDevice(info, cache, nullptr, nullptr);
            const double dt = board.now() - t0;
            state.SetIterationTime(dt);
            total += dt;
            bytesRead += double(cache.bytesRead());
            reads += double(cache.readCount());
            md5s += double(cache.md5Count());
            confirmed += double(cache.bytesConfirmed());
        }
        const double n = double(state.iterations());
        state.counters["seconds"] = total / n;
        state.counters["bytes_read"] = bytesRead / n;
        state.counters["reads"] = reads / n;
        state.counters["md5_requests"] = md5s / n;
        state.counters["bytes_confirmed"] = confirmed / n;
        state.counters["first_scan_bytes"] = first / n;
        state.counters["fraction_of_first"] = bytesRead / first;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// What the user waits for after pressing a command, on the demo board at
// 115200 baud (simulated time): connecting, then the scan the command asks
// for (none, the table, or every partition), then — for the partition backup
// — reading the 16 KiB NVS partition. "before" is the full scan every
// connection made; the time to the first write of a flash is the connect and
// its scan.
void benchConnectFor(benchmark::State& state, std::optional<vyn::ScanDepth> depth, bool readNvs) {
    try {
        const std::filesystem::path image = std::filesystem::temp_directory_path() / "vyn-bench-demo.bin";
        {
            const std::vector<uint8_t> flash = vyn::sim::composeDemoFlash();
            std::ofstream(image, std::ios::binary)
                .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
        }
        double total = 0;
        for (auto _ : state) {
            Board board(LinkKind::simtime, "esp32", image.string(), 115200);
            const double t0 = 1000.0;  // the in-process device's virtual clock starts at 1 000 000 ms
            if (depth) {
                vyn::FlashCache cache(board.loader(), board.session().chip().flashSize);
                vyn::scanDevice(board.session().chip(), cache, {}, {}, *depth);
            }
            if (readNvs) {
                vyn::FlashReader reader(board.loader(), {});
                reader.read(0x9000, 0x4000);
            }
            const double dt = board.now() - t0;
            state.SetIterationTime(dt);
            total += dt;
        }
        state.counters["seconds"] = total / double(state.iterations());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vyn::L.lang = vyn::AppLang::en;  // stage names in the scan labels
    auto reg = [](const std::string& name, int iterations, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->UseManualTime()
            ->Unit(benchmark::kSecond)
            ->Iterations(iterations);
    };
    const LinkKind kinds[] = {LinkKind::pty, LinkKind::simtime};
    for (LinkKind kind : kinds) {
        const int it = kind == LinkKind::pty ? 2 : 3;
        for (uint32_t baud : {921600u, 2000000u}) {
            const std::string sfx = std::string("/") + linkName(kind) + "/" + std::to_string(baud);
            reg("Read1MiB" + sfx, it, [=](benchmark::State& s) { benchRead(s, kind, baud, 0); });
        }
    }
    // The same read through ser2net (RFC 2217) in front of the pty board.
    for (uint32_t baud : {921600u, 2000000u})
        reg("Read1MiB/rfc2217/" + std::to_string(baud), 2,
            [=](benchmark::State& s) { benchRead(s, LinkKind::rfc2217, baud, 0); });
    for (LinkKind kind : kinds) {
        for (uint32_t baud : {921600u, 2000000u}) {
            const std::string sfx = std::string("/") + linkName(kind) + "/" + std::to_string(baud);
            // Comparison only: the same read with a look-ahead of 1 (as the loader), 2 and 4 packets.
            for (uint32_t inFlight : {64u, 8192u, 16384u})
                reg("Read1MiBInFlight" + sfx + "/" + std::to_string(inFlight), 1,
                    [=](benchmark::State& s) { benchRead(s, kind, baud, inFlight); });
        }
    }
    for (LinkKind kind : kinds) {
        const int it = kind == LinkKind::pty ? 2 : 3;
        for (uint32_t baud : {921600u, 2000000u}) {
            const std::string sfx = std::string("/") + linkName(kind) + "/" + std::to_string(baud);
            reg("Write1MiB" + sfx, it, [=](benchmark::State& s) { benchWrite(s, kind, baud, true); });
        }
    }
    for (uint32_t baud : {921600u, 2000000u})
        reg("Write1MiBNoFlashTime/simtime/" + std::to_string(baud), 2,
            [=](benchmark::State& s) { benchWrite(s, LinkKind::simtime, baud, false); });
    for (uint32_t baud : {921600u, 115200u})
        for (double loss : {0.0, 0.01, 0.02})
            reg("Backup1MiBLostFrames/simtime/" + std::to_string(baud) + "/" + std::to_string(int(loss * 100)) + "pc",
                10, [=](benchmark::State& s) { benchLossyBackup(s, baud, loss); });
    // Frames that arrive damaged (one bit flipped) instead of not at all.
    for (double loss : {0.01, 0.02})
        reg("Backup1MiBDamagedFrames/simtime/921600/" + std::to_string(int(loss * 100)) + "pc", 10,
            [=](benchmark::State& s) { benchLossyBackup(s, 921600, loss, true); });
    for (LinkKind kind : kinds) {
        const int it = kind == LinkKind::pty ? 3 : 2;
        const std::string sfx = std::string("/") + linkName(kind) + "/921600";
        reg("ScanEsp32_4MiB" + sfx, it, [=](benchmark::State& s) { benchScan(s, kind, "esp32", kEsp32Image, 921600); });
        reg("ScanEsp8266_4MiB" + sfx, it,
            [=](benchmark::State& s) { benchScan(s, kind, "esp8266", kEsp8266Image, 921600); });
    }
    // A full 16 MiB board whose 10 MiB LittleFS holds 1010 files.
    reg("ScanFullBoard_16MiB/simtime/921600", 1,
        [](benchmark::State& s) { benchScan(s, LinkKind::simtime, "esp32", fullBoardImage(), 921600); });
    for (const bool newProcess : {true, false}) {
        const std::string where = newProcess ? "/newProcess" : "/sameSession";
        reg("RescanFullBoard_16MiB/simtime/921600" + where + "/unchanged", 1,
            [=](benchmark::State& s) { benchRescan(s, false, newProcess); });
        reg("RescanFullBoard_16MiB/simtime/921600" + where + "/oneFileChanged", 1,
            [=](benchmark::State& s) { benchRescan(s, true, newProcess); });
    }
    using vyn::ScanDepth;
    reg("ConnectFor/simtime/115200/info/before", 1,
        [](benchmark::State& s) { benchConnectFor(s, ScanDepth::full, false); });
    reg("ConnectFor/simtime/115200/info/after", 1,
        [](benchmark::State& s) { benchConnectFor(s, std::nullopt, false); });
    reg("ConnectFor/simtime/115200/readNvs/before", 1,
        [](benchmark::State& s) { benchConnectFor(s, ScanDepth::full, true); });
    reg("ConnectFor/simtime/115200/readNvs/after", 1,
        [](benchmark::State& s) { benchConnectFor(s, ScanDepth::table, true); });
    reg("ConnectFor/simtime/115200/firstWrite/before", 1,
        [](benchmark::State& s) { benchConnectFor(s, ScanDepth::full, false); });
    reg("ConnectFor/simtime/115200/firstWrite/after", 1,
        [](benchmark::State& s) { benchConnectFor(s, ScanDepth::table, false); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
