/*
 * Runs a TCP connection over a non-blocking socket, so that once the host name is resolved,
 * waiting happens in poll against a deadline. Connecting tries the resolved addresses in turn and
 * keeps the first descriptor that connects in handle_, which reading and sending then use. Both of
 * those make the socket call first and poll only when it would block. A failure leaves an errno
 * value in lastError_.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/tcp_link.h"

namespace vyn {

namespace {

using tcp_detail::leftMs;
using tcp_detail::nowMs;

// Waits for `events` on the socket until the deadline: >0 ready, 0 timed out, -1 failed (errno).
int waitFor(int fd, short events, int64_t deadline, short& revents) {
    // After a signal, poll runs again with only the time left: of 500 ms, a signal after 200
    // leaves a wait of 300.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, leftMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        revents = p.revents;
        return r;
    }
}

}  // namespace

bool TcpLink::connect(const std::string& host, uint16_t port, int timeoutMs, std::string& error) {
    // The old socket goes first, so a failed attempt leaves the link closed; the address loop also
    // runs only while handle_ is kNone.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        // Resolver codes are not errno values, so lastError_ gets EHOSTUNREACH in their place
        // while the text keeps the resolver's own reason.
        lastError_ = r == EAI_SYSTEM ? errno : EHOSTUNREACH;
        error = r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r);
        return false;
    }
    // Taken after name resolution, which is therefore not counted, and shared by all addresses:
    // timeoutMs bounds the whole loop, not each try.
    const int64_t deadline = nowMs() + timeoutMs;
    int err = ETIMEDOUT;
    for (addrinfo* a = found; a && handle_ == kNone; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            short revents = 0;
            r = waitFor(fd, POLLOUT, deadline, revents);
            if (r > 0) {
                // Being writable only means that the attempt has ended; SO_ERROR says how. Its
                // code goes into errno, where the common failure branch picks it up.
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                r = soError == 0 ? 0 : -1;
                if (soError) errno = soError;
            } else if (r == 0) {
                errno = ETIMEDOUT;
                r = -1;
            }
        }
        if (r != 0) {
            // Saved before close can change errno. When every address fails, the last one tried
            // gives the reported reason.
            err = errno;
            ::close(fd);
            continue;
        }
        // Small frames leave at once: the protocol is request and answer.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        handle_ = fd;
    }
    ::freeaddrinfo(found);
    if (handle_ == kNone) {
        lastError_ = err;
        error = std::strerror(err);
        return false;
    }
    return true;
}

long TcpLink::read(uint8_t* buf, size_t cap, int waitMs) {
    if (handle_ == kNone) return lastError_ = EBADF, -1;
    const int fd = static_cast<int>(handle_);
    const int64_t deadline = nowMs() + waitMs;
    for (;;) {
        const ssize_t r = ::recv(fd, buf, cap, 0);
        if (r > 0) {
#ifdef TCP_QUICKACK
            // Acknowledged at once, not after the delayed-ACK timer: a server
            // that holds back the end of a frame until the start is
            // acknowledged (Nagle's rule, ser2net's default) would otherwise
            // add up to 40 ms to every frame. The flag does not stay set.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
            return static_cast<long>(r);
        }
        if (r == 0) return lastError_ = ECONNRESET, -1;  // the server closed the connection
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return lastError_ = errno, -1;
        // Nothing has arrived yet. After the wait the loop returns to recv, which tells data from
        // a closed connection, so revents is not examined.
        short revents = 0;
        const int w = waitFor(fd, POLLIN, deadline, revents);
        if (w < 0) return lastError_ = errno, -1;
        if (w == 0) return 0;
    }
}

bool TcpLink::writeAll(const uint8_t* data, size_t n, int timeoutMs) {
    if (handle_ == kNone) return lastError_ = EBADF, false;
    const int fd = static_cast<int>(handle_);
    const int64_t deadline = nowMs() + timeoutMs;
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t r = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (r > 0) {
            // A send may take only part: if 600 of 1000 bytes go, the next call starts at offset
            // 600 with 400 left.
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return lastError_ = errno, false;
        short revents = 0;
        const int w = waitFor(fd, POLLOUT, deadline, revents);
        if (w < 0) return lastError_ = errno, false;
        if (w == 0) return lastError_ = ETIMEDOUT, false;
    }
    return true;
}

void TcpLink::close() {
    if (handle_ == kNone) return;
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace vyn
