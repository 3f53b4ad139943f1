#pragma once
// Serial ports shared over the network (ser2net and the like), named like
// local ports:
//   rfc2217://HOST:PORT   Telnet with the serial-port control option: the
//                         server sets the rate and the DTR/RTS lines for us
//   socket://HOST:PORT    raw TCP: the bytes only, at the rate the server's
//                         port is set to, no modem lines
// HOST is a name, an IPv4 address or a bracketed IPv6 literal ("[::1]").

#include <cstdint>
#include <optional>
#include <string>

namespace vyn {

struct NetPortAddress {
    enum class Kind { rfc2217, socket };
    Kind kind = Kind::rfc2217;
    std::string host;  // without the brackets of an IPv6 literal
    uint16_t port = 0;
};

// Whether the name asks for a network port at all (by its scheme).
bool isNetPortName(const std::string& name);

// The address a network port name gives; none when it is malformed.
std::optional<NetPortAddress> parseNetPort(const std::string& name);

}  // namespace vyn
