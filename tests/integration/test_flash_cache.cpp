// Flash cache: whole-sector reads in runs of at most 64 sectors, cached sectors
// splitting runs, no sector fetched twice, and the range check at the flash end.
// The flash is an in-memory image whose reader records every read it serves.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "esp/flash_cache.h"
#include "l10n/l10n.h"
#include "serial/serial_exception.h"

namespace vyn {
namespace {

using Bytes = std::vector<uint8_t>;
using Range = std::pair<uint32_t, uint32_t>;
// Expected offsets and lengths are built from the cache's own sector size, but several tests also
// use literals such as 8192 and 0x1000, which hold only while a sector is 4096 bytes.
constexpr uint32_t kSector = FlashCache::kSectorSize;

// A flash of `size` bytes with a recognisable pattern; reads past its end fail
// with a plain range error, as a device would refuse them.
struct MemoryFlash {
    Bytes image;
    std::vector<Range> reads;

    explicit MemoryFlash(size_t size) : image(size) {
        // The i * 7 part repeats every 256 bytes and so looks the same in each sector; adding the
        // sector index makes neighbours differ. Byte 0 of sector 0 is 0, byte 0 of sector 1 is
        // 28672 + 1, which masks to 1. A sector returned in place of its neighbour therefore fails
        // the comparison.
        for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 4096) & 0xFF);
    }
    FlashCache::ReadFn reader() {
        // The closure keeps a pointer to this object, so the flash must outlive the cache and must
        // not be moved; the tests declare it before the cache.
        return [this](uint32_t offset, uint32_t length) {
            // Recorded before the range check, so a refused read shows up in the list too.
            reads.emplace_back(offset, length);
            // The sum is taken in 64 bits because offset + length could wrap in 32 bits and slip
            // under the image size.
            if (uint64_t(offset) + length > image.size()) throw std::out_of_range("beyond the image");
            return Bytes(image.begin() + offset, image.begin() + offset + length);
        };
    }
    // Does no range check: the caller must keep offset + length within the image.
    Bytes slice(uint64_t offset, uint32_t length) const {
        return Bytes(image.begin() + ptrdiff_t(offset), image.begin() + ptrdiff_t(offset + length));
    }
};

class FlashCacheTest : public ::testing::Test {
protected:
    // One test switches the language to German and leaves it so; setting English before each test
    // keeps the expected messages independent of test order.
    void SetUp() override { L.lang = AppLang::en; }
};

