// esp-sim over a real pseudo-terminal: spawn it, open the terminal it names,
// and synchronise with the chip waiting in download mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim_raw_host.h"
#include "support/esp_sim_process.h"

using namespace simtest;
using vyn::testing_support::espSimPath;
using vyn::testing_support::EspSimProcess;

namespace {

// Reads until the predicate holds on what arrived or the budget runs out.
template <class Done>
Bytes readUntil(int fd, int budgetMs, Done done) {
    Bytes got;
    uint8_t buf[512];
    for (int waited = 0; waited < budgetMs && !done(got); waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
    }
    return got;
}

}  // namespace

TEST(EspSim, ServesTheChipOnAPseudoTerminalAndAnswersSync) {
    auto exe = espSimPath();
    ASSERT_TRUE(std::filesystem::exists(exe)) << "esp-sim not built at " << exe;

    EspSimProcess sim(exe, {"--chip", "esp32c3"});
    ASSERT_NE(sim.pid, 0);
    const std::string path = sim.terminal;
    ASSERT_FALSE(path.empty());

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    Bytes pkt{0x00, 0x08, 36, 0, 0, 0, 0, 0};
    Bytes sync = syncData();
    pkt.insert(pkt.end(), sync.begin(), sync.end());
    Bytes frame = slipEncode(pkt);
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
    // The start of a SYNC reply: END, direction 1, opcode 8.
    Bytes reply = readUntil(fd, 5000, [](const Bytes& b) { return b.size() >= 3; });
    close(fd);
    const int status = sim.stop();

    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply[0], 0xC0);
    EXPECT_EQ(reply[1], 0x01);
    EXPECT_EQ(reply[2], 0x08);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
