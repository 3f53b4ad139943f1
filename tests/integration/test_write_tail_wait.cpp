// The wait after the last block of a compressed write: the stub answers a
// block before it inflates and writes it, so the command sent after the last
// block is answered only once that block's flash work is done. A block that
// stands for much erased data (an image ending in a long run of 0xFF, which
// compresses to almost nothing) takes seconds of flash work; the wait has to
// cover it. Against the simulated board with line and flash timing, on
// simulated time.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "esp/loader.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/stubs.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;

struct TailCase {
    std::string name;
    size_t noise;   // hardly compressible bytes first
    size_t erased;  // then this many 0xFF bytes
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class WriteEndingInErasedBytes : public ::testing::TestWithParam<TailCase> {};

TEST_P(WriteEndingInErasedBytes, WaitsForTheLastBlocksFlashWorkAndVerifies) {
    const TailCase& c = GetParam();
    L.lang = AppLang::en;
    sim::SimConfig cfg;
    cfg.chip = sim::ChipFamily::esp32;
    cfg.flashSize = 4u << 20;
    cfg.baudEmulation = true;
    cfg.flashTiming = true;
    auto board = std::make_shared<sim::SimEsp>(cfg);
    WinSerialPort port("SIM", std::make_unique<InProcessDevice>(board));
    port.open();
    EspLoader loader(
        port, [] { return false; }, [](const std::string&) {}, testing_support::loadStubs());
    loader.connect();
    loader.detectChip();
    ChipInfo info = loader.readChipInfo();
    loader.runStub();
    loader.changeBaud(921600);
    loader.spiAttach();
    loader.detectFlash(info);

    Bytes data = testing_support::pattern(c.noise, 7);
    data.resize(c.noise + c.erased, 0xFF);
    const uint32_t at = 0x100000;
    ASSERT_NO_THROW(loader.writeFlash(at, data, {}, true));
    const Bytes flash = board->flashContents();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + at));
}

INSTANTIATE_TEST_SUITE_P(Images, WriteEndingInErasedBytes,
                         ::testing::Values(TailCase{"Noise200KiBThen824KiBErased", 200 * 1024, 824 * 1024},
                                           TailCase{"Noise48KiBThen976KiBErased", 48 * 1024, 976 * 1024},
                                           TailCase{"Noise1MiB", 1024 * 1024, 0},
                                           TailCase{"Erased1MiB", 0, 1024 * 1024}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace vyn
