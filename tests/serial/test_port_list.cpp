// Port listing: bridge detection, sort order, the merge of the two Windows
// sources, and the Linux listing over a fake sysfs tree.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "serial/port_list.h"

using namespace vyn;
namespace fs = std::filesystem;

namespace vyn {
// Readable failure output.
void PrintTo(const SerialPortInfo& p, std::ostream* os) {
    *os << "{" << p.name << " | " << p.description << " | " << p.hardwareId << "}";
}
}  // namespace vyn

namespace {

// Pins the global language to English for one test, because the merge and the sysfs listing put
// the localized text "Serial port" into descriptions that the tests compare literally. The sysfs
// fixture builds on it and adds its own setup around these two methods.
struct EnglishTexts : ::testing::Test {
    void SetUp() override { L.lang = AppLang::en; }
    void TearDown() override { L.lang = saved; }
    // Initialised when the fixture is constructed, which is before SetUp overwrites L.lang, so it
    // holds the language to go back to.
    AppLang saved = L.lang;
};

// Each id goes through both the free function and the method of SerialPortInfo, so the two cannot
// drift apart. An id that matches no rule gives an empty string, not an error.
TEST(PortBridge, HardwareIdNamesTheBridge) {
    struct Case {
        const char* hardwareId;
        const char* bridge;
    };
    // The last row holds two known vendor ids. VID_0403 stands first in the string, yet CP210x is
    // expected: the order of the rules decides, not the position in the id.
    const Case cases[] = {
        {"USB\\VID_10C4&PID_EA60&REV_0100", "CP210x"},
        {"USB\\VID_1A86&PID_7523&REV_0264", "CH34x"},
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDI"},
        {"USB\\VID_303A&PID_1001&MI_00", "USB-JTAG"},
        {"usb\\vid_10c4&pid_ea60", "CP210x"},  // lower case still matches
        {"USB\\VID_2341&PID_0043", ""},
        {"ACPI\\PNP0501", ""},
        {"", ""},
        {"USB\\VID_0403&PID_6001\\VID_10C4", "CP210x"},  // the first rule of the table wins
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridgeOf(c.hardwareId), c.bridge) << c.hardwareId;
        EXPECT_EQ((SerialPortInfo{"COM1", "x", c.hardwareId}.bridge()), c.bridge) << c.hardwareId;
    }
}

// The sort key joins all the digits of a name, even when letters stand between them: "COM1a2"
// gives 12. A name without digits gets 9999, which puts it behind ports with ordinary numbers.
TEST(PortNum, DigitsOfTheNameOrAfterEveryNumberedPort) {
    struct Case {
        const char* name;
        int key;
    };
    const Case cases[] = {
        {"COM3", 3},
        {"COM10", 10},
        {"/dev/ttyUSB0", 0},
        {"COM1a2", 12},
        {"COM", 9999},
        {"", 9999},
        {"COM99999999999999999999", 2147483647},  // saturates instead of overflowing
    };
    for (const Case& c : cases) EXPECT_EQ(_portNum(c.name), c.key) << c.name;
}

using PortMerge = EnglishTexts;

// The registry knows only port names, so the description falls back to the generic text and the
// hardware id stays empty. An empty id in turn gives an empty bridge.
TEST_F(PortMerge, RegistryOnlyPort_HasTheGenericDescriptionAndNoHardwareId) {
    auto ports = _mergePortSources({"COM1"}, {});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], (SerialPortInfo{"COM1", "Serial port", ""}));
    EXPECT_EQ(ports[0].bridge(), "");
}

// With an empty registry list the device alone must yield the port: "(COM5)" becomes the name and
// is cut from the description together with the space before it.
TEST_F(PortMerge, DeviceWithComPart_GivesNameDescriptionAndBridge) {
    auto ports = _mergePortSources({}, {{"USB-SERIAL CH340 (COM5)", "USB\\VID_1A86&PID_7523&REV_0264"}});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], (SerialPortInfo{"COM5", "USB-SERIAL CH340", "USB\\VID_1A86&PID_7523&REV_0264"}));
    EXPECT_EQ(ports[0].bridge(), "CH34x");
}

