// The simulated device running the flasher stub: compressed writes, MD5,
// streamed reads with acknowledgements, erase, and the stub's length rules.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "esp/md5.h"
#include "sim_raw_host.h"
#include "support/fixtures.h"

using namespace vyn::sim;
using namespace simtest;

namespace {

// Checks the simulated device while it runs the flasher stub, with the flash contents as the final
// evidence. StubHost starts the stub, and data is then compressed, cut into blocks and sent, or
// read back as a stream of raw frames that the host must acknowledge. Results are compared with
// the device's flash and with locally computed MD5 digests. Test data comes from a seeded
// generator, so runs repeat exactly. A written block is acknowledged before it is inflated, so a
// write counts as good only once the end command has succeeded too.
Bytes compress(const Bytes& raw) {
    // compressBound gives the worst case, and compress2 replaces len with the real size. Without
    // the resize below, the unused tail would be sent as extra data and raise the block count.
    uLongf len = compressBound(uLong(raw.size()));
    Bytes out(len);
    EXPECT_EQ(compress2(out.data(), &len, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(len);
    return out;
}

// The same size and seed give the same bytes on every run; unsigned arithmetic wraps, so the
// generator has no overflow problem.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t((x >> 16) % 7 == 0 ? x >> 8 : 0x20);  // compressible but not trivially
    }
    return b;
}

// The last block may be short: with 2500 bytes and blocks of 1024, seq 2 covers 2048 to 2500 and
// its header says 452. seq must be below the block count, or the range would start past the end.
Bytes blockPacket(const Bytes& comp, uint32_t seq, uint32_t blockSize) {
    size_t from = size_t(seq) * blockSize, to = std::min(comp.size(), from + blockSize);
    Bytes block(comp.begin() + long(from), comp.begin() + long(to));
    Bytes data = words({uint32_t(block.size()), seq, 0, 0});
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

// Skips the four header words (16 bytes), because the checksum covers only the block's data.
uint32_t blockChecksum(const Bytes& packet) { return checksum(Bytes(packet.begin() + 16, packet.end())); }

// A constructor cannot use ASSERT, so the outcome is kept in started and tests assert it before
// anything else. The initialiser of started runs before the constructor's body and so does not
// overwrite the result.
struct StubHost : RawHost {
    explicit StubHost(SimConfig cfg = {}) : RawHost(makeDevice(std::move(cfg))) { started = startStub(); }
    bool started = false;

    // FLASH_DEFL_BEGIN with the stub's four words, then every block; the replies' status bytes.
    std::vector<uint8_t> deflWrite(uint32_t offset, const Bytes& raw, uint32_t blockSize = 1024) {
        Bytes comp = compress(raw);
        // Rounds up so that a partial block counts: 2500 bytes in blocks of 1024 make 3.
        uint32_t blocks = uint32_t((comp.size() + blockSize - 1) / blockSize);
        std::vector<uint8_t> statuses;
        // The first word is the size after inflating, while the block count and block size
        // describe the compressed stream.
        auto begin = command(0x10, words({uint32_t(raw.size()), blocks, blockSize, offset}));
        // 0xEE stands for a missing reply. It is non-zero, so allZero fails on silence just as on
        // an error status.
        statuses.push_back(begin ? begin->data[0] : 0xEE);
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            Bytes pkt = blockPacket(comp, seq, blockSize);
            auto r = command(0x11, pkt, blockChecksum(pkt));
            statuses.push_back(r ? r->data[0] : 0xEE);
        }
        return statuses;
    }
};

// True for an empty list as well, but deflWrite always records at least the status of the begin
// command.
bool allZero(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(SimMd5, KnownDigests) {
    auto hex = [](const std::array<uint8_t, 16>& d) {
        std::string s;
        char buf[3];
        for (uint8_t b : d) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            s += buf;
        }
        return s;
    };
    // The other tests use this MD5 to judge the device, so it is first checked against published
    // digests, the empty input included.
    EXPECT_EQ(hex(vyn::md5(Bytes{})), "d41d8cd98f00b204e9800998ecf8427e");
    std::string abc = "abc";
    EXPECT_EQ(hex(vyn::md5(Bytes(abc.begin(), abc.end()))), "900150983cd24fb0d6963f7d28e17f72");
    std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(hex(vyn::md5(Bytes(fox.begin(), fox.end()))), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(SimStub, DeflatedWriteLandsInFlashAndMd5MatchesTheData) {
    StubHost h;
    ASSERT_TRUE(h.started);
    Bytes raw = pattern(40000, 3);
    auto statuses = h.deflWrite(0x10000, raw);
    EXPECT_TRUE(allZero(statuses));
    // Ends the write. An inflate error can surface as late as this, so it has to pass before the
    // flash is compared.
    ASSERT_TRUE(RawHost::ok(h.command(0x12, words({1}))));

    auto flash = h.dev->flashContents();
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), flash.begin() + 0x10000));
    auto md5 = h.command(0x13, words({0x10000, uint32_t(raw.size()), 0, 0}));
    ASSERT_TRUE(md5);
    // The stub returns the digest as 16 raw bytes followed by its two status bytes.
    ASSERT_EQ(md5->data.size(), 18u);
    auto expected = vyn::md5(raw);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), md5->data.begin()));
    EXPECT_EQ(md5->data[16], 0);
}

