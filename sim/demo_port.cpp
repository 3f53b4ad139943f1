#include "sim/demo_port.h"

#include <memory>
#include <mutex>

#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "sim/demo_image.h"
#include "sim/sim_esp.h"

namespace vyn::sim {

namespace {

// The one board behind the demo port, made when it is first opened.
struct DemoBoard {
    std::mutex mu;
    std::shared_ptr<SimEsp> esp;

    std::shared_ptr<SimEsp> get() {
        std::lock_guard lock(mu);
        if (!esp) {
            esp = std::make_shared<SimEsp>(demoBoardConfig());
        }
        return esp;
    }
};

}  // namespace

SimConfig demoBoardConfig() {
    SimConfig cfg;
    cfg.chip = ChipFamily::esp32;
    cfg.mac = {0x24, 0x6F, 0x28, 0xD3, 0xE0, 0x5C};
    cfg.flashImage = composeDemoFlash();
    return cfg;
}

SerialDeviceFactory withDemoPort(SerialDeviceFactory other) {
    auto board = std::make_shared<DemoBoard>();
    return [board, other = std::move(other)](const std::string& name) -> std::unique_ptr<SerialDevice> {
        if (name == kDemoPortName) {
            // Real time: the board stands in for hardware, so waits are waited.
            return std::make_unique<InProcessDevice>(board->get(), InProcessDevice::Options{.simulatedTime = false});
        }
        return other ? other(name) : makeSerialDeviceFor(name);
    };
}

SerialPortInfo demoPortInfo() { return SerialPortInfo{std::string(kDemoPortName), tr("side.demoPort"), {}}; }

}  // namespace vyn::sim
