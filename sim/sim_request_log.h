#pragma once
// What the simulated device was asked and how it answered: one JSON object per
// request (time in ms, opcode name, mode, the request's fields, result), kept
// in memory for tests and optionally appended to a file as JSON lines.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::sim {

// The protocol name of an opcode ("FLASH_DEFL_DATA"), or "0x" + hex for others.
std::string opcodeName(uint8_t op);

class SimRequestLog {
public:
    void openFile(const std::string& path);
    void add(nlohmann::json entry);
    const std::vector<nlohmann::json>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<nlohmann::json> entries_;
    std::ofstream file_;
};

}  // namespace vyn::sim
