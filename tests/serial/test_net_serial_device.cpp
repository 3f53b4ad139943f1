// The network serial device against servers that misbehave, each a scripted
// peer on a loopback port: a busy raw server that says so and closes, a server
// that closes in the middle of a read, one that refuses the COM-PORT-OPTION,
// and one that grants another rate than asked.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/rfc2217.h"
#include "serial/serial_device.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

// A socket listening on a loopback port the system gave out; the port in `port`.
int listenOnLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no loopback port";
    port = ntohs(a.sin_port);
    return fd;
}

// One connection on a loopback port, served by `script` on its own thread.
class Peer {
public:
    explicit Peer(std::function<void(int fd)> script) {
        listen_ = listenOnLoopback(port_);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            ::close(fd);
        });
    }
    ~Peer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string name(const char* scheme) const { return std::string(scheme) + "127.0.0.1:" + std::to_string(port_); }

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void send(int fd, const Bytes& b) { (void)!::write(fd, b.data(), b.size()); }

// Reads what the client sends until `enough` says so or it closes.
Bytes readUntil(int fd, const std::function<bool(const Bytes&)>& enough) {
    Bytes got;
    uint8_t buf[4096];
    while (!enough(got)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// The COM-PORT-OPTION commands in what the client sent: code and value.
std::vector<std::pair<uint8_t, Bytes>> commandsIn(const Bytes& b) {
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != kIac || b[i + 1] != kSb || b[i + 2] != kComPort) continue;
        Bytes value;
        size_t j = i + 4;
        for (; j + 1 < b.size() && !(b[j] == kIac && b[j + 1] == kSe); ++j) value.push_back(b[j]);
        out.emplace_back(b[i + 3], value);
        i = j;
    }
    return out;
}

// An RFC 2217 server that agrees to the option and answers every command as
// asked, except rates: `grant` decides the rate it answers with.
void serveRfc2217(int fd, const std::function<uint32_t(uint32_t asked)>& grant, size_t commandsToServe) {
    send(fd, {kIac, kDo, kBinary, kIac, kDo, kComPort, kIac, kWill, kBinary});
    size_t served = 0;
    Bytes seen;
    while (served < commandsToServe) {
        const Bytes more = readUntil(fd, [&](const Bytes& got) { return !got.empty(); });
        if (more.empty()) return;
        seen.insert(seen.end(), more.begin(), more.end());
        const auto commands = commandsIn(seen);
        for (; served < commands.size(); ++served) {
            auto [code, value] = commands[served];
            if (code == comport::kSetBaud && value.size() == 4) {
                const uint32_t asked = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | value[2] << 8 | value[3];
                const uint32_t g = grant(asked);
                value = {uint8_t(g >> 24), uint8_t(g >> 16), uint8_t(g >> 8), uint8_t(g)};
            }
            Bytes answer{kIac, kSb, kComPort, uint8_t(code + comport::kAnswer)};
            answer.insert(answer.end(), value.begin(), value.end());
            answer.insert(answer.end(), {kIac, kSe});
            send(fd, answer);
        }
    }
}

