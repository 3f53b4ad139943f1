// The POSIX serial backend against a pseudo-terminal: the test holds the
// master end, the port under test opens the slave by its path.

#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "serial/serial_device.h"
#include "serial/tty_rate.h"
#include "serial/win_serial.h"

using namespace vyn;

namespace {

// Owns the master end of a pseudo-terminal and plays the board: what it sends, the port under test
// reads from the slave, and what the port writes, it receives. A failed setup shows as an empty
// slave path, which ok() reports and the fixture turns into a skipped test.
class Pty {
public:
    Pty() {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt. Returning early leaves the path
        // empty, and the destructor still closes a master that was opened.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        // ptsname may return a static buffer that a later call overwrites, so the name is copied
        // at once.
        if (name) slavePath_ = name;
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return !slavePath_.empty(); }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // A fatal assertion in a helper ends only the helper; the calling test records the failure and
    // runs on.
    void send(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the port wrote, waiting up to a second for `expected` bytes.
    std::vector<uint8_t> receive(size_t expected) const {
        std::vector<uint8_t> out;
        // Up to 100 rounds of 10 ms each make the second. The result can be shorter or longer than
        // `expected`, so callers compare the whole vector.
        for (int i = 0; i < 100 && out.size() < expected; ++i) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void closeMaster() {
        ::close(master_);
        // Marks the descriptor as closed, or the destructor would close the number again, which
        // may belong to another file by then.
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slavePath_;
};

// Reads from `dev` until `expected` bytes came or many attempts passed.
std::vector<uint8_t> readAll(SerialDevice& dev, size_t expected) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    // A read that returns 0 only uses up an attempt, while a negative one ends the loop. Either
    // way the bytes that came so far are returned, and the caller's comparison shows what is
    // lacking.
    for (int i = 0; i < 100 && out.size() < expected; ++i) {
        long n = dev.readOnce(buf, sizeof buf);
        if (n < 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

class PosixSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        L.lang = AppLang::en;
        // Skipping here keeps the test body from running, but TearDown still runs and puts the
        // language back.
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals available";
    }
    void TearDown() override { L.lang = saved; }
    AppLang saved = L.lang;
    Pty pty;
};

TEST_F(PosixSerialTest, Open_SlaveByPath_Succeeds) {
    auto dev = makePlatformSerialDevice();
    EXPECT_EQ(dev->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    EXPECT_TRUE(dev->setLine(115200));
    dev->close();
}

// Data is sent only after the line is set up: with ordinary terminal settings, bytes such as 0x03,
// 0x04 or 0x0D would be acted on or translated instead of delivered.
TEST_F(PosixSerialTest, BytesWrittenAtOneEnd_AreReadAtTheOther) {
    auto dev = makePlatformSerialDevice();
    ASSERT_EQ(dev->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    ASSERT_TRUE(dev->setLine(115200));

    // Every byte value passes untranslated: no CR/LF mapping, no flow-control characters.
    std::vector<uint8_t> toHost(256);
    for (int i = 0; i < 256; ++i) toHost[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    pty.send(toHost);
    EXPECT_EQ(readAll(*dev, toHost.size()), toHost);

    // Holds CR, LF, XON (0x11), XOFF (0x13) and the interrupt character (0x03), which output
    // processing or flow control could change or swallow.
    std::vector<uint8_t> toBoard = {0xC0, 0x00, 0x08, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0xDB, 0xC0};
    EXPECT_EQ(dev->writeOnce(toBoard.data(), toBoard.size()), static_cast<long>(toBoard.size()));
    EXPECT_EQ(pty.receive(toBoard.size()), toBoard);
}

// Silence must give 0 and not an error, since a negative result is taken as a failed port.
TEST_F(PosixSerialTest, ReadOnce_NothingThere_ReturnsZero) {
    auto dev = makePlatformSerialDevice();
    ASSERT_EQ(dev->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    ASSERT_TRUE(dev->setLine(115200));
    uint8_t buf[16];
    EXPECT_EQ(dev->readOnce(buf, sizeof buf), 0);
}

TEST_F(PosixSerialTest, HighAndNonStandardRates_AreAcceptedOrCleanlyRefused) {
    auto dev = makePlatformSerialDevice();
    ASSERT_EQ(dev->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    // 74880 has no termios constant and goes through the custom-rate call.
    for (uint32_t baud : {1500000u, 2000000u, 921600u, 74880u, 115200u}) {
        // Either outcome is allowed, as systems differ in the rates they take, but a refusal must
        // leave an error code behind.
        bool ok = dev->setLine(baud);
        if (!ok) {
            EXPECT_NE(dev->lastError(), 0) << baud;
        }
        // Whatever the outcome, the line still carries data.
        pty.send({0x55});
        EXPECT_EQ(readAll(*dev, 1), (std::vector<uint8_t>{0x55})) << baud;
    }
    // Rate 0 would hang up the line: refused, and the port keeps working.
    EXPECT_FALSE(dev->setLine(0));
    EXPECT_NE(dev->lastError(), 0);
    pty.send({0xAA});
    EXPECT_EQ(readAll(*dev, 1), (std::vector<uint8_t>{0xAA}));
}

#if defined(__linux__)
// The rates the program uses for fast transfers must really be set, not only
// accepted: read back through the terminal's other end, as the simulated
// device does.
TEST_F(PosixSerialTest, FastRates_AreSetOnTheLine) {
    auto dev = makePlatformSerialDevice();
    ASSERT_EQ(dev->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    for (uint32_t baud : {921600u, 2000000u, 74880u, 115200u}) {
        // A refused rate ends the test, as reading back would then show the previous one. The
        // comparison is exact: 74880 must not be rounded to a neighbouring standard rate.
        ASSERT_TRUE(dev->setLine(baud)) << baud;
        EXPECT_EQ(_lineBaud(pty.masterFd()), baud);
    }
}
#endif

// A pseudo-terminal has no modem control lines, so the requests have nothing to act on. They must
// neither throw nor close the port, and data must still pass afterwards.
TEST_F(PosixSerialTest, ModemLineRequests_OnAPty_DoNotFailThePort) {
    WinSerialPort port(pty.slavePath());
    port.open();
    port.setDtr(true);
    port.setRts(true);
    port.setRts(false);
    port.setDtr(false);
    port.write(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(pty.receive(3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(port.isOpen());
}

TEST_F(PosixSerialTest, Open_MissingPath_IsNotFound) {
    auto dev = makePlatformSerialDevice();
    DeviceOpenResult r = dev->open("/dev/vyn-no-such-port");
    EXPECT_EQ(r.kind, DeviceOpenResult::notFound);
    EXPECT_EQ(r.code, ENOENT);
}

// POSIX lets a terminal be opened several times, so the busy result depends on a claim made by the
// first open. Both devices live in one process, so the claim has to work between two descriptors
// of the same process too. The refused device is then used again, so a failed open must leave it
// reusable.
TEST_F(PosixSerialTest, Open_SecondOpenOfTheSamePort_IsBusy) {
    auto first = makePlatformSerialDevice();
    ASSERT_EQ(first->open(pty.slavePath()).kind, DeviceOpenResult::ok);
    auto second = makePlatformSerialDevice();
    EXPECT_EQ(second->open(pty.slavePath()).kind, DeviceOpenResult::busy);
    first->close();
    // Once released, the port can be opened again.
    EXPECT_EQ(second->open(pty.slavePath()).kind, DeviceOpenResult::ok);
}

// /dev/null exists and opens without trouble; only asking it for terminal settings fails, with
// ENOTTY.
TEST_F(PosixSerialTest, Open_NotATerminal_IsNotAPortWithItsCode) {
    auto dev = makePlatformSerialDevice();
    DeviceOpenResult r = dev->open("/dev/null");
    EXPECT_EQ(r.kind, DeviceOpenResult::notAPort);
    EXPECT_EQ(r.code, ENOTTY);
}

// The texts are compared in full, in the English set by the fixture. If open() does not throw,
// ADD_FAILURE records that; an exception of another type escapes the handler and fails the test as
// well.
TEST_F(PosixSerialTest, PortMessages_NameTheSystemError) {
    {
        WinSerialPort port("/dev/vyn-no-such-port");
        try {
            port.open();
            ADD_FAILURE() << "open of a missing port succeeded";
        } catch (const SerialException& e) {
            EXPECT_EQ(e.message, "Port /dev/vyn-no-such-port not found");
        }
    }
    {
        WinSerialPort port("/dev/null");
        try {
            port.open();
            ADD_FAILURE() << "open of /dev/null succeeded";
        } catch (const SerialException& e) {
            EXPECT_EQ(e.message, "/dev/null is not a serial port");
        }
    }
    {
        // Stays open until the end of the block, so the second port meets a path in use.
        WinSerialPort holder(pty.slavePath());
        holder.open();
        WinSerialPort port(pty.slavePath());
        try {
            port.open();
            ADD_FAILURE() << "second open succeeded";
        } catch (const SerialException& e) {
            EXPECT_EQ(e.message, "Port " + pty.slavePath() + " is in use by another program");
        }
    }
}

TEST_F(PosixSerialTest, PeerGone_ReadFailsAndThePortReportsTheConnectionLost) {
    WinSerialPort port(pty.slavePath());
    port.open();
    // Closing the master hangs up the slave, as when an adapter is unplugged.
    pty.closeMaster();
    try {
        port.readSome(100);
        ADD_FAILURE() << "read after hang-up succeeded";
    } catch (const SerialException& e) {
        // The number is taken from EIO, while the words after it are fixed text.
        EXPECT_EQ(e.message, "Connection to " + pty.slavePath() + " lost (system error " + std::to_string(EIO) +
                                 "): Input/output error");
    }
}

}  // namespace

#endif  // _WIN32
