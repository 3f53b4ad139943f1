// The Win32 serial backend for real: a COM port that wine maps to the
// pseudo-terminal of an esp-sim board, driven through CreateFileW, SetCommState,
// SetCommTimeouts, PurgeComm, ReadFile and WriteFile by WinSerialPort and the
// loader; and the port listing over wine's registry and SetupAPI.
//
// scripts/windows-test starts esp-sim, maps the port and sets:
//   VYN_WIN_PORT     the mapped COM port (e.g. COM5), its board waiting in download mode
//   VYN_WIN_CHIP     the board's catalogue name (e.g. ESP32-C3)
//   VYN_WIN_MISSING  a COM port that is not mapped (e.g. COM77)
//   VYN_WIN_LISTED   the COM ports mapped for the listing, comma-separated
//   VYN_WIN_DENIED   a COM port whose device the system refuses to open (access
//                    denied, as for a port another program holds), optional
//   VYN_WIN_RFC2217  rfc2217://127.0.0.1:N and
//   VYN_WIN_SOCKET   socket://127.0.0.1:M: ser2net (native) in front of a second
//                    esp-sim board, reached through Winsock; optional
// Without them every test is skipped.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "esp/loader.h"
#include "esp/md5.h"
#include "l10n/l10n.h"
#include "serial/port_list.h"
#include "serial/serial_device.h"
#include "serial/win_serial.h"
#include "worker/esp_session.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Upper bounds on waits only catch a read that hangs: a loaded two-core
// machine running wine can stretch a 20 ms slice many times over.
constexpr long long kHangMs = 2000;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

#define REQUIRE_LINK()                                                                        \
    do {                                                                                      \
        if (env("VYN_WIN_PORT").empty()) GTEST_SKIP() << "no mapped COM port (VYN_WIN_PORT)"; \
        L.lang = AppLang::en;                                                                 \
    } while (0)

// wine's ntdll exports its version; Windows' does not. Two behaviours of wine's
// serial emulation differ from Windows and are checked as wine's own below.
bool underWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SerialException& e) {
        return e.message;
    }
    return "no error";
}

// A SYNC request of the ROM protocol, SLIP-framed: the simulated board answers it.
Bytes syncFrame() {
    Bytes payload{0x07, 0x07, 0x12, 0x20};
    payload.insert(payload.end(), 32, 0x55);
    Bytes body = EspLoader::_concat(Bytes{0x00, espOp::sync, 36, 0, 0, 0, 0, 0}, payload);
    return slipEncode(body);
}

EspLoader::StubMap loadStubs() {
    EspLoader::StubMap stubs;
    for (const ChipDef& def : kChips) {
        std::ifstream in(std::string(VYN_STUBS_DIR) + "/" + std::string(def.stub) + ".json");
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        stubs[std::string(def.stub)] = text.str();
    }
    return stubs;
}

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245 + 12345;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// ---- open ----

TEST(Win32Link, Open_UnmappedPort_IsNotFoundWithWindowsCode2) {
    REQUIRE_LINK();
    const std::string missing = env("VYN_WIN_MISSING").empty() ? "COM77" : env("VYN_WIN_MISSING");
    auto dev = makePlatformSerialDevice();
    const DeviceOpenResult r = dev->open(missing);
    EXPECT_EQ(r.kind, DeviceOpenResult::notFound);
    EXPECT_EQ(r.code, ERROR_FILE_NOT_FOUND);
    WinSerialPort port(missing);
    EXPECT_EQ(messageOf([&] { port.open(); }), "Port " + missing + " not found");
    EXPECT_FALSE(port.isOpen());
}

