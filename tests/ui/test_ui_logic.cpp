// The window's logic that needs no window: the tour's options and picture
// paths, the command-line options, the font family order per language, the
// icon table and the build texts.

#include <gtest/gtest.h>

#include <QDir>
#include <cstdlib>
#include <ctime>

#include "app/build_info.h"
#include "ui/icon_font.h"
#include "ui/shots_tour.h"
#include "ui/ui_fonts.h"
#include "ui/ui_support.h"
#include "ui/window_options.h"

using namespace vyn;
using namespace vyn::ui;

namespace {

// One row of the table: the arguments as already split, and the tour they should give, where
// nullopt means that no tour is asked for. `name` becomes part of the GoogleTest name, so it must
// be unique and hold just letters, digits and underscores.
struct TourCase {
    const char* name;
    QStringList args;
    std::optional<ShotsTour> expected;
};

class TourArguments : public ::testing::TestWithParam<TourCase> {};

TEST_P(TourArguments, ParseAsTheOptionsSay) {
    const auto& c = GetParam();
    // Compares the whole optional, so a row checks the folder, the added file and the picture size
    // together, as well as whether there is a tour at all.
    EXPECT_EQ(parseShotsTour(c.args), c.expected);
}

// The first use of an option decides, even when its value is bad: with --shots-size=100x640
// followed by 1024x640 the size stays empty instead of falling back to the second. An empty
// --shots-add= is kept as an empty path, which differs from nullopt, the result when the option is
// absent.
const TourCase kTourCases[] = {
    {"none", {}, std::nullopt},
    {"addWithoutTour", {"--shots-add=fw.bin"}, std::nullopt},
    {"emptyFolder", {"--shots-tour=", "--shots-add=fw.bin"}, std::nullopt},
    {"folderOnly", {"--shots-tour=shots"}, ShotsTour{"shots", std::nullopt, std::nullopt}},
    {"folderAndFile",
     {"--lang", "de", "--shots-add=/tmp/a b.bin", "x", "--shots-tour=/tmp/out"},
     ShotsTour{"/tmp/out", QString("/tmp/a b.bin"), std::nullopt}},
    {"firstTourWins", {"--shots-tour=one", "--shots-tour=two"}, ShotsTour{"one", std::nullopt, std::nullopt}},
    {"firstEmptyTourMeansNone", {"--shots-tour=", "--shots-tour=two"}, std::nullopt},
    {"firstAddWins", {"--shots-tour=d", "--shots-add=a", "--shots-add=b"}, ShotsTour{"d", QString("a"), std::nullopt}},
    {"emptyAddIsEmptyPath", {"--shots-tour=d", "--shots-add="}, ShotsTour{"d", QString(""), std::nullopt}},
    {"restKeptUnchanged", {"--shots-tour=--shots-tour=x"}, ShotsTour{"--shots-tour=x", std::nullopt, std::nullopt}},
    {"otherSpellingIgnored", {"--shots-tour", "dir"}, std::nullopt},
    {"size", {"--shots-tour=d", "--shots-size=1024x640"}, ShotsTour{"d", std::nullopt, QSize(1024, 640)}},
    {"sizeOutOfRangeOrOddIsNone",
     {"--shots-tour=d", "--shots-size=100x640", "--shots-size=1024x640"},
     ShotsTour{"d", std::nullopt, std::nullopt}},
    {"sizeNotANumber", {"--shots-tour=d", "--shots-size=wide"}, ShotsTour{"d", std::nullopt, std::nullopt}},
};
// The row's name replaces the numeric suffix, giving for example
// Table/TourArguments.ParseAsTheOptionsSay/folderOnly, so a row can be picked with a filter and
// keeps its name when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, TourArguments, ::testing::ValuesIn(kTourCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TourPictures, JoinedWithThePlatformSeparator) {
    EXPECT_EQ(tourPicturePath("shots", "flash.png"), QDir::toNativeSeparators("shots/flash.png"));
    // A folder that already ends in a slash must not give a doubled separator.
    EXPECT_EQ(tourPicturePath("/tmp/out/", "device.png"), QDir::toNativeSeparators("/tmp/out/device.png"));
#ifndef _WIN32
    EXPECT_FALSE(tourPicturePath("shots", "flash.png").contains('\\'));
#endif
}

