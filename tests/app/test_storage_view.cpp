// The Flash & FS page's view of a device report: the flash map and its
// legend, the segment layout in pixels, the selection rule, usage texts, the
// NVS filter with secrets hidden, the LittleFS tree rows, the detail card, a
// language switch, and the models under QAbstractItemModelTester. Reports are
// filled from the real fixtures (partition layouts, NVS partitions and
// LittleFS images decoded by the program's own readers) where they fit.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/controller.h"
#include "app/secrets.h"
#include "app/storage_view.h"
#include "fs/littlefs_format.h"
#include "support/fixtures.h"

using namespace vyn;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {

// The constant is 64 bits wide, so expressions such as 4 * kMiB - 0x9000 are computed in uint64_t
// like the offsets and sizes they are compared with.
constexpr uint64_t kMiB = 1024 * 1024;

// Qt needs one application object before signals and event-driven objects are used, and it keeps
// references to argc and argv. All three are function-local statics, so they are built on the
// first call, shared by the tests of the process, and outlive each Host.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_storage_view";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// A controller that never connects: the view only needs it for saving.
struct Host {
    // Declared before the controller because members are destroyed in reverse order: the directory
    // that holds settings.json is still there while the controller shuts down.
    testing_support::TempDir tmp{"vyn-storage-"};
    std::unique_ptr<AppController> c;
    std::vector<std::string> asked;  // proposed names of save questions

    // The application object must exist before the controller is built, so app() comes first. The
    // language is a global shared by all tests of the process, and the expected texts are English,
    // so it is set here rather than assumed.
    Host() {
        app();
        L.lang = AppLang::en;
        AppController::Options o;
        // The port list is always empty and the stub lookup always yields nothing, so a test
        // depends neither on the serial ports of the machine nor on stub files.
        o.listPorts = [] { return std::vector<SerialPortInfo>{}; };
        o.readStub = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        o.settingsFile = tmp.path() / "settings.json";
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        c = std::make_unique<AppController>(o);
        // Each save question is recorded and answered at once with an empty value, so a test can
        // read the proposed names right after the call that asked. The lambda captures this, which
        // stays valid because Host can be neither copied nor moved and owns the controller that
        // emits the signal.
        QObject::connect(c.get(), &AppController::saveRequested, [this](const QString& name) {
            asked.push_back(name.toStdString());
            c->answerSave({});
        });
    }
    // Runs even when an ASSERT leaves the test early, so a test that switched to German does not
    // pass that language on to the next one.
    ~Host() { L.lang = AppLang::en; }
    StorageView& view() { return c->storage(); }
};

// Builds a partition row as a scan would report it. Leaving out used means that the use is
// unknown, which the page shows as a dash; passing 0 means known to be empty and is shown as 0%.
PartitionReport row(const std::string& name, uint8_t type, uint8_t subtype, uint32_t offset, uint32_t size,
                    std::optional<uint64_t> used = std::nullopt) {
    PartitionReport r;
    r.partition = Partition{name, type, subtype, offset, size};
    r.used = used;
    return r;
}

// Gives a report that claims a partition table but has no partitions yet; callers add rows or
// clear hasTable. With flashSize empty the map has to derive its length from the partitions.
DeviceReport esp32Report(std::optional<uint32_t> flashSize, uint32_t bootOffset = 0x1000) {
    DeviceReport rep;
    rep.chip.chip = "ESP32";
    rep.chip.flashSize = flashSize;
    rep.chip.bootOffset = bootOffset;
    rep.hasTable = true;
    return rep;
}

AppImageInfo bootloaderOf(uint64_t size) {
    AppImageInfo b;
    b.imageSize = size;
    return b;
}

// The partitions of a whole-flash fixture's ground truth, as the scan reports them.
DeviceReport reportFromFlashTruth(const std::string& image) {
    // A fixture that is missing or unreadable throws here and fails the test, instead of giving an
    // empty report whose mismatches would be hard to read.
    const json t = testing_support::readJsonOrThrow(testing_support::fixturePath("flash_images/" + image + ".json"));
    DeviceReport rep;
    rep.chip.chip = t.at("chip").get<std::string>();
    rep.chip.flashSize = t.at("flashSize").get<uint32_t>();
    // The boot offset is derived from the chip name and not read from the JSON: 0x1000 for an
    // ESP32 and 0 for anything else, which suits the ESP8266 image, whose bootloader starts at
    // address 0.
    rep.chip.bootOffset = rep.chip.chip == "ESP32" ? 0x1000 : 0;
    rep.hasTable = t.at("hasTable").get<bool>();
    rep.isEsp8266 = t.at("isEsp8266").get<bool>();
    if (!t.at("bootloader").is_null())
        rep.bootloader = bootloaderOf(t.at("bootloader").at("imageSize").get<uint64_t>());
    // The order of the JSON array is kept, because a position in this list is what partitionIndex,
    // select() and the model rows refer to.
    for (const json& p : t.at("partitions")) {
        PartitionReport r =
            row(p.at("name").get<std::string>(), p.at("type").get<uint8_t>(), p.at("subtype").get<uint8_t>(),
                p.at("offset").get<uint32_t>(), p.at("size").get<uint32_t>());
        // A null in the ground truth leaves the optional empty, so "use unknown" stays distinct
        // from a measured 0. The error text on the next line is treated the same way.
        if (!p.at("used").is_null()) r.used = p.at("used").get<uint64_t>();
        if (!p.at("error").is_null()) r.error = p.at("error").get<std::string>();
        r.boot = p.at("boot").get<bool>();
        // The status is set by its key and not by a finished text, so that status() can give the
        // wording of the current language after a switch.
        r.setStatus(p.at("statusKey").get<std::string>());
        rep.partitions.push_back(std::move(r));
    }
    return rep;
}

Bytes fixtureBytes(const std::string& rel) {
    return testing_support::readFileOrThrow(testing_support::fixturePath(rel));
}

// Mounts an image through the program's own reader, which asks for blocks by number, and turns the
// result into the FsInfo the page shows. The callback holds its own copy of the image, so it does
// not depend on a local variable of this function.
FsInfo mountFixture(const std::string& rel, uint32_t blockSize = 4096) {
    const Bytes image = fixtureBytes(rel);
    LittleFsReader reader(
        [image, blockSize](uint32_t b) {
            const size_t at = static_cast<size_t>(b) * blockSize;
            // A block that does not fit completely is refused, never returned short. With a
            // 16-block image of 65536 bytes, block 15 ends exactly at 65536 and is served, while
            // block 16 throws.
            if (at + blockSize > image.size()) throw std::out_of_range("block beyond the image");
            return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                         image.begin() + static_cast<std::ptrdiff_t>(at + blockSize));
        },
        blockSize);
    return LittleFsFormat::describe(reader.mount());
}

NvsEntry strEntry(const std::string& ns, const std::string& key, const std::string& value) {
    NvsEntry e;
    e.ns = ns;
    e.key = key;
    e.type = "str";
    e.valueText = value;
    return e;
}

// The path is the parent's path, a slash and the name, so the root is passed as an empty string:
// "" and "README" give "/README", whereas "/" would give "//README". The page finds folders and
// files by this path.
FsEntry file(const std::string& dirPath, const std::string& name, uint32_t size) {
    FsEntry e;
    e.name = name;
    e.path = dirPath + "/" + name;
    e.size = size;
    return e;
}

// The children are taken as they are and their paths are not adjusted, so the caller must build
// them with the path this directory will get: dir("", "www", ...) needs children made with "/www".
FsEntry dir(const std::string& parentPath, const std::string& name, std::vector<FsEntry> children) {
    FsEntry e;
    e.isDir = true;
    e.name = name;
    e.path = parentPath + "/" + name;
    e.children = std::move(children);
    return e;
}

// Converts to std::string so that a failed comparison prints readable text. A key that is absent
// from a QVariantMap gives an invalid QVariant and so an empty string here, not an error.
std::string s(const QVariant& v) { return v.toString().toStdString(); }

// ---------------------------------------------------------------- the flash map

struct Seg {
    MapSegment::Kind kind;
    std::string label;
    // The use is a plain number here, so an unknown use is expected as 0: the factory partition
    // below has no figure in its report and is listed with 0.
    uint64_t offset, size, used;
    // Position in the report's partition list, or -1 for a stretch that is no partition, such as
    // the bootloader, the table or a gap.
    int partitionIndex;
    bool muted, beyondChip;
};

