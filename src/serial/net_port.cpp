/*
 * Recognises network port names by their scheme and splits them into kind, host and port. Parsing
 * is purely textual: no name is looked up and no connection made. A name either fits completely or
 * yields nothing.
 */
#include "serial/net_port.h"

#include <algorithm>
#include <cctype>

namespace vyn {

namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kSocket = "socket://";

// Only the name is lowered, so the prefix must be given in lower case.
bool startsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// A host name or IPv4 address: letters, digits, dots and hyphens.
bool plainHost(const std::string& h) {
    return !h.empty() && h.size() <= 253 && std::all_of(h.begin(), h.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

// Checks length and characters only, not how the groups are arranged; dots allow an embedded IPv4
// part.
bool ipv6Literal(const std::string& h) {
    return !h.empty() && h.size() <= 45 && std::all_of(h.begin(), h.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

}  // namespace

// True for a malformed address as well, so that such a name still reaches the network device,
// whose open reports it.
bool isNetPortName(const std::string& name) {
    return startsWithNoCase(name, kRfc2217) || startsWithNoCase(name, kSocket);
}

std::optional<NetPortAddress> parseNetPort(const std::string& name) {
    NetPortAddress a;
    std::string rest;
    if (startsWithNoCase(name, kRfc2217)) {
        a.kind = NetPortAddress::Kind::rfc2217;
        rest = name.substr(kRfc2217.size());
    } else if (startsWithNoCase(name, kSocket)) {
        a.kind = NetPortAddress::Kind::socket;
        rest = name.substr(kSocket.size());
    } else {
        return std::nullopt;
    }
    // Nothing after the port: no path, query or user part.
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // For "[::1]:4000" the bracket closes at index 4, the host is "::1" and the port text
        // starts at index 6.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        a.host = rest.substr(1, close - 1);
        if (!ipv6Literal(a.host)) return std::nullopt;
        portText = rest.substr(close + 2);
    } else {
        // An unbracketed IPv6 address splits at its last colon, and plainHost then refuses the
        // colons left in the host.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        a.host = rest.substr(0, colon);
        if (!plainHost(a.host)) return std::nullopt;
        portText = rest.substr(colon + 1);
    }
    // Digits only, since stoul would accept leading spaces or a sign; five at most, so it cannot
    // overflow and throw. 99999 gets through here and is refused by the range check.
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long port = std::stoul(portText);
    if (port == 0 || port > 65535) return std::nullopt;
    a.port = static_cast<uint16_t>(port);
    return a;
}

}  // namespace vyn
