#pragma once
// Serves one simulated device on a pseudo-terminal, on real time: what the
// host writes to the terminal reaches the device, what the device sends is
// written back when it is due. A pseudo-terminal has no modem lines and
// carries bytes at any speed, so resets cannot be seen; the rate the host sets
// on the terminal is read back and given to the device, which garbles what a
// host sends at a rate other than its own. A host that moves to a rate the
// device is not at resets it into download mode, as a new connection would.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/sim_esp.h"

namespace vyn::sim {

class PtyHost {
public:
    explicit PtyHost(std::shared_ptr<SimEsp> device);
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    // Creates the pseudo-terminal; returns false with a reason in error.
    bool open(std::string& error);
    const std::string& slavePath() const { return slavePath_; }
    // Serves until stop is set or the device goes away (the port is then closed).
    void run(const std::atomic<bool>& stop);

private:
    std::shared_ptr<SimEsp> device_;
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the terminal's settings alive between clients
    std::string slavePath_;
    uint32_t hostBaud_ = 0;  // the host's rate last given to the device
};

}  // namespace vyn::sim
