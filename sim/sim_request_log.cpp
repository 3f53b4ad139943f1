/*
 * Names the opcodes the simulated device receives and records its request entries. An entry goes
 * first to the file, when one is open, and then into the list in memory.
 */
#include "sim/sim_request_log.h"

#include <cstdio>

namespace vyn::sim {

std::string opcodeName(uint8_t op) {
    switch (op) {
        case 0x02: return "FLASH_BEGIN";
        case 0x03: return "FLASH_DATA";
        case 0x04: return "FLASH_END";
        case 0x05: return "MEM_BEGIN";
        case 0x06: return "MEM_END";
        case 0x07: return "MEM_DATA";
        case 0x08: return "SYNC";
        case 0x09: return "WRITE_REG";
        case 0x0A: return "READ_REG";
        case 0x0B: return "SPI_SET_PARAMS";
        case 0x0D: return "SPI_ATTACH";
        case 0x0E: return "READ_FLASH_SLOW";
        case 0x0F: return "CHANGE_BAUDRATE";
        case 0x10: return "FLASH_DEFL_BEGIN";
        case 0x11: return "FLASH_DEFL_DATA";
        case 0x12: return "FLASH_DEFL_END";
        case 0x13: return "SPI_FLASH_MD5";
        case 0x14: return "GET_SECURITY_INFO";
        case 0xD0: return "ERASE_FLASH";
        case 0xD1: return "ERASE_REGION";
        case 0xD2: return "READ_FLASH";
        case 0xD3: return "RUN_USER_CODE";
        default: break;
    }
    char buf[8];
    // The longest text is five bytes with its terminator: 0x0C gives "0x0C".
    std::snprintf(buf, sizeof buf, "0x%02X", op);
    return buf;
}

void SimRequestLog::openFile(const std::string& path) {
    // Appending keeps the lines already in the file.
    file_.open(path, std::ios::out | std::ios::app);
}

void SimRequestLog::add(nlohmann::json entry) {
    if (file_.is_open()) {
        file_ << entry.dump() << '\n';
        // Flushing per entry lets another reader see each line at once.
        file_.flush();
    }
    // Moved last, because dump() above still needs the entry's contents.
    entries_.push_back(std::move(entry));
}

}  // namespace vyn::sim
