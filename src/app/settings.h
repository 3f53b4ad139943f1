#pragma once
// The user's settings file: port, baud rate, verify, reboot-after and write-changed-only options
// and the interface language, one JSON object per user. Reading and writing
// never fail loudly: a broken file is ignored and overwritten by the next save.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "l10n/l10n.h"

namespace vyn {

// Baud rates offered by the picker and accepted from the settings file.
inline const std::vector<int> kBaudRates = {115200, 230400, 460800, 921600, 1500000, 2000000};

struct SettingsValues {
    std::optional<std::string> port;  // read into the preferred port, written from the selection
    int baud = 921600;
    bool verify = true;
    bool resetAfter = true;
    AppLang lang = AppLang::en;
    bool writeChangedOnly = true;  // compare with the flash and write only what differs
    bool bootSwitch = true;        // make the flashed application the one that boots
    // The folder last used in a file dialog, per kind: "firmware", "backups", "downloads".
    std::map<std::string, std::string> folders = {};
    // Network ports the user typed (rfc2217://…, socket://…), the latest
    // first, at most kNetPortsKept: listed in the picker without being probed.
    std::vector<std::string> netPorts = {};
};

inline constexpr size_t kNetPortsKept = 5;

// <APPDATA>/VYN-ESP-Programmer/settings.json. Without APPDATA: the temporary
// folder on Windows, the user's configuration folder (XDG) elsewhere.
std::filesystem::path settingsPath();

// Applies the file's values onto `values` in the file's key order, stopping at
// the first missing file, bad JSON or value of the wrong type (what was
// applied before stays).
void loadSettingsFile(const std::filesystem::path& path, SettingsValues& values);

// The file's text: keys port, baud, verify, resetAfter, lang, writeChangedOnly, bootSwitch and, once a
// dialog remembered one, folders, and once one was typed, netPorts; without white space.
std::string settingsJson(const SettingsValues& values);

// Writes the file (creating its folder), replacing it; failures are ignored.
void saveSettingsFile(const std::filesystem::path& path, const SettingsValues& values);

}  // namespace vyn
