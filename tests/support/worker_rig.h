#pragma once
// A worker whose ports are made by the test (usually in-process simulated
// boards), on a clock that moves 50 ms per look so every progress report
// passes the throttle. Keeps the events of the last command only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "l10n/l10n.h"
#include "support/stubs.h"
#include "support/worker_events.h"
#include "worker/esp_device.h"
#include "worker/worker.h"

namespace vyn::testing_support {

struct WorkerRig : WorkerEvents {
    std::shared_ptr<std::atomic<uint8_t>> cancel = std::make_shared<std::atomic<uint8_t>>(0);
    std::function<void(const WorkerEvent&)> onEvent;  // sees every event as it comes
    std::unique_ptr<Worker> worker;
    int64_t workerClockMs = 0;
    uint64_t nextId = 1;

    // `ports` is called when a command opens a port, never here, so it may use
    // members of a derived rig that are set after this constructor.
    explicit WorkerRig(SerialDeviceFactory ports) {
        L.lang = AppLang::en;
        StubMap stubs = loadStubs();
        auto device = espDeviceFactory(std::move(ports))(stubs);
        worker = std::make_unique<Worker>(
            [this](WorkerEvent ev) {
                if (onEvent) onEvent(ev);
                events.push_back(std::move(ev));
            },
            std::move(stubs), cancel, std::move(device));
        worker->setClock([this] { return workerClockMs += 50; });
    }
    WorkerRig(const WorkerRig&) = delete;
    WorkerRig& operator=(const WorkerRig&) = delete;

    // Runs one command; the events of that command only are kept.
    void run(const WorkerCommand& command) {
        events.clear();
        cancel->store(0);
        worker->handle(nextId++, command);
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& l : all<EvLog>()) out.push_back(l.text);
        return out;
    }
};

}  // namespace vyn::testing_support
