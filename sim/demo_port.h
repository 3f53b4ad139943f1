#pragma once
// The demo board as a serial port: the port named "demo" leads to one
// simulated ESP32 serving the composed demo flash, in real time, through the
// same serial device interface as a real port. The board lives as long as the
// factory (and every copy of it), so what one connection writes or erases the
// next one reads.
//
//   controllerOptions.makeDevice = espDeviceFactory(sim::withDemoPort());
//   ports.insert(ports.begin(), sim::demoPortInfo());

#include <string_view>

#include "serial/port_list.h"
#include "serial/serial_device.h"
#include "sim/sim_esp.h"

namespace vyn::sim {

inline constexpr std::string_view kDemoPortName = "demo";

// The demo board: an ESP32 (D0WD, revision 3) with its own MAC and the
// composed demo flash (sim/demo_image.h).
SimConfig demoBoardConfig();

// Opens the demo board for the name "demo" and hands every other name to
// `other` (none: the operating system's ports). The board's flash is composed
// at the first open.
SerialDeviceFactory withDemoPort(SerialDeviceFactory other = nullptr);

// The demo port as the port picker lists it, described in the calling
// thread's language.
SerialPortInfo demoPortInfo();

}  // namespace vyn::sim
