// esp-sim over a real pseudo-terminal: spawn it, open the terminal it names,
// and synchronise with the chip waiting in download mode.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim_raw_host.h"

extern char** environ;

using namespace simtest;

namespace {

std::filesystem::path espSimPath() {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "sim" / "esp-sim";
}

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
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "esp-sim not built at " << exe;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string exeStr = exe.string();
    char* argv[] = {exeStr.data(), const_cast<char*>("--chip"), const_cast<char*>("esp32c3"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exeStr.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);

    Bytes line = readUntil(out[0], 5000, [](const Bytes& b) { return std::find(b.begin(), b.end(), '\n') != b.end(); });
    close(out[0]);
    std::string path(line.begin(), std::find(line.begin(), line.end(), '\n'));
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
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply[0], 0xC0);
    EXPECT_EQ(reply[1], 0x01);
    EXPECT_EQ(reply[2], 0x08);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
