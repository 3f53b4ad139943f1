/*
 * Runs a TCP connection over a non-blocking Winsock socket, with WSAPoll doing the waiting against
 * a deadline. Connecting starts Winsock if needed, resolves the host and keeps the first socket
 * that connects in handle_; reading and sending depend on that handle and fail without it. They
 * try the transfer first and wait only on WSAEWOULDBLOCK. Failures leave a Winsock code in
 * lastError_, and connecting also turns it into text.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

// After winsock2.h, which it builds on.
#include <mstcpip.h>

#include <mutex>

#include "serial/tcp_link.h"
#include "serial/win_serial.h"

namespace vyn {

namespace {

using tcp_detail::leftMs;
using tcp_detail::nowMs;

// Winsock is started once per process and left running.
bool startWinsock() {
    // The static is initialised once, even with several threads calling, and keeps the outcome:
    // after a failed start, later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Above 0 when the socket is ready, 0 at the deadline, SOCKET_ERROR on failure. A deadline already
// passed gives a wait of 0, so the socket is still checked once.
int waitFor(SOCKET s, short events, int64_t deadline) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return WSAPoll(&p, 1, leftMs(deadline));
}

}  // namespace

bool TcpLink::connect(const std::string& host, uint16_t port, int timeoutMs, std::string& error) {
    close();
    if (!startWinsock()) {
        lastError_ = WSASYSNOTREADY;
        error = systemErrorText(lastError_);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        // On Windows getaddrinfo returns Winsock error codes, so one number serves both lastError_
        // and the text lookup.
        lastError_ = r;
        error = systemErrorText(r);
        return false;
    }
    // One time limit covers all addresses; an address that never answers uses up time that the
    // later ones would have had.
    const int64_t deadline = nowMs() + timeoutMs;
    int err = WSAETIMEDOUT;
    for (addrinfo* a = found; a && handle_ == kNone; a = a->ai_next) {
        SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            err = WSAGetLastError();
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        // WSAEWOULDBLOCK is how a non-blocking connect reports that the attempt is under way;
        // other errors go straight to the failure branch.
        if (r != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            r = waitFor(s, POLLOUT, deadline);
            if (r > 0) {
                int soError = 0;
                int len = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                r = soError == 0 ? 0 : -1;
                // Stored as the thread's last error so that the failure branch reads this result,
                // such as WSAECONNREFUSED, like that of an immediate failure.
                if (soError) WSASetLastError(soError);
            } else if (r == 0) {
                WSASetLastError(WSAETIMEDOUT);
                r = -1;
            }
        }
        if (r != 0) {
            // Read before closesocket, which can replace the thread's last error.
            err = WSAGetLastError();
            ::closesocket(s);
            continue;
        }
        const BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        // Every segment acknowledged at once rather than every second one: a
        // server that holds back the end of a frame until the start is
        // acknowledged (Nagle's rule, ser2net's default) would otherwise wait
        // for the delayed-ACK timer on every frame. Older Windows versions
        // refuse the request; the link works without it.
        DWORD frequency = 1, returned = 0;
        ::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0, &returned, nullptr, nullptr);
        // The cast is undone in each later use. INVALID_SOCKET was turned away above, so an open
        // socket does not look like kNone.
        handle_ = static_cast<intptr_t>(s);
    }
    ::freeaddrinfo(found);
    if (handle_ == kNone) {
        lastError_ = err;
        error = systemErrorText(err);
        return false;
    }
    return true;
}

long TcpLink::read(uint8_t* buf, size_t cap, int waitMs) {
    if (handle_ == kNone) return lastError_ = WSAENOTSOCK, -1;
    const SOCKET s = static_cast<SOCKET>(handle_);
    const int64_t deadline = nowMs() + waitMs;
    // recv takes its length as an int, so a larger cap is cut to 0x40000000; the caller gets the
    // count actually read.
    const int want = cap > 0x40000000 ? 0x40000000 : static_cast<int>(cap);
    for (;;) {
        const int r = ::recv(s, reinterpret_cast<char*>(buf), want, 0);
        if (r > 0) return r;
        // The peer closed the connection in an orderly way. It is reported as a failure because a
        // return of 0 already means that nothing came in time.
        if (r == 0) return lastError_ = WSAECONNRESET, -1;
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) return lastError_ = e, -1;
        const int w = waitFor(s, POLLRDNORM, deadline);
        if (w < 0) return lastError_ = WSAGetLastError(), -1;
        if (w == 0) return 0;
    }
}

bool TcpLink::writeAll(const uint8_t* data, size_t n, int timeoutMs) {
    if (handle_ == kNone) return lastError_ = WSAENOTSOCK, false;
    const SOCKET s = static_cast<SOCKET>(handle_);
    const int64_t deadline = nowMs() + timeoutMs;
    size_t done = 0;
    while (done < n) {
        // Also limited to what an int holds: 0x50000000 bytes left are offered as 0x40000000
        // first, and the rest in later rounds.
        const size_t chunk = n - done > 0x40000000 ? 0x40000000 : n - done;
        const int r = ::send(s, reinterpret_cast<const char*>(data + done), static_cast<int>(chunk), 0);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) return lastError_ = e, false;
        // The send buffer is full. The deadline covers the whole transfer and is not extended when
        // part of the data goes out.
        const int w = waitFor(s, POLLWRNORM, deadline);
        if (w < 0) return lastError_ = WSAGetLastError(), false;
        if (w == 0) return lastError_ = WSAETIMEDOUT, false;
    }
    return true;
}

void TcpLink::close() {
    if (handle_ == kNone) return;
    ::closesocket(static_cast<SOCKET>(handle_));
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    handle_ = kNone;
}

}  // namespace vyn
