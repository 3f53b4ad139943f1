#pragma once
// The demo board's flash: a 4 MiB ESP32 flash as a device fresh from an
// over-the-air update leaves it, composed in memory (nothing of it is stored
// in the repository). It holds a second-stage bootloader, a partition table
// (nvs, otadata, phy_init, ota_0, ota_1, a LittleFS partition and a core
// dump partition), two builds of an application with their descriptions,
// OTA data that boots the second slot, NVS settings in several namespaces
// (every integer width and sign, strings with non-ASCII text, blobs over
// several chunks, a Wi-Fi password), a LittleFS tree with a web page, a JSON
// configuration and a bitmap stored over several blocks, and a core dump.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn::sim {

inline constexpr size_t kDemoFlashSize = 4u << 20;

// The same bytes on every call.
std::vector<uint8_t> composeDemoFlash();

// A full 16 MiB ESP32 board for measuring scans: bootloader, a table (nvs,
// otadata, two 2 MiB application slots, a 10 MiB LittleFS partition, a core
// dump partition), the demo's applications and NVS, and a LittleFS holding
// 1010 files: 20 folders of 50 small JSON settings files and 10 files of
// about 200 KB. `changed` alters one small file (a re-scan after an update).
inline constexpr size_t kFullBoardFlashSize = 16u << 20;
inline constexpr uint32_t kFullBoardFsOffset = 0x410000;
inline constexpr uint32_t kFullBoardFsSize = 0xA00000;
std::vector<uint8_t> composeFullBoardFlash(bool changed = false);

}  // namespace vyn::sim