// Serves `busy` connections that say the port is taken and close, then one
// that stays open for a while.
class BusyPeer {
public:
    explicit BusyPeer(int busy) {
        listen_ = listenOnLoopback(port_);
        thread_ = std::thread([this, busy] {
            for (int i = 0;; ++i) {
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                ++accepted;
                if (i < busy) {
                    send(fd, Bytes{'P', 'o', 'r', 't', ' ', 'i', 'n', ' ', 'u', 's', 'e', '\r', '\n'});
                } else {
                    ::usleep(600000);
                }
                ::close(fd);
            }
        });
    }
    ~BusyPeer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string name() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    std::atomic<int> accepted{0};

private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(NetSerialDevice, ARawServerThatSaysItsPortIsTakenAndClosesIsBusyUntilItIsFree) {
    {
        // Free again after two refusals (the previous client's port closed): opened.
        BusyPeer peer(2);
        const auto device = makeSerialDeviceFor(peer.name());
        EXPECT_EQ(device->open(peer.name()).kind, DeviceOpenResult::ok);
        EXPECT_EQ(peer.accepted.load(), 3);
        device->close();
    }
    {
        // Taken for good: reported busy after a few seconds of asking.
        BusyPeer peer(1000);
        const auto device = makeSerialDeviceFor(peer.name());
        EXPECT_EQ(device->open(peer.name()).kind, DeviceOpenResult::busy);
        EXPECT_GT(peer.accepted.load(), 3);
    }
}

TEST(NetSerialDevice, AServerThatClosesInTheMiddleOfAReadIsALostConnection) {
    for (const char* scheme : {"socket://", "rfc2217://"}) {
        SCOPED_TRACE(scheme);
        const bool raw = std::string(scheme) == "socket://";
        Peer peer([raw](int fd) {
            // The port opens (the five settings answered), then half a reply and gone.
            if (!raw)
                serveRfc2217(
                    fd, [](uint32_t asked) { return asked; }, 5);
            if (raw) ::usleep(400000);
            send(fd, {0xC0, 0x01, 0x08});
        });
        const auto device = makeSerialDeviceFor(peer.name(scheme));
        ASSERT_EQ(device->open(peer.name(scheme)).kind, DeviceOpenResult::ok);
        uint8_t buf[64];
        long n = 0;
        Bytes got;
        for (int i = 0; i < 200 && (n = device->readOnce(buf, sizeof buf)) >= 0; ++i)
            got.insert(got.end(), buf, buf + n);
        EXPECT_EQ(got, (Bytes{0xC0, 0x01, 0x08})) << "what came before the close is kept";
        EXPECT_EQ(n, -1) << "then the read fails instead of waiting";
        EXPECT_NE(device->lastError(), 0);
        device->close();
    }
}

TEST(NetSerialDevice, AHostNameIsResolvedAndAnAddressWithoutAServerIsNamed) {
    std::string name;
    {
        Peer peer([](int) { ::usleep(400000); });
        name = "socket://localhost:" + peer.name("").substr(std::string("127.0.0.1:").size());
        const auto device = makeSerialDeviceFor(name);
        EXPECT_EQ(device->open(name).kind, DeviceOpenResult::ok);
        device->close();
    }

    // Nothing listens there any more: refused at once, with the system's words.
    const auto none = makeSerialDeviceFor(name);
    const DeviceOpenResult r = none->open(name);
    EXPECT_EQ(r.kind, DeviceOpenResult::described);
    EXPECT_NE(r.message.find(name), std::string::npos) << r.message;
}

TEST(NetSerialDevice, AServerWithoutTheComPortOptionIsNamedAsSuch) {
    Peer peer([](int fd) {
        readUntil(fd, [](const Bytes& got) { return !got.empty(); });
        send(fd, {kIac, kDont, kComPort, kIac, kWont, kBinary});
        readUntil(fd, [](const Bytes&) { return false; });
    });
    const auto device = makeSerialDeviceFor(peer.name("rfc2217://"));
    const DeviceOpenResult r = device->open(peer.name("rfc2217://"));
    EXPECT_EQ(r.kind, DeviceOpenResult::described);
    EXPECT_NE(r.message.find("RFC 2217"), std::string::npos) << r.message;
}

TEST(NetSerialDevice, ARateTheServerDoesNotGrantIsRefusedAndTheOldOneAskedBack) {
    Peer peer([](int fd) {
        // 115200 on opening is granted; 921600 is answered with 460800, and
        // the move back to 115200 granted.
        serveRfc2217(
            fd, [](uint32_t a) { return a == 921600 ? 460800u : a; }, 7);
        readUntil(fd, [](const Bytes&) { return false; });
    });
    const auto device = makeSerialDeviceFor(peer.name("rfc2217://"));
    ASSERT_EQ(device->open(peer.name("rfc2217://")).kind, DeviceOpenResult::ok);
    EXPECT_TRUE(device->setLine(115200));
    EXPECT_FALSE(device->setLine(921600));
    EXPECT_TRUE(device->setLine(115200)) << "still at the rate in use";
    device->close();
}

}  // namespace
}  // namespace vyn
