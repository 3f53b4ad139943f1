/*
 * Finds the settings file, overlays its stored values on the ones the caller passes in, and writes
 * the whole set back. Loading changes the struct key by key, so a key that is absent leaves the
 * value already there. Saving puts the text in a temporary file first and then moves that over the
 * real one.
 */
#include "app/settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "serial/net_port.h"

namespace vyn {

namespace fs = std::filesystem;

fs::path settingsPath() {
    fs::path base;
    // An APPDATA that is set but empty counts as unset.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
        base = appdata;
    } else {
#ifdef _WIN32
        std::error_code ec;
        base = fs::temp_directory_path(ec);
#else
        // Kept across reboots, unlike the temporary folder.
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
            base = xdg;
        else if (const char* home = std::getenv("HOME"); home && *home)
            base = fs::path(home) / ".config";
        else {
            std::error_code ec;
            base = fs::temp_directory_path(ec);
        }
#endif
    }
    return base / "VYN-ESP-Programmer" / "settings.json";
}

void loadSettingsFile(const fs::path& path, SettingsValues& values) {
    using nlohmann::json;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, bad JSON parses to a discarded value, which is no object, so this one
    // test covers broken text as well as a list or number at the top level.
    if (!doc.is_object()) return;

    if (auto it = doc.find("port"); it != doc.end()) {
        if (it->is_string())
            values.port = it->get<std::string>();
        else if (it->is_null())
            values.port.reset();
        else
            return;
    }
    if (auto it = doc.find("baud"); it != doc.end()) {
        if (it->is_number_integer()) {
            // Read as long long, because a narrower read could wrap into a valid rate: 4295082496
            // cut to 32 bits would be 115200. An unlisted integer such as 9600 is skipped and
            // loading goes on.
            const auto b = it->get<long long>();
            if (std::find(kBaudRates.begin(), kBaudRates.end(), b) != kBaudRates.end())
                values.baud = static_cast<int>(b);
        } else if (!it->is_null()) {
            return;
        }
    }
    // The order here decides what is kept when a wrong type ends the load: a bad "resetAfter"
    // leaves "verify" applied and the rest untouched.
    for (auto [key, field] :
         {std::pair{"verify", &values.verify}, std::pair{"resetAfter", &values.resetAfter},
          std::pair{"writeChangedOnly", &values.writeChangedOnly}, std::pair{"bootSwitch", &values.bootSwitch}}) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_boolean()) return;
        *field = it->get<bool>();
    }
    if (auto it = doc.find("lang"); it != doc.end()) {
        if (it->is_string()) {
            if (auto lang = AppLang::byCode(it->get<std::string>())) values.lang = *lang;
        } else if (!it->is_null()) {
            return;
        }
    }
    if (auto it = doc.find("folders"); it != doc.end() && it->is_object())
        for (const char* kind : {"firmware", "backups", "downloads"})
            if (auto f = it->find(kind); f != it->end() && f->is_string() && !f->get<std::string>().empty())
                values.folders[kind] = f->get<std::string>();
    if (auto it = doc.find("netPorts"); it != doc.end() && it->is_array()) {
        // The stored list replaces the one passed in. Names that do not parse are dropped and do
        // not count towards the limit.
        values.netPorts.clear();
        for (const json& name : *it)
            if (name.is_string() && parseNetPort(name.get<std::string>()) && values.netPorts.size() < kNetPortsKept)
                values.netPorts.push_back(name.get<std::string>());
    }
}

std::string settingsJson(const SettingsValues& values) {
    nlohmann::ordered_json doc;
    // Null is written for no port, so that loading clears the port again; a left-out key would
    // keep the caller's.
    doc["port"] = values.port ? nlohmann::ordered_json(*values.port) : nlohmann::ordered_json(nullptr);
    doc["baud"] = values.baud;
    doc["verify"] = values.verify;
    doc["resetAfter"] = values.resetAfter;
    doc["lang"] = std::string(values.lang.code());
    doc["writeChangedOnly"] = values.writeChangedOnly;
    doc["bootSwitch"] = values.bootSwitch;
    if (!values.folders.empty()) doc["folders"] = values.folders;
    if (!values.netPorts.empty()) doc["netPorts"] = values.netPorts;
    // Folder names need not be UTF-8: invalid bytes are written as U+FFFD rather than failing the save.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void saveSettingsFile(const fs::path& path, const SettingsValues& values) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Write beside the file and rename over it, so a crash never leaves half a file.
    fs::path tmp = path;
    tmp += ".tmp";
    {
        // The inner block closes the stream before the rename, since Windows refuses to move an
        // open file. A failed write returns early and leaves the old file in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << settingsJson(values);
        if (!out.flush()) return;
    }
    fs::rename(tmp, path, ec);
    if (ec) fs::remove(tmp, ec);
}

}  // namespace vyn
