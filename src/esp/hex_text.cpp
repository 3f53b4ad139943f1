/*
 * Builds the digits from the lowest four bits up, then pads them and adds the prefix.
 */
#include "esp/hex_text.h"

namespace vyn {

std::string hexText(uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Runs at least once, so 0 still yields a digit.
    do {
        out.insert(out.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value);
    if (static_cast<int>(out.size()) < digits) out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
    return "0x" + out;
}

}  // namespace vyn
