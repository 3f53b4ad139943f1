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
