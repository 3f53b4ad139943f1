#pragma once
// Finding things in a device report by what a user names: a partition by its
// name, the LittleFS partition a file is read from, a file by its path.

#include <string>

#include "esp/device_scan.h"
#include "fs/littlefs.h"

namespace vyn {

// The first partition with this name, or null.
const PartitionReport* findPartition(const DeviceReport& report, const std::string& name);
// The first partition with a mounted LittleFS; with a name, only that partition
// (null when it is missing or holds no LittleFS).
const PartitionReport* findFsPartition(const DeviceReport& report, const std::string* name = nullptr);
// The entry with this path in a LittleFS tree ("/a/b.txt"; a leading "/" may be left out), or null.
const LfsEntry* findFsEntry(const LfsEntry& root, const std::string& path);

// A name read from the device (a file or partition name) made safe to propose
// as a file name: path separators, control characters and characters Windows
// refuses become "_", so it can never point outside the folder the user picks.
std::string safeFileName(const std::string& name);

}  // namespace vyn
