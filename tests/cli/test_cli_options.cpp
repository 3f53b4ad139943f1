// The vyn-esp argument parser: accepted forms and usage errors, without a device.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "l10n/l10n.h"

using namespace vyn;
using namespace vyn::cli;

namespace {

using Args = std::vector<std::string>;

// One command line the parser must refuse. The args leave out the program name, so the first entry
// is the command itself, and an empty list is the case of no command at all.
struct ErrorCase {
    const char* name;
    Args args;
    std::string key;  // the catalogue text expected as the error
    TrArgs trArgs;
};

class UsageErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs the row in English and German and compares the finished message, so the key, the filled-in
// values and the language all have to match what the parser produced.
TEST_P(UsageErrors, AreRefusedWithTheTranslatedMessage) {
    const ErrorCase& c = GetParam();
    for (AppLang lang : {AppLang::en, AppLang::de}) {
        // parseArgs is given no language, so this global has to be set before the call; the
        // expected text gets the same language as an argument.
        L.lang = lang;
        const ParseResult r = parseArgs(c.args);
        EXPECT_FALSE(r.options.has_value());
        EXPECT_FALSE(r.help);
        EXPECT_EQ(r.error, trIn(lang, c.key, c.trArgs));
    }
    // L is shared by the tests in this process, so English is put back. A failed EXPECT does not
    // leave the body, so this still runs after a mismatch.
    L.lang = AppLang::en;
}

// A new row should hold a single fault, because just one error is compared. Bare decimal addresses
// are refused with their hex form in the message: 65536 gives 0x10000 and 1000 gives 0x3E8. 5000M
// is 5242880000 bytes, above the 32-bit limit of 4294967295. An erase range must start on a 0x1000
// boundary and cover whole sectors, so 0x9001 and a size of 100 (0x64) are refused.
// VYN_FIXTURES_DIR has to be a string literal, since it is joined to "@zzz" at compile time.
const ErrorCase kErrors[] = {
    {"NoCommand", {}, "cli.noCommand", {}},
    {"UnknownCommand", {"burn"}, "cli.unknownCommand", {{"cmd", "burn"}}},
    {"UnknownOption", {"info", "--port", "/dev/x", "--fast"}, "cli.unknownOption", {{"opt", "--fast"}}},
    {"FlashOptionOnRead",
     {"read", "--port", "p", "--all", "-o", "f", "--erase-all"},
     "cli.unknownOption",
     {{"opt", "--erase-all"}}},
    {"PortWithoutValue", {"info", "--port"}, "cli.missingValue", {{"opt", "--port"}}},
    {"BaudNotANumber",
     {"info", "--port", "p", "--baud", "fast"},
     "cli.badBaud",
     {{"value", "fast"}, {"min", 9600}, {"max", 5000000}}},
    {"BaudZero",
     {"info", "--port", "p", "--baud", "0"},
     "cli.badBaud",
     {{"value", "0"}, {"min", 9600}, {"max", 5000000}}},
    {"BaudBelowTheLowest",
     {"info", "--port", "p", "--baud", "9599"},
     "cli.badBaud",
     {{"value", "9599"}, {"min", 9600}, {"max", 5000000}}},
    {"BaudAboveTheHighest",
     {"info", "--port", "p", "--baud", "5000001"},
     "cli.badBaud",
     {{"value", "5000001"}, {"min", 9600}, {"max", 5000000}}},
    {"UnknownLanguage", {"ports", "--lang", "xx"}, "cli.badValue", {{"opt", "--lang"}, {"value", "xx"}}},
    {"LanguageWithoutValue", {"ports", "--lang"}, "cli.missingValue", {{"opt", "--lang"}}},
    {"InfoWithoutPort", {"info"}, "cli.needPort", {}},
    {"ScanOnTwoPorts", {"scan", "--port", "a", "--port", "b"}, "cli.onePort", {{"cmd", "scan"}}},
    {"FsGetOnTwoPorts", {"fs-get", "-p", "a", "-p", "b", "/x", "-o", "f"}, "cli.onePort", {{"cmd", "fs-get"}}},
    {"SamePortTwice", {"flash", "--port", "a", "-p", "a", "fw.bin"}, "cli.portTwice", {{"port", "a"}}},
    {"EraseWithoutPort", {"erase", "--json"}, "cli.needPort", {}},
    {"FlashWithoutItems", {"flash", "--port", "p"}, "cli.needItems", {}},
    {"AnalyzeWithoutItems", {"analyze"}, "cli.needItems", {}},
    {"ReadNoRange", {"read", "--port", "p", "-o", "f"}, "cli.readRange", {}},
    {"ReadAllAndPartition", {"read", "--port", "p", "--all", "--partition", "nvs", "-o", "f"}, "cli.readRange", {}},
    {"ReadAllAndOffset",
     {"read", "--port", "p", "--all", "--offset", "0", "--size", "4K", "-o", "f"},
     "cli.readRange",
     {}},
    {"ReadOffsetWithoutSize", {"read", "--port", "p", "--offset", "0x1000", "-o", "f"}, "cli.readRange", {}},
    {"ReadSizeWithoutOffset", {"read", "--port", "p", "--size", "4K", "-o", "f"}, "cli.readRange", {}},
    {"ReadZeroSize",
     {"read", "--port", "p", "--offset", "0", "--size", "0", "-o", "f"},
     "cli.badValue",
     {{"opt", "--size"}, {"value", "0"}}},
    {"ReadBadOffset",
     {"read", "--port", "p", "--offset", "0xZZ", "--size", "1", "-o", "f"},
     "cli.badAddress",
     {{"addr", "0xZZ"}}},
    {"ReadDecimalOffset",
     {"read", "--port", "p", "--offset", "65536", "--size", "1", "-o", "f"},
     "cli.decimalAddress",
     {{"addr", "65536"}, {"hex", "0x10000"}}},
    {"FlashDecimalAddress",
     {"flash", "-p", "p", "app.bin@65536"},
     "cli.decimalAddress",
     {{"addr", "65536"}, {"hex", "0x10000"}}},
    {"AnalyzeDecimalAddress", {"analyze", "boot.bin@1000"}, "cli.decimalAddress", {{"addr", "1000"}, {"hex", "0x3E8"}}},
    {"FlashAddressAbove32Bits",
     {"flash", "-p", "p", "app.bin@0x1000000000"},
     "cli.badAddress",
     {{"addr", "0x1000000000"}}},
    {"FlashAddressNotHex", {"flash", "-p", "p", "app.bin@0x1G"}, "cli.badAddress", {{"addr", "0x1G"}}},
    {"FlashAddressOnlyPrefix", {"flash", "-p", "p", "app.bin@0x"}, "cli.badAddress", {{"addr", "0x"}}},
    // The fixtures folder exists, so the text after '@' was meant as its address.
    {"FlashAddressOfExistingPath", {"flash", "-p", "p", VYN_FIXTURES_DIR "@zzz"}, "cli.badAddress", {{"addr", "zzz"}}},
    {"ReadSizeBeyond32Bits",
     {"read", "--port", "p", "--offset", "0", "--size", "5000M", "-o", "f"},
     "cli.badValue",
     {{"opt", "--size"}, {"value", "5000M"}}},
    // 2^54 + 36 kibibytes: a 64-bit product wraps round to 0x9000, the NVS partition.
    {"EraseOffsetWrappingRound",
     {"erase", "--port", "p", "--offset", "18014398509482020K", "--size", "4K"},
     "cli.badValue",
     {{"opt", "--offset"}, {"value", "18014398509482020K"}}},
    {"ReadWithoutOutput", {"read", "--port", "p", "--all"}, "cli.needOutput", {}},
    {"ReadStrayArgument", {"read", "--port", "p", "--all", "-o", "f", "extra"}, "cli.unexpected", {{"arg", "extra"}}},
    {"FsGetWithoutPath", {"fs-get", "--port", "p", "-o", "f"}, "cli.needFsPath", {}},
    {"FsGetWithoutOutput", {"fs-get", "--port", "p", "/index.html"}, "cli.needOutput", {}},
    {"FsGetTwoPaths", {"fs-get", "--port", "p", "/a", "/b", "-o", "f"}, "cli.unexpected", {{"arg", "/b"}}},
    {"InfoStrayArgument", {"info", "--port", "p", "file.bin"}, "cli.unexpected", {{"arg", "file.bin"}}},
    {"EraseForce", {"erase", "--port", "p", "--force"}, "cli.unknownOption", {{"opt", "--force"}}},
    {"ErasePartitionAndRange",
     {"erase", "--port", "p", "--partition", "nvs", "--offset", "0x9000", "--size", "4K"},
     "cli.eraseRange",
     {}},
    {"EraseOffsetWithoutSize", {"erase", "--port", "p", "--offset", "0x9000"}, "cli.eraseRange", {}},
    {"EraseSizeWithoutOffset", {"erase", "--port", "p", "--size", "4K"}, "cli.eraseRange", {}},
    {"EraseOffsetInsideASector",
     {"erase", "--port", "p", "--offset", "0x9001", "--size", "4K"},
     "op.eraseRangeBad",
     {{"addr", "0x00009001"}, {"size", "0x00001000"}}},
    {"EraseSizeNotWholeSectors",
     {"erase", "--port", "p", "--offset", "0x9000", "--size", "100"},
     "op.eraseRangeBad",
     {{"addr", "0x00009000"}, {"size", "0x00000064"}}},
};

// Covers the accepted forms of erase: a partition, an offset with a size, and neither. The last
// differs from read, which refuses a missing range with cli.readRange.
TEST(EraseAndForce, ParseIntoTheirOptions) {
    const ParseResult part = parseArgs({"erase", "-p", "x", "--partition", "nvs"});
    ASSERT_TRUE(part.options) << part.error;
    EXPECT_EQ(part.options->partition, "nvs");
    const ParseResult range = parseArgs({"erase", "-p", "x", "--offset", "0x9000", "--size", "20K"});
    ASSERT_TRUE(range.options) << range.error;
    EXPECT_EQ(range.options->offset, 0x9000u);
    // 20K is 20 * 1024 = 20480 = 0x5000. Offset and size are both multiples of 0x1000, so the
    // range passes the sector check that turns 0x9001 away.
    EXPECT_EQ(range.options->size, 0x5000u);
    const ParseResult whole = parseArgs({"erase", "-p", "x"});
    ASSERT_TRUE(whole.options) << whole.error;
    EXPECT_FALSE(whole.options->partition || whole.options->offset);
    for (bool force : {false, true}) {
        Args args = {"flash", "-p", "x", "a.bin"};
        if (force) args.push_back("--force");
        const ParseResult f = parseArgs(args);
        ASSERT_TRUE(f.options) << f.error;
        EXPECT_EQ(f.options->force, force);
    }
}

// The lambda makes the row's name the last part of the test name. GoogleTest accepts only letters,
// digits and underscores there, and the names in a table must be unique.
INSTANTIATE_TEST_SUITE_P(Cli, UsageErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& row) { return std::string(row.param.name); });

