// The port logic over the in-process device: error texts, line requests,
// read slices and complete writes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "serial/in_process_device.h"
#include "serial/win_serial.h"

using namespace vyn;

namespace {

#ifdef _WIN32
// The port puts this wording in front of the numeric code in its error texts. It differs by
// platform, so expected messages are assembled from it and each table is written once.
const std::string kErr = "Windows error";
#else
const std::string kErr = "system error";
#endif

// A board that answers nothing by itself: tests feed the bytes it sends and
// the moment they become available.
class ScriptedPeer : public InProcessPeer {
public:
    // Queues one chunk for release when the clock reaches atMs; 0 makes it due immediately. Chunks
    // that are due together come out in the order they were fed, not in the order of their times.
    void feed(std::vector<uint8_t> bytes, uint64_t atMs) { chunks_.push_back({atMs, std::move(bytes)}); }
    void received(const uint8_t* data, size_t n, uint64_t) override { got.insert(got.end(), data, data + n); }
    // Hands over whole chunks whose time has come and removes them, so each byte is delivered
    // once. erase already yields the following element, which is why only the other branch
    // advances the iterator.
    void poll(uint64_t nowMs, std::vector<uint8_t>& out) override {
        for (auto it = chunks_.begin(); it != chunks_.end();) {
            if (it->at <= nowMs) {
                out.insert(out.end(), it->bytes.begin(), it->bytes.end());
                it = chunks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Looks strictly past nowMs: with chunks at 10, 40 and 60 and nowMs 10 the answer is 40. A
    // chunk that is already due is left to poll and not announced here; with nothing ahead the
    // result is empty.
    std::optional<uint64_t> nextOutputMs(uint64_t nowMs) const override {
        std::optional<uint64_t> next;
        for (const auto& c : chunks_)
            if (c.at > nowMs && (!next || c.at < *next)) next = c.at;
        return next;
    }
    std::vector<uint8_t> got;

private:
    struct Chunk {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    std::vector<Chunk> chunks_;
};

// Each test gets its own closed port. The port owns the device, so the raw device pointer is valid
// only as long as port lives; it lets tests inject faults and inspect what reached the driver
// side. The peer is held here as well, so bytes can be fed at any point in a test.
class WinSerialPortTest : public ::testing::Test {
protected:
    WinSerialPortTest() {
        auto dev = std::make_unique<InProcessDevice>(peer);
        // The raw pointer has to be taken before the move, which leaves dev empty.
        device = dev.get();
        port = std::make_unique<WinSerialPort>("COM7", std::move(dev));
    }
    // The expected messages are English literals, so the global language is pinned here and put
    // back in TearDown for later tests.
    void SetUp() override { L.lang = AppLang::en; }
    void TearDown() override { L.lang = saved; }

    // The message of the SerialException that `action` raises ("" when none).
    static std::string messageOf(const std::function<void()>& action) {
        // Only SerialException is turned into text; any other exception escapes and fails the
        // test. An empty result can therefore be compared with an expected message to show that
        // nothing was raised.
        try {
            action();
        } catch (const SerialException& e) {
            return e.message;
        }
        return "";
    }

    // Initialised while the fixture is constructed, before SetUp overwrites the language.
    AppLang saved = L.lang;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    InProcessDevice* device = nullptr;
    std::unique_ptr<WinSerialPort> port;
};

using LR = LineRequest;

TEST_F(WinSerialPortTest, Open_ConfiguresAt115200ClearsBothLinesAndPurges) {
    port->open();
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(device->baud(), 115200u);
    // The trailing DTR request belongs to the RTS change: changing RTS is followed by a repeat of
    // the current DTR state, as the line cases below show.
    EXPECT_EQ(device->lineRequests(), (std::vector<LR>{LR::clrDtr, LR::clrRts, LR::clrDtr}));
    EXPECT_EQ(device->purges(), 1u);
}

TEST_F(WinSerialPortTest, EmptyWrite_OnOpenPort_SendsNothing) {
    port->open();
    port->write(std::vector<uint8_t>{});
    EXPECT_TRUE(device->written().empty());
}

// The open check applies before the empty-data shortcut: the same call that succeeds silently on
// an open port raises here.
TEST_F(WinSerialPortTest, EmptyWrite_OnClosedPort_RaisesNotOpen) {
    EXPECT_EQ(messageOf([&] { port->write(std::vector<uint8_t>{}); }), "Port COM7 is not open");
}

TEST_F(WinSerialPortTest, EveryOperationNeedingAnOpenPort_RaisesNotOpenWhenClosed) {
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"setBaud", [&] { port->setBaud(9600); }},
        {"readSome", [&] { port->readSome(0); }},
        {"write", [&] { port->write(std::vector<uint8_t>{1}); }},
        {"setDtr", [&] { port->setDtr(true); }},
        {"setRts", [&] { port->setRts(true); }},
    };
    for (const auto& [name, op] : ops) EXPECT_EQ(messageOf(op), "Port COM7 is not open") << name;
    // The check must come before any access to the device, so a refused call leaves no line
    // request and no read attempt behind.
    EXPECT_TRUE(device->lineRequests().empty());
    EXPECT_EQ(device->readCalls(), 0u);
}

TEST_F(WinSerialPortTest, ReadSomeZero_NothingPending_MakesOneAttemptAndReturnsEmpty) {
    port->open();
    // Attempts are counted as a difference, so reads made while opening would not distort the
    // result.
    size_t before = device->readCalls();
    EXPECT_TRUE(port->readSome(0).empty());
    EXPECT_EQ(device->readCalls() - before, 1u);
}

TEST_F(WinSerialPortTest, ReadSome_NothingArrives_ReturnsEmptyOnlyAfterTheBudget) {
    port->open();
    uint64_t start = port->nowMs();
    EXPECT_TRUE(port->readSome(50).empty());
    // Only the lower bound is checked: returning early is an error, overshooting the budget is
    // not.
    EXPECT_GE(port->nowMs() - start, 50u);
}

TEST_F(WinSerialPortTest, ReadSome_BytesArrivingWithinTheBudget_AreReturned) {
    port->open();
    // The bytes fall due 35 ms into a 100 ms budget, so the read has to keep going through a
    // stretch in which there is nothing to return.
    peer->feed({0xC0, 0x01, 0xC0}, port->nowMs() + 35);
    EXPECT_EQ(port->readSome(100), (std::vector<uint8_t>{0xC0, 0x01, 0xC0}));
}

TEST_F(WinSerialPortTest, ReadSome_BytesAlreadyBuffered_AreReturnedAtOnce) {
    port->open();
    peer->feed({1, 2, 3}, 0);
    uint64_t start = port->nowMs();
    EXPECT_EQ(port->readSome(500), (std::vector<uint8_t>{1, 2, 3}));
    // An unchanged clock proves that none of the 500 ms budget was spent waiting.
    EXPECT_EQ(port->nowMs(), start);
}

// The two starting levels are applied through the port before act runs; expected lists only the
// requests that act itself causes.
struct LineCase {
    const char* name;
    bool dtrBefore;
    bool rtsBefore;
    std::function<void(WinSerialPort&)> act;
    std::vector<LR> expected;
};

TEST_F(WinSerialPortTest, LineChanges_IssueTheRequestsInOrder) {
    const std::vector<LineCase> cases = {
        {"setRts(true) with dtr false sends SETRTS then CLRDTR",
         false,
         false,
         [](WinSerialPort& p) { p.setRts(true); },
         {LR::setRts, LR::clrDtr}},
        {"setRts(false) with dtr true sends CLRRTS then SETDTR",
         true,
         true,
         [](WinSerialPort& p) { p.setRts(false); },
         {LR::clrRts, LR::setDtr}},
        {"setDtr sends only the DTR request", false, true, [](WinSerialPort& p) { p.setDtr(true); }, {LR::setDtr}},
        {"setBaud re-applies DTR then RTS",
         true,
         false,
         [](WinSerialPort& p) { p.setBaud(460800); },
         {LR::setDtr, LR::clrRts, LR::setDtr}},
        {"setBaud with both lines asserted",
         true,
         true,
         [](WinSerialPort& p) { p.setBaud(921600); },
         {LR::setDtr, LR::setRts, LR::setDtr}},
    };
    // Each case builds its own port, so line levels and rates left by one case cannot influence
    // the next.
    for (const LineCase& c : cases) {
        auto dev = std::make_unique<InProcessDevice>(peer);
        InProcessDevice* d = dev.get();
        WinSerialPort p("COM7", std::move(dev));
        p.open();
        p.setDtr(c.dtrBefore);
        p.setRts(c.rtsBefore);
        // Opening leaves three requests, setDtr adds one and setRts two. Without clearing them
        // here, those six would precede the expected ones.
        d->clearLineRequests();
        c.act(p);
        EXPECT_EQ(d->lineRequests(), c.expected) << c.name;
        // The levels the port remembers must agree with those the device holds, because later RTS
        // and rate changes resend the remembered ones.
        EXPECT_EQ(p.dtr(), d->dtr()) << c.name;
        EXPECT_EQ(p.rts(), d->rts()) << c.name;
    }
}

TEST_F(WinSerialPortTest, SetBaud_Success_StoresTheRate) {
    port->open();
    port->setBaud(1500000);
    EXPECT_EQ(port->baud(), 1500000u);
    EXPECT_EQ(device->baud(), 1500000u);
}

TEST_F(WinSerialPortTest, PurgeAndClose_OnClosedPort_DoNothing) {
    EXPECT_NO_THROW(port->purge());
    EXPECT_NO_THROW(port->close());
    EXPECT_NO_THROW(port->close());
    // The call must not reach the device at all; merely not throwing would not show that.
    EXPECT_EQ(device->purges(), 0u);
    EXPECT_FALSE(port->isOpen());
}

TEST_F(WinSerialPortTest, Close_ThenOpenAgain_Works) {
    port->open();
    port->close();
    EXPECT_FALSE(device->isOpen());
    port->open();
    EXPECT_TRUE(device->isOpen());
    // Due since time 0, so even a single attempt with no budget must find it through the reopened
    // port.
    peer->feed({7}, 0);
    EXPECT_EQ(port->readSome(0), (std::vector<uint8_t>{7}));
}

TEST_F(WinSerialPortTest, Write_AcceptedInParts_IsCompleted) {
    port->open();
    // With at most three bytes taken per call, ten bytes need at least four calls (3, 3, 3, 1),
    // and write has to resume after the last accepted byte each time.
    device->limitWriteChunk(3);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    port->write(data);
    EXPECT_EQ(device->written(), data);
    EXPECT_EQ(peer->got, data);
}

struct OpenFailure {
    const char* name;
    DeviceOpenResult result;
    std::string message;
};

// Only the last case carries the system code in its text; the others are worded by cause. On
// Windows a denied permission reads the same as a busy port, so two results share one message
// there.
TEST_F(WinSerialPortTest, OpenFailures_RaiseTheirMessageAndLeaveThePortClosed) {
    const std::vector<OpenFailure> cases = {
        {"not found", {DeviceOpenResult::notFound, 2}, "Port COM7 not found"},
        {"busy", {DeviceOpenResult::busy, 5}, "Port COM7 is in use by another program"},
#ifdef _WIN32
        {"permission", {DeviceOpenResult::permissionDenied, 5}, "Port COM7 is in use by another program"},
#else
        {"permission",
         {DeviceOpenResult::permissionDenied, 13},
         "No permission to open COM7: add your user to the dialout group (sudo usermod -aG dialout $USER), then "
         "log out and back in"},
#endif
        {"not a port", {DeviceOpenResult::notAPort, 25}, "COM7 is not a serial port"},
        {"other with code",
         {DeviceOpenResult::other, 31},
         "Cannot open COM7 (" + kErr + " 31): " + systemErrorText(31)},
    };
    // One port serves all the cases, which works because a failed open leaves it closed and ready
    // for another attempt.
    for (const OpenFailure& c : cases) {
        device->setOpenResult(c.result);
        EXPECT_EQ(messageOf([&] { port->open(); }), c.message) << c.name;
        EXPECT_FALSE(port->isOpen()) << c.name;
    }
}

TEST_F(WinSerialPortTest, SetBaud_Unsupported_RaisesAndKeepsTheOldRate) {
    // Allows exactly the rate that open applies, so opening succeeds and only the later change is
    // refused.
    device->setSupportedBauds({115200});
    port->open();
    EXPECT_EQ(messageOf([&] { port->setBaud(2000000); }), "Baud rate 2000000 is not supported by COM7");
    EXPECT_EQ(port->baud(), 115200u);
    EXPECT_TRUE(port->isOpen());
}

// Here the device opens and the rate is refused afterwards. The exception does not undo the
// opening, so the caller has to call close to release the device, unlike in the open failures
// above.
TEST_F(WinSerialPortTest, Open_InitialRateUnsupported_RaisesWithThePortLeftForClose) {
    device->setSupportedBauds({9600});
    EXPECT_EQ(messageOf([&] { port->open(); }), "Baud rate 115200 is not supported by COM7");
    EXPECT_TRUE(device->isOpen());
    port->close();
    EXPECT_FALSE(device->isOpen());
}

struct IoFailure {
    const char* name;
    std::function<void(InProcessDevice&)> inject;
    std::function<void(WinSerialPort&)> act;
    std::string message;
};

TEST_F(WinSerialPortTest, IoFailures_RaiseTheirMessageAndThePortStaysOpen) {
    const std::vector<IoFailure> cases = {
        {"write error", [](InProcessDevice& d) { d.failWrites(22); },
         [](WinSerialPort& p) {
             p.write(std::vector<uint8_t>{1, 2});
         },
         "Write error on COM7 (" + kErr + " 22): " + systemErrorText(22)},
        {"write timeout", [](InProcessDevice& d) { d.stallWrites(true); },
         [](WinSerialPort& p) {
             p.write(std::vector<uint8_t>{1, 2});
         },
         "Write timeout on COM7"},
        {"read lost", [](InProcessDevice& d) { d.failReads(5); }, [](WinSerialPort& p) { p.readSome(50); },
         "Connection to COM7 lost (" + kErr + " 5): " + systemErrorText(5)},
    };
    for (const IoFailure& c : cases) {
        auto dev = std::make_unique<InProcessDevice>(peer);
        InProcessDevice* d = dev.get();
        WinSerialPort p("COM7", std::move(dev));
        p.open();
        // The fault goes in after open, so that opening succeeds and the message can only come
        // from act.
        c.inject(*d);
        EXPECT_EQ(messageOf([&] { c.act(p); }), c.message) << c.name;
        // An I/O failure does not close the port; releasing it remains the caller's job.
        EXPECT_TRUE(p.isOpen()) << c.name;
    }
}

TEST_F(WinSerialPortTest, Write_TimeoutAfterPartialProgress_RaisesWriteTimeout) {
    // The first chunk is taken, then the driver stops accepting bytes.
    class StallAfterFirst : public ScriptedPeer {
    public:
        // Set after construction, because the device needs its peer first and the peer then needs
        // the device.
        InProcessDevice* dev = nullptr;
        void received(const uint8_t* data, size_t n, uint64_t t) override {
            ScriptedPeer::received(data, n, t);
            // Runs while the first chunk is being delivered, so the stall begins with the next
            // attempt.
            dev->stallWrites(true);
        }
    };
    auto stalling = std::make_shared<StallAfterFirst>();
    auto dev = std::make_unique<InProcessDevice>(stalling);
    stalling->dev = dev.get();
    dev->limitWriteChunk(2);
    WinSerialPort p("COM7", std::move(dev));
    p.open();
    EXPECT_EQ(messageOf([&] { p.write(std::vector<uint8_t>{1, 2, 3, 4}); }), "Write timeout on COM7");
    // Bytes taken before the stall stay sent: of four bytes in chunks of two, the first pair has
    // arrived although write raised.
    EXPECT_EQ(stalling->got, (std::vector<uint8_t>{1, 2}));
}

}  // namespace