struct MapCase {
    std::string name;
    // A function and not a finished report, so that fixture files are read when the case runs.
    // mapCases() itself is evaluated while the tests are being registered, where an exception from
    // a missing file would take down more than its own case.
    std::function<DeviceReport()> report;
    uint64_t flashSize, span;
    std::vector<Seg> segments;
    // Expected rows in display order. The values are formatted texts, so rounding and units are
    // checked as well.
    std::vector<std::pair<std::string, std::string>> legend;  // label, value
};

// GoogleTest finds this overload by argument type and prints the case name instead of a dump of
// the object's bytes. The same name becomes part of the test name, so it must be unique and made
// of letters, digits and underscores.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

using K = MapSegment::Kind;

// Expected values are written out by hand and not computed with the code under test. In each case
// the segments follow one another without a hole from address 0 to the span, so changing one
// partition means adjusting the neighbouring gaps and the legend totals too.
std::vector<MapCase> mapCases() {
    return {
        {"Esp32WithoutATable",
         [] {
             DeviceReport r = esp32Report(4 * kMiB);
             // Without a table its sector at 0x8000 is still drawn, but with 0 bytes used instead
             // of the 3072 expected when a table exists. The legend gains the row "not found", and
             // everything from 0x9000 on is one gap of 4157440 bytes, shown as 3.96 MB.
             r.hasTable = false;
             r.bootloader = bootloaderOf(26752);
             return r;
         },
         4 * kMiB,
         4 * kMiB,
         {{K::reserved, "reserved", 0, 0x1000, 0, -1, true, false},
          {K::bootloader, "bootloader", 0x1000, 0x7000, 26752, -1, false, false},
          {K::table, "partition table", 0x8000, 0x1000, 0, -1, false, false},
          {K::unallocated, "unallocated", 0x9000, 4 * kMiB - 0x9000, 0, -1, true, false}},
         {{"Used by data", "26.1 KB"},
          {"Allocated to partitions", "0 B"},
          {"Unallocated", "3.96 MB"},
          {"Partition table", "not found"}}},
        {"BootloaderAt0x2000",
         [] {
             // The later boot offset widens the reserved stretch to 0x2000 and leaves 0x6000 up to
             // the table at 0x8000. The two gaps, 0x1000 and 0xF0000, add up to the 964 KB of the
             // legend. "Used by data" is the 4 KB of nvs alone: the factory partition has no
             // figure, and the 3072 bytes of the table are not counted.
             DeviceReport r = esp32Report(2 * kMiB, 0x2000);
             r.partitions = {row("nvs", 1, 2, 0x9000, 0x6000, 0x1000), row("factory", 0, 0, 0x10000, 0x100000)};
             return r;
         },
         2 * kMiB,
         2 * kMiB,
         {{K::reserved, "reserved", 0, 0x2000, 0, -1, true, false},
          {K::bootloader, "bootloader", 0x2000, 0x6000, 0, -1, false, false},
          {K::table, "partition table", 0x8000, 0x1000, 3072, -1, false, false},
          {K::partition, "nvs", 0x9000, 0x6000, 0x1000, 0, false, false},
          {K::unallocated, "unallocated", 0xF000, 0x1000, 0, -1, true, false},
          {K::partition, "factory", 0x10000, 0x100000, 0, 1, false, false},
          {K::unallocated, "unallocated", 0x110000, 2 * kMiB - 0x110000, 0, -1, true, false}},
         {{"Used by data", "4 KB"}, {"Allocated to partitions", "1.02 MB"}, {"Unallocated", "964 KB"}}},
        {"Esp8266Layout",
         [] { return reportFromFlashTruth("flash_esp8266_4mb"); },
         4 * kMiB,
         4 * kMiB,
         {{K::bootloader, "bootloader", 0, 0x1000, 3504, -1, false, false},
          {K::partition, "firmware", 0x1000, 0x45000, 279152, 0, false, false},
          {K::unallocated, "unallocated", 0x46000, 0x200000 - 0x46000, 0, -1, true, false},
          {K::partition, "fs", 0x200000, 0x1FA000, 77824, 1, false, false},
          {K::partition, "eeprom", 0x3FA000, 0x1000, 0, 2, false, false},
          {K::partition, "rf_cal", 0x3FB000, 0x1000, 0, 3, false, false},
          {K::partition, "sdk_params", 0x3FC000, 0x4000, 0, 4, false, false}},
         // No table row for an ESP8266; nothing is reserved for a table either.
         {{"Used by data", "352.0 KB"}, {"Allocated to partitions", "2.27 MB"}, {"Unallocated", "1.73 MB"}}},
        {"UnknownFlashSizeSpansTheLastPartitionEnd",
         [] {
             // With no flash size the end of the last partition decides: 0x400000 + 0x400000 is 8
             // MiB. The two partitions meet at 0x400000, so no gap segment may appear between
             // them.
             DeviceReport r = esp32Report(std::nullopt);
             r.partitions = {row("app", 0, 0, 0x10000, 0x3F0000), row("big", 1, 0x83, 0x400000, 0x400000)};
             return r;
         },
         8 * kMiB,
         8 * kMiB,
         {{K::reserved, "reserved", 0, 0x1000, 0, -1, true, false},
          {K::bootloader, "bootloader", 0x1000, 0x7000, 0, -1, false, false},
          {K::table, "partition table", 0x8000, 0x1000, 3072, -1, false, false},
          {K::unallocated, "unallocated", 0x9000, 0x7000, 0, -1, true, false},
          {K::partition, "app", 0x10000, 0x3F0000, 0, 0, false, false},
          {K::partition, "big", 0x400000, 0x400000, 0, 1, false, false}},
         {{"Used by data", "0 B"}, {"Allocated to partitions", "7.94 MB"}, {"Unallocated", "28 KB"}}},
        {"UnknownFlashSizeStillSpansFourMiB",
         [] {
             // The last partition ends at 0x10000 + 0x1F0000, which is 2 MiB, yet the map must not
             // shrink below 4 MiB. The rest becomes a second gap, and with the 28 KB before the
             // app the legend shows 2.03 MB unallocated.
             DeviceReport r = esp32Report(std::nullopt);
             r.partitions = {row("app", 0, 0, 0x10000, 0x1F0000)};
             return r;
         },
         4 * kMiB,
         4 * kMiB,
         {{K::reserved, "reserved", 0, 0x1000, 0, -1, true, false},
          {K::bootloader, "bootloader", 0x1000, 0x7000, 0, -1, false, false},
          {K::table, "partition table", 0x8000, 0x1000, 3072, -1, false, false},
          {K::unallocated, "unallocated", 0x9000, 0x7000, 0, -1, true, false},
          {K::partition, "app", 0x10000, 0x1F0000, 0, 0, false, false},
          {K::unallocated, "unallocated", 2 * kMiB, 2 * kMiB, 0, -1, true, false}},
         {{"Used by data", "0 B"}, {"Allocated to partitions", "1.94 MB"}, {"Unallocated", "2.03 MB"}}},
        {"PartitionsBeyondTheChip",
         [] { return reportFromFlashTruth("flash_esp32_beyond_4mb"); },
         4 * kMiB,
         6 * kMiB,
         {{K::reserved, "reserved", 0, 0x1000, 0, -1, true, false},
          {K::bootloader, "bootloader", 0x1000, 0x7000, 17536, -1, false, false},
          {K::table, "partition table", 0x8000, 0x1000, 3072, -1, false, false},
          {K::partition, "nvs", 0x9000, 0x3000, 878, 0, false, false},
          {K::unallocated, "unallocated", 0xC000, 0x2000, 0, -1, true, false},
          {K::partition, "otadata", 0xE000, 0x2000, 0, 1, false, false},
          {K::partition, "app0", 0x10000, 0x140000, 306928, 2, false, false},
          {K::partition, "app1", 0x150000, 0x140000, 0, 3, false, false},
          {K::partition, "spiffs", 0x290000, 0x160000, 0, 4, false, false},
          {K::partition, "coredump", 0x3F0000, 0x10000, 0, 5, false, false},
          {K::partition, "far_app", 0x400000, 0x100000, 0, 6, false, true},
          {K::partition, "far_fs", 0x500000, 0x100000, 0, 7, false, true}},
         // Allocated exceeds the chip: nothing is unallocated, never a negative size.
         {{"Used by data", "317.7 KB"}, {"Allocated to partitions", "5.96 MB"}, {"Unallocated", "0 B"}}},
    };
}