// One command line with files or folders and the items expected from it. Entry i of paths belongs
// to entry i of addresses, so a row needs both lists at the same length.
struct ItemCase {
    const char* name;
    Args args;
    std::vector<std::string> paths;
    // An empty entry means no address was given, which is not the same as address 0: a.bin@0 must
    // give 0, a plain a.bin nothing.
    std::vector<std::optional<uint32_t>> addresses;
};

class FlashItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(FlashItems, AreSplitIntoPathAndManualAddress) {
    const ItemCase& c = GetParam();
    const ParseResult r = parseArgs(c.args);
    ASSERT_TRUE(r.options.has_value()) << r.error;
    // The count is asserted first because the loop indexes the parsed items with the row's
    // positions; with fewer items it would read past the end.
    ASSERT_EQ(r.options->items.size(), c.paths.size());
    for (size_t i = 0; i < c.paths.size(); ++i) {
        EXPECT_EQ(r.options->items[i].path, c.paths[i]) << i;
        EXPECT_EQ(r.options->items[i].address, c.addresses[i]) << i;
    }
}

// The text after the last '@' is tried as the address. In /tmp/build@2/app.bin@0x8000 it is
// 0x8000, so the item is split there; without that ending it is 2/app.bin, no address, and the
// whole text stays the path. @10000 is kept whole too, as nothing stands before its '@'. A bare 0
// is taken as an address, although bare decimals such as 65536 are refused. The prefix may be 0x
// or 0X.
const ItemCase kItems[] = {
    {"PlainFile", {"flash", "-p", "p", "app.bin"}, {"app.bin"}, {std::nullopt}},
    {"AddressWith0x", {"flash", "-p", "p", "app.bin@0x10000"}, {"app.bin"}, {0x10000}},
    {"UpperCaseHex", {"flash", "-p", "p", "fs.bin@0X29AB00"}, {"fs.bin"}, {0x29AB00}},
    {"AtInFolderNameWithAddress",
     {"flash", "-p", "p", "/tmp/build@2/app.bin@0x8000"},
     {"/tmp/build@2/app.bin"},
     {0x8000}},
    {"AtInFolderNameWithoutAddress",
     {"flash", "-p", "p", "/tmp/build@2/app.bin"},
     {"/tmp/build@2/app.bin"},
     {std::nullopt}},
    {"AtInFileName", {"flash", "-p", "p", "fw@home.bin"}, {"fw@home.bin"}, {std::nullopt}},
    {"LeadingAtIsAPath", {"flash", "-p", "p", "@10000"}, {"@10000"}, {std::nullopt}},
    {"FolderAndFiles",
     {"flash", "-p", "p", "build", "a.bin@0", "b.bin"},
     {"build", "a.bin", "b.bin"},
     {std::nullopt, 0u, std::nullopt}},
    {"AnalyzeTakesAddressesToo", {"analyze", "a.bin@0x1000"}, {"a.bin"}, {0x1000}},
};

