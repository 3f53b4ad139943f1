#pragma once
// The command-line program in its own process (POSIX only): its exit status,
// standard output and standard error, with settings and remembered scans of
// its own so that nothing of the user's or another test's runs leaks in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace vyn::testing_support {

struct CliRun {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;
    nlohmann::json doc() const {
        try {
            return nlohmann::json::parse(out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "stdout is not one JSON document: " << e.what() << "\n" << out;
            return nullptr;
        }
    }
};

inline std::vector<std::string> spawnEnvironment(const std::filesystem::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("APPDATA=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 || kv.rfind("LOCALAPPDATA=", 0) == 0 ||
            kv.rfind("XDG_CACHE_HOME=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    // Settings and remembered scans of its own: nothing from the user's or another test's runs.
    env.push_back("APPDATA=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + home.string());
    env.push_back("LOCALAPPDATA=" + (home / "cache").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    return env;
}

// Runs the program `exe` (vyn-esp) with a settings and cache folder of its own
// under `home`. `onError` sees standard error each time it grows, with the
// process id (to send it signals).
inline CliRun runCli(const std::string& exe, std::vector<std::string> args, const std::filesystem::path& home,
                     const std::function<void(pid_t, const std::string&)>& onError = {}, bool errIsTerminal = false) {
    CliRun r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (errIsTerminal) {
        // Standard error on a pseudo-terminal, as in an interactive shell.
        err[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) return r;
        err[1] = ::open(ptsname(err[0]), O_RDWR | O_NOCTTY);
        if (err[1] < 0) return r;
    } else if (pipe(err) != 0) {
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = spawnEnvironment(home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "cannot start " << exe;
        return r;
    }
    bool outOpen = true, errOpen = true;
    int idleMs = 0;
    while (outOpen || errOpen) {
        pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        const int n = ::poll(p, 2, 100);
        if (n <= 0) {
            // A safety net against a hung program, not a timing check.
            if ((idleMs += 100) > 120000) {
                ADD_FAILURE() << "vyn-esp hangs: " << r.err;
                kill(pid, SIGKILL);
                break;
            }
            continue;
        }
        idleMs = 0;
        char buf[65536];
        if (p[0].revents) {
            const ssize_t k = ::read(out[0], buf, sizeof buf);
            if (k > 0)
                r.out.append(buf, static_cast<size_t>(k));
            else
                outOpen = false;
        }
        if (p[1].revents) {
            const ssize_t k = ::read(err[0], buf, sizeof buf);  // a terminal ends with EIO
            if (k > 0) {
                r.err.append(buf, static_cast<size_t>(k));
                if (onError) onError(pid, r.err);
            } else {
                errOpen = false;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace vyn::testing_support