TEST(Win32Link, Open_PortAlreadyOpen_IsInUseWithWindowsCode5) {
    REQUIRE_LINK();
    const std::string name = env("VYN_WIN_PORT");
    WinSerialPort first(name);
    first.open();
    ASSERT_TRUE(first.isOpen());

    // Opening an open port object again is refused as "in use" without a system call.
    EXPECT_EQ(messageOf([&] { first.open(); }), "Port " + name + " is in use by another program");
    EXPECT_TRUE(first.isOpen());

    // A second exclusive CreateFileW on the same device, by another object.
    auto dev = makePlatformSerialDevice();
    const DeviceOpenResult r = dev->open(name);
    if (underWine()) {
        // wine does not enforce share mode 0 on a serial device: the second open succeeds.
        EXPECT_EQ(r.kind, DeviceOpenResult::ok)
            << "wine now refuses a second open (Windows error " << r.code << "): make this case strict";
        dev->close();
    } else {
        EXPECT_EQ(r.kind, DeviceOpenResult::busy) << "Windows error " << r.code;
        EXPECT_EQ(r.code, ERROR_ACCESS_DENIED);
        WinSerialPort second(name);
        EXPECT_EQ(messageOf([&] { second.open(); }), "Port " + name + " is in use by another program");
        EXPECT_FALSE(second.isOpen());
        // Once the first holder lets go the port opens again.
        first.close();
        EXPECT_NO_THROW(second.open());
        EXPECT_TRUE(second.isOpen());
    }
}

TEST(Win32Link, Open_AccessDenied_IsInUseWithWindowsCode5) {
    REQUIRE_LINK();
    const std::string denied = env("VYN_WIN_DENIED");
    if (denied.empty()) GTEST_SKIP() << "no refused COM port (VYN_WIN_DENIED)";
    // CreateFileW fails with ERROR_ACCESS_DENIED, which Windows also reports
    // for a port that another program holds open.
    auto dev = makePlatformSerialDevice();
    const DeviceOpenResult r = dev->open(denied);
    EXPECT_EQ(r.kind, DeviceOpenResult::busy) << "Windows error " << r.code;
    EXPECT_EQ(r.code, ERROR_ACCESS_DENIED);
    WinSerialPort port(denied);
    EXPECT_EQ(messageOf([&] { port.open(); }), "Port " + denied + " is in use by another program");
    EXPECT_FALSE(port.isOpen());
}

// ---- line, purge, reads and writes ----

class Win32Port : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_LINK();
        port = std::make_unique<WinSerialPort>(env("VYN_WIN_PORT"));
        port->open();
    }
    std::unique_ptr<WinSerialPort> port;

    // Reads for up to budgetMs until something arrives after a SYNC was sent.
    Bytes syncReply(int budgetMs) {
        port->write(syncFrame());
        return port->readSome(budgetMs);
    }
};

TEST_F(Win32Port, SetBaud_ChangesTheRateThroughSetCommState) {
    for (uint32_t baud : {9600u, 460800u, 921600u, 115200u}) {
        EXPECT_NO_THROW(port->setBaud(baud)) << baud;
        EXPECT_EQ(port->baud(), baud);
    }
    // The line still carries the protocol after the changes.
    port->purge();
    EXPECT_FALSE(syncReply(1000).empty());
}

TEST_F(Win32Port, ReadSome_NothingPending_WaitsTheTwentyMillisecondRule) {
    port->purge();
    // Budget 0: exactly one ReadFile, which waits at most 20 ms for a first byte.
    auto t0 = Clock::now();
    EXPECT_TRUE(port->readSome(0).empty());
    const long long once = msSince(t0);
    EXPECT_GE(once, 15);
    EXPECT_LT(once, kHangMs);
    // A 200 ms budget is made of such reads and ends once the budget is spent.
    t0 = Clock::now();
    EXPECT_TRUE(port->readSome(200).empty());
    const long long budget = msSince(t0);
    EXPECT_GE(budget, 200);
    EXPECT_LT(budget, 200 + kHangMs);
}

TEST_F(Win32Port, ReadSome_BytesArriving_ReturnsBeforeTheBudget) {
    port->purge();
    auto t0 = Clock::now();
    const Bytes got = syncReply(3000);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0xC0);  // the start of a SLIP frame
    EXPECT_LT(msSince(t0), 3000);  // the reply ended the wait, not the budget
}

TEST_F(Win32Port, ReadSome_BytesAlreadyBuffered_ReturnAtOnce) {
    port->purge();
    port->write(syncFrame());
    Sleep(300);  // the board's reply is now waiting in the driver
    const auto t0 = Clock::now();
    const Bytes got = port->readSome(0);
    const long long took = msSince(t0);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0xC0);
    if (underWine()) {
        // wine returns what is buffered only when the 20 ms constant runs out:
        // one read costs one slice, which a loaded machine may stretch.
        EXPECT_LT(took, kHangMs);
    } else {
        EXPECT_LT(took, 15);
    }
}

