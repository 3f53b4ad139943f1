// What the Device page shows, built from chip and report values: glyph
// labels, crystal and flash-chip texts, the boot application and its rows.

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>

#include "app/device_info.h"
#include "l10n/l10n.h"
#include "support/param_names.h"

using namespace vyn;

namespace {

// Builds chip and report values by hand, passes them to deviceView and checks the flags, figures
// and rows of the view that comes back. The helpers below give a complete baseline, so a test
// changes just the fields it is about and then looks rows up by id. The language in the global L
// is shared state: SetUp puts it back to English before each test, because the expected texts are
// English. The parameterized suites derive from this fixture to get the same reset.
class DeviceInfo : public ::testing::Test {
protected:
    void SetUp() override { L.lang = AppLang::en; }
};

ChipInfo esp32() {
    ChipInfo c;
    c.chip = "ESP32";
    c.description = "ESP32-D0WD-V3 (revision v3.1)";
    c.features = {"Wi-Fi", "BT", "Dual Core"};
    c.mac = {0x24, 0x0a, 0xc4, 0x12, 0x34, 0x56};
    c.crystalMhz = 40;
    c.flashId = 0x1640EF;
    c.flashSize = 4 * 1024 * 1024;
    c.flashVendor = "Winbond";
    return c;
}

// Returns the value of the first row with this id. A missing row is a non-fatal failure and yields
// a null string, so the test runs on and reports its other rows too; list only serves that
// message.
QString rowValue(const QVariantList& rows, const char* list, const char* id) {
    for (const QVariant& r : rows)
        if (r.toMap().value("id").toString() == QLatin1String(id)) return r.toMap().value("value").toString();
    ADD_FAILURE() << "no row " << id << " in " << list;
    return {};
}

// Sizes are in bytes, so 180 * 1024 shows up as "180 KB". The project name is the parameter
// because tests use it to tell which partition's image was chosen.
AppImageInfo app(std::optional<std::string> project) {
    AppImageInfo a;
    a.imageSize = 180 * 1024;
    a.flashMode = "DIO";
    a.flashFreq = "40m";
    a.flashSize = "4MB";
    a.projectName = std::move(project);
    a.version = "1.2.3";
    a.idfVersion = "v5.1.2";
    // The two spaces must survive: the build row is expected to read "Jan  5 2025 12:00:01".
    a.date = "Jan  5 2025";
    a.time = "12:00:01";
    return a;
}

// The boot flag and the image are independent, so a test can make a boot partition without an
// application or an image that does not boot. Type is 0 whatever the name, even for "nvs".
PartitionReport part(const std::string& name, bool boot, std::optional<AppImageInfo> image) {
    PartitionReport p;
    p.partition.name = name;
    p.partition.type = 0;
    p.partition.size = 1024 * 1024;
    p.boot = boot;
    p.app = std::move(image);
    return p;
}

}  // namespace

struct GlyphCase {
    const char* chip;
    const char* label;
};

class GlyphLabel : public DeviceInfo, public ::testing::WithParamInterface<GlyphCase> {};

// Checks the function alone and then through deviceView, so the view cannot drift to a different
// label.
TEST_P(GlyphLabel, RemovesTheFirstEsp32Prefix) {
    EXPECT_EQ(chipGlyphLabel(GetParam().chip), GetParam().label);
    ChipInfo c = esp32();
    c.chip = GetParam().chip;
    EXPECT_EQ(deviceView(c, std::nullopt, true).glyph.toStdString(), GetParam().label);
}

// The hyphen belongs to the removed prefix: "ESP32-S3" becomes "S3", while plain "ESP32" stays
// whole instead of turning empty. Test names are made from the chip, so each chip may be listed
// once.
INSTANTIATE_TEST_SUITE_P(Chips, GlyphLabel,
                         ::testing::Values(GlyphCase{"ESP32", "ESP32"}, GlyphCase{"ESP32-S3", "S3"},
                                           GlyphCase{"ESP32-C3", "C3"}, GlyphCase{"ESP8266", "ESP8266"},
                                           GlyphCase{"ESP32-C61", "C61"}),
                         [](const auto& p) { return vyn::testing_support::caseName({p.param.chip}); });

struct CrystalCase {
    std::optional<int> mhz;
    const char* figure;
    const char* row;
};

class Crystal : public DeviceInfo, public ::testing::WithParamInterface<CrystalCase> {};

