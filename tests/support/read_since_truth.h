#pragma once
// Partitions that a whole-flash image's ground truth gives as not parsed and
// that a reader added since reads: what a scan reports for them now. The
// truth files are shared fixtures, written before these readers.
//
// The FAT partition of the ESP32-S3 image is a volume made with mkfs.fat
// holding HELLO.TXT (16 bytes) and DATA.BIN (10000 bytes), 4 of its 250
// clusters of 4096 bytes in use (as mtools lists it). Its SPIFFS partition is
// an mkspiffs image (ESP32 Arduino settings: 368 blocks of 4096 bytes) holding
// /config.json, 2 of 5520 usable pages in use (547 bytes of the partition's share).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace vyn::testing_support {

struct ReadSinceTruth {
    const char* image;      // the image's name, without .bin
    const char* partition;  // the partition's name
    const char* statusKey;
    int files;  // the status's {n}
    uint64_t used;
    const char* fsType;
    std::set<std::string> paths;  // every file listed
};

// The entry for one partition of one image, or null.
inline const ReadSinceTruth* readSinceTruth(const std::string& image, const std::string& partition) {
    static const ReadSinceTruth kRows[] = {
        {"flash_esp32s3_8mb", "ffat", "part.fatStatus", 2, 4 * 4096, "fat", {"/HELLO.TXT", "/DATA.BIN"}},
        {"flash_esp32s3_8mb", "spiffs", "part.spiffsStatus", 1, 547, "spiffs", {"/config.json"}},
    };
    for (const ReadSinceTruth& r : kRows)
        if (image == r.image && partition == r.partition) return &r;
    return nullptr;
}

// The partition's ground truth with the status and usage a scan gives it now.
inline nlohmann::json currentTruth(const std::string& image, nlohmann::json partition) {
    if (const ReadSinceTruth* r = readSinceTruth(image, partition.at("name").get<std::string>())) {
        partition["statusKey"] = r->statusKey;
        partition["statusArgs"] = nlohmann::json{{"n", r->files}};
        partition["used"] = r->used;
    }
    return partition;
}

}  // namespace vyn::testing_support