TEST_F(Win32Port, Purge_DropsTheBufferedReply) {
    port->purge();
    port->write(syncFrame());
    Sleep(300);
    port->purge();
    EXPECT_TRUE(port->readSome(100).empty());
}

TEST_F(Win32Port, Write_EmptyAndLineRequests_SucceedOnThePort) {
    EXPECT_NO_THROW(port->write(Bytes{}));
    // A pseudo-terminal has no modem lines; the requests are still made and ignored.
    EXPECT_NO_THROW(port->setDtr(true));
    EXPECT_NO_THROW(port->setRts(true));
    EXPECT_TRUE(port->dtr());
    EXPECT_TRUE(port->rts());
    port->setDtr(false);
    port->setRts(false);
    port->close();
    EXPECT_EQ(messageOf([&] { port->write(Bytes{1}); }), "Port " + env("VYN_WIN_PORT") + " is not open");
}

// ---- the protocol over the Win32 port ----

TEST(Win32Loader, ConnectsIdentifiesRunsTheStubWritesVerifiesAndReadsBack) {
    REQUIRE_LINK();
    WinSerialPort port(env("VYN_WIN_PORT"));
    port.open();
    std::atomic<bool> cancel{false};
    std::vector<std::string> logs;
    EspLoader loader(
        port, [&] { return cancel.load(); }, [&](const std::string& s) { logs.push_back(s); }, loadStubs());

    loader.connect();
    const ChipDef& chip = loader.detectChip();
    if (!env("VYN_WIN_CHIP").empty()) {
        EXPECT_EQ(std::string(chip.name), env("VYN_WIN_CHIP"));
    }
    ChipInfo info = loader.readChipInfo();
    EXPECT_EQ(info.chip, std::string(chip.name));
    EXPECT_EQ(info.mac.size(), 6u);

    loader.runStub();
    EXPECT_TRUE(loader.inStub);
    loader.changeBaud(460800);
    EXPECT_EQ(port.baud(), 460800u);
    loader.spiAttach();
    loader.detectFlash(info);
    ASSERT_TRUE(info.flashSize.has_value());
    EXPECT_GE(*info.flashSize, 1u << 20);

    // Several compressed blocks, verified by MD5 on the board.
    const Bytes image = pattern(96 * 1024 + 12, 11);
    uint64_t last = 0;
    loader.writeFlash(
        0x20000, image, [&](uint64_t d, uint64_t) { last = d; }, true);
    loader.finishFlash();
    EXPECT_EQ(last, image.size());
    for (const std::string& line : logs) EXPECT_EQ(line.rfind("Retrying block", 0), std::string::npos) << line;

    // Streamed read of what was written, through ReadFile.
    const Bytes back = loader.readFlash(0x20000, static_cast<uint32_t>(image.size()));
    EXPECT_EQ(back, image);
    EXPECT_EQ(loader.flashMd5(0x20000, static_cast<uint32_t>(image.size())), md5Hex(image));
    port.close();
}

// ---- network ports through Winsock ----

// The whole session over a network port: open, download mode, stub, the rate
// (asked of the server over RFC 2217; kept at 115200 on raw TCP), flash
// detection, then a compressed write verified by MD5 and its read-back.
// ser2net refuses a client while it still closes its serial port for the
// previous one: that is a busy port, free a moment later.
std::unique_ptr<EspSession> openWhenFree(const std::string& name, uint32_t baud, const EspLoader::StubMap& stubs,
                                         std::vector<std::string>& logs) {
    for (int attempt = 0;; ++attempt) {
        try {
            return EspSession::open(
                name, baud, stubs, [] { return false; }, [&](const std::string& s) { logs.push_back(s); });
        } catch (const SerialException& e) {
            if (attempt >= 25 || e.message.find("is in use") == std::string::npos) throw;
            Sleep(200);
        }
    }
}

