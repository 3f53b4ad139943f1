#pragma once
// A TCP connection for the network serial ports: the platform's sockets
// (POSIX or Winsock) behind the same few calls the serial devices make.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyn {

class TcpLink {
public:
    TcpLink() = default;
    ~TcpLink() { close(); }
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // Resolves `host` (a name or an address literal) and connects to the first
    // address that answers within `timeoutMs`. On failure, `error` holds the
    // system's reason (or the resolver's) and the code is kept in lastError.
    bool connect(const std::string& host, uint16_t port, int timeoutMs, std::string& error);
    // Whatever has arrived, else wait at most `waitMs` for something. The
    // count; 0 when nothing came; -1 when the connection failed or the peer
    // closed it (lastError says which).
    long read(uint8_t* buf, size_t cap, int waitMs);
    // Sends everything within `timeoutMs`: true, or false (lastError).
    bool writeAll(const uint8_t* data, size_t n, int timeoutMs);
    void close();
    bool isOpen() const { return handle_ != kNone; }
    int lastError() const { return lastError_; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;  // the socket (int fd or SOCKET)
    int lastError_ = 0;
};

namespace tcp_detail {
// The milliseconds left until a deadline on the steady clock (0 when passed).
inline int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
inline int leftMs(int64_t deadline) {
    const int64_t left = deadline - nowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace tcp_detail

}  // namespace vyn