INSTANTIATE_TEST_SUITE_P(Cli, FlashItems, ::testing::ValuesIn(kItems),
                         [](const auto& row) { return std::string(row.param.name); });

struct RangeCase {
    const char* name;
    Args args;
    bool all;
    std::optional<std::string> partition;
    std::optional<uint32_t> offset;
    std::optional<uint32_t> size;
};

class ReadRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReadRanges, AreExactlyOneOfTheThreeForms) {
    const RangeCase& c = GetParam();
    // The output is part of the fixed start because read is refused without one (cli.needOutput).
    // The row adds just its range options.
    Args args{"read", "--port", "/dev/ttyUSB0", "-o", "out.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ParseResult r = parseArgs(args);
    ASSERT_TRUE(r.options.has_value()) << r.error;
    EXPECT_EQ(r.options->command, Command::read);
    EXPECT_EQ(r.options->all, c.all);
    EXPECT_EQ(r.options->partition, c.partition);
    EXPECT_EQ(r.options->offset, c.offset);
    EXPECT_EQ(r.options->size, c.size);
    EXPECT_EQ(r.options->output, "out.bin");
}

// K and M count in powers of two: 64K is 65536 = 0x10000 and 1M is 0x100000; lower case means the
// same. A plain decimal such as 20480 is fine for a size, while a plain decimal offset such as
// 65536 is refused. The last row puts the size first, so the order must not matter.
const RangeCase kRanges[] = {
    {"All", {"--all"}, true, std::nullopt, std::nullopt, std::nullopt},
    {"Partition", {"--partition", "nvs"}, false, "nvs", std::nullopt, std::nullopt},
    {"HexOffsetDecimalSize", {"--offset", "0x9000", "--size", "20480"}, false, std::nullopt, 0x9000u, 20480u},
    {"KibiAndMebiSuffixes", {"--offset", "64K", "--size", "1M"}, false, std::nullopt, 0x10000u, 0x100000u},
    {"LowerCaseSuffix", {"--offset", "4k", "--size", "2m"}, false, std::nullopt, 0x1000u, 0x200000u},
    {"HexSize", {"--size", "0x2000", "--offset", "0"}, false, std::nullopt, 0u, 0x2000u},
};

INSTANTIATE_TEST_SUITE_P(Cli, ReadRanges, ::testing::ValuesIn(kRanges),
                         [](const auto& row) { return std::string(row.param.name); });

struct SizeCase {
    const char* name;
    const char* text;
    std::optional<uint32_t> value;  // none: refused
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

// Calls parseSize directly, so the rules of a command play no part: 0K is a valid 0 here, although
// read refuses a size of 0 with cli.badValue.
TEST_P(Sizes, FitIn32BitsOrAreRefused) { EXPECT_EQ(parseSize(GetParam().text), GetParam().value); }

// The limits are tested on both sides. 4194303K is 4294966272 = 0xFFFFFC00, while 4194304K is
// exactly 2^32 and one too many. 17592186044417 is 2^44 + 1, so as mebibytes it comes to 2^64 +
// 2^20; a 64-bit product would wrap to 0x100000 and pass as 1 MiB, so the check must not rest on
// that product. The 26-digit rows overflow 64 bits in the digits alone, before a suffix counts.
const SizeCase kSizes[] = {
    {"LargestDecimal", "4294967295", 0xFFFFFFFFu},
    {"DecimalAbove32Bits", "4294967296", std::nullopt},
    {"LargestHex", "0xFFFFFFFF", 0xFFFFFFFFu},
    {"HexAbove32Bits", "0x100000000", std::nullopt},
    {"LargestKibi", "4194303K", 0xFFFFFC00u},
    {"FourGibiInKibi", "4194304K", std::nullopt},
    {"LargestMebi", "4095M", 0xFFF00000u},
    {"FourGibiInMebi", "4096M", std::nullopt},
    {"KibiWrappingRound", "18014398509482020K", std::nullopt},
    {"MebiWrappingRound", "17592186044417M", std::nullopt},
    {"DigitsBeyond64Bits", "99999999999999999999999999", std::nullopt},
    {"DigitsBeyond64BitsWithSuffix", "99999999999999999999999999K", std::nullopt},
    {"HexDigitsBeyond64Bits", "0x10000000000000000000", std::nullopt},
    {"SuffixAlone", "K", std::nullopt},
    {"Negative", "-4K", std::nullopt},
    {"Zero", "0K", 0u},
};

INSTANTIATE_TEST_SUITE_P(Cli, Sizes, ::testing::ValuesIn(kSizes),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CliOptions, CommonOptionsAndFlashSwitches) {
    const ParseResult r = parseArgs({"flash", "--port", "COM7", "--baud", "460800", "--lang", "de", "--json", "-q",
                                     "--show-secrets", "--erase-all", "--no-verify", "--no-reset", "fw.bin"});
    ASSERT_TRUE(r.options.has_value()) << r.error;
    const Options& o = *r.options;
    EXPECT_EQ(o.command, Command::flash);
    EXPECT_EQ(o.ports, std::vector<std::string>{"COM7"});
    EXPECT_EQ(o.baud, 460800);
    EXPECT_EQ(o.lang, "de");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.showSecrets);
    EXPECT_TRUE(o.eraseAll);
    // Verify and reset are on unless switched off, so their options clear the fields, while the
    // other switches set theirs.
    EXPECT_FALSE(o.verify);
    EXPECT_FALSE(o.reset);
}

TEST(CliOptions, SeveralPortsAreKeptInTheirOrderForTheCommandsThatTakeThem) {
    // These commands accept several ports; scan and fs-get refuse a second one with cli.onePort.
    for (const char* command : {"flash", "read", "erase", "info"}) {
        Args args = {command, "--port", "/dev/ttyUSB1", "-p", "rfc2217://rack:4000", "--port", "COM3"};
        // flash is refused without an item and read without a range and an output, so these two
        // get what they need; erase and info pass with ports alone.
        if (std::string(command) == "flash") args.push_back("fw.bin");
        if (std::string(command) == "read") args.insert(args.end(), {"--all", "-o", "backups"});
        const ParseResult r = parseArgs(args);
        ASSERT_TRUE(r.options.has_value()) << command << ": " << r.error;
        EXPECT_EQ(r.options->ports, (std::vector<std::string>{"/dev/ttyUSB1", "rfc2217://rack:4000", "COM3"}));
    }
}

TEST(CliOptions, DefaultsLeaveBaudAndLanguageToTheSettings) {
    const ParseResult r = parseArgs({"flash", "-p", "/dev/ttyUSB0", "fw.bin"});
    ASSERT_TRUE(r.options.has_value()) << r.error;
    EXPECT_FALSE(r.options->baud.has_value());
    EXPECT_FALSE(r.options->lang.has_value());
    EXPECT_TRUE(r.options->verify);
    EXPECT_TRUE(r.options->reset);
    EXPECT_FALSE(r.options->eraseAll);
    EXPECT_FALSE(r.options->json);
}

TEST(CliOptions, EveryLanguageCodeIsAccepted) {
    for (AppLang lang : AppLang::all()) {
        const std::string code(lang.code());
        const ParseResult r = parseArgs({"ports", "--lang", code});
        ASSERT_TRUE(r.options.has_value()) << code << ": " << r.error;
        EXPECT_EQ(r.options->lang, code);
    }
}

TEST(CliOptions, FsGetTakesPathPartitionAndOutput) {
    const ParseResult r =
        parseArgs({"fs-get", "--port", "/dev/pts/3", "--partition", "spiffs", "/css/style.css", "-o", "style.css"});
    ASSERT_TRUE(r.options.has_value()) << r.error;
    EXPECT_EQ(r.options->command, Command::fsGet);
    EXPECT_EQ(r.options->partition, "spiffs");
    EXPECT_EQ(r.options->fsPath, "/css/style.css");
    EXPECT_EQ(r.options->output, "style.css");
}

TEST(CliOptions, HelpIsNotAnError) {
    // Help wins over missing parts: read --help has no port, range or output, and --help alone
    // names no command, yet neither may give an error.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"read", "--help"}}) {
        const ParseResult r = parseArgs(args);
        EXPECT_TRUE(r.help) << args[0];
        EXPECT_TRUE(r.error.empty());
    }
}