class FlashMap : public ::testing::TestWithParam<MapCase> {};

// Checks the chain the page uses: flash size, then map span, then segments laid over that span,
// and finally the legend. The counts are asserted before the loops, since both loops index the
// expected list by the position in the actual one.
TEST_P(FlashMap, SegmentsAndLegendInAddressOrder) {
    // Segment labels and legend texts are translated, and this test creates no Host that would set
    // the language.
    L.lang = AppLang::en;
    const MapCase& c = GetParam();
    const DeviceReport rep = c.report();
    EXPECT_EQ(reportFlashSize(rep), c.flashSize);
    // The span is an input of mapSegments below; with a wrong span all later comparisons would
    // fail for the same reason, so the test stops here.
    ASSERT_EQ(mapSpan(rep), c.span);
    const auto got = mapSegments(rep, c.span);
    ASSERT_EQ(got.size(), c.segments.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const Seg& w = c.segments[i];
        EXPECT_EQ(got[i].kind, w.kind);
        EXPECT_EQ(got[i].label, w.label);
        EXPECT_EQ(got[i].offset, w.offset);
        EXPECT_EQ(got[i].size, w.size);
        EXPECT_EQ(got[i].used, w.used);
        EXPECT_EQ(got[i].partitionIndex, w.partitionIndex);
        EXPECT_EQ(got[i].muted, w.muted);
        EXPECT_EQ(got[i].beyondChip, w.beyondChip);
    }
    // The legend is measured against the chip's size and not against the span. They differ for
    // partitions beyond the chip, 4 MiB against 6 MiB, where using the span would report free
    // space that the chip does not have.
    const auto legend = mapLegend(rep, c.flashSize);
    ASSERT_EQ(legend.size(), c.legend.size());
    for (size_t i = 0; i < legend.size(); ++i) {
        EXPECT_EQ(legend[i].label, c.legend[i].first) << i;
        EXPECT_EQ(legend[i].value, c.legend[i].second) << i;
    }
    // The "not found" row must come last and appear exactly when a table was expected and is
    // missing; an ESP8266 has none to miss. Each case lists at least three legend rows, so back()
    // is valid after the size check.
    EXPECT_EQ(legend.back().kind == LegendItem::Kind::tableMissing, !rep.hasTable && !rep.isEsp8266);
}

INSTANTIATE_TEST_SUITE_P(Reports, FlashMap, ::testing::ValuesIn(mapCases()),
                         [](const auto& p) { return p.param.name; });

TEST(StorageViewMap, TheViewShowsWhereTheChipEndsAndNamesTheAxis) {
    Host h;
    StorageView& v = h.view();
    v.setReport(reportFromFlashTruth("flash_esp32_beyond_4mb"), false);
    // The chip ends at 4 MiB on a map of 6 MiB, because far_fs ends at 0x600000. The axis then
    // names the start, the middle and the end of the map, not of the chip.
    EXPECT_DOUBLE_EQ(v.chipEndFraction(), 4.0 / 6.0);
    EXPECT_EQ(v.axisLabels(), (QStringList{"0x000000", "0x300000", "0x600000"}));
    const QVariantList segs = v.segments();
    ASSERT_EQ(segs.size(), 12);
    const QVariantMap nvs = segs[3].toMap();
    // 878 of 12288 bytes is 7.145%, shown as 7.1%. The tooltip has one line each for the name, the
    // range and the use.
    EXPECT_EQ(s(nvs["tooltip"]), "nvs\n0x009000 · 12 KB\nused 878 B (7.1%)");
    EXPECT_EQ(s(segs[4].toMap()["tooltip"]), "unallocated\n0x00C000 · 8 KB");  // muted: no usage line
    EXPECT_EQ(s(nvs["partKind"]), "nvs");
    EXPECT_EQ(s(segs[7].toMap()["partKind"]), "app");
    // Application partitions count for the colour: app1 is the second, far_app the third.
    EXPECT_EQ(segs[7].toMap()["appIndex"].toInt(), 1);
    EXPECT_EQ(segs[10].toMap()["appIndex"].toInt(), 2);
    EXPECT_TRUE(segs[10].toMap()["beyondChip"].toBool());
    EXPECT_EQ(segs[0].toMap()["partitionIndex"].toInt(), -1);
    // The subtitle gives the size of the chip, 4 MB, even though the map drawn below it is 6 MB
    // long.
    EXPECT_EQ(s(v.subtitle()), "4 MB · partitions: 8");

    // Without a chip flash size the map ends where the chip is taken to end.
    v.setReport(reportFromFlashTruth("flash_esp32_4mb"), true);
    EXPECT_DOUBLE_EQ(v.chipEndFraction(), 1.0);
    // The second argument of setReport marks the data as kept from an earlier connection, and the
    // subtitle says so; the call above with false has no such ending.
    EXPECT_EQ(s(v.subtitle()), "4 MB · partitions: 6 · data from the last connection");
    EXPECT_EQ(s(v.tableTitle()), "Partition table");
    // The layout must return one box per segment, since boxes and segments are matched by
    // position.
    EXPECT_EQ(v.segmentBoxes(600).size(), v.segments().size());
}

// ---------------------------------------------------------------- segment layout