// Assigning the optional also clears the baseline's 40 when the case has no value, which is how
// the dash is reached.
TEST_P(Crystal, FigureAndRow) {
    ChipInfo c = esp32();
    c.crystalMhz = GetParam().mhz;
    const DeviceView view = deviceView(c, std::nullopt, true);
    EXPECT_EQ(view.crystalFigure.toStdString(), GetParam().figure);
    EXPECT_EQ(rowValue(view.chipRows, "chipRows", "crystal").toStdString(), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Values, Crystal,
                         ::testing::Values(CrystalCase{std::nullopt, "\u2014", "\u2014"},
                                           CrystalCase{40, "40 MHz", "40 MHz"}, CrystalCase{26, "26 MHz", "26 MHz"}),
                         [](const auto& p) {
                             // An empty optional must not be dereferenced, hence the fixed name
                             // "none". GoogleTest needs unique names, so a second case without a
                             // value would clash.
                             return p.param.mhz ? std::to_string(*p.param.mhz) + "MHz" : std::string("none");
                         });

struct FlashChipCase {
    std::optional<uint32_t> id;
    std::optional<std::string> vendor;
    const char* text;
};

class FlashChip : public DeviceInfo, public ::testing::WithParamInterface<FlashChipCase> {};

TEST_P(FlashChip, VendorAndPaddedId) {
    ChipInfo c = esp32();
    c.flashId = GetParam().id;
    c.flashVendor = GetParam().vendor;
    EXPECT_EQ(flashChipText(c), GetParam().text);
    EXPECT_EQ(rowValue(deviceView(c, std::nullopt, true).chipRows, "chipRows", "flashChip").toStdString(),
              GetParam().text);
}

// Ids are padded to six upper-case hex digits: 0xef gives 0x0000EF. Without an id the whole text
// is a dash, even though the vendor is known.
INSTANTIATE_TEST_SUITE_P(Ids, FlashChip,
                         ::testing::Values(FlashChipCase{0x1640EF, "Winbond", "Winbond \u00b7 ID 0x1640EF"},
                                           FlashChipCase{0xef, "Winbond", "Winbond \u00b7 ID 0x0000EF"},
                                           FlashChipCase{0x4016, "GigaDevice", "GigaDevice \u00b7 ID 0x004016"},
                                           FlashChipCase{0xabcdef, "Winbond", "Winbond \u00b7 ID 0xABCDEF"},
                                           FlashChipCase{std::nullopt, "Winbond", "\u2014"}),
                         [](const auto& p) {
                             return p.param.id ? vyn::testing_support::hexName(*p.param.id) : std::string("none");
                         });

TEST_F(DeviceInfo, NoChipIsNotPresent) {
    const DeviceView view = deviceView(std::nullopt, std::nullopt, false);
    EXPECT_FALSE(view.present);
    EXPECT_FALSE(view.hasReport);
}

// The third argument of deviceView comes back as connected; the chip alone makes the view present.
TEST_F(DeviceInfo, ChipRowsInOrderWithFiguresAndCopyableMac) {
    const DeviceView view = deviceView(esp32(), std::nullopt, true);
    EXPECT_TRUE(view.present);
    EXPECT_TRUE(view.connected);
    EXPECT_FALSE(view.hasReport);
    EXPECT_EQ(view.flashFigure, "4 MB");
    EXPECT_EQ(view.features, (QStringList{"Wi-Fi", "BT", "Dual Core"}));
    QStringList ids, labels;
    for (const QVariant& r : view.chipRows) {
        ids << r.toMap().value("id").toString();
        labels << r.toMap().value("label").toString();
    }
    // Comparing whole lists pins the order and also fails on an extra or missing row.
    EXPECT_EQ(ids, (QStringList{"chipType", "chip", "features", "crystal", "mac", "flashSize", "flashChip"}));
    EXPECT_EQ(labels, (QStringList{"Chip Type", "Chip", "Features", "Crystal", "MAC", "Flash size", "Flash chip"}));
    EXPECT_EQ(rowValue(view.chipRows, "chipRows", "features"), "Wi-Fi, BT, Dual Core");
    EXPECT_EQ(rowValue(view.chipRows, "chipRows", "mac"), "24:0a:c4:12:34:56");
    // Index 4 is the MAC row in the order checked above, so moving rows means changing this index
    // too.
    EXPECT_TRUE(view.chipRows.at(4).toMap().value("copyable").toBool());
    EXPECT_TRUE(view.chipRows.at(4).toMap().value("mono").toBool());
}

// The same missing size reads as a dash in the figure but "unknown" in the row. The chip rows are
// still filled when connected is false.
TEST_F(DeviceInfo, UnknownFlashSize) {
    ChipInfo c = esp32();
    c.flashSize.reset();
    const DeviceView view = deviceView(c, std::nullopt, false);
    EXPECT_EQ(view.flashFigure, "\u2014");
    EXPECT_EQ(rowValue(view.chipRows, "chipRows", "flashSize"), "unknown");
    EXPECT_FALSE(view.connected);
}

// Both conditions must hold: "factory" has an image but does not boot, and "ota_0" boots but has
// no image. "ota_1" is the first with both and wins over "ota_2", which also qualifies but comes
// later.
TEST_F(DeviceInfo, BootApplicationIsTheFirstBootPartitionWithAnImage) {
    DeviceReport r;
    r.partitions = {part("nvs", false, std::nullopt), part("factory", false, app("other")),
                    part("ota_0", true, std::nullopt), part("ota_1", true, app("blink")),
                    part("ota_2", true, app("late"))};
    AppImageInfo bl;
    bl.imageSize = 26 * 1024;
    bl.flashMode = "DIO";
    bl.flashFreq = "40m";
    bl.flashSize = "4MB";
    r.bootloader = bl;
    const DeviceView view = deviceView(esp32(), r, true);
    EXPECT_TRUE(view.hasReport);
    // Fatal on purpose: without an application, the row checks below would only add follow-on
    // failures.
    ASSERT_TRUE(view.hasApp);
    EXPECT_EQ(rowValue(view.appRows, "appRows", "project"), "blink");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "version"), "1.2.3");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "idf"), "v5.1.2");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "build"), "Jan  5 2025 12:00:01");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "partition"), "ota_1 \u00b7 180 KB of 1 MB");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "flashMode"), "DIO \u00b7 40m \u00b7 4MB");
    EXPECT_TRUE(view.bootloaderFound);
    // The bootloader's flash settings are joined by spaces, unlike the dots in the application's
    // flashMode row.
    EXPECT_EQ(view.bootloaderText, "26 KB \u00b7 DIO 40m 4MB");
}

