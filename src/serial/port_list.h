#pragma once
// The serial ports offered in the port picker: every port the system knows,
// with a readable description and the USB hardware id, from which `bridge`
// names the USB-to-serial bridge chip. Listing opens no port.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

struct SerialPortInfo {
    std::string name;         // COM3 on Windows, /dev/ttyUSB0 on Linux
    std::string description;  // friendly name without its (COMn) part, or the generic text
    std::string hardwareId;   // first hardware id, e.g. USB\VID_10C4&PID_EA60..., or empty

    // The USB-to-serial bridge named by the hardware id (CP210x, CH34x, FTDI,
    // USB-JTAG), or empty.
    std::string bridge() const;

    bool operator==(const SerialPortInfo&) const = default;
};

// The ports of the system, sorted by `_portNum`. Never throws: a source that
// cannot be read contributes nothing.
std::vector<SerialPortInfo> listPorts();

// The bridge name for a hardware id (case-insensitive), or empty.
std::string bridgeOf(std::string_view hardwareId);

// Sort key of a port name: its decimal digits read as a number, 9999 when it has none.
int _portNum(std::string_view name);

// Sorts by `_portNum`, ascending; ports with the same key keep their order.
void _sortPorts(std::vector<SerialPortInfo>& ports);

// One present device of the Windows Ports class, as read from SetupAPI.
struct _PortsClassDevice {
    std::string friendlyName;  // e.g. "USB-SERIAL CH340 (COM5)"
    std::string hardwareId;    // first hardware id, or empty
};

// The Windows listing without the system calls: the registry's port names
// (raw value data, cleaned here) and the Ports-class devices merged into one
// sorted list. A device whose friendly name has no (COMn) part is left out.
std::vector<SerialPortInfo> _mergePortSources(const std::vector<std::string>& registryNames,
                                              const std::vector<_PortsClassDevice>& devices);

#ifndef _WIN32
// The Linux listing over a sysfs tree and a device folder (normally "/sys" and
// "/dev"): ttys with a real device behind them, described by the USB product
// string or the driver name, with a USB\VID_xxxx&PID_xxxx hardware id when a
// USB device is found among the parents. Sorted.
std::vector<SerialPortInfo> _listSysfsPorts(const std::filesystem::path& sysRoot, const std::filesystem::path& devRoot);
#endif

}  // namespace vyn