TEST(Win32NetLink, SessionsThroughSer2netOverRfc2217AndRawTcp) {
    const std::string rfc2217 = env("VYN_WIN_RFC2217"), raw = env("VYN_WIN_SOCKET");
    if (rfc2217.empty() || raw.empty()) GTEST_SKIP() << "no ser2net (VYN_WIN_RFC2217, VYN_WIN_SOCKET)";
    L.lang = AppLang::en;
    const EspLoader::StubMap stubs = loadStubs();
    const Bytes image = pattern(48 * 1024 + 5, 23);
    {
        std::vector<std::string> logs;
        auto session = openWhenFree(rfc2217, 460800, stubs, logs);
        EXPECT_EQ(session->port().baud(), 460800u);
        EXPECT_NE(std::find(logs.begin(), logs.end(), "Baud rate: 460800"), logs.end());
        ASSERT_TRUE(session->chip().flashSize.has_value());
        if (!env("VYN_WIN_CHIP").empty()) {
            EXPECT_EQ(session->chip().chip, env("VYN_WIN_CHIP"));
        }
        session->loader().writeFlash(0x30000, image, nullptr, true);
        session->loader().finishFlash();
        EXPECT_EQ(session->loader().readFlash(0x30000, static_cast<uint32_t>(image.size())), image);
        session->close();
    }
    {
        std::vector<std::string> logs;
        auto session = openWhenFree(raw, 460800, stubs, logs);
        EXPECT_EQ(session->port().baud(), 115200u);
        EXPECT_NE(std::find(logs.begin(), logs.end(), "The link cannot carry 460800 baud; it stays at 115200 baud"),
                  logs.end());
        EXPECT_EQ(session->loader().readFlash(0x30000, static_cast<uint32_t>(image.size())), image);
        EXPECT_EQ(session->loader().flashMd5(0x30000, static_cast<uint32_t>(image.size())), md5Hex(image));
        session->close();
    }
}

// ---- listing ----

// What wine's registry lists under HARDWARE\DEVICEMAP\SERIALCOMM, read here
// directly so the listing can be checked against it.
std::set<std::string> registryPorts() {
    std::set<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char valueName[512];
        char data[512];
        DWORD nameLen = sizeof valueName;
        DWORD dataLen = sizeof data;
        if (RegEnumValueA(key, i, valueName, &nameLen, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &dataLen) !=
            ERROR_SUCCESS)
            break;
        names.insert(std::string(data, strnlen(data, dataLen)));
    }
    RegCloseKey(key);
    return names;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

TEST(Win32ListPorts, ListsWinesPortsSortedWithTheGenericDescription) {
    REQUIRE_LINK();
    const std::vector<SerialPortInfo> ports = listPorts();
    const std::set<std::string> registry = registryPorts();
    ASSERT_FALSE(registry.empty());

    // Every port of the registry, each once. wine has no Ports-class devices,
    // so there the registry is the whole list; Windows may add devices.
    std::set<std::string> listed;
    for (const SerialPortInfo& p : ports) EXPECT_TRUE(listed.insert(p.name).second) << p.name << " listed twice";
    if (underWine()) {
        EXPECT_EQ(listed, registry);
    } else {
        EXPECT_TRUE(std::includes(listed.begin(), listed.end(), registry.begin(), registry.end()));
    }

    // Sorted by port number: COM3 before COM5 before COM12.
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(),
                               [](const auto& a, const auto& b) { return _portNum(a.name) < _portNum(b.name); }));
    std::vector<std::string> mapped = split(env("VYN_WIN_LISTED"));
    if (mapped.empty()) mapped.push_back(env("VYN_WIN_PORT"));
    std::vector<std::string> order;
    for (const SerialPortInfo& p : ports)
        if (std::find(mapped.begin(), mapped.end(), p.name) != mapped.end()) order.push_back(p.name);
    std::sort(mapped.begin(), mapped.end(), [](const auto& a, const auto& b) { return _portNum(a) < _portNum(b); });
    EXPECT_EQ(order, mapped);

    // No SetupAPI entry: the generic description, no hardware id, no bridge.
    if (!underWine()) return;  // a real bridge has its friendly name and USB id
    for (const SerialPortInfo& p : ports) {
        if (std::find(mapped.begin(), mapped.end(), p.name) == mapped.end()) continue;
        EXPECT_EQ(p.description, "Serial port") << p.name;
        EXPECT_EQ(p.hardwareId, "") << p.name;
        EXPECT_EQ(p.bridge(), "") << p.name;
    }
}

}  // namespace
}  // namespace vyn
