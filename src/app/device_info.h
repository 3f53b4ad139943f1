#pragma once
// What the Device page shows about the connected (or last) board, as plain
// texts in the current language, so the page only draws.

#include <QVariantMap>
#include <optional>
#include <string>

#include "esp/chip_info.h"
#include "esp/device_scan.h"

namespace vyn {

// The chip glyph's label: the catalogue name without its first "ESP32-"
// (ESP32-S3 gives S3; ESP32 and ESP8266 stay as they are).
std::string chipGlyphLabel(const std::string& chipName);

// The crystal as a big figure ("40 MHz") and as a table value ("40MHz"); "—" when unknown.
std::string crystalFigure(const std::optional<int>& mhz);
std::string crystalRowText(const std::optional<int>& mhz);

// "{vendor} · ID 0x00ABCD" (the id in upper-case hex, at least six digits), "—" without an id.
std::string flashChipText(const ChipInfo& chip);

// The dash shown for a value that is missing.
inline constexpr const char* kDash = "\u2014";
// The text, or the dash when it is missing or empty.
std::string orDash(const std::optional<std::string>& text);
// An application image's build date and time joined by a blank ("" when both are missing).
std::string appBuildText(const AppImageInfo& app);

// The application the device starts: the first partition in table order
// flagged as the boot partition that holds a valid image; none otherwise.
const PartitionReport* bootApplication(const DeviceReport& report);

// Everything the Device page shows. Keys:
//   present, connected, chip, description, glyph, features (list), featuresText,
//   flashFigure, crystalFigure, mac,
//   chipRows (list of {id, label, value, mono, copyable}),
//   hasReport, hasApp, noAppText, appRows (list of {id, label, value, mono}),
//   bootloaderLabel, bootloaderText, bootloaderFound.
QVariantMap deviceView(const std::optional<ChipInfo>& chip, const std::optional<DeviceReport>& report,
                       bool connected);

}  // namespace vyn
