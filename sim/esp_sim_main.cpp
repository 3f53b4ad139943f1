// esp-sim: one simulated ESP board on a pseudo-terminal. The first line of
// standard output is the terminal's path; open it as a serial port.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "sim/demo_port.h"
#include "sim/pty_host.h"
#include "sim/sim_esp.h"

namespace {

// Set by the signal handler and handed to host.run(). The handler does nothing but this store, as
// little else is allowed inside one.
std::atomic<bool> gStop{false};
void onSignal(int) { gStop.store(true); }

// Goes to standard error even for --help, because standard output is reserved for the terminal's
// path.
void usage() {
    std::cerr
        << "usage: esp-sim [--demo] [--chip NAME] [--flash FILE] [--flash-size BYTES] [--mac AA:BB:CC:DD:EE:FF]\n"
           "               [--crystal 26|40|48] [--save FILE] [--baud-emulation] [--normal-boot]\n"
           "               [--stub-running] [--fault NAME=VALUE]... [--log FILE] [--seed N]\n"
           "               [--security-flags N] [--crypt-count N] [--key-purposes N,N,...]\n"
           "               [--efuse-word0 N] [--efuse-word6 N]\n"
           "--demo: an ESP32 serving the demo board's flash (bootloader, partitions, two applications, NVS, LittleFS)\n"
           "faults: drop-replies=RATE corrupt-bytes=RATE fail-block=SEQ:TIMES delay-replies=MS\n"
           "        stop-after=N stop-at-offset=OFFSET vanish-after=N vanish-at-offset=OFFSET unsupported=OPCODE\n";
}

// Takes six hexadecimal numbers and refuses any above 255: "100" is 256 and would otherwise be
// stored as 0. Bytes before a refused one are already written, so mac is not to be used after
// false.
bool parseMac(const std::string& s, std::array<uint8_t, 6>& mac) {
    unsigned v[6];
    if (std::sscanf(s.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 255) return false;
        mac[size_t(i)] = uint8_t(v[i]);
    }
    return true;
}

}  // namespace

// Options apply from left to right and a later one overrides an earlier one. Exit code 2 stands
// for a bad command line, 1 for a board or terminal that could not be set up.
int main(int argc, char** argv) {
    using namespace vyn::sim;
    SimConfig cfg;
    cfg.startInDownload = true;  // no modem lines on a pseudo-terminal: as if BOOT were held
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value, so the loop does not read it as an option. The next argument is
        // taken whatever it looks like, even if it begins with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "esp-sim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--demo") {
            // Only three fields are copied, so download mode and options given earlier survive.
            // The chip and MAC are replaced, so --mac has to follow --demo to have effect.
            SimConfig demo = demoBoardConfig();
            cfg.chip = demo.chip;
            cfg.mac = demo.mac;
            cfg.flashImage = std::move(demo.flashImage);
        } else if (a == "--chip") {
            auto f = chipFamilyByName(value());
            if (!f) {
                std::cerr << "esp-sim: unknown chip\n";
                return 2;
            }
            cfg.chip = *f;
        } else if (a == "--flash") {
            cfg.flashImagePath = value();
        } else if (a == "--flash-size") {
            // Base 0 accepts 4194304 as well as 0x400000; a leading 0 means octal.
            cfg.flashSize = std::strtoull(value().c_str(), nullptr, 0);
        } else if (a == "--mac") {
            if (!parseMac(value(), cfg.mac)) {
                std::cerr << "esp-sim: bad MAC\n";
                return 2;
            }
        } else if (a == "--crystal") {
            cfg.crystalMhz = unsigned(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--save") {
            cfg.saveFlashPath = value();
        } else if (a == "--baud-emulation") {
            cfg.baudEmulation = true;
            cfg.flashTiming = true;
        } else if (a == "--normal-boot") {
            cfg.normalBoot = true;
            cfg.startInDownload = false;
            cfg.bannerRepeatMs = 500;  // a pseudo-terminal cannot reset it, so it keeps rebooting
        } else if (a == "--stub-running") {
            cfg.stubRunning = true;
        } else if (a == "--fault") {
            // Every --fault works on the same cfg.faults, and an empty string means success.
            std::string err = parseFault(value(), cfg.faults);
            if (!err.empty()) {
                std::cerr << "esp-sim: " << err << "\n";
                return 2;
            }
        } else if (a == "--log") {
            cfg.logPath = value();
        } else if (a == "--seed") {
            cfg.seed = std::strtoull(value().c_str(), nullptr, 0);
        } else if (a == "--security-flags") {
            cfg.security.flags = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--crypt-count") {
            cfg.security.cryptCount = static_cast<uint8_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--key-purposes") {
            // Up to seven comma-separated values, one per key block.
            const std::string list = value();
            size_t block = 0;
            // For "4,9", block 0 gets 4 and at becomes 2; no comma follows, so the text runs to
            // the end, block 1 gets 9, and at = 4 passes the size of 3. An empty field, as in
            // "4,,9", gives 0, and blocks beyond the list keep their values.
            for (size_t at = 0; at <= list.size() && block < cfg.security.keyPurposes.size(); ++block) {
                const size_t comma = std::min(list.find(',', at), list.size());
                cfg.security.keyPurposes[block] =
                    static_cast<uint8_t>(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 0));
                at = comma + 1;
            }
        } else if (a == "--efuse-word0") {
            cfg.security.esp32Word0 = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--efuse-word6") {
            cfg.security.esp32Word6 = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    // Declared outside the try block so that the board outlives it.
    std::shared_ptr<SimEsp> device;
    try {
        device = std::make_shared<SimEsp>(cfg);
    } catch (const std::exception& e) {
        std::cerr << "esp-sim: " << e.what() << "\n";
        return 1;
    }
    PtyHost host(device);
    std::string error;
    if (!host.open(error)) {
        std::cerr << "esp-sim: " << error << "\n";
        return 1;
    }
    // Installed before the path is printed, so a script that reads the path and sends a signal at
    // once still gets a normal return from main. Without a handler the process would end with no
    // destructors run, and the flash would not be saved.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // std::endl flushes; through a pipe the path would otherwise sit in the buffer while the board
    // runs, and the reader would wait for it.
    std::cout << host.slavePath() << std::endl;
    host.run(gStop);
    return 0;  // the device saves its flash as it is destroyed
}