struct LayoutCase {
    std::string name;
    std::vector<uint64_t> sizes;
    double width;
    std::vector<double> widths;  // empty: only the general rules are checked
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The expected widths follow from a gap of 2 between boxes and a minimum width of 10.
// "Proportional": 404 minus two gaps leaves 400, split 1:1:2 into 100, 100 and 200.
// "SmallOneGetsTheMinimum": 202 minus one gap leaves 200, the small box is raised to 10 and the
// large one keeps 190.
std::vector<LayoutCase> layoutCases() {
    // One segment is 1024 times as large as the other 94. The gaps take 188 of the 600 pixels and
    // leave 412, about 4.3 per box, which is less than the minimum of 10. The minimum cannot be
    // kept then, and all boxes, the large one included, get the same width.
    std::vector<uint64_t> many(95, 0x1000);
    many[3] = 0x400000;
    // "GapsWiderThanTheRow" is the case where even the gaps do not fit: nine gaps of 2 need 18 but
    // the row has 12. The gaps are dropped and ten boxes of 1.2 fill the row. Zero sizes must not
    // lead to a division by zero, so they share the 100 that one gap leaves of 102.
    return {
        {"Proportional", {1, 1, 2}, 404, {100, 100, 200}},
        {"SmallOneGetsTheMinimum", {1000, 1}, 202, {190, 10}},
        // Shrinking the big ones pushes the middle one under the minimum too.
        {"MinimumCascades", {1000, 14, 1}, 104, {80, 10, 10}},
        {"NinetyFivePartitionsIn600Pixels", many, 600, std::vector<double>(95, (600.0 - 94 * 2) / 95)},
        {"AllZeroSizesShareEqually", {0, 0}, 102, {50, 50}},
        {"GapsWiderThanTheRow", std::vector<uint64_t>(10, 5), 12, std::vector<double>(10, 1.2)},
        {"NoWidth", {5, 6}, 0, {0, 0}},
        {"Nothing", {}, 600, {}},
    };
}

class SegmentLayout : public ::testing::TestWithParam<LayoutCase> {};

// Checks rules that hold for any input, one box per size, no negative width, no overlap and no box
// past the row's end, and then the exact widths where the case names them.
TEST_P(SegmentLayout, FitsTheRowWithoutNegativeWidths) {
    const LayoutCase& c = GetParam();
    const auto boxes = layoutSegments(c.sizes, c.width);
    ASSERT_EQ(boxes.size(), c.sizes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_GE(boxes[i].width, 0.0) << i;
        if (i > 0) {
            // The small tolerance absorbs rounding, since x is a running sum of fractional widths.
            // The gap is not demanded here, because it may shrink to nothing in a crowded row.
            EXPECT_GE(boxes[i].x, boxes[i - 1].x + boxes[i - 1].width - 1e-9) << i;
        }
        if (!c.widths.empty()) {
            EXPECT_NEAR(boxes[i].width, c.widths[i], 1e-9) << i;
        }
    }
    if (!boxes.empty()) {
        EXPECT_NEAR(boxes.front().x, 0.0, 1e-9);
        EXPECT_LE(boxes.back().x + boxes.back().width, c.width + 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SegmentLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& p) { return p.param.name; });

// Three gaps of 2 leave 294 of the 300; the two tiny segments are pinned at 10 each, and the
// remaining 274 are split 2:1 into about 182.7 and 91.3. Taking the missing pixels equally from
// both large boxes would break the ratio checked here.
TEST(SegmentLayout, WiderSegmentsKeepTheirProportionsWhenOthersArePinned) {
    const auto boxes = layoutSegments({4000, 2000, 1, 1}, 300);
    EXPECT_DOUBLE_EQ(boxes[2].width, 10);
    EXPECT_DOUBLE_EQ(boxes[3].width, 10);
    EXPECT_NEAR(boxes[0].width / boxes[1].width, 2.0, 1e-9);
    EXPECT_NEAR(boxes[3].x + boxes[3].width, 300.0, 1e-9);
    EXPECT_DOUBLE_EQ(boxes[1].x, boxes[0].width + 2);
}

// ---------------------------------------------------------------- selection

TEST(Selection, DefaultRuleAndAStoredIndexThatNoLongerFits) {
    // The positions matter below: 0 is nvs, 1 app, 2 fat, 3 lfs and 4 other. Both fat and lfs
    // qualify as file systems by subtype, so the default shows that the earlier one wins.
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("nvs", 1, 2, 0x9000, 0x5000), row("app", 0, 0, 0x10000, 0x100000),
                      row("fat", 1, 0x81, 0x110000, 0x10000), row("lfs", 1, 0x83, 0x120000, 0x10000),
                      row("other", 1, 0x99, 0x130000, 0x10000)};
    struct Case {
        // The index the user chose last, or empty if there was no choice. 5 is the first value
        // outside the list of five, and 0 has to be honoured as a real choice and not be taken for
        // "none".
        std::optional<int> stored;
        int want;
    };
    // No mounted file system yet: the first data partition of subtype fat/spiffs/littlefs.
    for (const Case& c : std::vector<Case>{{std::nullopt, 2}, {7, 2}, {5, 2}, {-1, 2}, {4, 4}, {0, 0}})
        EXPECT_EQ(effectiveSelection(rep, c.stored), c.want) << c.stored.value_or(-99);
    // The mere presence of an FsInfo counts, even an empty one. It moves the default from fat at 2
    // to lfs at 3, although fat comes first in the list.
    rep.partitions[3].fs = FsInfo{};
    EXPECT_EQ(effectiveSelection(rep, 7), 3);  // a mounted file system comes first
    DeviceReport plain = esp32Report(4 * kMiB);
    plain.partitions = {row("nvs", 1, 2, 0x9000, 0x5000), row("app", 0, 0, 0x10000, 0x100000)};
    // With neither a mounted file system nor a partition of such a subtype the default falls back
    // to the first row. With an empty list, as checked next, the answer is -1 even for a stored 0.
    EXPECT_EQ(effectiveSelection(plain, std::nullopt), 0);
    EXPECT_EQ(effectiveSelection(esp32Report(4 * kMiB), 0), -1);

    // Through the view: the stored 7 gives way to the default while the list has 5, and returns with 8.
    Host h;
    StorageView& v = h.view();
    // A copy of the five rows, with the mounted file system at 3, plus three more, so that index 7
    // is the last valid one.
    DeviceReport eight = rep;
    for (int i = 0; i < 3; ++i)
        eight.partitions.push_back(row("x" + std::to_string(i), 1, 0x99, 0x200000 + i * 0x10000, 0x10000));
    v.setReport(eight, false);
    // Created after the first setReport, so the count of 1 belongs to select(7) alone.
    QSignalSpy selections(&v, &StorageView::selectionChanged);
    v.select(7);
    EXPECT_EQ(v.selected(), 7);
    EXPECT_EQ(selections.count(), 1);
    v.select(8);  // not in the list: ignored
    EXPECT_EQ(v.selected(), 7);
    v.setReport(rep, false);
    // The shorter report makes 7 invalid and the mounted file system at 3 is shown. The stored 7
    // must not be overwritten by this default, or the next step could not return to it.
    EXPECT_EQ(v.selected(), 3);
    v.setReport(eight, false);
    EXPECT_EQ(v.selected(), 7);
    v.setReport(std::nullopt, false);
    EXPECT_EQ(v.selected(), -1);
    EXPECT_EQ(s(v.detail()["kind"]), "");
}

// ---------------------------------------------------------------- small texts

TEST(Texts, UsageAndRingPercentages) {
    L.lang = AppLang::en;
    struct Case {
        std::optional<double> f;
        std::string usage;
    };
    // Below 10% one decimal is shown, from 10% on none. 512 bytes of 1 MiB are about 0.05%, which
    // prints as "0.0%" and so stays distinguishable from exactly nothing, "0%". An empty optional
    // gives a dash.
    for (const Case& c : std::vector<Case>{{std::nullopt, "—"},
                                           {512.0 / kMiB, "0.0%"},
                                           {0.0, "0%"},
                                           {0.05, "5.0%"},
                                           {0.1, "10%"},
                                           {0.425, "42%"},
                                           {1.0, "100%"}})
        EXPECT_EQ(usagePercentText(c.f), c.usage) << c.f.value_or(-1);
    // Unlike the usage text, the ring has no special form for zero: 0.0 gives "0.0%" here and "0%"
    // in the table.
    EXPECT_EQ(ringPercentText(0.0), "0.0%");
    EXPECT_EQ(ringPercentText(0.0512), "5.1%");
    EXPECT_EQ(ringPercentText(0.8), "80%");
    // With the language's decimal separator.
    L.lang = AppLang::de;
    EXPECT_EQ(ringPercentText(0.0512), "5,1%");
    L.lang = AppLang::en;

    // The row of a 1 MiB partition with 512 bytes used, none used, and unknown use.
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("a", 1, 0x83, 0x100000, 0x100000, 512), row("b", 1, 0x83, 0x200000, 0x100000, 0),
                      row("c", 1, 0x83, 0x300000, 0x100000)};
    h.view().setReport(rep, false);
    PartitionListModel& m = h.view().partitionModel();
    EXPECT_EQ(s(m.data(m.index(0), PartitionListModel::UsageTextRole)), "0.0%");
    EXPECT_EQ(s(m.data(m.index(1), PartitionListModel::UsageTextRole)), "0%");
    EXPECT_EQ(s(m.data(m.index(2), PartitionListModel::UsageTextRole)), "—");
    // A QML delegate cannot receive an empty optional, so the role reports -1 for an unknown use.
    // That lies outside the range 0 to 1 and cannot be mistaken for an empty partition.
    EXPECT_DOUBLE_EQ(m.data(m.index(2), PartitionListModel::UsedFractionRole).toDouble(), -1.0);
}

TEST(Texts, FileIconsExistInTheEmbeddedFont) {
    // The ending after the last dot decides, in upper or lower case: "x.tar.gz" goes by gz and
    // "app.min.js" by js. Names without an ending, with nothing after the dot or with an unlisted
    // ending get the general file icon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"README", "insert_drive_file"},
        {"index.HTML", "html"},
        {"a.htm", "html"},
        {"style.css", "css"},
        {"app.min.js", "javascript"},
        {"mod.mjs", "javascript"},
        {"config.json", "data_object"},
        {"logo.PNG", "image"},
        {"i.svg", "image"},
        {"p.webp", "image"},
        {"x.tar.gz", "archive"},
        {"a.zip", "archive"},
        {"notes.md", "description"},
        {"log.txt", "description"},
        {"boot.log", "description"},
        {"fw.bin", "memory"},
        {"cfg.bak", "history"},
        {".htaccess", "insert_drive_file"},
        {"trailing.", "insert_drive_file"},
        {"data.csv", "insert_drive_file"},
    };
    for (const auto& [name, icon] : cases) EXPECT_EQ(fileIconName(name), icon) << name;

    // Every icon the page may show is a name of the Material Icons font the window embeds.
    std::ifstream scss("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
    // The skip comes after the mapping checks above, so those still count on a machine without the
    // font package; what is left out is the comparison with the font's names.
    if (!scss) GTEST_SKIP() << "the icon font's name table is not installed";
    const std::string text((std::istreambuf_iterator<char>(scss)), std::istreambuf_iterator<char>());
    // The two folder icons come from the tree model and not from fileIconName, so they are added
    // by hand. An icon newly returned for files is covered as soon as it has a row in the cases.
    std::set<std::string> icons{"folder", "folder_open"};
    for (const auto& c : cases) icons.insert(c.second);
    // The search includes the quotes and the colon, so a whole name must match: without them
    // "folder" would also be found inside "folder_open".
    for (const std::string& icon : icons) EXPECT_NE(text.find("\"" + icon + "\":"), std::string::npos) << icon;
}

