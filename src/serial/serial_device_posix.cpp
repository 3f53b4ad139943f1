// The serial device layer on POSIX systems (Linux; macOS needs only its
// custom-rate call): a tty opened exclusively, raw 8N1, reads that wait at most
// 20 ms for the first byte, writes that give up after 5 s.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "serial/serial_device.h"
#include "serial/tty_rate.h"

namespace vyn {

namespace {

constexpr int kFirstByteWaitMs = 20;
constexpr int kWriteTimeoutMs = 5000;

// The termios constant for a rate, or 0 when the rate has none.
speed_t standardSpeed(uint32_t baud) {
    struct Rate {
        uint32_t baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
        {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
        {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
    // Beyond POSIX: whatever this system defines.
#ifdef B57600
        {57600, B57600},
#endif
#ifdef B115200
        {115200, B115200},
#endif
#ifdef B230400
        {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000},
#endif
#ifdef B576000
        {576000, B576000},
#endif
#ifdef B921600
        {921600, B921600},
#endif
#ifdef B1000000
        {1000000, B1000000},
#endif
#ifdef B1152000
        {1152000, B1152000},
#endif
#ifdef B1500000
        {1500000, B1500000},
#endif
#ifdef B2000000
        {2000000, B2000000},
#endif
#ifdef B2500000
        {2500000, B2500000},
#endif
#ifdef B3000000
        {3000000, B3000000},
#endif
#ifdef B3500000
        {3500000, B3500000},
#endif
#ifdef B4000000
        {4000000, B4000000},
#endif
    };
    for (const Rate& r : kRates)
        if (r.baud == baud) return r.speed;
    return 0;
}

// Raw bytes both ways: 8 data bits, no parity, one stop bit, receiver on,
// modem status ignored, no hardware or software flow control, no translation.
void makeRaw(termios& tio) {
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // Reads never block in the driver; the waiting is done with poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

DeviceOpenResult::Kind openFailureKind(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return DeviceOpenResult::notFound;
        case EBUSY:
            return DeviceOpenResult::busy;
        case EACCES:
        case EPERM:
            return DeviceOpenResult::permissionDenied;
        default:
            return DeviceOpenResult::other;
    }
}

int remainingMs(uint64_t deadline, uint64_t now) { return now >= deadline ? 0 : static_cast<int>(deadline - now); }

class PosixSerialDevice final : public SerialDevice {
public:
    ~PosixSerialDevice() override { close(); }

    DeviceOpenResult open(const std::string& name) override {
        // An already open device keeps its descriptor; a second exclusive open
        // of the same port would be refused anyway.
        if (fd_ >= 0) return fail(DeviceOpenResult::busy, EBUSY);
        // O_NONBLOCK: opening must not wait for a carrier, and no later call may
        // block longer than its own time limit.
        int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            return fail(openFailureKind(err), err);
        }
        if (!isatty(fd)) {
            // A file, /dev/null or a FIFO: said as what it is, not as a system error.
            ::close(fd);
            return fail(DeviceOpenResult::notAPort, ENOTTY);
        }
        // Exclusive use. The advisory lock comes first: it also keeps out
        // privileged openers and other programs that honour it, and a port held
        // by someone else must be left before touching its tty-wide exclusive
        // flag. TIOCEXCL then makes the tty refuse every further open (except by
        // a privileged process).
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
            int err = errno;
            ::close(fd);
            return fail(DeviceOpenResult::busy, err);
        }
        ioctl(fd, TIOCEXCL);
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) {
            int err = errno;
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            return fail(openFailureKind(err), err);
        }
        makeRaw(tio);
        tcsetattr(fd, TCSANOW, &tio);
        fd_ = fd;
        return {};
    }