TEST(TourPictures, ThreePagesInOrder) {
    // Stops the test here on a different count, because the indexes below could otherwise read
    // past the end of the array.
    ASSERT_EQ(std::size(kTourShots), 3u);
    EXPECT_STREQ(kTourShots[0].page, "flash");
    EXPECT_STREQ(kTourShots[0].fileName, "flash.png");
    EXPECT_STREQ(kTourShots[1].page, "device");
    EXPECT_STREQ(kTourShots[1].fileName, "device.png");
    EXPECT_STREQ(kTourShots[2].page, "storage");
    EXPECT_STREQ(kTourShots[2].fileName, "storage.png");
}

TEST(WindowOptionsTest, PortBaudLanguageForThisRun) {
    // The language code is matched whatever its case, and the unknown --junk and x are skipped
    // without disturbing the options before them.
    auto o = parseWindowOptions({"--port", "/dev/ttyUSB0", "--baud", "460800", "--lang", "DE", "--junk", "x"});
    EXPECT_EQ(o.port, QString("/dev/ttyUSB0"));
    EXPECT_EQ(o.baud, 460800);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(o.language);
    EXPECT_EQ(*o.language, AppLang::de);
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);
}

TEST(WindowOptionsTest, EqualsFormAndBadValuesIgnored) {
    auto o = parseWindowOptions({"--port=COM5", "--baud=fast", "--lang=xx", "--shots-tour=d"});
    EXPECT_EQ(o.port, QString("COM5"));
    // A value that does not parse leaves the option unset rather than 0, so the caller can tell it
    // from a real baud rate.
    EXPECT_FALSE(o.baud);
    EXPECT_FALSE(o.language);
    // An option at the end of the list has no value to take and stays unset.
    auto missing = parseWindowOptions({"--port"});
    EXPECT_FALSE(missing.port);
}

TEST(WindowOptionsTest, DemoOnlyWhenAskedFor) {
    EXPECT_TRUE(parseWindowOptions({"--demo"}).demo);
    EXPECT_TRUE(parseWindowOptions({"--port", "demo", "--demo"}).demo);
    // Here "demo" is the value of --port, not the switch, so it must not turn the demo on.
    EXPECT_FALSE(parseWindowOptions({"--port", "demo"}).demo);
    EXPECT_FALSE(parseWindowOptions({}).demo);
}

TEST(WindowOptionsTest, HelpAndVersion) {
    EXPECT_TRUE(parseWindowOptions({"--help"}).help);
    EXPECT_TRUE(parseWindowOptions({"x", "--version"}).version);
}

// Holds just the two Noto CJK families in their expected order; the order of the Windows CJK
// families is worked out in the test from the language.
struct FontCase {
    AppLang lang;
    const char* firstCjk;
    const char* secondCjk;
};

class FontOrder : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontOrder, WindowsFamiliesFirstThenDebiansWithTheLanguagesCjkOrder) {
    const auto& c = GetParam();
    const QStringList normal = normalFamilies(c.lang);
    // Chinese and Japanese share code points for characters drawn differently, and the first
    // family that has the glyph wins. Japanese therefore needs its own fonts in front, while the
    // other languages start with the Chinese one.
    const QStringList expectedCjk = c.lang == AppLang::ja
                                        ? QStringList{"Yu Gothic UI", "Meiryo UI", "Microsoft YaHei UI"}
                                        : QStringList{"Microsoft YaHei UI", "Yu Gothic UI", "Meiryo UI"};
    QStringList expected{"Segoe UI", "Segoe UI Variable"};
    expected << expectedCjk << "Arial"
             << "Noto Sans" << c.firstCjk << c.secondCjk << "Segoe UI Emoji"
             << "Noto Color Emoji";
    EXPECT_EQ(normal, expected);

    QStringList expectedMono{"Cascadia Mono", "Consolas"};
    expectedMono << expectedCjk << "Courier New"
                 << "JetBrains Mono"
                 << "DejaVu Sans Mono" << c.firstCjk << c.secondCjk << "Segoe UI Emoji"
                 << "Noto Color Emoji";
    EXPECT_EQ(monoFamilies(c.lang), expectedMono);

    // The finished fonts must carry the same lists as the family functions, order included.
    EXPECT_EQ(normalFont(c.lang).families(), expected);
    EXPECT_EQ(normalFont(c.lang).pixelSize(), kFontPixelSize);
    EXPECT_EQ(monoFont(c.lang).families(), expectedMono);
}