TEST(Texts, PartitionSaveNamesAreSafeFileNames) {
    // The name is the partition's label followed by its offset in lower-case hex without leading
    // zeros. The offset keeps files apart when two partitions share a label.
    EXPECT_EQ(partitionSaveName(Partition{"nvs", 1, 2, 0x9000, 0x5000}), "nvs_0x9000.bin");
    EXPECT_EQ(partitionSaveName(Partition{"app0", 0, 0x10, 0x1AB000, 0x10000}), "app0_0x1ab000.bin");
    // Slashes, backslashes and colons each become an underscore, so the result has no path
    // separator and stays one file name. The dots are kept, since ".." has no effect as part of a
    // longer name.
    EXPECT_EQ(partitionSaveName(Partition{"../x/y", 1, 2, 0x9000, 0x5000}), ".._x_y_0x9000.bin");
    EXPECT_EQ(partitionSaveName(Partition{"a\\b:c", 1, 2, 0, 0x5000}), "a_b_c_0x0.bin");
    EXPECT_EQ(coreDumpSaveName(Partition{"../cd", 1, 3, 0x3F0000, 0x10000}), ".._cd_0x3f0000_dump.bin");
}

// ---------------------------------------------------------------- NVS

std::vector<NvsEntry> secretEntries() {
    // The order is used by the tests: PSK_main is at index 2. The entries cover an ordinary value,
    // a value that contains "wifi" in capitals, two keys recognised as secrets, one of them in
    // mixed case, and a value in Cyrillic capitals.
    return {strEntry("app", "username", "bob"),       strEntry("net", "mode", "WIFI-STA"),
            strEntry("sys", "PSK_main", "abc123"),    strEntry("wifi", "ssid", "home"),
            strEntry("wifi", "wifi_pass", "hunter2"), strEntry("ui", "greeting", "ПРИВЕТ")};
}

std::vector<std::string> shownKeys(const NvsEntryModel& m) {
    std::vector<std::string> keys;
    for (int i = 0; i < m.rowCount(); ++i) keys.push_back(s(m.data(m.index(i), NvsEntryModel::KeyRole)));
    return keys;
}

TEST(Nvs, FilterMatchesNamespaceKeyAndValueButNeverAHiddenSecret) {
    const auto entries = secretEntries();
    struct Case {
        std::string filter;
        bool show;
        std::vector<std::string> keys;
    };
    // Matching runs over namespace, dot, key, space and value in one text, which is why "wifi.ssid
    // home" finds ssid. For a hidden secret the value is left out of that text; otherwise typing
    // letters one by one would reveal it through the number of hits.
    const std::vector<Case> cases = {
        {"", false, {"username", "mode", "PSK_main", "ssid", "wifi_pass", "greeting"}},
        {"WiFi", false, {"mode", "ssid", "wifi_pass"}},  // namespace wifi and a value with wifi alike
        {"hunter", false, {}},                           // a guess of a hidden value finds nothing
        {"hunter", true, {"wifi_pass"}},
        {"abc1", false, {}},
        {"ABC1", true, {"PSK_main"}},
        {"pass", false, {"wifi_pass"}},  // the key itself still matches
        {"wifi.ssid home", false, {"ssid"}},
        {"привет", false, {"greeting"}},
        {"BOB", false, {"username"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter + (c.show ? " shown" : " hidden"));
        std::vector<std::string> got;
        // nvsMatches expects a needle that is already lower-cased. Qt does this by Unicode rules,
        // which the Cyrillic case needs: a byte-wise tolower would leave those letters unchanged.
        const std::string needle = QString::fromStdString(c.filter).toLower().toStdString();
        for (const NvsEntry& e : entries)
            if (nvsMatches(e, needle, c.show)) got.push_back(e.key);
        EXPECT_EQ(got, c.keys);
    }

    // The same through the view, with the masked values.
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("nvs", 1, 2, 0x9000, 0x5000)};
    rep.partitions[0].nvs = NvsInfo{};
    rep.partitions[0].nvs->entries = entries;
    StorageView& v = h.view();
    v.setReport(rep, false);
    NvsEntryModel& m = v.nvsModel();
    // The tester watches the model's signals and aborts on the first broken rule, for example a
    // row count that changes without notice. It is attached before the filter changes below so
    // that it sees all of them.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy shown(&v, &StorageView::nvsShownChanged);
    // Looks a value up by key and not by row, since rows move when the filter changes. The text
    // for an absent key differs from both the mask and an empty value, so a filtered-out row
    // cannot pass for a masked one.
    auto valueOf = [&](const std::string& key) {
        for (int i = 0; i < m.rowCount(); ++i)
            if (s(m.data(m.index(i), NvsEntryModel::KeyRole)) == key)
                return s(m.data(m.index(i), NvsEntryModel::ValueRole));
        return std::string("<missing>");
    };
    EXPECT_EQ(valueOf("wifi_pass"), "••••••••");
    EXPECT_EQ(valueOf("PSK_main"), "••••••••");
    EXPECT_EQ(valueOf("username"), "bob");
    EXPECT_TRUE(m.data(m.index(2), NvsEntryModel::SecretRole).toBool());
    v.setFilter("hunter");
    // The only match for this filter is a hidden value, so nothing is listed. Turning secrets on
    // in the next step must filter again and not merely redraw the rows, as the one hit shows.
    EXPECT_EQ(v.nvsShownCount(), 0);
    v.setShowSecrets(true);
    EXPECT_EQ(shownKeys(m), std::vector<std::string>{"wifi_pass"});
    EXPECT_EQ(valueOf("wifi_pass"), "hunter2");
    v.setFilter("WiFi");
    EXPECT_EQ(shownKeys(m), (std::vector<std::string>{"mode", "ssid", "wifi_pass"}));
    EXPECT_EQ(m.data(m.index(1), NvsEntryModel::StripeRole).toBool(), true);
    EXPECT_EQ(m.data(m.index(2), NvsEntryModel::StripeRole).toBool(), false);
    // One signal per change of the count: from 6 to 0 with "hunter", from 0 to 1 when secrets are
    // shown, and from 1 to 3 with "WiFi".
    EXPECT_EQ(shown.count(), 3);
    // The filter and the flag are page state: a new report keeps them.
    v.setReport(rep, true);
    EXPECT_EQ(s(v.filter()), "WiFi");
    EXPECT_TRUE(v.showSecrets());
    EXPECT_EQ(v.nvsShownCount(), 3);
}

