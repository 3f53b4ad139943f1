#pragma once
// Finding things in a device report by what a user names: a partition by its
// name, the file-system partition a file is read from, a file by its path.

#include <string>

#include "esp/device_scan.h"
#include "fs/fs_reader.h"

namespace vyn {

// The first partition with this name, or null.
const PartitionReport* findPartition(const DeviceReport& report, const std::string& name);
// The first partition with a mounted file system; with a name, only that
// partition (null when it is missing or holds no file system).
const PartitionReport* findFsPartition(const DeviceReport& report, const std::string* name = nullptr);
// The entry with this path in a file-system tree ("/a/b.txt"; a leading "/" may be left out), or null.
const FsEntry* findFsEntry(const FsEntry& root, const std::string& path);

// A name read from the device (a file or partition name) made safe to propose
// as a file name: path separators, control characters and characters Windows
// refuses become "_", so it can never point outside the folder the user picks.
std::string safeFileName(const std::string& name);

}  // namespace vyn
