#pragma once
// The running operation as the pages show it: title, stage, counts, and a
// smoothed speed with the time left.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vyn {

// A duration as the progress panel writes it: "9 s", or "1 min 05 s" from a minute on.
std::string fmtDuration(double seconds);

struct OpProgress {
    using Clock = std::function<int64_t()>;  // milliseconds, monotonic

    OpProgress(std::string title, bool isFlash = false, bool showSpeed = false, Clock clock = nullptr);

    std::string title;
    bool isFlash = false;
    bool showSpeed = false;
    std::string label;
    int64_t done = 0;
    int64_t total = 0;  // 0 = unknown
    double speed = 0.0;  // units per second, smoothed

    // `skipped` is the part of newDone that was not transferred (found
    // unchanged): it moves the bar but not the speed, which is measured on the
    // bytes really sent.
    void update(const std::string& newLabel, int64_t newDone, int64_t newTotal, int64_t skipped = 0);
    // done ÷ total in 0..1, none while the total is unknown.
    std::optional<double> fraction() const;
    // Seconds left, only when speed is shown and known.
    std::optional<int64_t> eta() const;
    int64_t elapsedMs() const { return clock_() - startMs_; }

private:
    Clock clock_;
    int64_t startMs_ = 0;
    int64_t lastSent_ = 0;  // done − skipped at the last speed sample
    int64_t lastTime_ = 0;  // ms since start at the last speed sample
};

}  // namespace vyn