TEST(Nvs, FixturePartitionDetailAndFilteredModel) {
    // The partition is decoded by the program's parser, while the expectations come from the JSON
    // beside it, so a mistake in the parser shows up here as a difference.
    const NvsInfo info = parseNvs(fixtureBytes("nvs/nvs_many_keys.bin"));
    const json truth = testing_support::readJsonOrThrow(testing_support::fixturePath("nvs/nvs_many_keys.json"));
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("nvs", 1, 2, 0x9000, 0x10000), row("app", 0, 0, 0x20000, 0x100000)};
    rep.partitions[0].nvs = info;
    StorageView& v = h.view();
    NvsEntryModel& m = v.nvsModel();
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    v.setReport(rep, false);
    // Nothing was selected by the test: there is no file system in this report, so the default is
    // the first row, the NVS partition. The checks of the detail card below rely on it.
    ASSERT_EQ(v.selected(), 0);
    const QVariantMap d = v.detail();
    EXPECT_EQ(s(d["kind"]), "nvs");
    EXPECT_EQ(s(d["title"]), "Partition nvs");
    // The set drops repeated names, so its size is the number of different namespaces among the
    // entries.
    std::set<std::string> namespaces;
    for (const json& e : truth.at("entries")) namespaces.insert(e.at("ns").get<std::string>());
    const size_t keys = truth.at("entries").size();
    const QVariantList tiles = d["tiles"].toList();
    ASSERT_EQ(tiles.size(), 5);
    // The figures belong together: 1 + 4 + 11 pages make 16, and at 126 entries per NVS page that
    // gives the 2016. 628 of 2016 is 31.15%, hence the ring's 31% below.
    const std::vector<std::pair<std::string, std::string>> want = {{"Keys", std::to_string(keys)},
                                                                   {"Namespaces", std::to_string(namespaces.size())},
                                                                   {"Entries", "628 / 2016"},
                                                                   {"Erased entries", "0"},
                                                                   {"Pages", "1 active · 4 full · 11 empty"}};
    for (int i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(s(tiles[i].toMap()["label"]), want[static_cast<size_t>(i)].first);
        EXPECT_EQ(s(tiles[i].toMap()["value"]), want[static_cast<size_t>(i)].second);
    }
    EXPECT_NEAR(d["ringValue"].toDouble(), 628.0 / 2016.0, 1e-12);
    EXPECT_EQ(s(d["ringLabel"]), "31%");
    EXPECT_EQ(s(d["ringCaption"]), "entries");
    EXPECT_EQ(d["nvsKeyCount"].toInt(), static_cast<int>(keys));
    EXPECT_EQ(v.nvsShownCount(), static_cast<int>(keys));

    // Filter changes as typed, compared with the ground truth's keys.
    for (const std::string f : {"cal", "CAL_K0", "calib.cal_k04", "zzz", "chunks: 4", ""}) {
        // The filters cover a plain match, capitals, the namespace joined to the key by a dot, no
        // match at all, a match in the value's text, and the empty filter that lists everything
        // again.
        v.setFilter(QString::fromStdString(f));
        const std::string needle = QString::fromStdString(f).toLower().toStdString();
        int expected = 0;
        for (const json& e : truth.at("entries")) {
            // Entries without a display text in the ground truth are compared by their raw value.
            // The text built next has the same form as the one the filter searches: namespace,
            // dot, key, space, value.
            const json& value = e.at("valueText").is_null() ? e.at("value") : e.at("valueText");
            std::string text =
                e.at("ns").get<std::string>() + "." + e.at("key").get<std::string>() + " " + value.get<std::string>();
            text = QString::fromStdString(text).toLower().toStdString();
            // An empty needle is found at position 0 of any text, so the last filter expects the
            // full number of entries.
            if (text.find(needle) != std::string::npos) ++expected;
        }
        // The count shown beside the filter and the model's rows are reported separately and must
        // not drift apart, so both are compared.
        EXPECT_EQ(v.nvsShownCount(), expected) << f;
        EXPECT_EQ(m.rowCount(), expected) << f;
    }

    // Another partition: the NVS list empties, the filter stays.
    v.setFilter("cal");
    // An application partition has no NVS data. The rows of the previous partition must go, while
    // the filter text stays for the moment an NVS partition is chosen again.
    v.select(1);
    EXPECT_EQ(v.nvsShownCount(), 0);
    EXPECT_EQ(s(v.filter()), "cal");
}

// ---------------------------------------------------------------- LittleFS

TEST(LittleFs, DirectoryLabelsCountTheirFilesAndFoldersOpenInPlace) {
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("fs", 1, 0x83, 0x100000, 0x100000)};
    FsInfo info;
    info.blockSize = 4096;
    info.blockCount = 256;
    info.usedBlocks = 10;
    info.root.isDir = true;
    info.root.name = "/";
    // A tree small enough to check by hand: the sizes 50, 1000, 10 and 4000 are chosen so that the
    // bars below come out as round fractions of the largest file.
    info.root.children = {
        dir("", "www",
            {dir("/www", "img", {file("/www/img", "a.png", 50)}), file("/www", "index.html", 1000),
             file("/www", "app.js", 10)}),
        file("", "README", 4000),
    };
    rep.partitions[0].fs = info;
    StorageView& v = h.view();
    FsTreeModel& m = v.fsModel();
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    v.setReport(rep, false);
    // Folds each visible row into "depth label icon", so one comparison checks order, nesting and
    // the open or closed state of the folders.
    auto rows = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < m.rowCount(); ++i)
            out.push_back(std::to_string(m.data(m.index(i), FsTreeModel::DepthRole).toInt()) + " " +
                          s(m.data(m.index(i), FsTreeModel::LabelRole)) + " " +
                          s(m.data(m.index(i), FsTreeModel::IconRole)));
        return out;
    };
    // The 3 behind www counts files at any depth, a.png inside img included, but not the folder
    // img itself. All folders start closed, so two rows are visible.
    EXPECT_EQ(rows(), (std::vector<std::string>{"0 www  (3) folder", "0 README insert_drive_file"}));
    // A folder's size is the sum of the files below it: 50 + 1000 + 10 is 1060 bytes, or 1.0 KB.
    EXPECT_EQ(s(m.data(m.index(0), FsTreeModel::SizeTextRole)), "1.0 KB");  // 1060 bytes
    EXPECT_DOUBLE_EQ(m.data(m.index(0), FsTreeModel::BarFractionRole).toDouble(), 0.0);
    // Bars are scaled to the largest file, here README with 4000 bytes, so it fills its bar
    // completely. A folder gets no bar, whatever its total.
    EXPECT_DOUBLE_EQ(m.data(m.index(1), FsTreeModel::BarFractionRole).toDouble(), 1.0);

    // Both spies start after the report is set, so they see only what opening and closing does. A
    // reset would make an attached view lose its scroll position, which is why toggling has to
    // insert and remove rows instead.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    v.toggleFolder("/www");
    v.toggleFolder("/www/img");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"0 www  (3) folder_open", "1 img  (1) folder_open", "2 a.png image",
                                        "1 index.html html", "1 app.js javascript", "0 README insert_drive_file"}));
    // Small files are drawn at least 2 % wide.
    EXPECT_DOUBLE_EQ(m.data(m.index(2), FsTreeModel::BarFractionRole).toDouble(), 0.02);
    EXPECT_DOUBLE_EQ(m.data(m.index(3), FsTreeModel::BarFractionRole).toDouble(), 0.25);
    // Closing www hides its rows; opening it again shows img still open.
    v.toggleFolder("/www");
    EXPECT_EQ(rows(), (std::vector<std::string>{"0 www  (3) folder", "0 README insert_drive_file"}));
    v.toggleFolder("/www");
    EXPECT_EQ(m.rowCount(), 6);
    EXPECT_EQ(resets.count(), 0);
    // Three openings, www, img and www again. The last one brings back four rows at once, with
    // those of the still open img among them, and must announce them in a single signal.
    EXPECT_EQ(inserted.count(), 3);
    // toggle() works on a set of open folders handed in by the caller. A separate set is used so
    // that this direct call cannot disturb the view's own record, which the next step depends on.
    QSet<QString> scratch;
    EXPECT_FALSE(m.toggle("/README", scratch));  // a file is no folder
    // The open folders survive a new report.
    v.setReport(rep, false);
    EXPECT_EQ(m.rowCount(), 6);

    const QVariantMap d = v.detail();
    EXPECT_EQ(s(d["kind"]), "fs");
    EXPECT_FALSE(d["fsEmpty"].toBool());
    const QVariantList tiles = d["tiles"].toList();
    EXPECT_EQ(s(tiles[0].toMap()["value"]), "4");  // files
    // The root directory is not counted as a folder.
    EXPECT_EQ(s(tiles[1].toMap()["value"]), "2");  // folders: www and www/img
}

