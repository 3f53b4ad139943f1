#pragma once
// The JSON documents of vyn-esp --json: field names are the program's own
// (ChipInfo, DeviceReport, PartitionReport, ...), texts translated.

#include <nlohmann/json.hpp>
#include <vector>

#include "esp/device_scan.h"
#include "serial/port_list.h"

namespace vyn::cli {

using Json = nlohmann::ordered_json;

// The board's security state; null on the ESP8266, which has none.
Json securityJson(const std::optional<SecurityState>& security);
Json chipJson(const ChipInfo& chip);
Json appImageJson(const std::optional<AppImageInfo>& app);
// A decoded core dump; null for partitions without one.
Json coreDumpJson(const std::optional<CoreDump>& dump);
Json reportJson(const DeviceReport& report, bool showSecrets);
Json portsJson(const std::vector<SerialPortInfo>& ports);

}  // namespace vyn::cli
