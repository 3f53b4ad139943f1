#pragma once
// The flasher stubs of every chip in the catalogue, read from VYN_STUBS_DIR
// (given to every test executable): stub name → the stub's JSON text. Chips
// whose stub file is missing are left out.

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "esp/chips.h"

namespace vyn::testing_support {

inline std::map<std::string, std::string> loadStubs() {
    std::map<std::string, std::string> stubs;
    for (const ChipDef& def : kChips) {
        std::ifstream in(std::string(VYN_STUBS_DIR) + "/" + std::string(def.stub) + ".json");
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        stubs[std::string(def.stub)] = text.str();
    }
    return stubs;
}

}  // namespace vyn::testing_support
