// Port listing on Linux from sysfs: every tty with a real device behind it.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

#include "l10n/l10n.h"
#include "serial/port_list.h"

namespace vyn {

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, without trailing white space; empty when unreadable.
std::string readAttr(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Name of the folder a sysfs link points at (the driver's name for `driver`).
std::string linkTargetName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.filename().string();
}

bool parseHex16(const std::string& text, unsigned& out) {
    if (text.empty() || text.size() > 4) return false;
    unsigned v = 0;
    for (char c : text) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

// The driver that serves `device`. The serial core of newer kernels puts its
// own "ctrl" and "port" devices (bus serial-base) between a UART and its tty;
// those are passed over for the UART's driver. Empty when there is none.
std::string driverOf(const fs::path& device, const fs::path& sysRoot) {
    for (fs::path dir = device; !dir.empty(); dir = dir.parent_path()) {
        if (linkTargetName(dir / "subsystem") != "serial-base") return linkTargetName(dir / "driver");
        if (dir == sysRoot || dir == dir.parent_path()) break;
    }
    return {};
}

// The USB device among the parents of `device` (the first folder that carries
// idVendor and idProduct), not looking above `sysRoot`. Empty when none.
fs::path usbParent(const fs::path& device, const fs::path& sysRoot) {
    std::error_code ec;
    for (fs::path dir = device; !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
        if (dir == sysRoot || dir == dir.parent_path()) break;
    }
    return {};
}

std::optional<SerialPortInfo> describeTty(const fs::path& ttyDir, const fs::path& sysRoot, const fs::path& devRoot) {
    std::error_code ec;
    const std::string kernelName = ttyDir.filename().string();
    // Virtual consoles, ptys and the like have no device behind them.
    const fs::path deviceLink = ttyDir / "device";
    if (!fs::exists(deviceLink, ec)) return std::nullopt;
    // A serial-core port whose UART was never detected reports type 0 (the
    // legacy ttyS ports registered on every PC); it cannot carry data.
    if (fs::exists(ttyDir / "type", ec) && readAttr(ttyDir / "type") == "0") return std::nullopt;
    const fs::path node = devRoot / kernelName;
    if (!fs::exists(node, ec)) return std::nullopt;

    fs::path device = fs::canonical(deviceLink, ec);
    if (ec) return std::nullopt;
    fs::path canonicalRoot = fs::weakly_canonical(sysRoot, ec);
    if (ec) canonicalRoot = sysRoot;

    SerialPortInfo info;
    info.name = node.string();
    std::string driver = driverOf(device, canonicalRoot);
    fs::path usb = usbParent(device, canonicalRoot);
    if (!usb.empty()) {
        unsigned vid = 0, pid = 0;
        if (parseHex16(readAttr(usb / "idVendor"), vid) && parseHex16(readAttr(usb / "idProduct"), pid)) {
            char id[32];
            std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vid, pid);
            info.hardwareId = id;
        }
        info.description = readAttr(usb / "product");
    }
    if (info.description.empty()) info.description = driver;
    if (info.description.empty()) info.description = tr("serial.genericPort");
    return info;
}

}  // namespace

std::vector<SerialPortInfo> _listSysfsPorts(const fs::path& sysRoot, const fs::path& devRoot) {
    std::vector<SerialPortInfo> ports;
    try {
        std::error_code ec;
        std::vector<fs::path> ttys;
        for (fs::directory_iterator it(sysRoot / "class" / "tty", ec), end; !ec && it != end; it.increment(ec))
            ttys.push_back(it->path());
        // Directory order is arbitrary: list by name, then by port number.
        std::sort(ttys.begin(), ttys.end());
        for (const fs::path& tty : ttys)
            if (auto info = describeTty(tty, sysRoot, devRoot)) ports.push_back(std::move(*info));
    } catch (...) {
        // A listing never fails: whatever could not be read contributes nothing.
    }
    _sortPorts(ports);
    return ports;
}

std::vector<SerialPortInfo> listPorts() { return _listSysfsPorts("/sys", "/dev"); }

}  // namespace vyn