// Each row compares the whole result vector, so a wrong order, a duplicate or an extra port fails
// as well as a wrong field.
TEST_F(PortMerge, Rules) {
    struct Case {
        const char* name;
        std::vector<std::string> registry;
        std::vector<_PortsClassDevice> devices;
        std::vector<SerialPortInfo> expected;
    };
    const std::string generic = "Serial port";
    // Two rows show how the name is cut out. " (COM9) Dual (COM9) " loses both copies of "(COM9)"
    // and is trimmed to "Dual". "Bridge (COM11) (COM12)" loses only "(COM11)", and the two spaces
    // left around the gap stay, as trimming touches the ends only. The registry strings with NULs
    // are built with an explicit length, since a plain literal would end at the first NUL.
    const std::vector<Case> cases = {
        {"a port found by both sources is listed once, described by its device",
         {"COM3"},
         {{"Silicon Labs CP210x USB to UART Bridge (COM3)", "USB\\VID_10C4&PID_EA60"}},
         {{"COM3", "Silicon Labs CP210x USB to UART Bridge", "USB\\VID_10C4&PID_EA60"}}},
        {"a device without a (COMn) part is left out", {}, {{"USB Serial Device", "USB\\VID_303A&PID_1001"}}, {}},
        {"a device without a (COMn) part does not hide the registry's port",
         {"COM4"},
         {{"Some Port", "X"}},
         {{"COM4", generic, ""}}},
        {"the COM part must be upper case", {}, {{"Port (com6)", "X"}}, {}},
        {"numeric sort, a name without digits last",
         {"COM10", "PORTX", "COM2", "COM3"},
         {},
         {{"COM2", generic, ""}, {"COM3", generic, ""}, {"COM10", generic, ""}, {"PORTX", generic, ""}}},
        {"registry data: NULs removed, white space trimmed, empty names skipped",
         {std::string("COM7\0\0", 6), "  COM8 ", std::string("\0", 1), "   "},
         {},
         {{"COM7", generic, ""}, {"COM8", generic, ""}}},
        {"every occurrence of the matched text is removed, then trimmed",
         {},
         {{" (COM9) Dual (COM9) ", "H"}},
         {{"COM9", "Dual", "H"}}},
        {"the first (COMn) part names the port",
         {},
         {{"Bridge (COM11) (COM12)", "H"}},
         {{"COM11", "Bridge  (COM12)", "H"}}},
        {"a later device for the same port replaces the earlier one",
         {},
         {{"Old (COM5)", "A"}, {"New (COM5)", "B"}},
         {{"COM5", "New", "B"}}},
        {"a device without a hardware id has an empty one",
         {"COM1"},
         {{"Communications Port (COM1)", ""}},
         {{"COM1", "Communications Port", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(_mergePortSources(c.registry, c.devices), c.expected) << c.name;
}

#ifndef _WIN32

// A throw-away sysfs and /dev tree. Its path has no digits, so that the digits
// of a port name are those of the tty.
class FakeSysfs : public EnglishTexts {
protected:
    // Overriding hides the base method, so it is called by hand; without it the descriptions would
    // follow the language of the machine.
    void SetUp() override {
        EnglishTexts::SetUp();
        std::string tag;
        // Writes the process id in base 26 with the letters a to z, lowest place first: 28 gives
        // 'c' (28 % 26 = 2), then 'b' (28 / 26 = 1), so "cb". Test processes running at the same
        // time get different folders.
        for (unsigned v = static_cast<unsigned>(::getpid()); v; v /= 26) tag += static_cast<char>('a' + v % 26);
        root = fs::path(::testing::TempDir()) / ("vyn-port-list-" + tag);
        // An aborted run with the same process id may have left a tree behind, and its ports would
        // show up in the listing.
        fs::remove_all(root);
        fs::create_directories(root / "sys" / "class" / "tty");
        fs::create_directories(root / "dev");
    }
    void TearDown() override {
        fs::remove_all(root);
        EnglishTexts::TearDown();
    }

    fs::path sys() const { return root / "sys"; }
    fs::path dev() const { return root / "dev"; }

    // Creates missing parent folders, so callers can name a deep file directly. The text ends in a
    // newline, as sysfs attributes do, so the listing has to strip it before it compares or prints
    // a value. The temporary stream closes at the end of the statement, which puts the text on
    // disk before the listing reads it.
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    // `from` is the link and `to` its target; the library call takes them the other way round.
    void link(const fs::path& from, const fs::path& to) {
        fs::create_directories(from.parent_path());
        fs::create_directory_symlink(to, from);
    }
    // A USB device folder with vendor, product id and optionally its product string.
    fs::path usbDevice(const std::string& port, const std::string& vid, const std::string& pid,
                       const std::string& product) {
        fs::path d = sys() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
        write(d / "idVendor", vid);
        write(d / "idProduct", pid);
        // An empty product leaves the file out altogether instead of writing an empty one.
        if (!product.empty()) write(d / "product", product);
        return d;
    }
    // The last part of the returned path is what can appear as a description, as "ch341-uart" does
    // for an adapter without a product string.
    fs::path driver(const std::string& bus, const std::string& name) {
        fs::path d = sys() / "bus" / bus / "drivers" / name;
        fs::create_directories(d);
        return d;
    }
    // A tty class entry whose device is `device`, and its /dev node.
    void tty(const std::string& name, const fs::path& device, bool devNode = true) {
        fs::create_directories(sys() / "class" / "tty" / name);
        // An empty `device` makes an entry without a device link, the way a virtual console looks.
        if (!device.empty()) link(sys() / "class" / "tty" / name / "device", device);
        // An ordinary file takes the place of the character device; the listing is expected to
        // accept it.
        if (devNode) write(dev() / name, "");
    }

    fs::path root;
};

TEST_F(FakeSysfs, ListsRealSerialDevicesWithUsbIdsAndSkipsTheRest) {
    // USB-serial adapter with a product string: tty → usb-serial port → interface → USB device.
    fs::path cp = usbDevice("1-1", "10c4", "ea60", "CP2102N USB to UART Bridge Controller");
    // The USB ids lie two folders above this device, past the interface. For the CDC-ACM device
    // below they lie only one above, so the search for them cannot count on a fixed depth.
    fs::path cpPort = cp / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(cpPort);
    // This port has both a driver and a product string, and the expected description shows that
    // the product string wins.
    link(cpPort / "driver", driver("usb-serial", "cp210x"));
    tty("ttyUSB0", cpPort);

    // CDC-ACM device: the tty's device is the USB interface itself.
    fs::path jtag = usbDevice("1-2", "303a", "1001", "USB JTAG/serial debug unit");
    fs::path acmIf = jtag / "1-2:1.0";
    fs::create_directories(acmIf);
    link(acmIf / "driver", driver("usb", "cdc_acm"));
    tty("ttyACM0", acmIf);

    // A USB adapter without a product string: described by its driver.
    fs::path ch = usbDevice("1-3", "1a86", "7523", "");
    fs::path chPort = ch / "1-3:1.0" / "ttyUSB1";
    fs::create_directories(chPort);
    link(chPort / "driver", driver("usb-serial", "ch341-uart"));
    tty("ttyUSB1", chPort);

    // A built-in UART that was detected (type 4): not USB, described by the
    // UART's driver, not by the serial core's "ctrl"/"port" devices in between.
    fs::path pnp = sys() / "devices" / "pnp0" / "00:05";
    fs::path ctrl = pnp / "00:05:0";
    fs::path corePort = ctrl / "00:05:0.0";
    fs::create_directories(corePort);
    // Three drivers lie on the way up from the tty: "port", "ctrl" and then "serial". The first
    // two belong to the serial-base bus, which the subsystem links tell, and must be passed over
    // to reach "serial".
    link(pnp / "driver", driver("pnp", "serial"));
    link(pnp / "subsystem", sys() / "bus" / "pnp");
    link(ctrl / "driver", driver("serial-base", "ctrl"));
    link(ctrl / "subsystem", sys() / "bus" / "serial-base");
    link(corePort / "driver", driver("serial-base", "port"));
    link(corePort / "subsystem", sys() / "bus" / "serial-base");
    tty("ttyS0", corePort);
    write(sys() / "class" / "tty" / "ttyS0" / "type", "4");

    // A legacy port with no UART behind it (type 0): skipped.
    fs::path legacy = sys() / "devices" / "platform" / "serial8250";
    fs::create_directories(legacy);
    link(legacy / "driver", driver("platform", "serial8250"));
    // The port has a device, a driver and a /dev node, so the type 0 written next is the one thing
    // that keeps it out.
    tty("ttyS1", legacy);
    write(sys() / "class" / "tty" / "ttyS1" / "type", "0");

    // A virtual console has no device link: skipped.
    tty("tty0", {});
    // A tty whose /dev node does not exist cannot be opened: skipped.
    tty("ttyUSB2", cpPort, false);

    const std::string d = dev().string() + "/";
    // Sorted by number first: three ports have 0 and stand in name order, then ttyUSB1 follows.
    // The ids written in lower case come out in upper case, in the form that Windows hardware ids
    // have, so the same bridge rules apply.
    const std::vector<SerialPortInfo> expected = {
        {d + "ttyACM0", "USB JTAG/serial debug unit", "USB\\VID_303A&PID_1001"},
        {d + "ttyS0", "serial", ""},
        {d + "ttyUSB0", "CP2102N USB to UART Bridge Controller", "USB\\VID_10C4&PID_EA60"},
        {d + "ttyUSB1", "ch341-uart", "USB\\VID_1A86&PID_7523"},
    };
    auto ports = _listSysfsPorts(sys(), dev());
    EXPECT_EQ(ports, expected);
    // Stops the test here if the count is wrong, as the lines below index into the vector.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].bridge(), "USB-JTAG");
    EXPECT_EQ(ports[2].bridge(), "CP210x");
    EXPECT_EQ(ports[3].bridge(), "CH34x");
}

// The tty has no type file either, and a missing type does not count as type 0: the port is still
// listed.
TEST_F(FakeSysfs, DeviceWithNeitherProductNorDriver_HasTheGenericDescription) {
    fs::path bare = sys() / "devices" / "platform" / "uart0";
    fs::create_directories(bare);
    tty("ttyAMA0", bare);
    EXPECT_EQ(_listSysfsPorts(sys(), dev()),
              (std::vector<SerialPortInfo>{{dev().string() + "/ttyAMA0", "Serial port", ""}}));
}

// A missing class folder gives an empty list; an exception would fail the test.
TEST_F(FakeSysfs, MissingSysfs_ContributesNothing) { EXPECT_TRUE(_listSysfsPorts(root / "no-sys", dev()).empty()); }

#endif  // _WIN32

// The ports of the machine are unknown, so the result is dropped and only the absence of an
// exception is checked.
TEST(ListPorts, NeverThrowsOnThisSystem) { EXPECT_NO_THROW(listPorts()); }

}  // namespace
