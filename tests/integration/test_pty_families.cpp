// Every chip family over a real pseudo-terminal: the POSIX serial backend, the
// loader and esp-sim in its own process, the way a board is reached through a
// USB bridge (without modem lines: esp-sim waits in download mode).

#include <gtest/gtest.h>

#include <vector>

#include "esp/chips.h"
#include "esp/md5.h"
#include "support/esp_sim_process.h"
#include "support/stubs.h"
#include "worker/esp_session.h"

using namespace vyn;
using namespace vyn::testing_support;

class PtyFamily : public ::testing::TestWithParam<const ChipDef*> {};

TEST_P(PtyFamily, ConnectsReadsWritesVerifiesAndErases) {
    L.lang = AppLang::en;
    const ChipDef& def = *GetParam();
    EspSimProcess sim(espSimPath(), {"--chip", std::string(def.stub), "--flash-size", "4194304"});
    ASSERT_NE(sim.pid, 0);
    ASSERT_FALSE(sim.terminal.empty());

    std::vector<std::string> log;
    auto session = EspSession::open(
        sim.terminal, 921600, loadStubs(), [] { return false; }, [&](const std::string& s) { log.push_back(s); });
    EXPECT_EQ(session->chip().chip, def.name);
    EXPECT_EQ(session->chip().flashSize, 4u * 1024 * 1024);
    EXPECT_EQ(session->port().baud(), 921600u);

    EspLoader& ld = session->loader();
    const std::vector<uint8_t> erased = ld.readFlash(0x10000, 8192);
    EXPECT_EQ(erased, std::vector<uint8_t>(8192, 0xFF));

    // Firmware-like data: compressible but not trivial.
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    ld.writeFlash(0x10000, data, {}, true);
    ld.finishFlash();
    EXPECT_EQ(ld.readFlash(0x10000, static_cast<uint32_t>(data.size())), data);
    EXPECT_EQ(ld.flashMd5(0x10000, static_cast<uint32_t>(data.size())), md5Hex(data));

    ld.eraseFlash();
    EXPECT_EQ(ld.readFlash(0x10000, 4096), std::vector<uint8_t>(4096, 0xFF));
    session->close();
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, PtyFamily, ::testing::ValuesIn([] {
                             std::vector<const ChipDef*> defs;
                             for (const ChipDef& d : kChips) defs.push_back(&d);
                             return defs;
                         }()),
                         [](const auto& p) { return std::string(p.param->stub); });