// With the date gone, only the time is left in the build row, with no leading space where the date
// would have been.
TEST_F(DeviceInfo, AbsentDescriptionFieldsShowDashesAndBuildTrims) {
    DeviceReport r;
    AppImageInfo a = app(std::nullopt);
    a.version.reset();
    a.idfVersion.reset();
    a.date.reset();
    r.partitions = {part("factory", true, a)};
    const DeviceView view = deviceView(esp32(), r, true);
    ASSERT_TRUE(view.hasApp);
    EXPECT_EQ(rowValue(view.appRows, "appRows", "project"), "\u2014");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "version"), "\u2014");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "idf"), "\u2014");
    EXPECT_EQ(rowValue(view.appRows, "appRows", "build"), "12:00:01");
}

// Neither partition qualifies: one has an image without the boot flag, the other the flag without
// an image.
TEST_F(DeviceInfo, NoBootApplicationShowsNoAppAndTheMissingBootloader) {
    DeviceReport r;
    r.partitions = {part("factory", false, app("blink")), part("ota_0", true, std::nullopt)};
    const DeviceView view = deviceView(esp32(), r, true);
    EXPECT_TRUE(view.hasReport);
    EXPECT_FALSE(view.hasApp);
    EXPECT_EQ(view.noAppText, "No valid application image found in the boot partition");
    EXPECT_FALSE(view.bootloaderFound);
    EXPECT_EQ(view.bootloaderText, "not found");
    EXPECT_EQ(view.bootloaderLabel, "Bootloader");
    EXPECT_FALSE(view.appNotRead);

    // A boot partition whose contents were not read is not said to hold no application.
    r.partitions[1].examined = false;
    // Index 1 is "ota_0", the boot partition. Its status appears in the expected text as "written,
    // not read since", and hasApp stays false, so appNotRead is what separates the two situations.
    r.partitions[1].setStatus("part.written");
    const DeviceView unread = deviceView(esp32(), r, true);
    EXPECT_FALSE(unread.hasApp);
    EXPECT_TRUE(unread.appNotRead);
    EXPECT_EQ(unread.noAppText, "ota_0 boots; its contents: written, not read since (Re-read shows the application)");
}

// The language has to be set before deviceView runs, since the row labels are already text in the
// view. The expected label comes from trIn, so rewording the German does not break the test.
TEST_F(DeviceInfo, TextsFollowTheLanguage) {
    L.lang = AppLang::de;
    const DeviceView view = deviceView(esp32(), std::nullopt, true);
    EXPECT_EQ(view.chipRows.at(0).toMap().value("label").toString().toStdString(), trIn(AppLang::de, "dev.chipType"));
    // Leaves English behind for tests outside this fixture, which do not get its reset.
    L.lang = AppLang::en;
}
