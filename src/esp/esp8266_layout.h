#pragma once
// The flash layout of an ESP8266, which has no partition table: the firmware
// at the start (with or without a boot loader in front of it), a LittleFS file
// system at one of the usual offsets (with 4096- or 8192-byte blocks), and the
// three system areas at the end.

#include <array>
#include <cstdint>

#include "esp/device_scan.h"

namespace vyn {

// The system areas together, at the very end of the flash.
inline constexpr uint32_t kEsp8266SystemAreas = 24576;
// Flash size assumed when the chip did not report one.
inline constexpr uint32_t kEsp8266DefaultFlash = 0x100000;

// Offsets where ESP8266 builds usually place their file system; the search
// also tries every 64 KiB boundary from 0x40000 up to the system areas.
inline constexpr std::array<uint32_t, 16> kEsp8266FsOffsets = {
    0x6B000,  0x7B000,  0xBB000,  0xCB000,  0xD3000,  0xD7000,  0xDB000,  0xEB000,
    0x100000, 0x180000, 0x1C0000, 0x1E0000, 0x1EB000, 0x1F0000, 0x200000, 0x300000};

// Every offset the file-system search considers for a flash whose system
// areas start at `fsLimit`, ascending, each once (before the per-offset checks).
std::vector<uint32_t> esp8266FsCandidates(uint32_t fsLimit);

// Describes an ESP8266's flash as synthetic partitions: firmware, fs (when a
// LittleFS was found), eeprom, rf_cal, sdk_params. Same arguments as scanDevice.
DeviceReport _scanEsp8266(const ChipInfo& chip, FlashCache& cache, const ScanLogFn& log,
                          const ScanProgressFn& progress);

}  // namespace vyn