TEST(LittleFs, FixtureImageTreeAndDetail) {
    const json truth = testing_support::readJsonOrThrow(testing_support::fixturePath("littlefs/lfs21_web_128.json"));
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("app", 0, 0, 0x10000, 0x100000), row("spiffs", 1, 0x82, 0x110000, 0x80000)};
    rep.partitions[1].fs = mountFixture("littlefs/lfs21_web_128.bin");
    // Uses the block size with which mountFixture read the image. The partition's size fits as
    // well: 0x80000 bytes are the image's 128 blocks of 4096.
    rep.partitions[1].used = rep.partitions[1].fs->usedBlocks * 4096;
    StorageView& v = h.view();
    FsTreeModel& m = v.fsModel();
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    v.setReport(rep, false);
    ASSERT_EQ(v.selected(), 1);  // the mounted file system

    // Top level: directories first, each labelled with the number of files below it.
    std::vector<std::string> want;
    int dirs = 0;
    for (const json& e : truth.at("entries")) {
        // Counted before the depth check, since the "Folders" tile covers folders at all levels
        // while the list of labels takes just the top one.
        if (e.at("isDir").get<bool>()) ++dirs;
        // The ground truth counts depth from 1 for entries directly below the root, while the
        // model starts at 0, hence the subtraction when the depths are compared further down.
        if (e.at("depth") != 1) continue;
        std::string label = e.at("name").get<std::string>();
        if (e.at("isDir").get<bool>()) {
            int n = 0;
            // A file belongs to the folder if its path starts with the folder's path and a slash.
            // The slash matters: without it a folder "/a" would also count files of a folder
            // "/ab".
            for (const json& f : truth.at("entries"))
                if (!f.at("isDir").get<bool>() &&
                    f.at("path").get<std::string>().rfind(e.at("path").get<std::string>() + "/", 0) == 0)
                    ++n;
            label += "  (" + std::to_string(n) + ")";
        }
        want.push_back(label);
    }
    std::vector<std::string> got;
    for (int i = 0; i < m.rowCount(); ++i) got.push_back(s(m.data(m.index(i), FsTreeModel::LabelRole)));
    EXPECT_EQ(got, want);

    // Opening every folder shows every entry of the ground truth, in its order.
    for (const json& e : truth.at("entries"))
        if (e.at("isDir").get<bool>()) v.toggleFolder(QString::fromStdString(e.at("path").get<std::string>()));
    // With all folders open, rows and ground truth must have equal length before the loop compares
    // them by position. Parents come before their contents in this order, so a folder was visible
    // by the time it was toggled.
    ASSERT_EQ(m.rowCount(), static_cast<int>(truth.at("entries").size()));
    for (int i = 0; i < m.rowCount(); ++i) {
        const json& e = truth.at("entries")[static_cast<size_t>(i)];
        EXPECT_EQ(s(m.data(m.index(i), FsTreeModel::PathRole)), e.at("path").get<std::string>());
        EXPECT_EQ(m.data(m.index(i), FsTreeModel::DepthRole).toInt(), e.at("depth").get<int>() - 1);
        if (!e.at("isDir").get<bool>()) {
            EXPECT_EQ(s(m.data(m.index(i), FsTreeModel::SizeTextRole)), formatSize(e.at("size").get<uint64_t>()));
        }
    }

    const QVariantMap d = v.detail();
    const QVariantList tiles = d["tiles"].toList();
    ASSERT_EQ(tiles.size(), 7);
    // "Used" and "Free" are counted in whole blocks, 57 and 71 of 4096 bytes, whereas "File data"
    // is the sum of the file lengths; the two need not agree, as blocks also hold metadata and
    // unfilled ends.
    const std::vector<std::pair<std::string, std::string>> wantTiles = {
        {"Files", std::to_string(truth.at("fileCount").get<int>())},
        {"Folders", std::to_string(dirs)},
        {"Used", formatSize(57 * 4096)},
        {"Free", formatSize((128 - 57) * 4096)},
        {"File data", formatSize(truth.at("totalSize").get<uint64_t>())},
        {"Blocks", "57 / 128"},
        {"Format", "LittleFS 2.1"}};
    for (int i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(s(tiles[i].toMap()["label"]), wantTiles[static_cast<size_t>(i)].first);
        EXPECT_EQ(s(tiles[i].toMap()["value"]), wantTiles[static_cast<size_t>(i)].second);
    }
    EXPECT_NEAR(d["ringValue"].toDouble(), 57.0 / 128.0, 1e-12);
    // 57 of 128 is 44.53%, rounded to 45%.
    EXPECT_EQ(s(d["ringLabel"]), "45%");
    EXPECT_EQ(s(d["ringCaption"]), "used");

    // An empty file system.
    rep.partitions[1].fs = mountFixture("littlefs/lfs21_empty_16.bin");
    // The folders opened above are still remembered, but their paths do not exist in the new
    // image, so they must not leave rows behind.
    v.setReport(rep, false);
    EXPECT_TRUE(v.detail()["fsEmpty"].toBool());
    EXPECT_EQ(m.rowCount(), 0);
}

// ---------------------------------------------------------------- detail of applications and others

TEST(Detail, ApplicationAndOtherPartitions) {
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    // Positions used below: 0 is a data partition without contents, 1 and 2 are applications, and
    // 3 has a type the page has no special card for.
    rep.partitions = {row("ota", 1, 0, 0xE000, 0x2000), row("app0", 0, 0x10, 0x10000, 0x100000),
                      row("app1", 0, 0x11, 0x110000, 0x100000), row("weird", 0x40, 1, 0x210000, 0x1000)};
    AppImageInfo a;
    a.imageSize = 0x40000;
    a.segments = 6;
    a.chipId = 0;
    a.projectName = "blink";
    a.version = "v1.2";
    a.date = "Dec 16 2026";
    // Without a time the build row must show the date alone, with no blank at its end. The ESP-IDF
    // version is not set either and is expected as a dash.
    a.time = "";
    rep.partitions[1].app = a;
    rep.partitions[1].boot = true;
    // An image description with nothing filled in still makes this an application card, which must
    // cope with the empty fields.
    rep.partitions[2].app = AppImageInfo{};
    rep.partitions[3].error = "read failed";
    rep.partitions[3].setStatus("part.readError");
    StorageView& v = h.view();
    v.setReport(rep, false);
    // Reads the detail card anew on each call, so it follows the current selection. The tone is
    // added in brackets when there is one, so a colour on an unexpected row also fails the
    // comparison.
    auto rowsOf = [&] {
        std::vector<std::string> out;
        for (const QVariant& r : v.detail()["rows"].toList()) {
            const QVariantMap m = r.toMap();
            out.push_back(s(m["label"]) + "=" + s(m["value"]) +
                          (m["tone"].toString().isEmpty() ? "" : " [" + s(m["tone"]) + "]"));
        }
        return out;
    };
    v.select(1);
    EXPECT_EQ(s(v.detail()["kind"]), "app");
    EXPECT_EQ(rowsOf(), (std::vector<std::string>{"Project=blink", "Version=v1.2", "ESP-IDF=—", "Build=Dec 16 2026",
                                                  "Image size=256 KB of 1 MB", "Chip / segments=ESP32 · segments: 6",
                                                  "Boot=this partition is started [ok]"}));
    // 0x40000 bytes of a 0x100000 partition, the same quarter as "256 KB of 1 MB" in the rows.
    EXPECT_DOUBLE_EQ(v.detail()["ringValue"].toDouble(), 0.25);
    EXPECT_EQ(v.detail()["appIndex"].toInt(), 0);
    EXPECT_EQ(s(v.detail()["partKind"]), "app");
    v.select(2);
    EXPECT_EQ(v.detail()["appIndex"].toInt(), 1);  // the second application: the other colour
    EXPECT_EQ(rowsOf().size(), 6u);                // not started: no boot row
    v.select(3);
    EXPECT_EQ(s(v.detail()["kind"]), "other");
    const std::vector<std::string> other = rowsOf();
    // Five rows: type, offset, size, state and the error. The error row is present because the
    // partition has an error text; partition 0 shows a dash as its state since no status was set.
    ASSERT_EQ(other.size(), 5u);
    EXPECT_EQ(other[0], "Type=0x40 / 0x01");
    EXPECT_EQ(other[1], "Offset=0x210000");
    EXPECT_EQ(other[2], "Size=4 KB");
    EXPECT_EQ(other[4], "Error=read failed [error]");
    v.select(0);
    EXPECT_EQ(rowsOf()[3], "State=—");  // no status text

    // Every kind names its range the same way.
    const std::vector<std::tuple<int, std::string, std::string>> ranges = {
        {0, "0x00E000", "8 KB"}, {1, "0x010000", "1 MB"}, {3, "0x210000", "4 KB"}};
    for (const auto& [index, offset, size] : ranges) {
        v.select(index);
        EXPECT_EQ(s(v.detail()["offsetText"]), offset) << index;
        EXPECT_EQ(s(v.detail()["sizeText"]), size) << index;
    }
    // The loop above ended on partition 3, so the selection is put back before the model is asked
    // which row is selected.
    v.select(0);

    PartitionListModel& pm = v.partitionModel();
    EXPECT_TRUE(pm.data(pm.index(0), PartitionListModel::SelectedRole).toBool());
    EXPECT_FALSE(pm.data(pm.index(3), PartitionListModel::SelectedRole).toBool());
    EXPECT_TRUE(pm.data(pm.index(3), PartitionListModel::HasErrorRole).toBool());
    EXPECT_TRUE(pm.data(pm.index(1), PartitionListModel::BootRole).toBool());
    EXPECT_EQ(pm.data(pm.index(2), PartitionListModel::AppIndexRole).toInt(), 1);
}

