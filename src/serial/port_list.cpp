/*
 * Turns raw port names and Ports-class device records into one sorted, described list, and maps a
 * hardware id to a bridge name. The merge collects cleaned names first, then reads a port out of
 * each friendly name, and last joins the two by that port, so one known to a single source still
 * appears. Text and id come from the device record; without one the port gets the generic text and
 * no id.
 */
#include "serial/port_list.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <regex>

#include "l10n/l10n.h"

namespace vyn {

namespace {

std::string trimmed(std::string_view s) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

void removeAll(std::string& text, const std::string& what) {
    // An empty `what` would be found at position 0 forever, and erasing it changes nothing, so the
    // loop would not end.
    if (what.empty()) return;
    for (size_t pos; (pos = text.find(what)) != std::string::npos;) text.erase(pos, what.size());
}

}  // namespace

std::string bridgeOf(std::string_view hardwareId) {
    std::string id(hardwareId);
    // The keys below are upper case, so the id is raised first: vid_1a86 then matches and gives
    // CH34x.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::pair<std::string_view, std::string_view> kBridges[] = {
        {"VID_10C4", "CP210x"}, {"VID_1A86", "CH34x"}, {"VID_0403", "FTDI"}, {"VID_303A", "USB-JTAG"}};
    for (const auto& [vid, bridge] : kBridges)
        if (id.find(vid) != std::string::npos) return std::string(bridge);
    return {};
}

std::string SerialPortInfo::bridge() const { return bridgeOf(hardwareId); }

// Digits are joined across the whole name: COM10 gives 10 and sorts after COM9, which a text
// comparison would reverse.
int _portNum(std::string_view name) {
    bool any = false;
    long long value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') continue;
        any = true;
        // Absurdly long digit runs saturate instead of overflowing.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return any ? static_cast<int>(value) : 9999;
}

void _sortPorts(std::vector<SerialPortInfo>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return _portNum(a.name) < _portNum(b.name);
    });
}

std::vector<SerialPortInfo> _mergePortSources(const std::vector<std::string>& registryNames,
                                              const std::vector<_PortsClassDevice>& devices) {
    // Names in first-seen order, each once.
    std::vector<std::string> names;
    auto addName = [&names](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    for (const std::string& raw : registryNames) {
        std::string n = raw;
        // NULs go before the trim: they are not white space, so a trailing one would shield the
        // blanks before it.
        n.erase(std::remove(n.begin(), n.end(), '\0'), n.end());
        n = trimmed(n);
        if (!n.empty()) addName(n);
    }

    struct Known {
        std::string description;
        std::string hardwareId;
    };
    std::map<std::string, Known> known;
    static const std::regex kComPart(R"(\((COM\d+)\))");
    for (const _PortsClassDevice& dev : devices) {
        std::smatch m;
        if (!std::regex_search(dev.friendlyName, m, kComPart)) continue;
        std::string port = m[1].str();
        std::string description = dev.friendlyName;
        removeAll(description, m[0].str());
        // "USB-SERIAL CH340 (COM5)" is stored under COM5 as "USB-SERIAL CH340". A later device
        // with the same port replaces the earlier entry.
        known[port] = Known{trimmed(description), dev.hardwareId};
        addName(port);
    }

    std::vector<SerialPortInfo> ports;
    ports.reserve(names.size());
    for (const std::string& n : names) {
        auto it = known.find(n);
        if (it != known.end())
            ports.push_back(SerialPortInfo{n, it->second.description, it->second.hardwareId});
        else
            ports.push_back(SerialPortInfo{n, tr("serial.genericPort"), ""});
    }
    _sortPorts(ports);
    return ports;
}

}  // namespace vyn