    bool setLine(uint32_t baud) override {
        if (fd_ < 0) return fail(EBADF), false;
        // Rate 0 would mean "hang up" to the driver.
        if (baud == 0) return fail(EINVAL), false;
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0) return fail(errno), false;
        makeRaw(tio);
        const speed_t speed = standardSpeed(baud);
        if (speed != 0) {
            cfsetispeed(&tio, speed);
            cfsetospeed(&tio, speed);
            if (tcsetattr(fd_, TCSANOW, &tio) != 0) return fail(errno), false;
            // tcsetattr succeeds when any part of the change took: read it back.
            termios now{};
            if (tcgetattr(fd_, &now) != 0) return fail(errno), false;
            if (cfgetospeed(&now) != speed) return fail(EINVAL), false;
            return true;
        }
        // No constant for this rate: apply the raw settings, then the rate itself.
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) return fail(errno), false;
        if (!_setCustomBaud(fd_, baud)) return fail(errno ? errno : EINVAL), false;
        return true;
    }

    long readOnce(uint8_t* buf, size_t cap) override {
        if (fd_ < 0) return fail(EBADF), -1;
        const size_t want = cap > SSIZE_MAX ? SSIZE_MAX : cap;
        long got = readNow(buf, want);
        if (got != 0) return got;
        // Nothing buffered: wait at most 20 ms for the first byte.
        const uint64_t deadline = nowMs() + kFirstByteWaitMs;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, remainingMs(deadline, nowMs()));
            if (r < 0) {
                if (errno == EINTR) continue;
                return fail(errno), -1;
            }
            if (r == 0) return 0;
            if (p.revents & POLLNVAL) return fail(EBADF), -1;
            got = readNow(buf, want);
            if (got != 0) return got;
            // Readable or hung up, yet nothing to read: the device has gone
            // (a USB adapter pulled out leaves its tty hung up).
            if (p.revents & (POLLHUP | POLLERR)) return fail(EIO), -1;
            if (remainingMs(deadline, nowMs()) == 0) return 0;
        }
    }

    long writeOnce(const uint8_t* data, size_t n) override {
        if (fd_ < 0) return fail(EBADF), -1;
        if (n == 0) return 0;
        const size_t len = n > SSIZE_MAX ? SSIZE_MAX : n;
        const uint64_t deadline = nowMs() + kWriteTimeoutMs;
        for (;;) {
            ssize_t w = ::write(fd_, data, len);
            if (w > 0) return static_cast<long>(w);
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(errno), -1;
            // The driver's queue is full: wait until it takes more, 5 s in all.
            int left = remainingMs(deadline, nowMs());
            if (left == 0) return 0;
            pollfd p{fd_, POLLOUT, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno != EINTR) return fail(errno), -1;
            if (r > 0 && (p.revents & POLLNVAL)) return fail(EBADF), -1;
            if (r > 0 && (p.revents & POLLERR) && !(p.revents & POLLOUT)) return fail(EIO), -1;
        }
    }

    void purge() override {
        if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
    }

    void escape(LineRequest req) override {
        if (fd_ < 0) return;
        int bits = (req == LineRequest::setDtr || req == LineRequest::clrDtr) ? TIOCM_DTR : TIOCM_RTS;
        bool set = req == LineRequest::setDtr || req == LineRequest::setRts;
        // Fails on devices without modem lines (pseudo-terminals); that is not an error of the port.
        ioctl(fd_, set ? TIOCMBIS : TIOCMBIC, &bits);
    }

    void close() override {
        if (fd_ < 0) return;
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // also releases the advisory lock
        fd_ = -1;
    }

    int lastError() const override { return lastError_; }

private:
    int fd_ = -1;
    int lastError_ = 0;

    void fail(int err) { lastError_ = err; }
    DeviceOpenResult fail(DeviceOpenResult::Kind kind, int err) {
        lastError_ = err;
        return DeviceOpenResult{kind, err};
    }

    // One non-blocking read: the count, 0 when nothing is buffered, -1 on failure.
    long readNow(uint8_t* buf, size_t n) {
        for (;;) {
            ssize_t r = ::read(fd_, buf, n);
            if (r >= 0) return static_cast<long>(r);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return fail(errno), -1;
        }
    }
};

}  // namespace

std::unique_ptr<SerialDevice> makePlatformSerialDevice() { return std::make_unique<PosixSerialDevice>(); }

}  // namespace vyn