TEST(Detail, ContentsSummedUpByAReaderShowTheirFactsAsRows) {
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("coredump", 1, 0x03, 0x310000, 0x10000)};
    PartitionContents contents;
    // The facts are given as translation keys with values, and the page turns the keys into
    // labels: "st.format" becomes "Format" in the last rows.
    contents.summary = ContentSummary{"test", "Test", {{"st.format", "ELF"}, {"st.size", "12KB"}}, {"one"}};
    contents.used = 0x3000;
    contents.statusKey = "part.dump";
    contents.statusArgs = {{"size", "12KB"}};
    // setContents spreads the reader's result over the report: the use, the status and the summary
    // are taken over, and with no file system in the contents the fs field stays empty.
    rep.partitions[0].setContents(contents);
    EXPECT_EQ(rep.partitions[0].used.value_or(0), 0x3000u);
    EXPECT_FALSE(rep.partitions[0].fs.has_value());
    StorageView& v = h.view();
    v.setReport(rep, false);
    v.select(0);
    EXPECT_EQ(s(v.detail()["kind"]), "other");
    std::vector<std::string> rows;
    for (const QVariant& r : v.detail()["rows"].toList())
        rows.push_back(s(r.toMap()["label"]) + "=" + s(r.toMap()["value"]));
    // The four general rows, type, offset, size and state, come first and the two facts follow in
    // their given order. The second "Size" is the reader's figure and not the size of the
    // partition in row 2.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3], "State=" + rep.partitions[0].status());
    EXPECT_EQ(rows[4], "Format=ELF");
    EXPECT_EQ(rows[5], "Size=12KB");
}
// ---------------------------------------------------------------- models and language

TEST(Models, PartitionRowsFromARealTableUnderTheTester) {
    const auto parts = parsePartitionTable(fixtureBytes("partition_tables/pt_fs_mix.bin"));
    const json truth =
        testing_support::readJsonOrThrow(testing_support::fixturePath("partition_tables/pt_fs_mix.json"));
    ASSERT_EQ(parts.size(), truth.at("entries").size());
    Host h;
    StorageView& v = h.view();
    PartitionListModel& m = v.partitionModel();
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    DeviceReport rep = esp32Report(4 * kMiB);
    // Only the table's own data goes into the rows; use, status and contents stay unset, as
    // nothing but the table has been read.
    for (const Partition& p : parts) {
        PartitionReport r;
        r.partition = p;
        rep.partitions.push_back(r);
    }
    v.setReport(rep, false);
    ASSERT_EQ(m.rowCount(), static_cast<int>(parts.size()));
    for (int i = 0; i < m.rowCount(); ++i) {
        const json& e = truth.at("entries")[static_cast<size_t>(i)];
        EXPECT_EQ(s(m.data(m.index(i), PartitionListModel::NameRole)), e.at("name").get<std::string>());
        EXPECT_EQ(s(m.data(m.index(i), PartitionListModel::OffsetTextRole)), hex6(e.at("offset").get<uint32_t>()));
        EXPECT_EQ(s(m.data(m.index(i), PartitionListModel::SizeTextRole)), formatSize(e.at("size").get<uint32_t>()));
    }
    EXPECT_EQ(s(m.data(m.index(0), PartitionListModel::TypeTextRole)), "data / nvs");
    // Selecting reports the two rows that changed; a rescan with the same rows resets nothing.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    v.select(5);
    // One signal for the row that loses the selection and one for the row that gains it. This
    // presumes that row 5 was not already the default choice.
    EXPECT_EQ(changed.count(), 2);
    // The rows stay the same and just a value changes, so the model must update in place: no
    // reset, yet the new percentage is visible.
    rep.partitions[0].used = 0x1000;
    v.setReport(rep, false);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(s(m.data(m.index(0), PartitionListModel::UsageTextRole)), "20%");
    rep.partitions.pop_back();
    v.setReport(rep, false);
    // Removing a partition changes the set of rows, and this is where a reset is expected, exactly
    // one.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(m.rowCount(), static_cast<int>(parts.size()) - 1);
}

TEST(Models, ALanguageSwitchThroughTheControllerRetranslatesThePage) {
    Host h;
    StorageView& v = h.view();
    DeviceReport rep = reportFromFlashTruth("flash_esp32_beyond_4mb");
    v.setReport(rep, true);
    v.select(0);
    QSignalSpy changed(&v, &StorageView::changed);
    // The switch goes through the controller and not through the global L.lang, because the view
    // has to be told to rebuild its texts; setting the global alone would send no signal.
    h.c->setLanguage(AppLang::de);
    // At least one, since how many signals a switch causes is not part of what is promised here.
    EXPECT_GE(changed.count(), 1);
    // The expected texts are looked up in the translation table and not written out, so a change
    // of wording does not break the test. What is checked is which key, which arguments and which
    // language the view uses.
    EXPECT_EQ(s(v.subtitle()),
              trIn(AppLang::de, "st.subtitle", {{"size", "4 MB"}, {"n", 8}}) + trIn(AppLang::de, "st.stale"));
    EXPECT_EQ(s(v.legend()[0].toMap()["label"]), trIn(AppLang::de, "st.usedData"));
    EXPECT_EQ(s(v.segments()[0].toMap()["label"]), trIn(AppLang::de, "seg.reserved"));
    EXPECT_EQ(s(v.detail()["title"]), trIn(AppLang::de, "st.partition", {{"name", "nvs"}}));
    EXPECT_EQ(s(v.tableTitle()), trIn(AppLang::de, "st.tableTitle"));
    PartitionListModel& m = v.partitionModel();
    EXPECT_EQ(s(m.data(m.index(6), PartitionListModel::StatusRole)), rep.partitions[6].status());
    // Guards the comparisons above: if German and English had the same text here, the label check
    // would pass without any translation having taken place.
    EXPECT_NE(trIn(AppLang::de, "st.usedData"), trIn(AppLang::en, "st.usedData"));
}

// ---------------------------------------------------------------- saving

TEST(Saving, HostileNamesAreProposedAsSafeFileNames) {
    Host h;
    DeviceReport rep = esp32Report(4 * kMiB);
    rep.partitions = {row("../../etc", 1, 0x83, 0x100000, 0x100000)};
    FsInfo info;
    info.root.isDir = true;
    info.root.children = {file("", "..", 3), file("", "a\\..\\b:c", 4)};
    // file() would have made the path "/..". It is replaced so that the request goes by an
    // ordinary path and the name ".." reaches the save question as the proposal to be cleaned up.
    info.root.children[0].path = "/x";  // a directory entry named ".." as a damaged image could claim
    rep.partitions[0].fs = info;
    StorageView& v = h.view();
    v.setReport(rep, false);
    v.downloadFile("/x");
    v.downloadFile("/a\\..\\b:c");
    v.downloadFile("/missing");  // nothing to ask
    // A name that is just ".." has nothing usable left and is replaced by "file.bin". In the
    // second name both backslashes and the colon become underscores, while the dots between them
    // stay. The unknown path adds no third question.
    EXPECT_EQ(h.asked, (std::vector<std::string>{"file.bin", "a_.._b_c"}));
    EXPECT_EQ(partitionSaveName(rep.partitions[0].partition), ".._.._etc_0x100000.bin");
}

}  // namespace
