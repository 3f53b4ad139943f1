/*
 * Turns one command-line option such as "fail-block=3:2" into the matching setting of a SimFaults.
 * The text is split at the first '=', the name picks a branch, and a strict number or rate parser
 * checks the value before anything is stored. On an error text, faults is therefore unchanged, and
 * successive calls can build up one SimFaults.
 */
#include "sim/sim_faults.h"

#include <cstdlib>

namespace vyn::sim {

namespace {

// Base 0 lets the prefix choose the radix, so "0x1000" gives 4096. The end check rejects trailing
// text such as "12ms".
bool parseNumber(const std::string& s, uint64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtoull(s.c_str(), &end, 0);
    return end && *end == '\0';
}

// The range test also rejects "nan", since comparisons with NaN are false.
bool parseRate(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && out >= 0.0 && out <= 1.0;
}

}  // namespace

std::string parseFault(std::string_view option, SimFaults& faults) {
    auto eq = option.find('=');
    if (eq == std::string_view::npos) return "fault needs NAME=VALUE: " + std::string(option);
    std::string name(option.substr(0, eq));
    std::string value(option.substr(eq + 1));
    uint64_t n = 0;
    double rate = 0;
    if (name == "drop-replies") {
        if (!parseRate(value, rate)) return "drop-replies needs a rate between 0 and 1";
        DroppedReplies d;
        d.when.rate = rate;
        faults.dropReplies = d;
    } else if (name == "corrupt-bytes") {
        if (!parseRate(value, rate)) return "corrupt-bytes needs a rate between 0 and 1";
        faults.corruptBytes = CorruptedBytes{rate, 0};
    } else if (name == "drop-read-frames" || name == "damage-read-frames") {
        if (!parseRate(value, rate)) return name + " needs a rate between 0 and 1";
        ReadFrameFaults r;
        r.rate = rate;
        r.damage = name == "damage-read-frames";
        // Both names fill the same slot, so the later option replaces the earlier one.
        faults.readFrames = r;
    } else if (name == "fail-block") {
        auto colon = value.find(':');
        uint64_t seq = 0, times = 1;
        // Without a colon, substr(0, npos) is the whole value and times stays 1. "3:2" gives seq
        // 3, times 2, while "3:" fails on the empty count.
        if (!parseNumber(value.substr(0, colon), seq) ||
            (colon != std::string::npos && !parseNumber(value.substr(colon + 1), times)))
            return "fail-block needs SEQ or SEQ:TIMES";
        FailingBlock f;
        f.seq = uint32_t(seq);
        f.times = uint32_t(times);
        faults.failBlock = f;
    } else if (name == "delay-replies") {
        if (!parseNumber(value, n)) return "delay-replies needs milliseconds";
        DelayedReplies d;
        d.delayMs = uint32_t(n);
        faults.delayReplies = d;
    } else if (name == "stop-after" || name == "vanish-after" || name == "stop-at-offset" ||
               name == "vanish-at-offset") {
        if (!parseNumber(value, n)) return name + " needs a number";
        auto& slot = name.rfind("stop", 0) == 0 ? faults.stopAnswering : faults.disappear;
        // An existing trigger is kept, so stop-after and stop-at-offset can both be set on one
        // fault.
        if (!slot) slot = FaultTrigger{};
        if (name.find("offset") != std::string::npos)
            slot->atFlashOffset = uint32_t(n);
        else
            slot->afterRequests = n;
    } else if (name == "unsupported") {
        // The limit is tested before the cast, which would otherwise turn 0x101 into opcode 1.
        if (!parseNumber(value, n) || n > 0xFF) return "unsupported needs an opcode";
        faults.unsupportedOps.push_back(uint8_t(n));
    } else {
        return "unknown fault: " + name;
    }
    return {};
}

}  // namespace vyn::sim