TEST(SimStub, BeginCommandsTakeFourWordsAndLaterRomsAFifth) {
    struct Case {
        const char* name;
        ChipFamily chip;
        uint8_t op;
        bool stub;
        size_t wordCount;
        uint8_t status;
        uint8_t code;
    };
    // The stub insists on four words. The ESP32 and ESP8266 ROMs refuse a fifth, while the
    // ESP32-S2 and ESP32-C3 ROMs take it. A ROM refusal is 1 followed by a reason, but the stub
    // puts its own code in the first byte.
    const Case cases[] = {
        {"stub FLASH_DEFL_BEGIN four words", ChipFamily::esp32, 0x10, true, 4, 0x00, 0x00},
        {"stub FLASH_DEFL_BEGIN five words", ChipFamily::esp32, 0x10, true, 5, 0xC0, 0x00},
        {"stub FLASH_BEGIN five words", ChipFamily::esp32, 0x02, true, 5, 0xC0, 0x00},
        {"stub FLASH_BEGIN four words", ChipFamily::esp32, 0x02, true, 4, 0x00, 0x00},
        {"ESP32 rom FLASH_DEFL_BEGIN five words", ChipFamily::esp32, 0x10, false, 5, 0x01, 0x05},
        {"ESP32 rom FLASH_DEFL_BEGIN four words", ChipFamily::esp32, 0x10, false, 4, 0x00, 0x00},
        {"ESP32 rom FLASH_BEGIN five words", ChipFamily::esp32, 0x02, false, 5, 0x01, 0x05},
        {"ESP8266 rom FLASH_BEGIN five words", ChipFamily::esp8266, 0x02, false, 5, 0x01, 0x05},
        {"ESP8266 rom FLASH_BEGIN four words", ChipFamily::esp8266, 0x02, false, 4, 0x00, 0x00},
        {"ESP32-S2 rom FLASH_BEGIN five words", ChipFamily::esp32s2, 0x02, false, 5, 0x00, 0x00},
        {"ESP32-C3 rom FLASH_DEFL_BEGIN five words", ChipFamily::esp32c3, 0x10, false, 5, 0x00, 0x00},
        {"rom FLASH_BEGIN three words", ChipFamily::esp32s3, 0x02, false, 3, 0x01, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimConfig cfg;
        cfg.chip = c.chip;
        RawHost h(makeDevice(cfg));
        if (c.stub) {
            ASSERT_TRUE(h.startStub());
        } else {
            h.reset();
            h.readRaw(20);
        }
        Bytes data = words({4096, 1, 16384, 0x1000, 0});
        // Cuts words off the end: a count of 3 leaves 12 bytes, without the offset. The fifth word
        // is zero, so only its presence can change the result.
        data.resize(c.wordCount * 4);
        auto r = h.command(c.op, data);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data[0], c.status);
        EXPECT_EQ(r->data[1], c.code);
    }
}

