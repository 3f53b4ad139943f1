#pragma once
// The monotonic clock in whole milliseconds: durations, progress throttling and
// transfer rates.

#include <chrono>
#include <cstdint>

namespace vyn {

inline int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vyn