TEST_F(FlashCacheTest, TenBytesAcrossSectorBoundary_ReadsBothSectorsWithOneRead) {
    MemoryFlash flash(0x10000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    // 0xFFA + 10 is 0x1004: six bytes come from sector 0 and four from sector 1.
    const Bytes got = cache.read(0xFFA, 10);
    EXPECT_EQ(got, flash.slice(0xFFA, 10));
    EXPECT_EQ(flash.reads, (std::vector<Range>{{0, 8192}}));
    EXPECT_EQ(cache.readCount(), 1u);
    EXPECT_EQ(cache.bytesRead(), 8192u);
    EXPECT_TRUE(cache.hasSector(0));
    EXPECT_TRUE(cache.hasSector(1));
    EXPECT_EQ(cache.sectorCount(), 2u);
}

struct RunCase {
    const char* name;
    std::vector<uint32_t> cachedFirst;  // sectors fetched before the request
    uint32_t offset;
    uint32_t length;
    std::vector<Range> expectedReads;
};

// Expected reads are byte offsets and lengths, in the order issued. In the unaligned case, two
// sectors' length starting 17 bytes into sector 3 ends 17 bytes into sector 5, so three sectors
// are read.
const RunCase kRunCases[] = {
    {"65 missing sectors take a 64-sector run and a 1-sector run",
     {},
     0,
     65 * kSector,
     {{0, 64 * kSector}, {64 * kSector, kSector}}},
    {"200 missing sectors take runs of 64, 64, 64 and 8",
     {},
     0,
     200 * kSector,
     {{0, 64 * kSector}, {64 * kSector, 64 * kSector}, {128 * kSector, 64 * kSector}, {192 * kSector, 8 * kSector}}},
    {"a cached sector splits the run", {2}, 0, 5 * kSector, {{0, 2 * kSector}, {3 * kSector, 2 * kSector}}},
    {"the run limit counts from the first missing sector",
     {0},
     0,
     66 * kSector,
     {{kSector, 64 * kSector}, {65 * kSector, kSector}}},
    {"everything cached reads nothing", {0, 1}, 100, 5000, {}},
    {"an unaligned request reads only the sectors it touches",
     {},
     3 * kSector + 17,
     2 * kSector,
     {{3 * kSector, 3 * kSector}}},
};

class FlashCacheRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(FlashCacheRuns, ReadsMissingSectorsInRuns) {
    const RunCase& c = GetParam();
    MemoryFlash flash(0x400000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    // Asking for one byte is enough to bring in the whole sector.
    for (uint32_t s : c.cachedFirst) cache.read(uint64_t(s) * kSector, 1);
    // Drops the reads of the preparation; the cache's own counter keeps running, so the check
    // below uses a difference.
    flash.reads.clear();
    const uint64_t readsBefore = cache.readCount();

    const Bytes got = cache.read(c.offset, c.length);

    EXPECT_EQ(got, flash.slice(c.offset, c.length));
    EXPECT_EQ(flash.reads, c.expectedReads);
    EXPECT_EQ(cache.readCount() - readsBefore, c.expectedReads.size());
    for (const Range& r : flash.reads) EXPECT_LE(r.second, FlashCache::kMaxRunSectors * kSector);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashCacheRuns, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& p) {
                             std::string n = p.param.name;
                             for (char& ch : n) {
                                 // Test names in GoogleTest may not contain spaces or punctuation.
                                 // Names must also stay unique after this replacement. The cast is
                                 // needed because isalnum is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// The first read fetches sector 1 and the second lies inside it. The third needs only sectors 2
// and 3, the last only 0 and 4, which makes five sectors in total.
TEST_F(FlashCacheTest, RepeatedAndOverlappingReads_NeverFetchASectorAgain) {
    MemoryFlash flash(0x100000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    cache.read(0x1000, 24);
    cache.read(0x1018, 8);
    cache.read(0x1000, 0x3000);
    cache.read(0x0, 0x5000);
    std::vector<int> fetched(flash.image.size() / kSector, 0);
    for (const Range& r : flash.reads) {
        // Spreads each run over its sectors: a read of 0x2000 bytes at 0x2000 counts once for
        // sector 2 and once for sector 3.
        for (uint32_t s = r.first / kSector; s < (r.first + r.second) / kSector; ++s) ++fetched[s];
    }
    for (size_t s = 0; s < fetched.size(); ++s) EXPECT_LE(fetched[s], 1) << "sector " << s;
    EXPECT_EQ(cache.bytesRead(), cache.sectorCount() * kSector);
    EXPECT_EQ(cache.sectorCount(), 5u);
}

TEST_F(FlashCacheTest, ReadPastFlashEnd_FailsWithTheAddressAndReadsNothing) {
    MemoryFlash flash(0x10000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    try {
        // The byte at 0xFFFF exists and only the next one does not, yet the message names the
        // start of the request.
        cache.read(0xFFFF, 2);
        FAIL() << "no range error";
    } catch (const FlashRangeError& e) {
        EXPECT_EQ(std::string(e.what()), trIn(AppLang::en, "scan.outOfRange", {{"addr", "0xffff"}}));
    }
    // The image parsers take any std::out_of_range as "no image".
    EXPECT_THROW(cache.read(0x10000, 1), std::out_of_range);
    EXPECT_TRUE(flash.reads.empty());
    EXPECT_EQ(cache.read(0xF000, 0x1000), flash.slice(0xF000, 0x1000));  // ends exactly at the flash end
}

TEST_F(FlashCacheTest, RangeErrorTextFollowsTheThreadLanguage) {
    MemoryFlash flash(0x1000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    // Set after the cache was built, so the message must not be fixed to the language in force at
    // construction.
    L.lang = AppLang::de;
    try {
        cache.read(0x2000, 4);
        FAIL() << "no range error";
    } catch (const FlashRangeError& e) {
        EXPECT_EQ(std::string(e.what()), trIn(AppLang::de, "scan.outOfRange", {{"addr", "0x2000"}}));
    }
}

TEST_F(FlashCacheTest, UnknownFlashSize_LeavesTheLimitToTheDevice) {
    MemoryFlash flash(0x2000);
    FlashCache cache(flash.reader(), std::nullopt);
    EXPECT_EQ(cache.read(0x1FF0, 16), flash.slice(0x1FF0, 16));
    // Without a known size the request reaches the device, whose refusal passes through.
    EXPECT_THROW(cache.read(0x2000, 16), std::out_of_range);
    // The 16 bytes asked for were widened to a whole sector before reaching the device.
    EXPECT_EQ(flash.reads.back(), Range(0x2000, kSector));
    // The 4 GiB address space is the limit in any case.
    EXPECT_THROW(cache.read(0xFFFFFFFFull, 2), FlashRangeError);
}

TEST_F(FlashCacheTest, DeviceFailure_PassesThroughUnchanged) {
    // A pulled cable during a read must reach the caller as the serial failure it is.
    FlashCache cache([](uint32_t, uint32_t) -> Bytes { throw SerialException("cable pulled"); }, 0x400000u);
    try {
        cache.read(0, 16);
        FAIL() << "no failure";
    } catch (const SerialException& e) {
        EXPECT_EQ(e.message, "cable pulled");
    }
    // A failed read must leave no sector behind that a later read could take for data.
    EXPECT_EQ(cache.sectorCount(), 0u);
}

TEST_F(FlashCacheTest, ShortAnswer_KeepsWholeSectorsAndFailsAtTheFirstMissingByte) {
    // A device that stops after one and a half sectors of a three-sector run.
    MemoryFlash flash(0x10000);
    // Ignores the requested length and returns 6144 bytes for a request of 12288.
    FlashCache cache([&flash](uint32_t offset, uint32_t) { return flash.slice(offset, kSector + kSector / 2); },
                     std::nullopt);
    try {
        cache.read(0, 3 * kSector);
        FAIL() << "no range error";
    } catch (const FlashRangeError& e) {
        // The address is the start of the first sector that did not arrive whole, although bytes
        // up to 0x17FF came.
        EXPECT_EQ(std::string(e.what()), trIn(AppLang::en, "scan.outOfRange", {{"addr", "0x1000"}}));
    }
    EXPECT_TRUE(cache.hasSector(0));
    EXPECT_FALSE(cache.hasSector(1));
}

TEST_F(FlashCacheTest, RequestObserver_SeesEveryRequestIncludingCachedOnes) {
    MemoryFlash flash(0x10000);
    FlashCache cache(flash.reader(), uint32_t(flash.image.size()));
    std::vector<Range> requests;
    // The observer gets offset and length as the caller gave them, not rounded to sectors.
    cache.setRequestObserver([&](uint32_t o, uint32_t n) { requests.emplace_back(o, n); });
    cache.read(0x10, 24);
    cache.read(0x28, 8);
    EXPECT_EQ(requests, (std::vector<Range>{{0x10, 24}, {0x28, 8}}));
    EXPECT_EQ(cache.bytesRequested(), 32u);
    // Both requests lie in sector 0, so the second is served from the cache, while bytesRequested
    // still adds up 24 + 8.
    EXPECT_EQ(cache.readCount(), 1u);
}

}  // namespace
}  // namespace vyn
