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

// Sets the terminal raw at `baud`, as the program's serial backend does.
void setRate(int fd, speed_t baud) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, baud);
    tcsetattr(fd, TCSANOW, &t);
}

// Sends one request and returns what came back within the budget.
Bytes request(int fd, uint8_t op, const Bytes& data, int budgetMs) {
    Bytes pkt{0x00, op, uint8_t(data.size()), uint8_t(data.size() >> 8), 0, 0, 0, 0};
    pkt.insert(pkt.end(), data.begin(), data.end());
    const Bytes frame = slipEncode(pkt);
    tcflush(fd, TCIFLUSH);
    if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) return {};
    return readUntil(fd, budgetMs, [](const Bytes& b) { return b.size() >= 3; });
}

// The start of a reply to `op`: END, direction 1, the opcode.
bool isReply(const Bytes& b, uint8_t op) { return b.size() >= 3 && b[0] == 0xC0 && b[1] == 0x01 && b[2] == op; }

TEST(EspSim, ServesTheChipOnAPseudoTerminalAtTheRateTheHostSets) {
    auto exe = espSimPath();
    ASSERT_TRUE(std::filesystem::exists(exe)) << "esp-sim not built at " << exe;

    EspSimProcess sim(exe, {"--chip", "esp32c3"});
    ASSERT_NE(sim.pid, 0);
    const std::string path = sim.terminal;
    ASSERT_FALSE(path.empty());

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    // The ROM talks at 115200: a host at the terminal's default rate is not understood.
    setRate(fd, B38400);
    EXPECT_FALSE(isReply(request(fd, 0x08, syncData(), 500), 0x08));
    setRate(fd, B115200);
    EXPECT_TRUE(isReply(request(fd, 0x08, syncData(), 5000), 0x08));
    // After CHANGE_BAUDRATE the chip listens at 921600 only: a host that keeps
    // its old rate gets nothing, one that follows is answered.
    EXPECT_TRUE(isReply(request(fd, 0x0F, words({921600, 0}), 5000), 0x0F));
    usleep(50 * 1000);
    EXPECT_FALSE(isReply(request(fd, 0x08, syncData(), 500), 0x08));
    setRate(fd, B921600);
    EXPECT_TRUE(isReply(request(fd, 0x08, syncData(), 5000), 0x08));
    close(fd);
    const int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