TEST(SimStub, UnknownCommandFailsWithInvalidCommandCodeForTheSameOpcode) {
    StubHost h;
    ASSERT_TRUE(h.started);
    auto r = h.command(0x55, {});
    ASSERT_TRUE(r);
    // The stub names the opcode it refuses, whereas the ROM answers an unknown command under a
    // different one.
    EXPECT_EQ(r->op, 0x55);
    EXPECT_EQ(r->data, (Bytes{0xC3, 0x00}));
}

TEST(SimStub, ResentBlockIsInflatedAgainAndTheErrorComesWithALaterReply) {
    StubHost h;
    ASSERT_TRUE(h.started);
    Bytes raw = pattern(60000, 9);
    Bytes comp = compress(raw);
    const uint32_t bs = 1024;
    uint32_t blocks = uint32_t((comp.size() + bs - 1) / bs);
    // Blocks must remain after the repeated one, so that a later reply can carry its error.
    ASSERT_GT(blocks, 4u);
    ASSERT_TRUE(RawHost::ok(h.command(0x10, words({uint32_t(raw.size()), blocks, bs, 0}))));
    std::vector<uint8_t> statuses;
    // Block 1 is sent twice: the stub does not check sequence numbers.
    for (uint32_t seq : {0u, 1u, 1u}) {
        Bytes pkt = blockPacket(comp, seq, bs);
        statuses.push_back(h.command(0x11, pkt, blockChecksum(pkt))->data[0]);
    }
    EXPECT_TRUE(allZero(statuses)) << "each block is acknowledged before it is inflated";
    for (uint32_t seq = 2; seq < blocks; ++seq) {
        Bytes pkt = blockPacket(comp, seq, bs);
        statuses.push_back(h.command(0x11, pkt, blockChecksum(pkt))->data[0]);
    }
    auto end = h.command(0x12, words({1}));
    ASSERT_TRUE(end);
    // The end command's status counts too, since an error in the last block has no later block to
    // report it.
    statuses.push_back(end->data[0]);
    EXPECT_FALSE(allZero(statuses)) << "the repeated block must surface as an error";
    auto flash = h.dev->flashContents();
    EXPECT_FALSE(std::equal(raw.begin(), raw.end(), flash.begin()));
}

TEST(SimStub, StreamedReadSendsPacketsAsAcknowledgedAndEndsWithDigest) {
    struct Case {
        const char* name;
        uint32_t maxInFlight;
        size_t packetsBeforeFirstAck;
    };
    // Real stubs count what is in flight in bytes.
    const Case cases[] = {{"limit of 64 is one packet at a time", 64, 1},
                          {"limit of 8192 bytes is two packets", 8192, 2},
                          {"limit above the length sends everything", 1u << 20, 3}};
    SimConfig cfg;
    cfg.flashImage = pattern(1u << 20, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, because the read is left unacknowledged and would disturb
        // the next command.
        StubHost h(cfg);
        ASSERT_TRUE(h.started);
        const uint32_t offset = 0x8000, length = 10000;
        ASSERT_TRUE(RawHost::ok(h.command(0xD2, words({offset, length, 4096, c.maxInFlight}))));
        size_t seen = 0;
        while (h.readFrame(200)) ++seen;
        EXPECT_EQ(seen, c.packetsBeforeFirstAck);
    }
    StubHost h(cfg);
    ASSERT_TRUE(h.started);
    ASSERT_TRUE(RawHost::ok(h.command(0xD2, words({0x8000, 10000, 4096, 64}))));
    Bytes got;
    std::vector<size_t> sizes;
    while (got.size() < 10000) {
        auto f = h.readFrame(1000);
        ASSERT_TRUE(f);
        sizes.push_back(f->size());
        got.insert(got.end(), f->begin(), f->end());
        // The acknowledgement is a bare frame, not a command, and carries the total received so
        // far: 4096, then 8192, then 10000.
        h.sendFrame(words({uint32_t(got.size())}));
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
    // Follows the last acknowledgement as a bare frame of 16 bytes, with no status behind it.
    auto digest = h.readFrame(1000);
    ASSERT_TRUE(digest);
    auto md5 = vyn::md5(got);
    EXPECT_EQ(*digest, Bytes(md5.begin(), md5.end()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), cfg.flashImage.begin() + 0x8000));
}

