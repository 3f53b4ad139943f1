/*
 * Checks parseNvs in two ways: against generated partitions whose expected contents sit in JSON
 * files, and against 4096-byte pages assembled byte by byte for damaged or unusual input. The
 * fixture tests load a .bin and its .json, decode the bytes and pass both to the shared expect
 * helpers. The hand-made tests fill Page objects, join them with partition() and inspect the
 * resulting NvsInfo. The text of some values depends on the global language L.lang, so code that
 * compares such text holds a LangGuard meanwhile.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fs/nvs.h"
#include "l10n/l10n.h"
#include "support/fixtures.h"
#include "support/param_names.h"

using namespace vyn;
using nlohmann::json;

namespace {

using testing_support::readFile;
using testing_support::readJson;

// Kept as a string because the tests build their paths by plain concatenation with names such as
// "/nvs/" plus the parameter.
const std::string kFixtures = testing_support::fixturesDir().string();

// Switches the global language for one scope. The member initializer of saved runs before the
// constructor body, so the old language is captured before it is overwritten, and the destructor
// puts it back even when a failed ASSERT leaves the scope early.
struct LangGuard {
    AppLang saved = L.lang;
    explicit LangGuard(AppLang lang) { L.lang = lang; }
    ~LangGuard() { L.lang = saved; }
};

// Compares the decoded keys with a ground-truth "entries" list, field by field,
// including the English text of the value getter.
void expectEntriesMatch(const std::vector<NvsEntry>& got, const json& truth) {
    // The expected texts in "value" are English, while value() follows L.lang.
    LangGuard english(AppLang::en);
    // A failed ASSERT returns from this helper only; the calling test carries on. The early return
    // keeps the loop from indexing past the end of the shorter list.
    ASSERT_EQ(got.size(), truth.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const json& t = truth[i];
        const NvsEntry& e = got[i];
        SCOPED_TRACE(t["ns"].get<std::string>() + "/" + t["key"].get<std::string>());
        EXPECT_EQ(e.ns, t["ns"].get<std::string>());
        EXPECT_EQ(e.key, t["key"].get<std::string>());
        EXPECT_EQ(e.type, t["type"].get<std::string>());
        // A null valueText in the truth means the entry must hold no fixed text at all. Otherwise
        // value() has to return that text unchanged, whatever the language.
        if (t["valueText"].is_null()) {
            EXPECT_FALSE(e.valueText.has_value());
        } else {
            EXPECT_EQ(e.valueText, t["valueText"].get<std::string>());
            EXPECT_EQ(e.value(), t["valueText"].get<std::string>());
        }
        // A field missing from the JSON is a claim too: the optional must then be empty, so a
        // decoder that sets a size on an entry without one fails here. The same holds for chunks.
        if (t.contains("size")) {
            EXPECT_EQ(e.size, t["size"].get<uint32_t>());
        } else {
            EXPECT_FALSE(e.size.has_value());
        }
        if (t.contains("chunks")) {
            EXPECT_EQ(e.chunks, t["chunks"].get<uint32_t>());
        } else {
            EXPECT_FALSE(e.chunks.has_value());
        }
        // Present where the truth also fixes the final display text, which matters for entries
        // whose valueText is null.
        if (t.contains("value")) {
            EXPECT_EQ(e.value(), t["value"].get<std::string>());
        }
    }
}

// The three page kinds need not add up to pages: a page that is being freed or has a damaged state
// word is counted in pages alone.
void expectStatsMatch(const NvsInfo& info, const json& t) {
    EXPECT_EQ(info.pages, t["pages"].get<int>());
    EXPECT_EQ(info.activePages, t["activePages"].get<int>());
    EXPECT_EQ(info.fullPages, t["fullPages"].get<int>());
    EXPECT_EQ(info.emptyPages, t["emptyPages"].get<int>());
    EXPECT_EQ(info.usedEntries, t["usedEntries"].get<int>());
    EXPECT_EQ(info.erasedEntries, t["erasedEntries"].get<int>());
}

// ---- Real partitions made by the vendor's generator ----

class NvsFixture : public testing::TestWithParam<const char*> {};

TEST_P(NvsFixture, DecodesToTheGroundTruth) {
    const std::string base = kFixtures + "/nvs/" + GetParam();
    const json truth = readJson(base + ".json");
    const auto bytes = readFile(base + ".bin");
    // Stops early if the binary and the JSON do not belong together, since every later mismatch
    // would then mislead.
    ASSERT_EQ(bytes.size(), truth["partitionSize"].get<size_t>());

    const NvsInfo info = parseNvs(bytes);

    expectStatsMatch(info, truth);
    EXPECT_EQ(static_cast<int>(info.entries.size()), truth["keyCount"].get<int>());
    expectEntriesMatch(info.entries, truth["entries"]);
}

TEST_P(NvsFixture, CountsEachUsedSlotOnceNamespaceDefinitionsIncluded) {
    const std::string base = kFixtures + "/nvs/" + GetParam();
    const json truth = readJson(base + ".json");
    const NvsInfo info = parseNvs(readFile(base + ".bin"));

    int slots = 0;
    // The truth lists the occupied slots page by page, so their sum is a second, independent way
    // to reach usedEntries.
    for (const json& n : truth["slotsPerWrittenPage"]) slots += n.get<int>();
    EXPECT_EQ(info.usedEntries, slots);
    // The alternative figure counts namespace definitions twice. Requiring a difference also
    // proves that the fixture can tell the two ways of counting apart.
    EXPECT_NE(info.usedEntries, truth["usedAlternative_nsDefsTwice"].get<int>());
}

INSTANTIATE_TEST_SUITE_P(Generated, NvsFixture,
                         testing::Values("nvs_legacy_v1", "nvs_scalars", "nvs_strings_blobs", "nvs_many_keys"),
                         vyn::testing_support::StringParamName());

// ---- NVS partitions inside whole-flash images ----

class NvsInFlashImage : public testing::TestWithParam<const char*> {};

TEST_P(NvsInFlashImage, PartitionAtItsTableOffsetDecodesToTheGroundTruth) {
    const std::string base = kFixtures + "/flash_images/" + GetParam();
    const json truth = readJson(base + ".json");
    const auto image = readFile(base + ".bin");

    int nvsPartitions = 0;
    for (const json& part : truth["partitions"]) {
        // Partitions without NVS data either lack the "nvs" key or carry null there; both are
        // passed over.
        if (!part.contains("nvs") || part["nvs"].is_null()) continue;
        ++nvsPartitions;
        SCOPED_TRACE(part["name"].get<std::string>());
        const size_t offset = part["offset"].get<size_t>();
        // The device scan hands over at most the first 512 KiB of a partition.
        const size_t size = std::min<size_t>(part["size"].get<size_t>(), 512 * 1024);
        // subspan has undefined behaviour when the range leaves the image, so this must stop the
        // test before the call.
        ASSERT_LE(offset + size, image.size());
        const NvsInfo info = parseNvs(std::span<const uint8_t>(image).subspan(offset, size));

        const json& summary = part["nvs"];
        expectStatsMatch(info, summary);
        EXPECT_EQ(static_cast<int>(info.entries.size()), summary["keys"].get<int>());
        EXPECT_EQ(info.usedEntries, part["statusArgs"]["used"].get<int>());
        // The total covers the slots of every whole page, whatever its state, and not just those
        // of pages in use.
        EXPECT_EQ(info.pages * kNvsEntriesPerPage, part["statusArgs"]["total"].get<int>());
        // The image's JSON holds only a summary for the partition; the full key list is in a
        // separate file that the summary names.
        const json full = readJson(kFixtures + "/flash_images/" + summary["truthFile"].get<std::string>());
        expectEntriesMatch(info.entries, full["entries"]);
    }
    // Without this count the test would pass without checking anything if the loop skipped every
    // partition.
    EXPECT_EQ(nvsPartitions, 1);
}

INSTANTIATE_TEST_SUITE_P(Images, NvsInFlashImage,
                         testing::Values("flash_esp32_4mb", "flash_esp32_beyond_4mb", "flash_esp32s3_8mb"),
                         vyn::testing_support::StringParamName());

// ---- Hand-made pages, for faults and corner cases the generator never writes ----

constexpr uint32_t kActive = 0xFFFFFFFE;
// Each step of a page's life clears one more low bit, from FE to FC to F8, which flash memory can
// do without an erase.
constexpr uint32_t kFull = 0xFFFFFFFC;
constexpr uint32_t kFreeing = 0xFFFFFFF8;

// One 4096-byte page: state word, entry state bitmap, 126 entries of 32 bytes.
struct Page {
    // Starts as erased flash: with all bits set, each two-bit slot state reads 3, meaning empty.
    // No checksums are computed for the header or the entries, so these pages decode only while
    // the parser does not insist on them.
    std::array<uint8_t, 4096> b;

    explicit Page(uint32_t state) {
        b.fill(0xFF);
        std::memcpy(b.data(), &state, 4);
    }
    // Sets the two-bit state of slot n: 3 is empty, 2 written, 0 erased. Four slots share a byte,
    // starting at offset 32. For slot 5 and state 2 the byte is 33 and the shift 2, so FF is
    // masked to F3 and becomes FB. The old bits are cleared first because, unlike flash, a test
    // may set any state over any other.
    void slotState(int n, unsigned st) {
        uint8_t& byte = b[32 + n / 4];
        byte = static_cast<uint8_t>((byte & ~(3u << (2 * (n % 4)))) | (st << (2 * (n % 4))));
    }
    // The state word's 32-byte header and the 32-byte bitmap come first, hence 64. Slot 125 ends
    // exactly at byte 4096, so n must stay below 126.
    uint8_t* entry(int n) { return b.data() + 64 + 32 * n; }
    // A written entry at slot n; the span byte is written as given, and the
    // following `payloadSlots` slots are marked written like real continuation slots.
    void put(int n, uint8_t ns, uint8_t type, const std::string& key, std::array<uint8_t, 8> data, uint8_t span = 1,
             int payloadSlots = 0) {
        // Marks the slot written, so a test that wants another state must call slotState after
        // put, not before.
        slotState(n, 2);
        uint8_t* e = entry(n);
        // Clears the first 24 bytes, which pads a short key with NULs. A key of 16 bytes fills its
        // field and has no terminator.
        std::memset(e, 0, 24);
        e[0] = ns;
        e[1] = type;
        e[2] = span;
        std::memcpy(e + 8, key.data(), std::min<size_t>(key.size(), 16));
        std::memcpy(e + 24, data.data(), 8);
        // Stops at slot 125 even if the caller asks for more. Only the states change here; the
        // payload bytes are left as they were.
        for (int i = 1; i <= payloadSlots && n + i < 126; ++i) slotState(n + i, 2);
    }
    // A namespace definition is an ordinary one-byte entry in namespace 0: its key is the name and
    // its first data byte is the index that other entries refer to.
    void defineNamespace(int n, const std::string& name, uint8_t index) { put(n, 0, 0x01, name, {index}); }
    // A string entry whose length field and payload bytes are given separately;
    // the payload slots are zero-padded.
    void putString(int n, uint8_t ns, const std::string& key, uint16_t lengthField, const std::string& payload) {
        // Rounds up to whole slots: 6 bytes take 1 slot, 64 take 2, 65 would take 3 and an empty
        // payload takes none. The caller must leave room for them, so n + slots may not exceed
        // 125.
        const int slots = static_cast<int>((payload.size() + 31) / 32);
        // The length is stored low byte first and does not have to agree with the payload. The
        // span is always correct here, one slot for the entry plus its payload slots.
        put(n, ns, 0x21, key, {static_cast<uint8_t>(lengthField), static_cast<uint8_t>(lengthField >> 8)},
            static_cast<uint8_t>(1 + slots), slots);
        std::memset(entry(n + 1), 0, 32 * static_cast<size_t>(slots));
        std::memcpy(entry(n + 1), payload.data(), payload.size());
    }
};

// Braces copy the pages into the list, so each page must be finished before this call; later edits
// do not reach the bytes.
std::vector<uint8_t> partition(std::initializer_list<Page> pages, size_t trailing = 0) {
    std::vector<uint8_t> out;
    for (const Page& p : pages) out.insert(out.end(), p.b.begin(), p.b.end());
    out.insert(out.end(), trailing, 0x00);
    return out;
}

// Returns the first match, or null if there is none. The pointer refers into info.entries, so it
// must not outlive info.
const NvsEntry* find(const NvsInfo& info, const std::string& ns, const std::string& key) {
    for (const NvsEntry& e : info.entries)
        if (e.ns == ns && e.key == key) return &e;
    return nullptr;
}

TEST(NvsEdge, ErasedFlashCountsEveryWholePageEmptyAndIgnoresTheTrailingPiece) {
    std::vector<uint8_t> bytes(3 * 4096 + 100, 0xFF);
    const NvsInfo info = parseNvs(bytes);
    EXPECT_EQ(info.pages, 3);
    EXPECT_EQ(info.emptyPages, 3);
    // An erased page belongs to neither group, although its slots could all still be written.
    EXPECT_EQ(info.activePages + info.fullPages, 0);
    EXPECT_EQ(info.usedEntries, 0);
    EXPECT_EQ(info.erasedEntries, 0);
    EXPECT_TRUE(info.entries.empty());
}

TEST(NvsEdge, InputShorterThanOnePageGivesAnEmptyResult) {
    const std::vector<uint8_t> bytes(4095, 0x00);
    const NvsInfo info = parseNvs(bytes);
    EXPECT_EQ(info.pages, 0);
    EXPECT_EQ(info.usedEntries + info.erasedEntries + info.emptyPages, 0);
    EXPECT_TRUE(info.entries.empty());
    // An empty span has to be accepted as well.
    EXPECT_TRUE(parseNvs({}).entries.empty());
}

// A damaged span byte must not swallow the entries behind it: an impossible
// span occupies exactly one slot and the next slot is decoded normally.
struct SpanCase {
    const char* name;
    int slot;
    uint8_t span;
    // Slots the first entry should be counted as using, which differs from span when the span is
    // impossible.
    int expectedSlots;
};

class NvsSpan : public testing::TestWithParam<SpanCase> {};

TEST_P(NvsSpan, OccupiesTheExpectedSlots) {
    const SpanCase& c = GetParam();
    Page page(kActive);
    page.defineNamespace(0, "app", 1);
    page.put(c.slot, 1, 0x01, "first", {7}, c.span);
    // Slot 126 would start at byte 4096, outside the page array, so the case at slot 125 has no
    // follower.
    if (c.slot + 1 < 126) page.put(c.slot + 1, 1, 0x01, "next", {9});
    const NvsInfo info = parseNvs(partition({page}));

    const bool nextDecoded = c.expectedSlots == 1 && c.slot + 1 < 126;
    // One slot for the namespace, the slots of "first", and "next" if it was read. The "validTwo"
    // case gives 1 + 2 + 0 = 3.
    EXPECT_EQ(info.usedEntries, 1 + c.expectedSlots + (nextDecoded ? 1 : 0));
    // The count alone cannot decide: "zero" gives 1 + 1 + 1 = 3, the same as "validTwo". Only the
    // lookup shows whether slot 6 was decoded or skipped.
    const NvsEntry* next = find(info, "app", "next");
    if (nextDecoded) {
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->valueText, "9");
    } else {
        EXPECT_EQ(next, nullptr);  // swallowed as payload of a valid multi-slot entry
    }
}

// A span is valid if slot + span is at most 126. From slot 124, span 2 reaches 126 and fits, while
// span 3 reaches 127 and falls back to one slot, as does span 2 from slot 125.
INSTANTIATE_TEST_SUITE_P(Spans, NvsSpan,
                         testing::Values(SpanCase{"zero", 5, 0, 1}, SpanCase{"huge", 5, 255, 1},
                                         SpanCase{"pastLastSlot", 124, 3, 1}, SpanCase{"endsOnLastSlot", 124, 2, 2},
                                         SpanCase{"lastSlotSpanTwo", 125, 2, 1}, SpanCase{"validTwo", 5, 2, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NvsEdge, UndefinedNamespaceIndexIsNamedByItsNumber) {
    Page page(kActive);
    // Low byte first, 34 12 is 0x1234, or 4660. Index 5 is never defined, so the entry must
    // survive under a substitute name.
    page.put(0, 5, 0x02, "orphan", {0x34, 0x12});
    const NvsInfo info = parseNvs(partition({page}));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].ns, "ns#5");
    EXPECT_EQ(info.entries[0].valueText, "4660");
}

TEST(NvsEdge, LaterNamespaceDefinitionRenamesTheIndexEverywhere) {
    Page first(kFull), second(kActive);
    first.defineNamespace(0, "old", 3);
    first.put(1, 3, 0x01, "k1", {1});
    second.defineNamespace(0, "new", 3);
    second.put(1, 3, 0x01, "k2", {2});
    const NvsInfo info = parseNvs(partition({first, second}));
    ASSERT_EQ(info.entries.size(), 2u);
    // k1 was read before the second definition, yet it shows the new name, so names have to be
    // resolved after all pages are read.
    EXPECT_EQ(info.entries[0].ns, "new");
    EXPECT_EQ(info.entries[1].ns, "new");
    // Both definitions of index 3 count, along with the two keys.
    EXPECT_EQ(info.usedEntries, 4);
}

// Page states other than empty/active/full/freeing mean a damaged header: the
// page is counted in `pages` only and its entries are not read.
TEST(NvsEdge, CorruptPageStateContributesNothingButItsPage) {
    Page corrupt(0xFFFFFFF0), active(kActive);
    corrupt.defineNamespace(0, "ghost", 1);
    corrupt.put(1, 1, 0x01, "hidden", {1});
    // Leaves an erased slot behind as well, so reading the damaged page would show in
    // erasedEntries, not just in the entries.
    corrupt.slotState(2, 0);
    active.defineNamespace(0, "app", 2);
    const NvsInfo info = parseNvs(partition({corrupt, active}));
    EXPECT_EQ(info.pages, 2);
    EXPECT_EQ(info.activePages, 1);
    EXPECT_EQ(info.fullPages + info.emptyPages, 0);
    EXPECT_EQ(info.usedEntries, 1);
    EXPECT_EQ(info.erasedEntries, 0);
    EXPECT_TRUE(info.entries.empty());
}

// A page being freed holds copies of keys that already moved to the active page.
TEST(NvsEdge, KeyInFreeingAndActivePageIsListedTwiceAndFreeingPageIsNotCounted) {
    Page freeing(kFreeing), active(kActive);
    freeing.defineNamespace(0, "app", 1);
    freeing.put(1, 1, 0x04, "boots", {10});
    active.defineNamespace(0, "app", 1);
    active.put(1, 1, 0x04, "boots", {11});
    const NvsInfo info = parseNvs(partition({freeing, active}));
    EXPECT_EQ(info.activePages, 1);
    EXPECT_EQ(info.fullPages + info.emptyPages, 0);
    // Two slots from each page: the freeing page is missing from the page counts, but its slots
    // and keys are still read.
    EXPECT_EQ(info.usedEntries, 4);
    ASSERT_EQ(info.entries.size(), 2u);
    EXPECT_EQ(info.entries[0].valueText, "10");  // found first, kept first
    EXPECT_EQ(info.entries[1].valueText, "11");
}

TEST(NvsEdge, ErasedSlotsAreCountedAndStateOneSlotsAreSkippedLikeEmptyOnes) {
    Page page(kActive);
    page.defineNamespace(0, "app", 1);
    page.put(1, 1, 0x01, "gone", {1});
    page.slotState(1, 0);
    page.put(2, 1, 0x01, "gone2", {1});
    page.slotState(2, 0);
    page.put(3, 1, 0x01, "odd", {1});
    // State 1 is neither written nor erased, so this slot appears in no count and its key is not
    // listed.
    page.slotState(3, 1);
    page.put(4, 1, 0x01, "live", {4});
    const NvsInfo info = parseNvs(partition({page}));
    EXPECT_EQ(info.erasedEntries, 2);
    // The namespace definition and "live".
    EXPECT_EQ(info.usedEntries, 2);
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].key, "live");
}

// Types the reader does not know are shown as their code and raw data bytes.
struct UnknownTypeCase {
    uint8_t code;
    // The type code is shown without zero padding, so 0x05 gives "0x5", while the data bytes
    // always take two digits.
    const char* typeName;
};

class NvsUnknownType : public testing::TestWithParam<UnknownTypeCase> {};

TEST_P(NvsUnknownType, ShowsCodeInHexAndTheEightDataBytes) {
    Page page(kActive);
    page.put(0, 1, GetParam().code, "x", {0x00, 0x01, 0xab, 0x10, 0xff, 0x7f, 0x80, 0x09});
    const NvsInfo info = parseNvs(partition({page}));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].type, GetParam().typeName);
    EXPECT_EQ(info.entries[0].valueText, "00 01 ab 10 ff 7f 80 09");
    EXPECT_EQ(info.entries[0].value(), "00 01 ab 10 ff 7f 80 09");
    EXPECT_FALSE(info.entries[0].size.has_value());
}

INSTANTIATE_TEST_SUITE_P(Codes, NvsUnknownType,
                         testing::Values(UnknownTypeCase{0x05, "0x5"}, UnknownTypeCase{0x00, "0x0"},
                                         UnknownTypeCase{0xff, "0xff"}, UnknownTypeCase{0x28, "0x28"}),
                         [](const auto& p) { return vyn::testing_support::hexName(p.param.code); });

// String payloads written by broken firmware or damaged flash.
struct StringCase {
    const char* name;
    // Counts the terminating NUL, so 120 characters of text need 121. It may also contradict the
    // payload.
    uint16_t lengthField;
    // A std::string rather than a C string, because a payload may contain a NUL in the middle;
    // such a case must pass its length explicitly.
    std::string payload;
    std::string expected;
};

class NvsString : public testing::TestWithParam<StringCase> {};

TEST_P(NvsString, ShowsTheExpectedText) {
    const StringCase& c = GetParam();
    Page page(kActive);
    page.putString(0, 1, "s", c.lengthField, c.payload);
    const NvsInfo info = parseNvs(partition({page}));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].type, "str");
    EXPECT_EQ(info.entries[0].valueText, c.expected);
}

// Exactly the longest text shown in full. One character more and the text is cut to 120 and
// followed by an ellipsis, the bytes E2 80 A6.
const std::string k120(120, 'x');

// Invalid UTF-8 turns into U+FFFD, the bytes EF BF BD. A cut-off but valid beginning such as E2 82
// gives one mark, while bytes that can never belong together give one each: two for C0 AF, three
// for ED A0 80. The literals before "A" are split because a hex escape would otherwise swallow the
// A as another digit.
INSTANTIATE_TEST_SUITE_P(
    Payloads, NvsString,
    testing::Values(
        // the length field claims far more than the two payload slots hold
        StringCase{"lengthBeyondPayload", 0xFFFF, std::string(64, 'a'), "\"" + std::string(64, 'a') + "\""},
        StringCase{"lengthShorterThanText", 3, "abcdef", "\"abc\""}, StringCase{"zeroLength", 0, "abc", "\"\""},
        StringCase{"cutAtFirstNul", 8, std::string("ab\0cd", 5), "\"ab\""},
        StringCase{"exactly120CharsNotCut", 121, k120, "\"" + k120 + "\""},
        StringCase{"121CharsCut", 122, k120 + "y", "\"" + k120 + "\xE2\x80\xA6\""},
        // multi-byte characters count as one each
        StringCase{"120TwoByteCharsNotCut", 241,
                   [] {
                       // 120 characters of two bytes make 240 bytes, plus the NUL 241. A limit
                       // counted in bytes would cut this text in half.
                       std::string s;
                       for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
                       return s;
                   }(),
                   [] {
                       // The quotes lie outside the limit of 120 characters.
                       std::string s = "\"";
                       for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
                       return s + "\"";
                   }()},
        StringCase{"loneLeadByteAtEnd", 3, "a\xC3", "\"a\xEF\xBF\xBD\""},
        StringCase{"truncatedThreeByteThenAscii", 4,
                   "\xE2\x82"
                   "A",
                   "\"\xEF\xBF\xBD"
                   "A\""},
        StringCase{"overlongSlash", 3, "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        StringCase{"surrogate", 4, "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        StringCase{"aboveUnicodeRange", 5, "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        StringCase{"fourByteEmojiKept", 5, "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NvsEdge, StringWithoutPayloadSlotsIsEmpty) {
    Page page(kActive);
    // The span, not the length field, bounds the payload. Trusting the 50 would read the unwritten
    // slots that follow.
    page.put(0, 1, 0x21, "s", {50, 0});  // span 1: no payload at all
    const NvsInfo info = parseNvs(partition({page}));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].valueText, "\"\"");
}

TEST(NvsEdge, KeyBytesAreLatin1AndASixteenByteKeyWithoutNulIsKeptWhole) {
    Page page(kActive);
    page.defineNamespace(0, "caf\xE9", 1);
    // The key runs right up to the data bytes, so a reader that searched for a NUL beyond 16 bytes
    // would append the value byte 01.
    page.put(1, 1, 0x01, "0123456789abcdef", {1});
    const NvsInfo info = parseNvs(partition({page}));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].ns, "caf\xC3\xA9");
    EXPECT_EQ(info.entries[0].key, "0123456789abcdef");
}

TEST(NvsEdge, SortsByNamespaceThenKeyByCharacterCode) {
    Page page(kActive);
    page.defineNamespace(0, "wifi", 1);
    page.defineNamespace(1, "app", 2);
    page.defineNamespace(2, "\xE9t\xE9", 3);
    page.put(3, 1, 0x01, "alpha", {1});
    page.put(4, 2, 0x01, "zeta", {2});
    page.put(5, 2, 0x01, "Zeta", {3});
    page.put(6, 3, 0x01, "k", {4});
    // Index 9 has no definition, so the entry sorts by its substitute name "ns#9", between "app"
    // and "wifi".
    page.put(7, 9, 0x01, "k", {5});
    const NvsInfo info = parseNvs(partition({page}));
    std::vector<std::string> order;
    for (const NvsEntry& e : info.entries) order.push_back(e.ns + "/" + e.key);
    // Slot order and index order both differ from this result. Capital Z (5A) precedes z (7A), and
    // the accented name follows "wifi" because its first character is E9.
    EXPECT_EQ(order, (std::vector<std::string>{"app/Zeta", "app/zeta", "ns#9/k", "wifi/alpha", "\xC3\xA9t\xC3\xA9/k"}));
}

TEST(NvsEdge, BlobValueFollowsTheCurrentLanguage) {
    // Built directly, without parsing. With no valueText, value() has to compose its text from
    // size and chunks.
    NvsEntry blobIdx{"n", "k", "blob_idx", std::nullopt, 4000u, 2u};
    NvsEntry blob{"n", "k", "blob", std::nullopt, 300u, std::nullopt};
    for (AppLang lang : {AppLang::en, AppLang::de, AppLang::ja}) {
        // The same two objects are asked again under each language, so value() must not keep the
        // text from an earlier call.
        LangGuard guard(lang);
        EXPECT_EQ(blobIdx.value(), trIn(lang, "nvs.blobIdx", {{"n", 4000}, {"chunks", 2}}));
        EXPECT_EQ(blob.value(), trIn(lang, "nvs.blob", {{"n", 300}}));
    }
}

}  // namespace
