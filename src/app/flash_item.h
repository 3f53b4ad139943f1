#pragma once
// One file of the flash list: what it is (recognised from its content and,
// where the content says nothing, from its name), what was parsed from it,
// where it is to be written and whether it is written at all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/build_folder.h"
#include "esp/app_image.h"
#include "esp/partitions.h"
#include "fs/fs_reader.h"

namespace vyn {

// fileSystem: an image a file-system reader recognised (its format in FlashItem::fs);
// fsImage: a file named like one, not recognised.
enum class FileKind { bootloader, partitions, otaData, app, fileSystem, fsImage, merged, unknown };

// The kind's label in the current language ("Bootloader", "Partition table", ...).
std::string kindLabel(FileKind kind);

struct FlashItem {
    int id = 0;                 // unique for the life of the program
    std::string name;           // last segment of the path
    std::string path;           // full path; two items of a list never share one
    std::vector<uint8_t> data;  // the whole file
    FileKind kind = FileKind::unknown;
    // Produces `info` in the current language at each call. Captures values
    // only, so a copied item describes itself.
    std::function<std::string()> describe;
    std::optional<AppImageInfo> app;              // parsed image header
    std::optional<std::vector<Partition>> parts;  // parsed partition table
    // The file-system image a reader mounted: its format and tree.
    std::optional<FsInfo> fs;
    uint32_t address = 0;
    bool manualAddress = false;  // the user set the address; automatic addressing leaves it alone
    bool enabled = true;
    // A whole ESP8266 firmware: a boot loader image followed by the sketch
    // image at 0x1000 (Arduino builds). It belongs at 0x0 whatever the layout;
    // `app` then describes the sketch.
    bool esp8266Firmware = false;
    // The build folder the file was taken from, as the user named it, and the
    // layout that recognised it; empty and none for a file named by itself.
    std::string folder;
    std::optional<BuildLayout> layout;

    std::string info() const { return describe ? describe() : std::string(); }
    // The format's name for a recognised file-system image ("SPIFFS"), else the kind's label.
    std::string kindLabel() const { return kind == FileKind::fileSystem && fs ? fs->typeName : vyn::kindLabel(kind); }
};

// Classifies a file by its content and name and parses what its kind holds.
// The new item has the next id, address 0, no manual address and is enabled.
// Never fails: whatever cannot be parsed still gives an item.
FlashItem analyzeFile(std::string name, std::string path, std::vector<uint8_t> bytes);

}  // namespace vyn