TEST(SimStub, EraseFlashLeavesEveryByteErased) {
    SimConfig cfg;
    // Starts from a flash full of data, so that an erase that does nothing cannot pass.
    cfg.flashImage = pattern(1u << 20, 1);
    StubHost h(cfg);
    ASSERT_TRUE(h.started);
    ASSERT_TRUE(RawHost::ok(h.command(0xD0)));
    auto flash = h.dev->flashContents();
    EXPECT_EQ(flash.size(), 1u << 20);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(SimStub, StubAttachesFlashSoTheIdReadsWithoutSpiAttach) {
    SimConfig cfg;
    cfg.chip = ChipFamily::esp32c3;
    cfg.flashId = 0x16405E;
    StubHost h(cfg);
    ASSERT_TRUE(h.started);
    const auto& c = simChip(ChipFamily::esp32c3);
    // The same register steps as a host takes with the ROM, but no attach is sent first; an
    // unattached flash would read as 0xFFFFFF.
    h.writeReg(c.spiBase + c.spiMisoDlen, 23);
    h.writeReg(c.spiBase + c.spiUsr, 0x90000000);
    h.writeReg(c.spiBase + c.spiUsr2, 0x7000009F);
    h.writeReg(c.spiBase, 0x40000);
    EXPECT_EQ(h.readReg(c.spiBase + c.spiW0), 0x16405Eu);
}

TEST(SimStub, StubAlreadyRunningAnswersSyncWithZeroWithoutReset) {
    SimConfig cfg;
    cfg.stubRunning = true;
    // There is no reset and no boot text to drain: a reset would end the stub that this test
    // expects to find running.
    RawHost h(makeDevice(cfg));
    auto r = h.command(0x08, syncData());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0u);
    EXPECT_EQ(r->data, (Bytes{0, 0}));
}

TEST(SimStub, FlashImageIsLoadedFromFileAndSavedOnDestruction) {
    const std::string fixture = std::string(VYN_FIXTURES_DIR) + "/flash_images/flash_esp32_4mb.bin";
    const vyn::testing_support::TempDir dir("vyn_sim_saved_");
    const auto saved = dir.path() / "flash.bin";
    Bytes raw = pattern(5000, 77);
    {
        // The inner scope matters: the device saves its flash when it is destroyed, so it must be
        // gone before the file is read back below.
        SimConfig cfg;
        cfg.flashImagePath = fixture;
        cfg.saveFlashPath = saved.string();
        StubHost h(cfg);
        ASSERT_TRUE(h.started);
        std::ifstream in(fixture, std::ios::binary);
        Bytes head(0x9000);
        in.read(reinterpret_cast<char*>(head.data()), long(head.size()));
        EXPECT_TRUE(std::equal(head.begin(), head.end(), h.dev->flashContents().begin()));
        // 0x200000 is 2 MiB, inside the 4 MiB image and clear of the first 0x9000 bytes compared
        // above.
        EXPECT_TRUE(allZero(h.deflWrite(0x200000, raw)));
        ASSERT_TRUE(RawHost::ok(h.command(0x12, words({1}))));
    }
    std::ifstream back(saved, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    // Checked with ASSERT because the next comparison reads from 0x200000 on and needs the whole
    // image to be there.
    ASSERT_EQ(all.size(), 4u << 20);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), all.begin() + 0x200000));
    back.close();  // Windows refuses to delete a file that is still open
}
