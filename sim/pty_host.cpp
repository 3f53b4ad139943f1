#include "sim/pty_host.h"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "serial/tty_rate.h"

namespace vyn::sim {

namespace {
uint64_t wallMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

PtyHost::PtyHost(std::shared_ptr<SimEsp> device) : device_(std::move(device)) {}

PtyHost::~PtyHost() {
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
    if (master_ >= 0) ::close(master_);
}

bool PtyHost::open(std::string& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        error = "cannot name the pseudo-terminal";
        return false;
    }
    slavePath_ = name;
    // Raw from the start, so that nothing the device sends before the host
    // configures the port is echoed or translated.
    slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slaveKeep_ >= 0) {
        termios t{};
        if (tcgetattr(slaveKeep_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slaveKeep_, TCSANOW, &t);
        }
    }
    // The device powers up with whatever rate the terminal starts with.
    if (slaveKeep_ >= 0) hostBaud_ = _lineBaud(slaveKeep_);
    if (hostBaud_ != 0) device_->baudChanged(hostBaud_, wallMs());
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    device_->opened(wallMs());
    return true;
}

void PtyHost::run(const std::atomic<bool>& stop) {
    std::vector<uint8_t> in(65536);
    std::vector<uint8_t> out;
    size_t outPos = 0;
    while (!stop.load() && device_->present()) {
        uint64_t now = wallMs();
        if (outPos >= out.size()) {
            out.clear();
            outPos = 0;
            device_->poll(now, out);
        }
        int timeout = 5;
        if (outPos >= out.size()) {
            auto next = device_->nextOutputMs(now);
            if (next && *next > now) timeout = int(std::min<uint64_t>(*next - now, 5));
            if (next && *next <= now) timeout = 0;
        }
        pollfd p{master_, short(POLLIN | (outPos < out.size() ? POLLOUT : 0)), 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno != EINTR) break;
        // The rate the host set on its end of the terminal, looked at before
        // its bytes are taken: bytes sent at a rate the device does not use
        // reach it as noise, as they would on a real UART.
        if (slaveKeep_ >= 0) {
            const uint32_t rate = _lineBaud(slaveKeep_);
            if (rate != 0 && rate != hostBaud_) {
                hostBaud_ = rate;
                const uint64_t now2 = wallMs();
                // A host that moves to a rate the device is not at is starting
                // a new connection (one that follows CHANGE_BAUDRATE moves to
                // the device's new rate). On a board it would pulse EN with
                // BOOT held; the terminal cannot carry that, so it happens here.
                if (rate != device_->deviceBaud()) {
                    device_->linesChanged(false, true, now2);
                    device_->linesChanged(true, false, now2);
                }
                device_->baudChanged(rate, now2);
            }
        }
        if (r > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, in.data(), in.size());
            if (n > 0) device_->received(in.data(), size_t(n), wallMs());
        }
        if (outPos < out.size()) {
            ssize_t n = ::write(master_, out.data() + outPos, out.size() - outPos);
            if (n > 0) outPos += size_t(n);
        }
    }
    // A vanished device takes its port with it.
    if (!device_->present()) {
        if (slaveKeep_ >= 0) ::close(slaveKeep_);
        slaveKeep_ = -1;
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace vyn::sim

#endif
