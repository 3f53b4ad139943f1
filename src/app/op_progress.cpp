/*
 * Tracks one running operation: the constructor fixes the start time, update() records counts and
 * smooths a speed, and fraction() and eta() derive their values from the last update.
 */
#include "app/op_progress.h"

#include <algorithm>
#include <cmath>

#include "l10n/l10n.h"
#include "worker/steady_ms.h"

namespace vyn {

OpProgress::OpProgress(std::string t, bool flash, bool speedShown, Clock clock)
    : title(std::move(t)), isFlash(flash), showSpeed(speedShown), clock_(clock ? std::move(clock) : steadyMs) {
    startMs_ = clock_();
}

void OpProgress::update(const std::string& newLabel, int64_t newDone, int64_t newTotal, int64_t skipped) {
    label = newLabel;
    total = newTotal;
    const int64_t t = clock_() - startMs_;
    // Skipped units are clamped to 0..newDone, so sent stays at zero or above for a non-negative
    // newDone.
    const int64_t sent = newDone - std::clamp<int64_t>(skipped, 0, std::max<int64_t>(newDone, 0));
    if (sent < lastSent_) {
        // A new stage restarted the count: re-base the sample instead of a negative rate.
        lastSent_ = sent;
        lastTime_ = t;
    } else if (newTotal > 0 && t - lastTime_ >= 200) {
        const double rate = static_cast<double>(sent - lastSent_) * 1000.0 / static_cast<double>(t - lastTime_);
        // The first sample is taken whole; later ones weigh 0.3, so a speed of 1000 and a rate of
        // 2000 give 1300.
        speed = speed == 0.0 ? rate : 0.7 * speed + 0.3 * rate;
        lastSent_ = sent;
        lastTime_ = t;
    }
    done = newDone;
}

std::optional<double> OpProgress::fraction() const {
    if (total <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

std::optional<int64_t> OpProgress::eta() const {
    // A speed under 1 unit per second gives none, which also avoids dividing by zero.
    if (!showSpeed || speed < 1.0 || total <= 0) return std::nullopt;
    return static_cast<int64_t>(std::llround(static_cast<double>(total - done) / speed));
}

std::string fmtDuration(double seconds) {
    // Fractions are cut off, so 65.9 gives 1 minute and "05"; negative or NaN input counts as 0.
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long m = whole / 60, s = whole % 60;
    if (m < 1) return tr("unit.sec", {{"s", s}});
    const std::string ss = (s < 10 ? "0" : "") + std::to_string(s);
    return tr("unit.min", {{"m", m}, {"s", ss}});
}

}  // namespace vyn
