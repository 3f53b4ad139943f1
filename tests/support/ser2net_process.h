/*
 * Starts the server on construction, waits for both ports to accept connections, and stops it on
 * destruction. Construction reports no failure itself, so a test asks up() before using the ports.
 */
#pragma once
// ser2net (the Debian package) in its own process (POSIX only), sharing a
// pseudo-terminal on loopback: one RFC 2217 port and one raw TCP port, on
// ports the system gave out free.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace vyn::testing_support {

struct Ser2net {
    pid_t pid = 0;
    uint16_t rfc2217 = 0, raw = 0;

    // Binding to port 0 lets the kernel choose; getsockname() then tells which port it chose. The
    // socket is closed again because ser2net has to bind that port itself. Returns 0 if either
    // call fails.
    static uint16_t freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    static bool listening(uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }

    explicit Ser2net(const std::string& terminal) : rfc2217(freePort()), raw(freePort()) {
        const std::string device = "  connector: serialdev," + terminal + ",115200n81,local";
        // Each -Y adds one line of YAML configuration, so the two leading spaces matter: they nest
        // the keys under their connection. With -n ser2net stays in the foreground, which keeps
        // `pid` the server's own.
        std::vector<std::string> args = {"ser2net",
                                         "-n",
                                         "-u",
                                         "-Y",
                                         "connection: &rfc",
                                         "-Y",
                                         "  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(rfc2217),
                                         "-Y",
                                         device,
                                         "-Y",
                                         "connection: &raw",
                                         "-Y",
                                         "  accepter: tcp,127.0.0.1," + std::to_string(raw),
                                         "-Y",
                                         device};
        // These pointers refer into the strings of `args`, which must stay unchanged until the
        // spawn.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Zero marks "no process" for up() and the destructor, where kill(0, ...) would signal the
        // test's own process group.
        if (posix_spawnp(&pid, "ser2net", nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
        // Up to 100 pauses of 50 ms, about 5 seconds, then gives up silently.
        for (int i = 0; i < 100 && pid && !(listening(rfc2217) && listening(raw)); ++i) ::usleep(50000);
    }
    ~Ser2net() {
        if (!pid) return;
        kill(pid, SIGTERM);
        // Blocks until the child has exited and reaps it, leaving no zombie.
        waitpid(pid, nullptr, 0);
    }
    bool up() const { return pid && listening(rfc2217) && listening(raw); }
};

}  // namespace vyn::testing_support
