// The loader against the simulated board: the whole connection sequence and
// the flash operations for every chip family, and the failure paths.
#include <gtest/gtest.h>

#include "esp/loader.h"
#include "esp/md5.h"
#include "serial/in_process_device.h"
#include "sim/sim_esp.h"
#include "support/fixtures.h"
#include "support/stubs.h"

namespace vyn {
namespace {

using sim::ChipFamily;
using Bytes = std::vector<uint8_t>;
using testing_support::loadStubs;
using testing_support::pattern;

sim::SimConfig configFor(ChipFamily family) {
    sim::SimConfig cfg;
    cfg.chip = family;
    return cfg;
}

// Members are destroyed in reverse order, so the loader goes before the port it refers to and
// before the logs and cancel flag its callbacks reach through this. New members the loader depends
// on belong above it. The atomic flag also makes the rig impossible to copy or move, which keeps
// the captured this valid.
struct SimRig {
    std::shared_ptr<sim::SimEsp> board;
    std::unique_ptr<WinSerialPort> port;
    std::atomic<bool> cancel{false};
    std::vector<std::string> logs;
    std::unique_ptr<EspLoader> loader;

    // The language is fixed before anything can log or throw, because retryLines and the failure
    // tests compare message text. The board is shared: the in-process device talks to it while the
    // tests inspect the same object.
    explicit SimRig(sim::SimConfig config) {
        L.lang = AppLang::en;
        board = std::make_shared<sim::SimEsp>(std::move(config));
        port = std::make_unique<WinSerialPort>("SIM", std::make_unique<InProcessDevice>(board));
        port->open();
        loader = std::make_unique<EspLoader>(
            *port, [this] { return cancel.load(); }, [this](const std::string& s) { logs.push_back(s); }, loadStubs());
    }
    EspLoader& l() { return *loader; }
    // The connection sequence of the worker, up to the identified flash.
    ChipInfo connectAll(uint32_t baud = 460800) {
        // Order matters here: the stub is chosen by the chip that detectChip found, the chip info
        // is read before the stub takes over, and the flash can be identified only once SPI is
        // attached.
        l().connect();
        l().detectChip();
        ChipInfo info = l().readChipInfo();
        l().runStub();
        // A caller that asks for 115200 stays at the starting rate and sends no baud command.
        if (baud != 115200) l().changeBaud(baud);
        l().spiAttach();
        l().detectFlash(info);
        return info;
    }
    size_t retryLines() const {
        size_t n = 0;
        // rfind with position 0 matches only at the start of the string, so this is a prefix test
        // whose true or false is added as 1 or 0. It relies on the English log text.
        for (const auto& s : logs) n += s.rfind("Retrying block", 0) == 0;
        return n;
    }
};

class LoaderSim : public ::testing::TestWithParam<ChipFamily> {};

TEST_P(LoaderSim, ConnectsIdentifiesReadsWritesVerifiesAndErases) {
    sim::SimConfig cfg = configFor(GetParam());
    cfg.flashSize = 4u << 20;
    SimRig rig(cfg);
    const sim::SimChipSpec& spec = rig.board->chip();

    ChipInfo info = rig.connectAll();
    EXPECT_EQ(info.chip, spec.name);
    EXPECT_TRUE(rig.l().inStub);
    EXPECT_EQ(info.flashId, rig.board->flashId());
    EXPECT_EQ(info.flashSize, 4u << 20);
    EXPECT_EQ(info.mac.size(), 6u);
    // For the ESP8266 only the length of the address is checked, not its value.
    if (GetParam() != ChipFamily::esp8266) {
        EXPECT_EQ(info.macString(), "24:0a:c4:12:34:56");
    }
    // The crystal frequency is expected only for chips whose spec gives a clock divider register;
    // for the others the field must stay empty rather than hold a guess.
    if (spec.uartClkdiv) {
        EXPECT_EQ(info.crystalMhz, static_cast<int>(spec.defaultCrystalMhz));
    } else {
        EXPECT_EQ(info.crystalMhz, std::nullopt);
    }
    EXPECT_EQ(rig.port->baud(), 460800u);

    const Bytes image = pattern(50000, 7);
    std::vector<uint64_t> done;
    rig.l().writeFlash(0x10000, image, [&](uint64_t d, uint64_t) { done.push_back(d); });
    rig.l().finishFlash();
    // The last progress value must be the true image length of 50000 bytes, not a length rounded
    // up to whole blocks.
    EXPECT_EQ(done.back(), 50000u);
    EXPECT_EQ(rig.retryLines(), 0u);

    const Bytes back = rig.l().readFlash(0x10000, 50000);
    EXPECT_EQ(back, image);
    EXPECT_EQ(rig.l().flashMd5(0x10000, 50000), md5Hex(image));
    // This looks into the board's memory directly, so a mistake shared by the loader's own write,
    // read and MD5 paths could not hide. The local copy keeps begin() and the compared range on
    // one object.
    Bytes flash = rig.board->flashContents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x10000));

