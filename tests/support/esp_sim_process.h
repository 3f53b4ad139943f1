#pragma once
// esp-sim in its own process (POSIX only): it serves a simulated chip on a
// pseudo-terminal and names that terminal on its first output line.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vyn::testing_support {

// esp-sim as built next to the running test executable: <build>/sim/esp-sim
// for a test in <build>/tests.
inline std::filesystem::path espSimPath() {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "sim" / "esp-sim";
}

struct EspSimProcess {
    pid_t pid = 0;         // 0 when it could not be started
    std::string terminal;  // the terminal it serves; empty when none was named within 5 s

    // Starts `exe` with `args` and waits for the line naming the terminal.
    EspSimProcess(const std::filesystem::path& exe, std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        args.insert(args.begin(), exe.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string line;
        char ch = 0;
        for (int waited = 0; pid && waited < 5000 && (line.empty() || line.back() != '\n');) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                if (::read(out[0], &ch, 1) != 1) break;
                line.push_back(ch);
            } else {
                waited += 50;
            }
        }
        close(out[0]);
        if (!line.empty() && line.back() == '\n') terminal = line.substr(0, line.size() - 1);
    }
    EspSimProcess(const EspSimProcess&) = delete;
    EspSimProcess& operator=(const EspSimProcess&) = delete;
    ~EspSimProcess() { stop(); }

    // Ends the simulator with SIGTERM (it saves its flash when asked to) and
    // returns its wait status; 0 when it is not running.
    int stop() {
        if (!pid) return 0;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
        return status;
    }
};

}  // namespace vyn::testing_support