TEST(CliOptions, VersionIsNotAnError) {
    for (const Args& args : {Args{"--version"}, Args{"-V"}}) {
        const ParseResult r = parseArgs(args);
        EXPECT_TRUE(r.version) << args[0];
        EXPECT_TRUE(r.error.empty());
    }
}

// Rates from 9600 to 5 000 000 are taken; one outside the common ones with a note.
TEST(CliOptions, UnusualBaudRatesAreTakenWithANote) {
    // The flag says whether a note is expected. 9601 is one above a common rate and inside the
    // limits, so it is accepted but noted. 9600 and 5000000 are the two ends of the range, one
    // without and one with a note.
    const std::pair<const char*, bool> rows[] = {
        {"9600", false},  {"74880", false},  {"921600", false}, {"3000000", false},
        {"250000", true}, {"5000000", true}, {"9601", true},
    };
    for (const auto& [baud, noted] : rows) {
        const ParseResult r = parseArgs({"info", "--port", "p", "--baud", baud});
        ASSERT_TRUE(r.options.has_value()) << baud << ": " << r.error;
        EXPECT_EQ(r.options->baud, std::stoi(baud));
        // The whole list is compared, so a common rate must give no notes and an unusual one
        // exactly one. The rate goes in as a number, like min and max in cli.badBaud.
        EXPECT_EQ(r.notes, noted ? std::vector<std::string>{tr("cli.oddBaud", {{"baud", std::stoll(baud)}})}
                                 : std::vector<std::string>{})
            << baud;
    }
}

TEST(CliOptions, PortsAndAnalyzeNeedNoPort) {
    EXPECT_TRUE(parseArgs({"ports"}).options.has_value());
    EXPECT_TRUE(parseArgs({"analyze", "build"}).options.has_value());
}

}  // namespace