INSTANTIATE_TEST_SUITE_P(Languages, FontOrder,
                         ::testing::Values(FontCase{AppLang::ja, "Noto Sans CJK JP", "Noto Sans CJK SC"},
                                           FontCase{AppLang::zh, "Noto Sans CJK SC", "Noto Sans CJK JP"},
                                           FontCase{AppLang::en, "Noto Sans CJK SC", "Noto Sans CJK JP"},
                                           FontCase{AppLang::ru, "Noto Sans CJK SC", "Noto Sans CJK JP"}),
                         [](const auto& p) { return std::string(p.param.lang.code()); });

TEST(Icons, NamesTheWindowUses) {
    // A lower bound, so the table may grow while an empty or badly cut one still fails.
    EXPECT_GT(iconCount(), 1000);
    for (const char* name :
         {"bolt", "developer_board", "pie_chart", "terminal", "usb", "speed", "translate", "link_off", "check", "close",
          "warning", "chevron_right", "content_copy", "cleaning_services"}) {
        EXPECT_TRUE(iconCodepoint(name).has_value()) << name;
        // Size counts UTF-16 units: one unit means the code point lies below 0x10000 and needs no
        // surrogate pair.
        EXPECT_EQ(iconText(name).size(), 1) << name;
    }
    EXPECT_EQ(iconCodepoint("bolt"), char32_t(0xea0b));
    EXPECT_EQ(iconText("no_such_icon_name"), QString());
}

// Local time is UTC for these cases.
class BuildInfoTexts : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string because the pointer from getenv may no longer be valid after
        // setenv. An unset TZ is kept apart from an empty one, since the two can mean different
        // time zones.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; TearDown does the same after restoring it,
        // so later tests see the old zone.
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(BuildInfoTexts, VersionWithAndWithoutBuild) {
    EXPECT_EQ(BuildInfo::from("1.4.0", "57", "").versionText(), QString::fromUtf8("v1.4.0 \u00B7 build 57"));
    EXPECT_EQ(BuildInfo::from("1.4.0", "", "").versionText(), QString("v1.4.0"));
    // A build number of blanks counts as none, so no dangling "build" is shown.
    EXPECT_EQ(BuildInfo::from("0.1.0", "  ", "").versionText(), QString("v0.1.0"));
}

TEST_F(BuildInfoTexts, BuiltAtZeroPadded) {
    // 2024-01-02 03:04:05 UTC
    EXPECT_EQ(BuildInfo::from("1.0.0", "", "1704164645").builtAtText(), QString("2024-01-02 03:04:05"));
    // 2025-03-07 18:05:09 UTC
    EXPECT_EQ(BuildInfo::from("1.0.0", "", "1741370709").builtAtText(), QString("2025-03-07 18:05:09"));
}

TEST_F(BuildInfoTexts, UnknownTimeGivesNoText) {
    // "12x" shows that leading digits are not enough: the whole text must be a number, and a
    // negative one is refused too.
    for (const char* junk : {"", "abc", "-5", "12x", " "}) {
        const BuildInfo info = BuildInfo::from("1.0.0", "", junk);
        EXPECT_FALSE(info.builtAt.has_value()) << junk;
        EXPECT_EQ(info.builtAtText(), QString()) << junk;
    }
}

TEST(BuildInfoCurrent, TheProjectsVersion) {
    const BuildInfo& info = BuildInfo::current();
    EXPECT_EQ(info.version, QString(VYN_PROJECT_VERSION));
    EXPECT_TRUE(info.versionText().startsWith("v" + info.version));
    EXPECT_TRUE(info.builtAt.has_value());
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&info, &BuildInfo::current());
}

}  // namespace

TEST(IdleStep, SoftwareRasterisersGetTheCheapStep) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD row guards against matching too loosely: its text contains "LLVM 15.0.6" although
    // the renderer is hardware, so looking for "LLVM" instead of "llvmpipe" would misjudge it.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Google SwiftShader", true},
        {"Microsoft Basic Render Driver", true},
        {"GDI Generic", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
    };
    for (const Case& k : cases) {
        // Adds the renderer's name to a failure message, since all rows fail on the same line.
        SCOPED_TRACE(k.renderer);
        EXPECT_EQ(vyn::ui::isSoftwareRenderer(QString::fromLatin1(k.renderer)), k.software);
    }
}
