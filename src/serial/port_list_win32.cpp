// Port listing on Windows: the registry's list of serial devices (complete,
// names only) merged with the present devices of the Ports class (friendly
// names and hardware ids). advapi32 and setupapi are bound by name at run time,
// once, so a missing library simply contributes nothing.

#include "serial/win32_text.h"
// windows.h (through win32_text.h) first: setupapi.h relies on its types.
#include <setupapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace vyn {

namespace {

using RegOpenKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using RegEnumValueWFn = LONG(WINAPI*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using RegCloseKeyFn = LONG(WINAPI*)(HKEY);
using SetupDiGetClassDevsWFn = HDEVINFO(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
using SetupDiEnumDeviceInfoFn = BOOL(WINAPI*)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
using SetupDiGetDeviceRegistryPropertyWFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD,
                                                          PDWORD);
using SetupDiDestroyDeviceInfoListFn = BOOL(WINAPI*)(HDEVINFO);

template <typename Fn>
Fn bind(HMODULE lib, const char* name) {
    if (!lib) return nullptr;
    // GetProcAddress hands back a generic function pointer; the type is the documented signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

struct Api {
    RegOpenKeyExWFn regOpenKeyExW = nullptr;
    RegEnumValueWFn regEnumValueW = nullptr;
    RegCloseKeyFn regCloseKey = nullptr;
    SetupDiGetClassDevsWFn getClassDevs = nullptr;
    SetupDiEnumDeviceInfoFn enumDeviceInfo = nullptr;
    SetupDiGetDeviceRegistryPropertyWFn getRegistryProperty = nullptr;
    SetupDiDestroyDeviceInfoListFn destroyList = nullptr;

    bool registry() const { return regOpenKeyExW && regEnumValueW && regCloseKey; }
    bool setup() const { return getClassDevs && enumDeviceInfo && getRegistryProperty && destroyList; }
};

// Looked up on first use and kept for the life of the process.
const Api& api() {
    static const Api a = [] {
        Api r;
        HMODULE adv = LoadLibraryW(L"advapi32.dll");
        r.regOpenKeyExW = bind<RegOpenKeyExWFn>(adv, "RegOpenKeyExW");
        r.regEnumValueW = bind<RegEnumValueWFn>(adv, "RegEnumValueW");
        r.regCloseKey = bind<RegCloseKeyFn>(adv, "RegCloseKey");
        HMODULE setup = LoadLibraryW(L"setupapi.dll");
        r.getClassDevs = bind<SetupDiGetClassDevsWFn>(setup, "SetupDiGetClassDevsW");
        r.enumDeviceInfo = bind<SetupDiEnumDeviceInfoFn>(setup, "SetupDiEnumDeviceInfo");
        r.getRegistryProperty = bind<SetupDiGetDeviceRegistryPropertyWFn>(setup, "SetupDiGetDeviceRegistryPropertyW");
        r.destroyList = bind<SetupDiDestroyDeviceInfoListFn>(setup, "SetupDiDestroyDeviceInfoList");
        return r;
    }();
    return a;
}

using win32::narrow;

// The port names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each value's data.
// NULs and white space are removed later by the merge.
std::vector<std::string> registryPortNames() {
    std::vector<std::string> names;
    const Api& a = api();
    if (!a.registry()) return names;
    HKEY key = nullptr;
    if (a.regOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    wchar_t valueName[512];
    BYTE data[512];
    for (DWORD index = 0;; ++index) {
        DWORD nameLen = 512;
        DWORD dataLen = 512;
        if (a.regEnumValueW(key, index, valueName, &nameLen, nullptr, nullptr, data, &dataLen) != ERROR_SUCCESS) break;
        std::wstring value(dataLen / 2, L'\0');
        std::memcpy(value.data(), data, value.size() * sizeof(wchar_t));
        names.push_back(narrow(value.data(), value.size()));
    }
    a.regCloseKey(key);
    return names;
}

// One SetupAPI registry property as text (the first string of a multi-string
// property), or empty when it cannot be read.
// The scratch buffer holds 512 UTF-16 units (1024 bytes).
std::string _regProp(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, std::vector<wchar_t>& scratch) {
    scratch.assign(512, L'\0');
    const DWORD bytes = static_cast<DWORD>(scratch.size() * sizeof(wchar_t));
    if (!api().getRegistryProperty(set, &info, property, nullptr, reinterpret_cast<PBYTE>(scratch.data()), bytes,
                                   nullptr))
        return {};
    size_t len = 0;
    while (len < scratch.size() && scratch[len] != L'\0') ++len;
    return narrow(scratch.data(), len);
}

// Friendly name and hardware id of every present device of the Ports class.
std::vector<_PortsClassDevice> portsClassDevices() {
    std::vector<_PortsClassDevice> devices;
    const Api& a = api();
    if (!a.setup()) return devices;
    static const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    HDEVINFO set = a.getClassDevs(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE || set == nullptr) return devices;
    std::vector<wchar_t> scratch;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!a.enumDeviceInfo(set, index, &info)) break;
        _PortsClassDevice dev;
        dev.friendlyName = _regProp(set, info, SPDRP_FRIENDLYNAME, scratch);
        dev.hardwareId = _regProp(set, info, SPDRP_HARDWAREID, scratch);
        devices.push_back(std::move(dev));
    }
    a.destroyList(set);
    return devices;
}

#ifdef _WIN64
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "the device-info record is 32 bytes on x64");
#endif

}  // namespace

std::vector<SerialPortInfo> listPorts() {
    try {
        std::vector<std::string> names = registryPortNames();
        std::vector<_PortsClassDevice> devices = portsClassDevices();
        return _mergePortSources(names, devices);
    } catch (...) {
        // A listing never fails (only memory exhaustion could get here).
        return {};
    }
}

}  // namespace vyn
