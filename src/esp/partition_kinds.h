#pragma once
// The partition types and subtypes of the ESP32-family partition table, their
// names, and the kind a partition is shown as. Every other place that needs a
// type or subtype number takes it from here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vyn {

namespace partType {
inline constexpr uint8_t app = 0x00;
inline constexpr uint8_t data = 0x01;
inline constexpr uint8_t bootloader = 0x02;
inline constexpr uint8_t partitionTable = 0x03;
}  // namespace partType

namespace appSubtype {
inline constexpr uint8_t factory = 0x00;
inline constexpr uint8_t otaFirst = 0x10;  // ota_0
inline constexpr uint8_t otaLast = 0x1F;   // ota_15
inline constexpr uint8_t test = 0x20;
}  // namespace appSubtype

namespace dataSubtype {
inline constexpr uint8_t ota = 0x00;
inline constexpr uint8_t phy = 0x01;
inline constexpr uint8_t nvs = 0x02;
inline constexpr uint8_t coredump = 0x03;
inline constexpr uint8_t nvsKeys = 0x04;
inline constexpr uint8_t efuse = 0x05;
inline constexpr uint8_t undefined = 0x06;
inline constexpr uint8_t esphttpd = 0x80;
inline constexpr uint8_t fat = 0x81;
inline constexpr uint8_t spiffs = 0x82;
inline constexpr uint8_t littlefs = 0x83;
}  // namespace dataSubtype

// A number and the name the partition table tools give it.
struct PartitionCodeName {
    uint8_t code;
    std::string_view name;
};

inline constexpr PartitionCodeName kPartitionTypeNames[] = {
    {partType::app, "app"},
    {partType::data, "data"},
    {partType::bootloader, "bootloader"},
    {partType::partitionTable, "partition_table"},
};

// Application subtypes other than the OTA slots, which are named ota_0..ota_15.
inline constexpr PartitionCodeName kAppSubtypeNames[] = {
    {appSubtype::factory, "factory"},
    {appSubtype::test, "test"},
};

inline constexpr PartitionCodeName kDataSubtypeNames[] = {
    {dataSubtype::ota, "ota"},
    {dataSubtype::phy, "phy"},
    {dataSubtype::nvs, "nvs"},
    {dataSubtype::coredump, "coredump"},
    {dataSubtype::nvsKeys, "nvs_keys"},
    {dataSubtype::efuse, "efuse"},
    {dataSubtype::undefined, "undefined"},
    {dataSubtype::esphttpd, "esphttpd"},
    {dataSubtype::fat, "fat"},
    {dataSubtype::spiffs, "spiffs"},
    {dataSubtype::littlefs, "littlefs"},
};

constexpr bool isAppPartition(uint8_t type) { return type == partType::app; }

constexpr bool isOtaAppPartition(uint8_t type, uint8_t subtype) {
    return type == partType::app && subtype >= appSubtype::otaFirst && subtype <= appSubtype::otaLast;
}

constexpr bool isFactoryAppPartition(uint8_t type, uint8_t subtype) {
    return type == partType::app && subtype == appSubtype::factory;
}

// The slot number of an OTA application (ota_3 → 3); nothing for any other partition.
constexpr std::optional<int> otaAppIndex(uint8_t type, uint8_t subtype) {
    if (!isOtaAppPartition(type, subtype)) return std::nullopt;
    return subtype - appSubtype::otaFirst;
}

constexpr bool isOtaDataPartition(uint8_t type, uint8_t subtype) {
    return type == partType::data && subtype == dataSubtype::ota;
}

// FAT, SPIFFS or LittleFS data partitions.
constexpr bool isFileSystemPartition(uint8_t type, uint8_t subtype) {
    return type == partType::data &&
           (subtype == dataSubtype::fat || subtype == dataSubtype::spiffs || subtype == dataSubtype::littlefs);
}

// What a partition is shown as: the views colour by it, the scan examines by it.
enum class PartitionKind { app, otaData, nvs, fileSystem, coredump, other };

constexpr PartitionKind partitionKind(uint8_t type, uint8_t subtype) {
    if (type == partType::app) return PartitionKind::app;
    if (isFileSystemPartition(type, subtype)) return PartitionKind::fileSystem;
    if (type == partType::data) {
        switch (subtype) {
            case dataSubtype::ota:
                return PartitionKind::otaData;
            case dataSubtype::nvs:
                return PartitionKind::nvs;
            case dataSubtype::coredump:
                return PartitionKind::coredump;
            default:
                break;
        }
    }
    return PartitionKind::other;
}

// Stable lower-case name of a kind, as the window receives it.
constexpr std::string_view partitionKindName(PartitionKind kind) {
    switch (kind) {
        case PartitionKind::app:
            return "app";
        case PartitionKind::otaData:
            return "otadata";
        case PartitionKind::nvs:
            return "nvs";
        case PartitionKind::fileSystem:
            return "filesystem";
        case PartitionKind::coredump:
            return "coredump";
        case PartitionKind::other:
            break;
    }
    return "other";
}

}  // namespace vyn