    rig.l().eraseFlash();
    // The 8192 bytes read here held image data a moment ago, so finding them all 0xFF shows that
    // the erase really took place.
    EXPECT_EQ(rig.l().readFlash(0x10000, 8192), Bytes(8192, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, LoaderSim,
                         ::testing::Values(ChipFamily::esp8266, ChipFamily::esp32, ChipFamily::esp32s2,
                                           ChipFamily::esp32s3, ChipFamily::esp32c3, ChipFamily::esp32c2,
                                           ChipFamily::esp32c6, ChipFamily::esp32h2, ChipFamily::esp32c5,
                                           ChipFamily::esp32c61, ChipFamily::esp32p4),
                         [](const auto& param) { return std::string(sim::simChip(param.param).key); });

// Turns the outcome of connect into a string the tests can compare: the message of an
// EspException, or "connected" when nothing was thrown. Another kind of exception passes through
// and fails the test.
std::string connectError(sim::SimConfig cfg) {
    SimRig rig(std::move(cfg));
    try {
        rig.l().connect();
    } catch (const EspException& e) {
        return e.message;
    }
    return "connected";
}

TEST(LoaderSimFailures, NormalBootIsReportedAsWrongBootMode) {
    sim::SimConfig cfg = configFor(ChipFamily::esp32);
    cfg.normalBoot = true;
    std::string message = connectError(cfg);
    EXPECT_EQ(message.rfind("The chip booted in normal mode (0x", 0), 0u) << message;
}

TEST(LoaderSimFailures, SilentChipIsNoResponse) {
    sim::SimConfig cfg = configFor(ChipFamily::esp32s3);
    cfg.faults.stopAnswering.emplace();
    // Zero means that the board is silent from the very first request.
    cfg.faults.stopAnswering->afterRequests = 0;
    const std::string message = connectError(cfg);  // sets the test language before tr() below runs
    EXPECT_EQ(message, tr("esp.noResponse"));
}

TEST(LoaderSimFailures, BlockFailingTwiceIsRetriedAndVerified) {
    sim::SimConfig cfg = configFor(ChipFamily::esp32c3);
    cfg.faults.failBlock.emplace();
    cfg.faults.failBlock->seq = 1;
    // Block 1 is refused on its first two attempts, each of which logs one retry line, and the
    // third attempt goes through. The image has to be long enough to have a block 1.
    cfg.faults.failBlock->times = 2;
    SimRig rig(cfg);
    rig.connectAll();
    const Bytes image = pattern(60000, 3);
    rig.l().writeFlash(0x20000, image);
    rig.l().finishFlash();
    EXPECT_EQ(rig.retryLines(), 2u);
    EXPECT_EQ(rig.l().readFlash(0x20000, 60000), image);
}

TEST(LoaderSimFailures, BlockFailingThreeTimesFailsTheWrite) {
    sim::SimConfig cfg = configFor(ChipFamily::esp32);
    cfg.faults.failBlock.emplace();
    cfg.faults.failBlock->seq = 0;
    // Three failures use up every attempt for block 0: the first two log a retry and the third
    // raises, so the log still holds two retry lines.
    cfg.faults.failBlock->times = 3;
    SimRig rig(cfg);
    rig.connectAll();
    EXPECT_THROW(rig.l().writeFlash(0x20000, pattern(30000, 4)), EspException);
    EXPECT_EQ(rig.retryLines(), 2u);
}

TEST(LoaderSimFailures, CancelDuringReadAndWrite) {
    for (bool writing : {false, true}) {
        sim::SimConfig cfg = configFor(ChipFamily::esp32s3);
        cfg.baudEmulation = true;  // transfers take their time on the line
        SimRig rig(cfg);
        rig.connectAll(115200);
        // The user cancels one simulated second into a 4 MiB transfer at 115200 baud.
        const uint64_t cancelAt = rig.port->nowMs() + 1000;
        WinSerialPort* port = rig.port.get();
        // The cancel check is handed over at construction, so a deadline known only after
        // connecting needs a second loader on the same port. It gets no stubs, since the one
        // already running on the board goes on serving it.
        auto cancelLater = std::make_unique<EspLoader>(
            *port, [port, cancelAt] { return port->nowMs() >= cancelAt; }, [](const std::string&) {},
            EspLoader::StubMap{});
        // The new loader has not connected itself, so the session state is carried over by hand.
        // The chip must be copied before the assignment below destroys the old loader.
        cancelLater->inStub = true;
        cancelLater->chip = rig.l().chip;
        rig.loader = std::move(cancelLater);
        if (writing)
            EXPECT_THROW(rig.l().writeFlash(0, pattern(4u << 20, 5)), EspCancelled);
        else
            EXPECT_THROW(rig.l().readFlash(0, 4u << 20), EspCancelled);
        // At ten bits per byte 4 MiB would take about 364 seconds, so stopping within 60 ms of the
        // deadline shows that cancelling is checked during the transfer. The subtraction is
        // unsigned: stopping too early would wrap to a huge number and fail as well.
        EXPECT_LE(rig.port->nowMs() - cancelAt, 60u);
    }
}

}  // namespace
}  // namespace vyn
