// vyn-esp end to end: the real executable against esp-sim on a pseudo-terminal,
// every subcommand, human and JSON output, English and German, compared with
// the fixtures' ground truth.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/secrets.h"
#include "l10n/l10n.h"
#include "support/cli_process.h"
#include "support/esp_sim_process.h"
#include "support/fixtures.h"
#include "support/param_names.h"
#include "support/ser2net_process.h"
#include "support/sha256.h"

// Tests prepare a flash image or a build folder, start a simulator where a board is needed, run
// the program as a separate process and then check its exit status, both output streams and the
// files it leaves. Expected values come from JSON truth files beside the fixtures and from the
// application's own translations. The statuses follow one scheme: 0 for success, 1 for failure, 2
// for wrong usage and 130 for cancellation. Where flash contents are compared, stop() comes first,
// because it saves them. Where nothing may be written, the simulator's request log gives the
// proof.
extern char** environ;

using namespace vyn;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testing_support::CliRun;
using testing_support::readFile;
using testing_support::readJsonOrThrow;
using testing_support::Ser2net;

const fs::path kImages = testing_support::fixturePath("flash_images");
const fs::path kFirmware = testing_support::fixturePath("firmware");

// Returns nothing when the range does not fit, so a wrong offset shows as a failed comparison and
// not as a read beyond the buffer.
std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t offset, size_t size) {
    if (offset + size > b.size()) return {};
    return {b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// Gives upper-case digits without padding, so 1638400 becomes 0x190000. That matches how addresses
// appear in the program's plan, and it can also follow an @ on the command line. The buffer has
// room for the longest result: two characters of prefix, sixteen digits and the terminating zero
// make 19.
std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Placeholder values of a ground-truth "statusArgs" object, in its key order.
TrArgs trArgs(const json& args) {
    TrArgs out;
    for (auto it = args.begin(); it != args.end(); ++it) {
        // Integers keep their type, so the translation can format them as numbers. Other values
        // are read as strings, and get() throws if a truth file holds anything else.
        if (it.value().is_number_integer())
            out.emplace_back(it.key(), TrValue(it.value().get<long long>()));
        else
            out.emplace_back(it.key(), TrValue(it.value().get<std::string>()));
    }
    return out;
}

// The esp-sim executable this build made, in its own process.
struct EspSim : testing_support::EspSimProcess {
    explicit EspSim(std::vector<std::string> args) : EspSimProcess(VYN_SIM_EXE, std::move(args)) {}
};

class CliE2E : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised tests have slashes in their suite and test names, which would turn into
        // nested folders. Cli/InfoCommand with its English case ends up as
        // Cli_InfoCommand-PrintsTheChipOfTheImageAndRebootsTheDevice_en.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / ("vyn-cli-e2e-" + std::to_string(::getpid())) / name;
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        fs::remove_all(dir);
        std::error_code ec;
        fs::remove(dir.parent_path(), ec);  // only when no other test of this process left files
    }

    // All runs of a test use the same home folder, so settings and the scan cache last from one
    // call to the next. onError is how a test interrupts a running command. errIsTerminal gives
    // the program a terminal as standard error, which changes how it shows progress.
    CliRun cli(std::vector<std::string> args, const std::function<void(pid_t, const std::string&)>& onError = {},
               bool errIsTerminal = false) {
        return testing_support::runCli(VYN_CLI_EXE, std::move(args), dir / "home", onError, errIsTerminal);
    }
};

std::string trOf(const std::string& lang, std::string_view key, const TrArgs& args = {}) {
    return trIn(*AppLang::byCode(lang), key, args);
}

// A status as the ground truth gives it (key and values), with its sizes as the language writes them now.
std::string statusOf(const std::string& lang, const json& t) {
    // The sentence is filled in first, and the sizes are converted afterwards within the finished
    // text.
    return testing_support::sizesAsShownIn(
        *AppLang::byCode(lang), trOf(lang, t.at("statusKey").get<std::string>(), trArgs(t.at("statusArgs"))));
}

// ---------------------------------------------------------------- info

class InfoCommand : public CliE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(InfoCommand, PrintsTheChipOfTheImageAndRebootsTheDevice) {
    const std::string lang = GetParam();
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    const CliRun j = cli({"info", "--port", sim.terminal, "--lang", lang, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = j.doc();
    // The whole set of keys is compared, so a field that is added or dropped fails the test just
    // as a wrong value does. Scripts that read this document depend on both.
    std::set<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.insert(it.key());
    EXPECT_EQ(keys, (std::set<std::string>{"chip", "description", "features", "mac", "crystalMhz", "flashId",
                                           "flashSize", "flashVendor", "bootOffset", "security"}));
    EXPECT_EQ(doc.at("security").at("flashEncryption"), false);
    EXPECT_EQ(doc.at("security").at("secureBoot"), false);
    EXPECT_TRUE(doc.at("security").at("keyPurposes").empty());
    EXPECT_EQ(doc.at("chip"), truth.at("chip"));
    EXPECT_EQ(doc.at("flashSize"), truth.at("flashSize"));
    EXPECT_EQ(doc.at("bootOffset"), truth.at("bootOffset"));
    EXPECT_TRUE(doc.at("mac").is_string());
    // The log goes to standard error with --json, ending with the reboot.
    EXPECT_TRUE(contains(j.err, trOf(lang, "op.disconnected"))) << j.err;

    // The device rebooted into the bootloader again: a second session works.
    const CliRun h = cli({"info", "--port", sim.terminal, "--lang", lang});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contains(h.out, trOf(lang, "dev.chip") + ":")) << h.out;
    // The description and the MAC come from the JSON of the first run, so this also checks that
    // the two output forms agree about the same board.
    EXPECT_TRUE(contains(h.out, doc.at("description").get<std::string>())) << h.out;
    EXPECT_TRUE(contains(h.out, doc.at("mac").get<std::string>())) << h.out;
    // The bracket and space before the text are the end of the log line's tag, as in "[info] ".
    EXPECT_TRUE(contains(h.err, "] " + trOf(lang, "op.disconnected"))) << h.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, InfoCommand, ::testing::Values("en", "de"), vyn::testing_support::StringParamName());

TEST_F(CliE2E, LanguageAndBaudDefaultToTheSettingsAndOptionsOverrideThem) {
    const fs::path settings = dir / "home" / "VYN-ESP-Programmer" / "settings.json";
    const std::string text = R"({"baud":460800,"lang":"de"})";
    fs::create_directories(settings.parent_path());
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the program starts.
    std::ofstream(settings) << text;
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    const CliRun fromSettings = cli({"info", "--port", sim.terminal});
    ASSERT_EQ(fromSettings.status, 0) << fromSettings.err;
    // One line proves both defaults: its wording shows the language, and its number shows the baud
    // rate.
    EXPECT_TRUE(contains(fromSettings.err, trOf("de", "log.connecting", {{"port", sim.terminal}, {"baud", 460800}})))
        << fromSettings.err;

    const CliRun overridden = cli({"info", "--port", sim.terminal, "--lang", "en", "--baud", "230400"});
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_TRUE(contains(overridden.err, trOf("en", "log.connecting", {{"port", sim.terminal}, {"baud", 230400}})))
        << overridden.err;
    // One connection, one "Connecting" line.
    size_t connecting = 0;
    // Counts the matches by searching on from one character after the last hit until find()
    // reports none.
    for (size_t at = overridden.err.find("] Connecting to "); at != std::string::npos;
         at = overridden.err.find("] Connecting to ", at + 1))
        ++connecting;
    EXPECT_EQ(connecting, 1u) << overridden.err;
    // The command line's choices are not written back.
    std::ifstream in(settings);
    // The file is compared byte for byte, so even a rewrite of the same settings with other
    // spacing would be noticed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
}

// A board whose stub does not know CHANGE_BAUDRATE stays at 115200 baud: the
// log says so and the command does its work there.
TEST_F(CliE2E, ABoardThatRefusesTheBaudRateGoesOnAtTheOldOne) {
    // The fault makes the simulator reject command 0x0F, the rate change, and leaves the rest of
    // the protocol working. The program therefore has to fall back and not give up.
    EspSim sim(
        {"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string(), "--fault", "unsupported=0x0F"});
    ASSERT_FALSE(sim.terminal.empty());
    const fs::path out = dir / "boot.bin";
    const CliRun r = cli({"read", "--port", sim.terminal, "--lang", "en", "--baud", "921600", "--offset", "0x1000",
                          "--size", "4K", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both streams are searched because the test is about what is said, not where. The message
    // names the rate asked for and the one still in use.
    EXPECT_TRUE(contains(r.out + r.err, trOf("en", "scan.baudKept", {{"baud", 921600}, {"inUse", 115200}})))
        << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, trOf("en", "scan.baud", {{"baud", 921600}}))) << r.out << r.err;
    // The suffix in 4K counts in steps of 1024, so 4096 bytes are expected.
    EXPECT_EQ(readFile(out), slice(readFile(kImages / "flash_esp32_4mb.bin"), 0x1000, 4096));
}

// ---------------------------------------------------------------- scan

struct ScanCase {
    const char* name;
    // The base name of two fixtures: the .bin file is loaded into the simulator and the .json file
    // says what a scan must find in it.
    const char* image;
    const char* chip;
    const char* lang;
};

class ScanCommand : public CliE2E, public ::testing::WithParamInterface<ScanCase> {};

// Compares the lists by index, so the order of the partitions counts as well as their contents.
// Parts that the truth file may leave out, such as app and nvs, are compared where it has them. A
// failed ASSERT leaves this function but not the calling test, which goes on with its remaining
// checks.
void expectPartitionsMatch(const json& doc, const json& truth, const std::string& lang) {
    ASSERT_EQ(doc.at("partitions").size(), truth.at("partitions").size());
    for (size_t i = 0; i < truth.at("partitions").size(); ++i) {
        const json& t = truth["partitions"][i];
        const json& p = doc["partitions"][i];
        SCOPED_TRACE(t.at("name").get<std::string>());
        // These fields do not depend on the language. statusKey is the untranslated form of the
        // status text that is checked below.
        for (const char* key : {"name", "type", "subtype", "offset", "size", "used", "erased", "boot", "statusKey"})
            EXPECT_EQ(p.at(key), t.at(key)) << key;
        if (t.contains("typeName")) {
            EXPECT_EQ(p.at("typeName"), t.at("typeName"));
        }
        if (t.contains("subtypeName")) {
            EXPECT_EQ(p.at("subtypeName"), t.at("subtypeName"));
        }
        EXPECT_EQ(p.at("status"), statusOf(lang, t));
        // Error texts are English in the ground truth.
        if (t.at("error").is_null() || lang == "en") {
            EXPECT_EQ(p.at("error"), t.at("error"));
        } else {
            // In another language the wording cannot be compared with the truth, but an error must
            // still be reported.
            EXPECT_TRUE(p.at("error").is_string());
        }
        if (t.contains("app")) {
            ASSERT_TRUE(p.at("app").is_object());
            // The loop runs over the fields of the truth, so further fields in the program's
            // output are accepted.
            for (auto it = t["app"].begin(); it != t["app"].end(); ++it)
                EXPECT_EQ(p["app"].at(it.key()), it.value()) << it.key();
        }
        if (t.contains("nvs")) {
            const json& n = p.at("nvs");
            ASSERT_TRUE(n.is_object());
            for (const char* key : {"pages", "activePages", "fullPages", "emptyPages", "usedEntries", "erasedEntries"})
                EXPECT_EQ(n.at(key), t["nvs"].at(key)) << key;
            // The NVS entries are kept in a truth file of their own, which the image's truth file
            // names.
            const json nvsTruth = readJsonOrThrow(kImages / t["nvs"].at("truthFile").get<std::string>());
            ASSERT_EQ(n.at("entries").size(), nvsTruth.at("entries").size());
            for (size_t k = 0; k < nvsTruth["entries"].size(); ++k) {
                const json& te = nvsTruth["entries"][k];
                const json& e = n["entries"][k];
                EXPECT_EQ(e.at("ns"), te.at("ns"));
                EXPECT_EQ(e.at("key"), te.at("key"));
                EXPECT_EQ(e.at("type"), te.at("type"));
                if (lang == "en") {
                    // valueText is the expected display form where the truth has one; a null there
                    // means that the raw value is shown unchanged.
                    EXPECT_EQ(e.at("value"), te.at("valueText").is_null() ? te.at("value") : te.at("valueText"));
                }
            }
        }
        if (t.contains("fs")) {
            const json& f = p.at("fs");
            ASSERT_TRUE(f.is_object());
            EXPECT_EQ(f.at("type"), "littlefs");
            EXPECT_EQ(f.at("version"), t["fs"].at("versionString"));
            for (const char* key : {"blockSize", "blockCount", "usedBlocks"})
                EXPECT_EQ(f.at(key), t["fs"].at(key)) << key;
            const json fsTruth = readJsonOrThrow(kImages / t["fs"].at("truthFile").get<std::string>());
            // Sets leave the order of a directory listing out of the comparison, while a missing,
            // extra or wrongly sized file still fails it.
            std::set<std::pair<std::string, uint64_t>> wantFiles, haveFiles;
            std::set<std::string> wantDirs, haveDirs;
            for (const json& e : fsTruth.at("entries")) {
                if (e.at("isDir").get<bool>())
                    wantDirs.insert(e.at("path").get<std::string>());
                else
                    wantFiles.emplace(e.at("path").get<std::string>(), e.at("size").get<uint64_t>());
            }
            for (const json& e : f.at("files"))
                haveFiles.emplace(e.at("path").get<std::string>(), e.at("size").get<uint64_t>());
            for (const json& d : f.at("dirs")) haveDirs.insert(d.get<std::string>());
            EXPECT_EQ(haveFiles, wantFiles);
            EXPECT_EQ(haveDirs, wantDirs);
        } else {
            // A partition without a file system in the truth has to report null, so one recognised
            // where none exists fails here.
            EXPECT_TRUE(p.at("fs").is_null());
        }
    }
}

TEST_P(ScanCommand, ReportsThePartitionsOfTheImage) {
    const ScanCase& c = GetParam();
    const json truth = readJsonOrThrow(kImages / (std::string(c.image) + ".json"));
    EspSim sim({"--chip", c.chip, "--flash", (kImages / (std::string(c.image) + ".bin")).string()});
    ASSERT_FALSE(sim.terminal.empty());

    const CliRun j = cli({"scan", "--port", sim.terminal, "--lang", c.lang, "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = j.doc();
    EXPECT_EQ(doc.at("chip").at("chip"), truth.at("chip"));
    EXPECT_EQ(doc.at("chip").at("flashSize"), truth.at("flashSize"));
    EXPECT_EQ(doc.at("hasTable"), truth.at("hasTable"));
    EXPECT_EQ(doc.at("isEsp8266"), truth.at("isEsp8266"));
    // A null in the truth is an expectation of its own: the scan must report that there is no
    // bootloader.
    if (truth.at("bootloader").is_null()) {
        EXPECT_TRUE(doc.at("bootloader").is_null());
    } else {
        for (auto it = truth["bootloader"].begin(); it != truth["bootloader"].end(); ++it)
            EXPECT_EQ(doc.at("bootloader").at(it.key()), it.value()) << it.key();
    }
    expectPartitionsMatch(doc, truth, c.lang);

    const CliRun h = cli({"scan", "--port", sim.terminal, "--lang", c.lang});
    ASSERT_EQ(h.status, 0) << h.err;
    for (const json& t : truth.at("partitions")) {
        // The spaces around the name keep it from matching inside a longer one: "  app " is not
        // found in a line that begins with "  app0 ".
        EXPECT_TRUE(contains(h.out, "  " + t.at("name").get<std::string>() + " ")) << t.at("name");
        EXPECT_TRUE(contains(h.out, statusOf(c.lang, t))) << t.at("name");
    }
    for (const json& p : doc.at("partitions")) {
        // Partitions without a file system have null here, and asking null for its files would
        // throw.
        if (!p.at("fs").is_object()) continue;
        for (const json& f : p["fs"].at("files")) EXPECT_TRUE(contains(h.out, f.at("path").get<std::string>()));
    }
}

// The first column becomes part of the test name, so it has to be unique and made of letters,
// digits or underscores. Two rows use the same image, so its report is checked in both languages.
const ScanCase kScans[] = {
    {"Esp32English", "flash_esp32_4mb", "esp32", "en"},
    {"Esp32German", "flash_esp32_4mb", "esp32", "de"},
    {"Esp32ReadErrorsEnglish", "flash_esp32_beyond_4mb", "esp32", "en"},
    {"Esp8266LayoutGerman", "flash_esp8266_4mb", "esp8266", "de"},
};

INSTANTIATE_TEST_SUITE_P(Cli, ScanCommand, ::testing::ValuesIn(kScans),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- secrets

// The CRC of a 32-byte NVS entry: over the first four bytes, the key and the data.
uint32_t nvsEntryCrc(const uint8_t* e) {
    // These are bytes 0 to 3 and 8 to 31 of the entry, 28 in all. Bytes 4 to 7 are left out
    // because the CRC itself is stored there.
    std::array<uint8_t, 28> b{};
    std::memcpy(b.data(), e, 4);
    std::memcpy(b.data() + 4, e + 8, 24);
    // The register starts at 0 and is inverted at the end, while the common CRC-32 starts at
    // 0xFFFFFFFF. The test checks this rule against a stored CRC before relying on it.
    uint32_t crc = 0;
    for (uint8_t byte : b) {
        crc ^= byte;
        // The subtraction gives all ones if the lowest bit is set and 0 if not, so the reflected
        // CRC-32 polynomial is applied without a branch. A register of 1 shifts to 0 and becomes
        // 0xEDB88320; a register of 2 just becomes 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST_F(CliE2E, SecretLookingNvsKeysAreMaskedUnlessAsked) {
    // No fixture key looks like a secret: rename the string key "short" to "Wifi_PSK" in
    // a copy of the image, with its entry CRC recomputed.
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const json& nvsPart = truth.at("partitions")[0];
    // The first partition is used by position, so its name is checked before its bytes are
    // searched and changed.
    ASSERT_EQ(nvsPart.at("name"), "nvs");
    std::vector<uint8_t> image = readFile(kImages / "flash_esp32_4mb.bin");
    const size_t begin = nvsPart.at("offset").get<size_t>(), end = begin + nvsPart.at("size").get<size_t>();
    size_t found = 0;
    // An NVS page is 4096 bytes long. Its header and entry state map take 32 bytes each, so the
    // 126 entries of 32 bytes start at 64. An entry's key begins at byte 8; six bytes are
    // compared, with the terminating zero, so that a longer key starting with "short" does not
    // match.
    for (size_t page = begin; page < end; page += 4096)
        for (size_t e = page + 64; e + 32 <= page + 4096; e += 32)
            if (std::memcmp(&image[e + 8], "short\0", 6) == 0) found = e;
    // 0 can stand for "not found", since an entry lies at least 64 bytes into its page.
    ASSERT_NE(found, 0u);
    uint8_t* entry = &image[found];
    uint32_t stored = 0;
    std::memcpy(&stored, entry + 4, 4);
    ASSERT_EQ(nvsEntryCrc(entry), stored);  // the CRC rule is right
    // The key field is 16 bytes long. Clearing it first removes the old name and leaves zeros
    // behind the eight characters of the new one.
    std::memset(entry + 8, 0, 16);
    std::memcpy(entry + 8, "Wifi_PSK", 8);
    // The key is part of what the CRC covers, so it is computed after the renaming. With the old
    // value the entry would no longer match its checksum.
    stored = nvsEntryCrc(entry);
    std::memcpy(entry + 4, &stored, 4);
    const fs::path changed = dir / "secret.bin";
    std::ofstream(changed, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Masking depends on this rule. Checking it here tells a changed rule apart from a scan that
    // fails to apply it.
    ASSERT_TRUE(isSecretKey("Wifi_PSK"));

    EspSim sim({"--chip", "esp32", "--flash", changed.string()});
    ASSERT_FALSE(sim.terminal.empty());
    // Returns a marker when the key is absent, so a broken copy of the image shows up as
    // "(missing)" and not as a masking failure.
    auto valueOf = [](const json& doc) {
        for (const json& e : doc.at("partitions")[0].at("nvs").at("entries"))
            if (e.at("key") == "Wifi_PSK") return e.at("value").get<std::string>();
        return std::string("(missing)");
    };
    const CliRun masked = cli({"scan", "--port", sim.terminal, "--lang", "en", "--json"});
    ASSERT_EQ(masked.status, 0) << masked.err;
    EXPECT_EQ(valueOf(masked.doc()), std::string(kMaskedValue));
    const CliRun shown = cli({"scan", "--port", sim.terminal, "--lang", "en", "--json", "--show-secrets"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // This is the value the key had in the fixture. Only the name was changed, so the quoted text
    // has to appear unaltered.
    EXPECT_EQ(valueOf(shown.doc()), "\"hello\"");

    const CliRun human = cli({"scan", "--port", sim.terminal, "--lang", "de"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_TRUE(contains(human.out, std::string(kMaskedValue)));
    // The run before this one showed the secret and used the same home folder, so a choice
    // remembered from it would be noticed here.
    EXPECT_FALSE(contains(human.out, "\"hello\""));
    const CliRun humanShown = cli({"scan", "--port", sim.terminal, "--lang", "de", "--show-secrets"});
    ASSERT_EQ(humanShown.status, 0) << humanShown.err;
    EXPECT_FALSE(contains(humanShown.out, std::string(kMaskedValue)));
    EXPECT_TRUE(contains(humanShown.out, "\"hello\""));
}

// ---------------------------------------------------------------- read

TEST_F(CliE2E, ABoardBehindSer2netScansReadsFlashesAndSwitchesRateOverRfc2217) {
    const std::vector<uint8_t> image = readFile(kImages / "flash_esp32_4mb.bin");
    const fs::path saved = dir / "saved.bin";
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string(), "--baud-emulation", "--save",
                saved.string()});
    ASSERT_FALSE(sim.terminal.empty());
    // Every session here ends with the chip at 921600 baud: the simulated chip
    // takes the next client's move back to 115200 as its reset (a terminal has
    // no reset line, and neither has the link through ser2net to it).
    const CliRun local = cli({"scan", "--port", sim.terminal, "--baud", "921600", "--lang", "en", "--no-cache"});
    ASSERT_EQ(local.status, 0) << local.err;
    // The server opens the terminal after the local scan has ended. The output of that scan is the
    // reference for the one over the network.
    Ser2net server(sim.terminal);
    ASSERT_TRUE(server.up()) << "ser2net did not start";
    const std::string rfc = "rfc2217://127.0.0.1:" + std::to_string(server.rfc2217);

    // ser2net refuses a client while it still opens or closes its serial port
    // for another: that shows as a busy port, and a moment later it is free.
    const auto untilFree = [&](const std::vector<std::string>& args) {
        CliRun r;
        // Tries up to 20 times with a pause of 0.2 seconds, so the waiting adds about 4 seconds at
        // most. A failure other than a busy port leaves the loop at once and reaches the caller's
        // checks.
        for (int attempt = 0; attempt < 20; ++attempt) {
            r = cli(args);
            if (r.status == 0 || !contains(r.err, "is in use")) break;
            ::usleep(200000);
        }
        return r;
    };
    // The switch to 921600 goes through the server: with the line rate emulated,
    // the board answers at the new rate only if the terminal's rate changed too.
    const CliRun scan = untilFree({"scan", "--port", rfc, "--baud", "921600", "--lang", "en", "--no-cache"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_TRUE(contains(scan.err, "Baud rate: 921600")) << scan.err;
    // Both scans use --no-cache, so the second one really reads the flash over the network. Equal
    // output means that the kind of link leaves no trace in the result.
    EXPECT_EQ(scan.out, local.out);

    // 256 KiB from the start: bootloader, table, NVS and OTA data, erased bytes
    // (0xFF, the Telnet escape byte) among them.
    const CliRun part = untilFree({"read", "--port", rfc, "--baud", "921600", "--lang", "en", "--offset", "0x0",
                                   "--size", "0x40000", "-o", (dir / "start.bin").string()});
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_TRUE(readFile(dir / "start.bin") == slice(image, 0, 0x40000));

    // A flash through the server, into the second application slot.
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const json& app1 = truth.at("partitions")[3];
    // The slot is picked by its position in the table; its name is checked before anything is
    // written to its offset.
    ASSERT_EQ(app1.at("name"), "app1");
    const fs::path app = kFirmware / "esp32_idf522_hello_world.bin";
    // --no-boot-switch keeps the OTA data as it is. The comparison of the first 0x40000 bytes at
    // the end depends on that, because the OTA data lies within them.
    const CliRun flash = untilFree({"flash", "--port", rfc, "--baud", "921600", "--lang", "en", "--no-boot-switch",
                                    app.string() + "@" + hex(app1.at("offset").get<uint64_t>())});
    ASSERT_EQ(flash.status, 0) << flash.err;

    // RFC 2217 asked of a server that speaks raw TCP only (a client there is
    // refused as busy or answered without the option); an address without a port.
    const CliRun refused =
        untilFree({"info", "--port", "rfc2217://127.0.0.1:" + std::to_string(server.raw), "--lang", "en"});
    EXPECT_EQ(refused.status, 1);
    // The link itself opens, so this is a failure of the negotiation, and the message has to name
    // the feature the server lacks.
    EXPECT_TRUE(contains(refused.err, "does not offer serial-port control (RFC 2217)")) << refused.err;
    const CliRun malformed = cli({"info", "--port", "rfc2217://127.0.0.1", "--lang", "en"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_TRUE(contains(malformed.err, "is not a network port address")) << malformed.err;

    sim.stop();  // saves its flash
    const std::vector<uint8_t> after = readFile(saved);
    const std::vector<uint8_t> written = readFile(app);
    // The length comes from the firmware file, so the check covers exactly the bytes that were to
    // be written.
    EXPECT_TRUE(slice(after, app1.at("offset"), written.size()) == written);
    EXPECT_TRUE(slice(after, 0, 0x40000) == slice(image, 0, 0x40000)) << "the rest is as it was";
}

TEST_F(CliE2E, ABoardBehindARawTcpServerIsScannedReadAndFlashedAtTheFixedRate) {
    const std::vector<uint8_t> image = readFile(kImages / "flash_esp32_4mb.bin");
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());
    const CliRun local = cli({"scan", "--port", sim.terminal, "--lang", "en", "--no-cache"});
    // This scan over the terminal is the reference. It has to finish before ser2net takes over the
    // port.
    ASSERT_EQ(local.status, 0) << local.err;
    Ser2net server(sim.terminal);
    ASSERT_TRUE(server.up()) << "ser2net did not start";
    const std::string raw = "socket://127.0.0.1:" + std::to_string(server.raw);

    // Raw TCP carries neither a rate change nor the reset lines: the asked
    // rate is not used, and both are said once.
    const CliRun scan = cli({"scan", "--port", raw, "--baud", "921600", "--lang", "en", "--no-cache"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // The network must not change the report. --no-cache on both runs keeps the second from
    // relying on what the first one stored.
    EXPECT_EQ(scan.out, local.out);
    // The message names the rate asked for, 921600, and the one that stays in use, 115200, so the
    // user can see why the transfer is slow.
    EXPECT_TRUE(contains(scan.err, trOf("en", "scan.linkKeepsRate", {{"baud", 921600}, {"inUse", 115200}})))
        << scan.err;
    EXPECT_TRUE(contains(scan.err, trOf("en", "serial.noModemLines", {{"port", raw}}))) << scan.err;
    // The line that announces a successful change must be missing, since the link stays at its old
    // rate.
    EXPECT_FALSE(contains(scan.err, "Baud rate: 921600")) << scan.err;

    // A second session on the same server: no reset line reached the board
    // after the first, and it still connects.
    const CliRun read = cli({"read", "--port", raw, "--lang", "en", "--offset", "0x8000", "--size", "0x10000", "-o",
                             (dir / "part.bin").string()});
    ASSERT_EQ(read.status, 0) << read.err;
    // The range starts at the partition table and is 64 KiB long, so it ends at 0x18000.
    EXPECT_TRUE(readFile(dir / "part.bin") == slice(image, 0x8000, 0x10000));

    // A flash at the fixed rate, read back through the same server.
    const fs::path app = kFirmware / "esp32_idf522_hello_world.bin";
    const std::vector<uint8_t> written = readFile(app);
    // The two options limit the run to writing this one file: the OTA data is left alone and no
    // reboot is requested before the flash is read back.
    const CliRun flash =
        cli({"flash", "--port", raw, "--lang", "en", "--no-boot-switch", "--no-reset", app.string() + "@0x190000"});
    ASSERT_EQ(flash.status, 0) << flash.err;
    // The size is given in decimal, which --size accepts. Addresses after an @ are stricter and
    // have to be hexadecimal.
    const CliRun back = cli({"read", "--port", raw, "--lang", "en", "--offset", "0x190000", "--size",
                             std::to_string(written.size()), "-o", (dir / "back.bin").string()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(readFile(dir / "back.bin") == written);
}

TEST_F(CliE2E, ReadBacksUpTheWholeFlashAPartitionAndARange) {
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const std::vector<uint8_t> image = readFile(kImages / "flash_esp32_4mb.bin");
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    const CliRun all = cli({"read", "--port", sim.terminal, "--lang", "en", "--all", "-o", (dir / "all.bin").string()});
    ASSERT_EQ(all.status, 0) << all.err;
    // The whole 4 MiB image is compared, so a block that is lost or out of place anywhere in the
    // transfer fails the test.
    EXPECT_TRUE(readFile(dir / "all.bin") == image);
    EXPECT_TRUE(contains(all.err, "[info] ")) << all.err;
    EXPECT_TRUE(contains(all.err, "%")) << "progress lines on standard error";

    const json& spiffs = truth.at("partitions")[4];
    ASSERT_EQ(spiffs.at("name"), "spiffs");
    const CliRun part = cli({"read", "--port", sim.terminal, "--lang", "de", "--json", "--partition", "spiffs", "-o",
                             (dir / "spiffs.bin").string()});
    ASSERT_EQ(part.status, 0) << part.err;
    const json doc = part.doc();
    EXPECT_EQ(doc.at("ok"), true);
    EXPECT_EQ(doc.at("cancelled"), false);
    // The byte count must be the full size of the partition, including whatever part of it is
    // erased.
    EXPECT_EQ(doc.at("bytes"), spiffs.at("size"));
    EXPECT_TRUE(doc.at("message").is_string());
    EXPECT_TRUE(readFile(dir / "spiffs.bin") == slice(image, spiffs.at("offset"), spiffs.at("size")));

    const json& nvs = truth.at("partitions")[0];
    // The range is the one NVS occupies, passed as hexadecimal text from the truth file. The
    // result must be what a backup of the partition by name would hold.
    const CliRun range = cli({"read", "--port", sim.terminal, "--lang", "en", "--quiet", "--offset",
                              nvs.at("offsetHex").get<std::string>(), "--size", nvs.at("sizeHex").get<std::string>(),
                              "-o", (dir / "range.bin").string()});
    ASSERT_EQ(range.status, 0) << range.err;
    EXPECT_TRUE(readFile(dir / "range.bin") == slice(image, nvs.at("offset"), nvs.at("size")));
    EXPECT_FALSE(contains(range.err, "[info]")) << "--quiet prints no log";
    EXPECT_FALSE(range.out.empty()) << "but the result";

    const CliRun missing =
        cli({"read", "--port", sim.terminal, "--lang", "de", "--partition", "nosuch", "-o", (dir / "x.bin").string()});
    // A name the board does not have is a usage error that names the ones it has.
    std::string names;
    // Builds the list the way the message prints it: in table order, with a comma and a space
    // between names and none before the first.
    for (const json& p : truth.at("partitions")) names += (names.empty() ? "" : ", ") + p.at("name").get<std::string>();
    // The status is 2 although the board had to be asked for its table first, because the mistake
    // lies in the command line.
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.err, trOf("de", "cli.partitionNames", {{"name", "nosuch"}, {"names", names}})))
        << missing.err;
    // A refused read must leave no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

// ---------------------------------------------------------------- fs-get

TEST_F(CliE2E, FsGetDownloadsTheOriginalFiles) {
    const fs::path originals = kImages / "parts" / "flash_esp32_lfs_224_files";
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    // No partition is named, so the program has to find the file system by itself.
    const CliRun first =
        cli({"fs-get", "--port", sim.terminal, "--lang", "en", "/css/style.css", "-o", (dir / "style.css").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(readFile(dir / "style.css") == readFile(originals / "css" / "style.css"));

    // The path has no leading slash here and one in the run before; both forms have to reach the
    // file.
    const CliRun named = cli({"fs-get", "--port", sim.terminal, "--lang", "de", "--json", "--partition", "spiffs",
                              "img/logo.png", "-o", (dir / "logo.png").string()});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(readFile(dir / "logo.png") == readFile(originals / "img" / "logo.png"));
    const json doc = named.doc();
    EXPECT_EQ(doc.at("ok"), true);
    // The reported count is compared with the original file, which rules out padding up to a whole
    // block.
    EXPECT_EQ(doc.at("bytes"), fs::file_size(originals / "img" / "logo.png"));

    const CliRun noFile =
        cli({"fs-get", "--port", sim.terminal, "--lang", "de", "/nope.txt", "-o", (dir / "n").string()});
    EXPECT_EQ(noFile.status, 1);
    EXPECT_TRUE(contains(noFile.err, trOf("de", "cli.noFile", {{"path", "/nope.txt"}}))) << noFile.err;
    const CliRun notFs = cli({"fs-get", "--port", sim.terminal, "--lang", "en", "--json", "--partition", "nvs", "/a",
                              "-o", (dir / "n").string()});
    EXPECT_EQ(notFs.status, 1);
    // With --json a failed command still prints a document, so a script can read the outcome
    // without parsing log lines.
    EXPECT_EQ(notFs.doc().at("ok"), false);
    EXPECT_TRUE(contains(notFs.err, trOf("en", "cli.notFs", {{"name", "nvs"}}))) << notFs.err;
}

// The paths and sizes of a file system's files, as `scan --json` lists them or
// as a truth file's "files" gives them.
std::set<std::pair<std::string, uint64_t>> pathsAndSizes(const json& files) {
    std::set<std::pair<std::string, uint64_t>> out;
    for (const json& f : files) out.emplace(f.at("path").get<std::string>(), f.at("size").get<uint64_t>());
    return out;
}

TEST_F(CliE2E, FsGetReadsTheFatAndSpiffsPartitionsOfTheStorageBoard) {
    const fs::path board = testing_support::fixturePath("storage_board");
    const json fatTruth = readJsonOrThrow(testing_support::fixturePath("fatfs/fat_wl_1m.json"));
    const json spiffsTruth = readJsonOrThrow(testing_support::fixturePath("spiffs/spiffs_idf_www_256k.json"));
    EspSim sim({"--chip", "esp32", "--flash", (board / "flash_esp32_4mb_storage.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());

    const CliRun scan = cli({"scan", "--port", sim.terminal, "--lang", "en", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const json doc = scan.doc();
    // Looking partitions up by name keeps the test independent of their order in the table.
    std::map<std::string, json> parts;
    for (const json& p : doc.at("partitions")) parts[p.at("name").get<std::string>()] = p;
    // The names are checked before use, because the map's operator[] would quietly insert an empty
    // value for one that is missing.
    ASSERT_TRUE(parts.count("ffat") && parts.count("spiffs") && parts.count("coredump")) << scan.out;
    ASSERT_TRUE(parts["ffat"].at("fs").is_object());
    EXPECT_EQ(parts["ffat"]["fs"].at("type"), "fat");
    EXPECT_EQ(pathsAndSizes(parts["ffat"]["fs"].at("files")), pathsAndSizes(fatTruth.at("files")));
    ASSERT_TRUE(parts["spiffs"].at("fs").is_object());
    EXPECT_EQ(parts["spiffs"]["fs"].at("type"), "spiffs");
    EXPECT_EQ(pathsAndSizes(parts["spiffs"]["fs"].at("files")), pathsAndSizes(spiffsTruth.at("files")));
    EXPECT_EQ(parts["coredump"].at("statusKey"), "part.dumpCrash");
    EXPECT_TRUE(parts["coredump"].at("fs").is_null());
    // The dump as the board's truth says, from another build than the
    // factory application the board boots.
    const nlohmann::json& cd = parts["coredump"].at("coredump");
    // The object is required before its fields are read, since at() on null would throw and hide
    // the scan output that explains the problem.
    ASSERT_TRUE(cd.is_object()) << scan.out;
    EXPECT_EQ(cd.at("crashedTask"), "main");
    EXPECT_EQ(cd.at("pc"), 0x4008110d);
    EXPECT_EQ(cd.at("tasks").size(), 6u);
    EXPECT_EQ(cd.at("appElfSha256"), "1b43c5e74");
    // The hash prefix in the dump differs from that of the booting application, so the report has
    // to warn that the dump came from another build.
    EXPECT_EQ(cd.at("otherBuild"), true);

    // Without --partition the first file system of the table is read: the FAT one.
    struct Download {
        const char* partition;  // nullptr: no --partition
        // Refers to one of the two truth documents above, which outlive this table.
        const json& truth;
        const char* path;
    };
    const Download downloads[] = {
        {"ffat", fatTruth, "/www/assets/images/background picture.jpg"},
        {"spiffs", spiffsTruth, "/data/log/trace.bin"},
        {nullptr, fatTruth, "/boot.cfg"},
    };
    for (const Download& d : downloads) {
        SCOPED_TRACE(d.path);
        // want points into the truth document. The check after the loop makes sure the path in the
        // table really exists there before a download is tried.
        const json* want = nullptr;
        for (const json& f : d.truth.at("files"))
            if (f.at("path") == d.path) want = &f;
        ASSERT_NE(want, nullptr);
        const fs::path out = dir / "download.bin";
        // The rows share one output name. Without this a run that writes nothing could pass on the
        // file of the row before.
        fs::remove(out);
        std::vector<std::string> args{"fs-get", "--port", sim.terminal, "--lang", "de", "--json"};
        if (d.partition) args.insert(args.end(), {"--partition", d.partition});
        args.insert(args.end(), {d.path, "-o", out.string()});
        const CliRun r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.doc().at("ok"), true);
        EXPECT_EQ(r.doc().at("bytes"), want->at("size"));
        // The truth stores a hash of the contents, so this check and the size together stand for a
        // full comparison.
        EXPECT_EQ(testing_support::sha256Hex(readFile(out)), want->at("sha256"));
    }

    // A core dump is no file system; a name the board does not have says so.
    const CliRun dump = cli({"fs-get", "--port", sim.terminal, "--lang", "en", "--json", "--partition", "coredump",
                             "/a", "-o", (dir / "n").string()});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.doc().at("ok"), false);
    EXPECT_TRUE(contains(dump.err, trOf("en", "cli.notFs", {{"name", "coredump"}}))) << dump.err;
    EXPECT_FALSE(fs::exists(dir / "n"));
    const CliRun missing = cli(
        {"fs-get", "--port", sim.terminal, "--lang", "ja", "--partition", "nosuch", "/a", "-o", (dir / "n").string()});
    EXPECT_EQ(missing.status, 2);
    // The expected sentence is filled with an empty list and cut to its first 20 bytes, because
    // the real message goes on with names that are checked separately. The cut counts bytes and
    // may split a Japanese character, which does not matter to a search by bytes.
    EXPECT_TRUE(
        contains(missing.err, trOf("ja", "cli.partitionNames", {{"name", "nosuch"}, {"names", ""}}).substr(0, 20)))
        << missing.err;
    EXPECT_TRUE(contains(missing.err, "ffat") && contains(missing.err, "coredump")) << missing.err;
    // A folder is said to be one, with what it holds.
    const CliRun folder = cli(
        {"fs-get", "--port", sim.terminal, "--lang", "en", "--partition", "ffat", "/www", "-o", (dir / "n").string()});
    EXPECT_EQ(folder.status, 1);
    // A folder is an error for this command, but the listing lets the user find the right path
    // without another scan.
    EXPECT_TRUE(contains(folder.err, "/www is a folder; it holds: ")) << folder.err;
    EXPECT_TRUE(contains(folder.err, "assets/")) << folder.err;
    EXPECT_FALSE(fs::exists(dir / "n"));
}

TEST_F(CliE2E, ProgressOnATerminalIsABarWithSpeedAndTimeLeft) {
    // Emulated link speed: a 128 KiB read lasts long enough for a measured speed.
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--baud-emulation"});
    ASSERT_FALSE(sim.terminal.empty());
    // 128K stands for 131072 bytes. The last argument gives the program a terminal as standard
    // error, and the empty braces before it mean that no callback is used.
    const CliRun r = cli({"read", "--port", sim.terminal, "--lang", "de", "--offset", "0", "--size", "128K", "-o",
                          (dir / "r.bin").string()},
                         {}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "r.bin"), 128u * 1024u);
    // The carriage return goes back to the first column and ESC [K clears the line, so each new
    // bar replaces the last one instead of adding a line.
    EXPECT_TRUE(contains(r.err, "\r\033[K[#")) << r.err;
    EXPECT_TRUE(contains(r.err, "%  " + trOf("de", "op.readingFlash"))) << r.err;
    // The time left follows directly after the speed, so this also checks their order on the line.
    EXPECT_TRUE(contains(r.err, "/s  " + trOf("de", "prog.left") + " ")) << r.err;
    EXPECT_TRUE(contains(r.err, "] " + trOf("de", "op.disconnected"))) << "log lines go to standard error";
    EXPECT_FALSE(contains(r.out, "] " + trOf("de", "op.disconnected"))) << "standard output holds the result alone";
}

// ---------------------------------------------------------------- flash and erase

TEST_F(CliE2E, FlashWritesThePlanThenEraseClearsIt) {
    const json table = readJsonOrThrow(kFirmware / "esp32_arduino_partitions.json");
    uint64_t app0 = 0, app1 = 0;
    // The slot addresses are taken from the table that is about to be flashed. They say where the
    // application without an address should go, and they supply the explicit one for the other
    // file.
    for (const json& e : table.at("entries")) {
        if (e.at("name") == "app0") app0 = e.at("offset");
        if (e.at("name") == "app1") app1 = e.at("offset");
    }
    // 0 is left if the table has no such entry. No application slot starts there, so it can serve
    // as the mark for "not found".
    ASSERT_NE(app1, 0u);
    const fs::path saved = dir / "saved.bin";
    auto sim = std::make_unique<EspSim>(
        std::vector<std::string>{"--chip", "esp32", "--flash-size", "4194304", "--save", saved.string()});
    ASSERT_FALSE(sim->terminal.empty());

    const fs::path boot = kFirmware / "esp32_idf522_bootloader.bin", parts = kFirmware / "esp32_arduino_partitions.bin",
                   app = kFirmware / "esp32_arduino_idf447_firmware.bin", hello = dir / "build@2" / "hello.bin";
    // A folder name with '@' in it: only the text after the last '@' can be an address.
    fs::create_directories(hello.parent_path());
    fs::copy_file(kFirmware / "esp32_idf522_hello_world.bin", hello);
    // Three files are left for the program to place and one has its address given, so one plan
    // covers both ways. The target is blank, so the addresses cannot come from a table already on
    // the board.
    const CliRun f = cli({"flash", "--port", sim->terminal, "--lang", "en", "--json", boot.string(), parts.string(),
                          app.string(), hello.string() + "@" + hex(app1)});
    ASSERT_EQ(f.status, 0) << f.err;
    const json doc = f.doc();
    EXPECT_EQ(doc.at("ok"), true);
    EXPECT_EQ(doc.at("cancelled"), false);
    EXPECT_TRUE(doc.at("elapsedMs").is_number_integer());
    ASSERT_EQ(doc.at("plan").size(), 4u);
    // The plan is looked up by file name, which works because the four names differ.
    std::map<std::string, json> plan;
    for (const json& item : doc["plan"]) plan[item.at("name").get<std::string>()] = item;
    EXPECT_EQ(plan[boot.filename().string()].at("kind"),
              readJsonOrThrow(kFirmware / "esp32_idf522_bootloader.json").at("kind"));
    // The expected address is the bootloader offset recorded for another image of the same chip
    // family.
    EXPECT_EQ(plan[boot.filename().string()].at("address"),
              readJsonOrThrow(kImages / "flash_esp32_4mb.json").at("bootOffset"));
    EXPECT_EQ(plan[parts.filename().string()].at("kind"), table.at("kind"));
    EXPECT_EQ(plan[app.filename().string()].at("address"), app0);
    EXPECT_EQ(plan[hello.filename().string()].at("address"), app1);
    EXPECT_EQ(plan[hello.filename().string()].at("manualAddress"), true);
    EXPECT_EQ(plan[app.filename().string()].at("manualAddress"), false);
    for (const auto& [name, item] : plan) EXPECT_TRUE(item.at("warnings").empty()) << name << item.dump();

    // A human flash in German prints the plan with translated kinds, then the result.
    const CliRun g =
        cli({"flash", "--port", sim->terminal, "--lang", "de", "--no-verify", hello.string() + "@" + hex(app1)});
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(contains(g.out, trOf("de", "kind.app"))) << g.out;
    EXPECT_TRUE(contains(g.out, hex(app1))) << g.out;

    sim->stop();  // saves its flash
    const std::vector<uint8_t> flash = readFile(saved);
    ASSERT_EQ(flash.size(), 4194304u);
    for (const auto& [name, item] : plan) {
        // The files are read back through the paths the plan reports, so those have to be usable
        // as well.
        const std::vector<uint8_t> file = readFile(item.at("path").get<std::string>());
        EXPECT_TRUE(slice(flash, item.at("address"), file.size()) == file) << name;
    }

    // Erase on a fresh simulator holding the saved flash: afterwards no table and no bootloader.
    EspSim again({"--chip", "esp32", "--flash", saved.string()});
    ASSERT_FALSE(again.terminal.empty());
    // Without a partition or a range the command erases the whole chip.
    const CliRun e = cli({"erase", "--port", again.terminal, "--lang", "de", "--json"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.doc().at("ok"), true);
    // The scan runs in a new process, so it reports what the chip holds and not what the erase
    // command believed.
    const CliRun s = cli({"scan", "--port", again.terminal, "--lang", "en", "--json"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.doc().at("hasTable"), false);
    EXPECT_TRUE(s.doc().at("bootloader").is_null());
    EXPECT_TRUE(s.doc().at("partitions").empty());
}

TEST_F(CliE2E, EraseThenScanShowsEveryEsp8266PartitionErased) {
    // This truth describes a smaller flash, so its offsets do not apply here. Only the status keys
    // of partitions with the same name are compared.
    const json erasedTruth = readJsonOrThrow(kImages / "flash_esp8266_1mb_erased.json");
    EspSim sim({"--chip", "esp8266", "--flash", (kImages / "flash_esp8266_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());
    const CliRun e = cli({"erase", "--port", sim.terminal, "--lang", "en"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_FALSE(e.out.empty());
    const CliRun s = cli({"scan", "--port", sim.terminal, "--lang", "de", "--json"});
    ASSERT_EQ(s.status, 0) << s.err;
    const json doc = s.doc();
    // The list must not be empty: the ESP8266 layout is still reported after the erase, and the
    // loop below would otherwise check nothing.
    ASSERT_FALSE(doc.at("partitions").empty());
    for (const json& p : doc["partitions"]) {
        EXPECT_EQ(p.at("erased"), true) << p.at("name");
        // A partition that the smaller flash does not have finds no partner here and is left with
        // the erased check alone.
        for (const json& t : erasedTruth.at("partitions")) {
            if (t.at("name") == p.at("name")) {
                EXPECT_EQ(p.at("statusKey"), t.at("statusKey")) << p.at("name");
            }
        }
    }
}

TEST_F(CliE2E, EraseOfAPartitionOrARangeLeavesEverythingElse) {
    const fs::path image = kImages / "flash_esp32_4mb.bin", saved = dir / "saved.bin";
    auto sim = std::make_unique<EspSim>(
        std::vector<std::string>{"--chip", "esp32", "--flash", image.string(), "--save", saved.string()});
    ASSERT_FALSE(sim->terminal.empty());
    uint32_t nvsOffset = 0, nvsSize = 0;
    std::vector<std::string> names;
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    for (const json& p : truth.at("partitions")) {
        names.push_back(p.at("name").get<std::string>());
        if (p.at("name") == "nvs") {
            nvsOffset = p.at("offset");
            nvsSize = p.at("size");
        }
    }
    // A size of 0 means that the table had no NVS entry, in which case the comparison at the end
    // would prove nothing.
    ASSERT_NE(nvsSize, 0u);

    // A name the board does not have: usage error listing the names it has; nothing erased.
    const CliRun bad = cli({"erase", "--port", sim->terminal, "--lang", "en", "--partition", "nope"});
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(contains(bad.err, "No partition named nope. Partitions: ")) << bad.err;
    // The names are looked for one by one, so a list that is cut short would fail.
    for (const std::string& n : names) EXPECT_TRUE(contains(bad.err, n)) << n;

    const CliRun part = cli({"erase", "--port", sim->terminal, "--lang", "en", "--json", "--partition", "nvs"});
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(part.doc().at("ok"), true);
    EXPECT_EQ(part.doc().at("offset"), nvsOffset);
    // 16K is 0x4000 bytes, so the erased range runs from 0x3F0000 up to but not including
    // 0x3F4000.
    const CliRun range =
        cli({"erase", "--port", sim->terminal, "--lang", "en", "--offset", "0x3F0000", "--size", "16K"});
    ASSERT_EQ(range.status, 0) << range.err;
    EXPECT_TRUE(contains(range.out, "Erased 16 KB at 0x3F0000")) << range.out;

    sim->stop();  // saves its flash
    // The expected flash is the original with both ranges set to 0xFF. Comparing the whole chip
    // shows that the refused command erased nothing and that the two others stayed within their
    // limits.
    std::vector<uint8_t> expected = readFile(image);
    std::fill(expected.begin() + nvsOffset, expected.begin() + nvsOffset + nvsSize, 0xFF);
    std::fill(expected.begin() + 0x3F0000, expected.begin() + 0x3F4000, 0xFF);
    EXPECT_TRUE(readFile(saved) == expected);
}

TEST_F(CliE2E, AProtectedBoardShowsItsSecurityAndIsNotErasedOrWrittenWithoutConsent) {
    // An ESP32-S3 with secure boot and flash encryption (key block 0: XTS-AES-128).
    L.lang = AppLang::en;
    const fs::path image = kImages / "flash_esp32s3_8mb.bin", saved = dir / "saved.bin";
    // The options set the state of the chip's fuses. A crypt count of 1 has an odd number of set
    // bits, which turns flash encryption on. Key purposes 4 and 9 fill the first two key blocks,
    // and the remaining four are reported as USER.
    auto sim = std::make_unique<EspSim>(std::vector<std::string>{"--chip", "esp32s3", "--flash", image.string(),
                                                                 "--save", saved.string(), "--security-flags", "0x1",
                                                                 "--crypt-count", "1", "--key-purposes", "4,9"});
    ASSERT_FALSE(sim->terminal.empty());

    const CliRun info = cli({"info", "--port", sim->terminal, "--lang", "en", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json sec = info.doc().at("security");
    EXPECT_EQ(sec.at("flashEncryption"), true);
    EXPECT_EQ(sec.at("secureBoot"), true);
    EXPECT_EQ(sec.at("secureDownloadMode"), false);
    EXPECT_EQ(sec.at("jtagDisabled"), false);
    EXPECT_EQ(sec.at("flashCryptCount"), 1);
    EXPECT_EQ(sec.at("keyPurposes"),
              json::array({"XTS_AES_128_KEY", "SECURE_BOOT_DIGEST0", "USER", "USER", "USER", "USER"}));
    const CliRun text = cli({"info", "--port", sim->terminal, "--lang", "en"});
    EXPECT_TRUE(contains(text.out, "Security:")) << text.out;
    // The line break at the end is part of the search, so a third item in the list would fail the
    // check.
    EXPECT_TRUE(contains(text.out, "flash encryption, secure boot\n")) << text.out;

    const CliRun scan = cli({"scan", "--port", sim->terminal, "--lang", "en", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.doc().at("encrypted"), true);
    // With encryption on, the scan lists no partitions; the encrypted flag is what tells this
    // board from a blank one.
    EXPECT_TRUE(scan.doc().at("partitions").empty());

    const fs::path file = dir / "app.bin";
    std::ofstream(file, std::ios::binary) << std::string(8192, '\x11');
    const CliRun erase = cli({"erase", "--port", sim->terminal, "--lang", "en"});
    EXPECT_EQ(erase.status, 1);
    // tr() uses the test's own language, set to English at the top, so it gives the same text as
    // the program run with --lang en. The message also has to name the option that lifts the
    // refusal.
    EXPECT_TRUE(contains(erase.err, tr("sec.eraseRefusedBoth"))) << erase.err;
    EXPECT_TRUE(contains(erase.err, "--allow-protected")) << erase.err;
    const CliRun flash = cli({"flash", "--port", sim->terminal, "--lang", "en", file.string() + "@0x10000"});
    EXPECT_EQ(flash.status, 1);
    EXPECT_TRUE(contains(flash.err, tr("sec.writeRefusedCrypt"))) << flash.err;

    // With the option the erase of a range goes ahead.
    const CliRun allowed = cli({"erase", "--port", sim->terminal, "--lang", "en", "--offset", "0x7F0000", "--size",
                                "4K", "--allow-protected"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;

    sim->stop();  // saves its flash
    // The one permitted range is the sole difference allowed, so the refused erase and the refused
    // write must have left no trace.
    std::vector<uint8_t> expected = readFile(image);
    std::fill(expected.begin() + 0x7F0000, expected.begin() + 0x7F1000, 0xFF);
    EXPECT_TRUE(readFile(saved) == expected);
}

TEST_F(CliE2E, ASecondFlashOfTheSameFileIsSkippedUnlessForced) {
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304"});
    ASSERT_FALSE(sim.terminal.empty());
    const fs::path app = kFirmware / "esp32_idf522_hello_world.bin";
    const std::string item = app.string() + "@0x10000";
    // The text is the log line for one file, so the name in front shows which file was left out.
    const std::string skipped = app.filename().string() + ": unchanged, skipped";
    const CliRun first = cli({"flash", "--port", sim.terminal, "--lang", "en", item});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_FALSE(contains(first.out, skipped));
    const CliRun second = cli({"flash", "--port", sim.terminal, "--lang", "en", item});
    ASSERT_EQ(second.status, 0) << second.err;
    // The log goes to standard error and the plan to standard output. Both have to say that the
    // file was left alone, since a user may look at just one of them.
    EXPECT_TRUE(contains(second.err, skipped)) << second.err;
    EXPECT_TRUE(contains(second.out, " unchanged")) << second.out;
    const CliRun forced = cli({"flash", "--port", sim.terminal, "--lang", "en", "--force", item});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_FALSE(contains(forced.out, skipped)) << forced.out;
    // Forcing writes the file although the flash already holds the same bytes, so the log must
    // report it as written.
    EXPECT_TRUE(contains(forced.err, app.filename().string() + ": written")) << forced.err;
}

// ---------------------------------------------------------------- analyze

TEST_F(CliE2E, AnalyzeClassifiesRealFirmwareFiles) {
    std::vector<std::string> args{"analyze", "--lang", "en", "--json"};
    std::map<std::string, json> truths;
    for (const char* name :
         {"esp32_arduino3_factory", "esp32_arduino_idf447_bootloader", "esp32_arduino_idf447_firmware",
          "esp32_arduino_partitions", "esp32c3_idf550_firmware", "esp32s3_idf511_bootloader"}) {
        args.push_back((kFirmware / (std::string(name) + ".bin")).string());
        // The truths are stored under the file name with its extension, which is how the program
        // names an item in its output.
        truths[std::string(name) + ".bin"] = readJsonOrThrow(kFirmware / (std::string(name) + ".json"));
    }
    const CliRun r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = r.doc();
    // With equal counts and each item found among the truths, no file has been dropped without
    // notice.
    ASSERT_EQ(doc.size(), truths.size());
    for (const json& item : doc) {
        const std::string name = item.at("name");
        ASSERT_TRUE(truths.count(name)) << name;
        EXPECT_EQ(item.at("kind"), truths[name].at("kind")) << name;
        EXPECT_EQ(item.at("kindLabel"), trOf("en", "kind." + item.at("kind").get<std::string>())) << name;
        EXPECT_EQ(item.at("enabled"), true);
        EXPECT_EQ(item.at("manualAddress"), false);
        // Some truth files have no such section. The conditional creates a temporary value in both
        // cases, and the const reference keeps it alive to the end of the block.
        const json& expected = truths[name].contains("expected") ? truths[name]["expected"] : json();
        // A project name is part of an application image, so other kinds of file are not expected
        // to show one.
        if (expected.is_object() && expected.at("projectName").is_string() && item.at("kind") == "app") {
            EXPECT_TRUE(contains(item.at("info").get<std::string>(), expected.at("projectName").get<std::string>()))
                << name;
        }
    }
}

// File names need not be UTF-8; the JSON documents must be: invalid bytes
// arrive as U+FFFD. The files are still read and saved under their exact
// byte names.
TEST_F(CliE2E, NamesThatAreNotUtf8GiveValidJsonWithReplacementCharacters) {
    // These three bytes are U+FFFD in UTF-8.
    const std::string kReplacement = "\xEF\xBF\xBD";
    // The byte 0xFF cannot occur in UTF-8, so it has to become exactly one replacement character
    // in the JSON document.
    const fs::path app = dir / "bad\xFF.bin";
    fs::copy_file(kFirmware / "esp32_idf522_hello_world.bin", app);

    const CliRun analyzed = cli({"analyze", "--lang", "en", "--json", app.string() + "@0x10000"});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    const json items = analyzed.doc();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("name"), "bad" + kReplacement + ".bin");

    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string()});
    ASSERT_FALSE(sim.terminal.empty());
    const CliRun flashed = cli({"flash", "--port", sim.terminal, "--lang", "en", "--json", app.string() + "@0x10000"});
    ASSERT_EQ(flashed.status, 0) << flashed.err;
    const json plan = flashed.doc();
    EXPECT_EQ(plan.at("ok"), true);
    ASSERT_EQ(plan.at("plan").size(), 1u);
    EXPECT_EQ(plan["plan"][0].at("name"), "bad" + kReplacement + ".bin");

    const fs::path saved = dir / "out\xFF.bin";
    const CliRun read =
        cli({"read", "--port", sim.terminal, "--lang", "en", "--json", "--partition", "nvs", "-o", saved.string()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.doc().at("ok"), true);
    // The message names the saved file, so it has to go through the same replacement to keep the
    // document valid.
    EXPECT_TRUE(contains(read.out, kReplacement)) << read.out;
    EXPECT_TRUE(fs::exists(saved)) << "saved under the exact byte name";
    // The replaced form is for display alone; a file under that name would mean it had been used
    // as a path.
    EXPECT_FALSE(fs::exists(dir / ("out" + kReplacement + ".bin")));
}

// A file name with a terminal escape and a right-to-left override reaches the
// terminal escaped: the screen is not cleared, the name not shown reversed.
TEST_F(CliE2E, HostileFileNamesAreShownEscaped) {
    // The escape sequence would clear the screen. The override turns the text after it around, so
    // the ending txt.exe would be displayed as exe.txt.
    const fs::path app = dir / "x\x1b[2Jharmless\u202Etxt.exe";
    fs::copy_file(kFirmware / "esp32_idf522_hello_world.bin", app);
    const CliRun r = cli({"analyze", "--lang", "en", app.string() + "@0x10000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "x\\x1B[2Jharmless\\u202Etxt.exe")) << r.out;
    // The search covers the whole output, so this run must not produce escape sequences of its own
    // either.
    EXPECT_FALSE(contains(r.out, "\x1b")) << r.out;
    EXPECT_FALSE(contains(r.out, "\u202E")) << r.out;
}

TEST_F(CliE2E, AnalyzeOfABuildFolderUsesItsPartitionTable) {
    const fs::path build = dir / "build";
    fs::create_directories(build);
    fs::copy_file(kFirmware / "esp32_arduino_idf447_bootloader.bin", build / "bootloader.bin");
    fs::copy_file(kFirmware / "esp32_arduino_partitions.bin", build / "partitions.bin");
    fs::copy_file(kFirmware / "esp32_arduino_idf447_firmware.bin", build / "firmware.bin");
    // A file that does not belong to the build must be passed over; the plan below has three items
    // and not four.
    std::ofstream(build / "notes.txt") << "not a build file";
    const json table = readJsonOrThrow(kFirmware / "esp32_arduino_partitions.json");
    uint64_t firstApp = 0;
    // Type 0 marks an application. The first such entry in table order gives the address where the
    // firmware should go.
    for (const json& e : table.at("entries"))
        if (e.at("type") == 0) {
            firstApp = e.at("offset");
            break;
        }

    const CliRun r = cli({"analyze", "--lang", "de", "--json", build.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> plan;
    for (const json& item : r.doc()) plan[item.at("name").get<std::string>()] = item;
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan["bootloader.bin"].at("address"), 0x1000);  // an ESP32 image without a device
    EXPECT_EQ(plan["partitions.bin"].at("address"), 0x8000);
    // The address follows from the table in the same folder, since no board is connected that
    // could supply one.
    EXPECT_EQ(plan["firmware.bin"].at("address"), firstApp);
    EXPECT_EQ(plan["firmware.bin"].at("kindLabel"), trOf("de", "kind.app"));
    for (const auto& [name, item] : plan) EXPECT_TRUE(item.at("warnings").empty()) << name;

    // Human output: one line per file with its address and the automatic marker.
    const CliRun h = cli({"analyze", "--lang", "en", build.string()});
    ASSERT_EQ(h.status, 0) << h.err;
    // Human output pads addresses to six digits, so 0x8000 appears as 0x008000.
    EXPECT_TRUE(contains(h.out, "0x008000  partitions.bin")) << h.out;
    EXPECT_TRUE(contains(h.out, "(" + trOf("en", "file.auto") + ")")) << h.out;

    // A folder without build files adds nothing and fails.
    fs::create_directories(dir / "empty");
    const CliRun none = cli({"analyze", "--lang", "de", (dir / "empty").string()});
    // Finding nothing is a failure, so a mistyped folder in a script does not pass as success.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.out + none.err, trOf("de", "log.noBuildFiles", {{"path", (dir / "empty").string()}})))
        << none.out << none.err;
}

TEST_F(CliE2E, AFileThatCannotBeReadFailsBeforeTheDeviceIsTouched) {
    const std::string good = (kFirmware / "esp32_arduino_idf447_firmware.bin").string();
    const std::string missing = (dir / "missing.bin").string();
    // No port exists under this name, so an attempt to open it would leave a "not found" message.
    // Its absence shows that the files are read first.
    const std::string port = (dir / "ttyNOPE").string();
    const CliRun f = cli({"flash", "--port", port, "--lang", "en", good, missing});
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(contains(f.err, missing)) << f.err;
    EXPECT_FALSE(contains(f.err, trOf("en", "serial.notFound", {{"port", port}}))) << "no port was opened";

    const CliRun a = cli({"analyze", "--lang", "de", "--json", good, missing});
    EXPECT_EQ(a.status, 1);
    // analyze goes on with the readable file and still reports failure, so one item comes back
    // along with status 1.
    EXPECT_EQ(a.doc().size(), 1u);
    EXPECT_TRUE(contains(a.err, missing)) << a.err;
}

// The flash bytes each command made the board send, from esp-sim's request log.
uint64_t bytesReadIn(const fs::path& log) {
    std::ifstream lines(log);
    // The log holds one JSON object per line. Lines without an operation count as nothing, and the
    // lengths of the read requests are added up. Tests call this while the simulator is still
    // running.
    uint64_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        const json e = json::parse(line);
        if (e.value("op", "") == "READ_FLASH") n += e.at("length").get<uint64_t>();
    }
    return n;
}

TEST_F(CliE2E, CommandsReadOnlyWhatTheyUse) {
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const uint64_t nvsSize = truth.at("partitions").at(0).at("size");
    ASSERT_EQ(truth.at("partitions").at(0).at("name"), "nvs");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // An upper limit and not an exact figure, so the program may read less without breaking
        // the test.
        uint64_t atMost;  // bytes of flash read
    };
    const fs::path out = dir / "nvs.bin";
    // The allowance of 0x10000 is 64 KiB for finding the partition; the partition's own size is
    // added to it.
    const Case cases[] = {
        {"info decodes no partition", {"info"}, 0},
        // The table, the OTA data and the bootloader, then the partition asked for.
        {"a partition's backup reads the table", {"read", "--partition", "nvs", "-o", out.string()}, 0x10000 + nvsSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / (std::string(c.name) + ".jsonl");
        // Each case gets a fresh simulator with its own log, so the bytes of one command are not
        // counted for another.
        EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string(), "--log", log.string()});
        ASSERT_FALSE(sim.terminal.empty());
        std::vector<std::string> args = c.args;
        // The first element is the subcommand. The port and the language go right behind it, ahead
        // of the options of the case.
        args.insert(args.begin() + 1, {"--port", sim.terminal, "--lang", "en"});
        const CliRun r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LE(bytesReadIn(log), c.atMost);
    }
    // A run that read too little would pass the limits above, so the size of the backup shows that
    // the whole partition arrived.
    EXPECT_EQ(fs::file_size(out), nvsSize);
}

TEST_F(CliE2E, ASecondScanOfTheSameBoardIsConfirmedByMd5UnlessNoCache) {
    const json truth = readJsonOrThrow(kImages / "flash_esp32_4mb.json");
    const uint64_t nvsSize = truth.at("partitions").at(0).at("size");
    const fs::path log = dir / "sim.jsonl";
    EspSim sim({"--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string(), "--log", log.string()});
    ASSERT_FALSE(sim.terminal.empty());
    // The simulator keeps one log for all runs. The bytes read by this run are therefore the total
    // after it minus the total before it.
    const auto scan = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"scan", "--port", sim.terminal, "--lang", "en"};
        args.insert(args.end(), extra.begin(), extra.end());
        const uint64_t before = bytesReadIn(log);
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_tuple(bytesReadIn(log) - before, r);
    };
    const auto [first, firstRun] = scan({});
    EXPECT_TRUE(contains(firstRun.err, "Scan finished in")) << firstRun.err;
    // The scan is kept in the cache folder, private to the user.
    const fs::path cache = dir / "home" / "cache" / "VYN-ESP-Programmer" / "scans";
    ASSERT_TRUE(fs::is_directory(cache));
    // The mask keeps the permission bits for owner, group and others. Equality with owner_all
    // means 0700, so other users cannot list the cached scans, which can hold NVS contents.
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);

    // A new process: what is unchanged is confirmed, only the NVS partition
    // travels again, and the few words that say which file-system block is newer.
    const auto [second, secondRun] = scan({});
    // The limit is the NVS partition plus 64 bytes for the small reads that cannot be confirmed by
    // a checksum.
    EXPECT_LE(second, nvsSize + 64) << secondRun.err;
    EXPECT_TRUE(contains(secondRun.err, "confirmed by the device's MD5 instead")) << secondRun.err;
    // Reusing stored data must not alter the report, so the two outputs have to be equal to the
    // byte.
    EXPECT_EQ(secondRun.out, firstRun.out);

    const auto [third, thirdRun] = scan({"--no-cache"});
    // Without the cache the scan has to read exactly as much as the first one did, which shows
    // that nothing stored was used.
    EXPECT_EQ(third, first);
    EXPECT_FALSE(contains(thirdRun.err, "confirmed by")) << thirdRun.err;
    EXPECT_EQ(thirdRun.out, firstRun.out);
}

TEST_F(CliE2E, KnownErrorsStopBeforeTheBoardIsWrittenOrReadAndNameTheirCause) {
    const fs::path log = dir / "requests.jsonl";
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--log", log.string()});
    ASSERT_FALSE(sim.terminal.empty());
    const std::string app = (kFirmware / "esp32_idf522_hello_world.bin").string();

    // Past the flash's end: a plan error once the flash size is known, before any write.
    const CliRun past = cli({"flash", "--port", sim.terminal, "--lang", "en", app + "@0x500000"});
    EXPECT_EQ(past.status, 1);
    EXPECT_TRUE(contains(past.err,
                         "Nothing was written: esp32_idf522_hello_world.bin at 0x500000: Does not fit into 4 MB flash"))
        << past.err;
    // A read range reaching past the end: refused before reading.
    const fs::path out = dir / "tail.bin";
    // 8K from 0x3FF000 ends at 0x401000, which is 4096 bytes past the end of the flash at
    // 0x400000. The first half of the range would be readable, but the whole request is refused.
    const CliRun tail = cli(
        {"read", "--port", sim.terminal, "--lang", "en", "--offset", "0x3FF000", "--size", "8K", "-o", out.string()});
    EXPECT_EQ(tail.status, 1);
    EXPECT_TRUE(contains(tail.err, "Nothing was read: 0x3FF000–0x401000 reaches past the end of the 4 MB flash"))
        << tail.err;
    EXPECT_FALSE(fs::exists(out));

    // The board saw no write and no read past its flash.
    std::ifstream lines(log);
    size_t requests = 0;
    for (std::string line; std::getline(lines, line);) {
        const json e = json::parse(line);
        // Log lines that are no requests carry no operation and are passed over.
        if (!e.contains("op")) continue;
        ++requests;
        EXPECT_NE(e["op"], "FLASH_DEFL_BEGIN") << line;
        if (e["op"] == "READ_FLASH") {
            // The limit is where the refused range begins, so this also shows that its readable
            // half was not fetched.
            EXPECT_LE(e.at("offset").get<uint64_t>() + e.at("length").get<uint64_t>(), 0x3FF000u) << line;
        }
    }
    // An empty log would pass the loop without a single check, so at least one request is
    // required.
    EXPECT_GT(requests, 0u) << "the board was connected to";

    // An output that is a folder, and addresses that are no addresses: before any port is opened.
    const std::string nowhere = (dir / "ttyNOPE").string();
    const CliRun folder = cli({"read", "--port", nowhere, "--lang", "en", "--all", "-o", dir.string()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(contains(folder.err, "Cannot save to " + dir.string() + ": it is a folder")) << folder.err;
    // 65536 in decimal is 0x10000, the usual place of an application. Read as hexadecimal it would
    // be a quite different address, so the program asks for the clear form instead of guessing.
    const CliRun decimal = cli({"flash", "--port", nowhere, "--lang", "en", app + "@65536"});
    EXPECT_EQ(decimal.status, 2);
    EXPECT_TRUE(contains(decimal.err, "65536 is not a hexadecimal address: write 0x10000 if you mean 65536 in decimal"))
        << decimal.err;
    // 0x1000000000 is 2 to the power of 36 and does not fit into the 32 bits of a flash address.
    const CliRun huge = cli({"analyze", "--lang", "en", app + "@0x1000000000"});
    EXPECT_EQ(huge.status, 2);
    EXPECT_TRUE(contains(huge.err, "0x1000000000 is not a flash address")) << huge.err;
    // The analyze run is left out here because it was given no port.
    for (const CliRun* r : {&folder, &decimal})
        EXPECT_FALSE(contains(r->err, trOf("en", "serial.notFound", {{"port", nowhere}}))) << "no port was opened";
}

// ---------------------------------------------------------------- build folders

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Creates the folders on the way, so callers can name nested paths directly.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text) {
    writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(CliE2E, FlashOfAnEspIdfBuildFolderWritesEveryFileAtItsStatedOffset) {
    // An ESP-IDF project with a custom table, its initial OTA data and a LittleFS image made by the build.
    const fs::path build = dir / "project" / "build";
    fs::create_directories(build / "bootloader");
    fs::create_directories(build / "partition_table");
    fs::copy_file(kFirmware / "esp32_idf522_bootloader.bin", build / "bootloader" / "bootloader.bin");
    fs::copy_file(kFirmware / "esp32_arduino_partitions.bin", build / "partition_table" / "partition-table.bin");
    fs::copy_file(kFirmware / "esp32_idf522_hello_world.bin", build / "hello_world.bin");
    fs::copy_file(testing_support::fixturePath("littlefs/lfs21_web_128.bin"), build / "storage.bin");
    // Erased OTA data: 0x2000 bytes of 0xFF, as a build provides it for a first flash.
    writeBytes(build / "ota_data_initial.bin", std::vector<uint8_t>(0x2000, 0xFF));
    // The map file is not listed in the description, so it must not appear in the plan even though
    // it lies in the folder.
    writeText(build / "hello_world.map", "not flashed");
    writeText(build / "flasher_args.json", R"({
        "write_flash_args" : [ "--flash_mode", "dio", "--flash_size", "4MB", "--flash_freq", "40m" ],
        "flash_files" : {
            "0x1000" : "bootloader/bootloader.bin",
            "0x10000" : "hello_world.bin",
            "0x8000" : "partition_table/partition-table.bin",
            "0xe000" : "ota_data_initial.bin",
            "0x290000" : "storage.bin"
        },
        "extra_esptool_args" : { "after" : "hard_reset", "before" : "default_reset", "stub" : true, "chip" : "esp32" }
    })");
    // Repeats the offsets of the description above by file name. The two have to be kept in step
    // when either is changed.
    const std::map<std::string, uint32_t> stated{{"bootloader.bin", 0x1000},
                                                 {"partition-table.bin", 0x8000},
                                                 {"ota_data_initial.bin", 0xE000},
                                                 {"hello_world.bin", 0x10000},
                                                 {"storage.bin", 0x290000}};

    // A board that holds another build, so every file really changes the flash.
    const fs::path saved = dir / "saved.bin";
    auto sim = std::make_unique<EspSim>(std::vector<std::string>{
        "--chip", "esp32", "--flash", (kImages / "flash_esp32_4mb.bin").string(), "--save", saved.string()});
    ASSERT_FALSE(sim->terminal.empty());
    const CliRun f = cli({"flash", "--port", sim->terminal, "--lang", "de", "--json", build.string()});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(contains(f.err, trOf("de", "log.folderIdfChip", {{"path", build.string()}, {"chip", "esp32"}})))
        << f.err;
    const json doc = f.doc();
    EXPECT_EQ(doc.at("ok"), true);
    // With as many items as stated files and each name found among them, none has been left out of
    // the plan.
    ASSERT_EQ(doc.at("plan").size(), stated.size());
    for (const json& item : doc.at("plan")) {
        const std::string name = item.at("name");
        ASSERT_TRUE(stated.count(name)) << name;
        EXPECT_EQ(item.at("address"), stated.at(name)) << name;
        // An offset from the build description counts as given, so the program must not move the
        // file to a place of its own choosing.
        EXPECT_EQ(item.at("manualAddress"), true) << name;
        EXPECT_EQ(item.at("enabled"), true) << name;
        EXPECT_EQ(item.at("layout"), "esp-idf") << name;
        EXPECT_EQ(item.at("folder"), build.string()) << name;
        if (name != "storage.bin") {  // a 512 KiB file system in a larger partition is warned about
            EXPECT_TRUE(item.at("warnings").empty()) << name << item.dump();
        }
    }

    sim->stop();  // saves its flash
    const std::vector<uint8_t> flash = readFile(saved);
    ASSERT_EQ(flash.size(), 4194304u);
    for (const json& item : doc.at("plan")) {
        const std::vector<uint8_t> file = readFile(item.at("path").get<std::string>());
        // An empty file would compare equal to an empty slice, so it is ruled out first.
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(slice(flash, item.at("address"), file.size()) == file) << item.at("name");
    }
}

// The requests of esp-sim's log that write or erase flash, as logged.
std::vector<std::string> writesAndErasesIn(const fs::path& log) {
    // The complete log lines are returned, so a failed comparison with an empty list shows the
    // offending requests.
    std::vector<std::string> found;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const json e = json::parse(line);
        if (e.contains("op") && (e["op"] == "FLASH_DEFL_BEGIN" || e["op"] == "ERASE_FLASH" ||
                                 e["op"] == "ERASE_REGION" || e["op"] == "FLASH_BEGIN"))
            found.push_back(line);
    }
    return found;
}

// A build description naming one offset twice is an overlap the plan refuses
// before the board is touched; one file at two addresses is written twice.
TEST_F(CliE2E, OverlapsFromABuildDescriptionStopTheFlashAndTwoAddressesAreTwoWrites) {
    const fs::path build = dir / "dup";
    fs::create_directories(build);
    fs::copy_file(kFirmware / "esp32_idf522_bootloader.bin", build / "bootloader.bin");
    fs::copy_file(kFirmware / "esp32_idf522_hello_world.bin", build / "app.bin");
    // 0x10000 and 65536 are the same offset in two spellings. As JSON keys they differ, so both
    // survive parsing and the clash has to be found by their values. The bootloader is also named
    // at 0x1000, which is a legitimate second place.
    writeText(build / "flasher_args.json",
              R"({"flash_files": {"0x10000": "app.bin", "65536": "bootloader.bin", "0x1000": "bootloader.bin"}})");
    const CliRun analyzed = cli({"analyze", "--lang", "en", build.string()});
    EXPECT_TRUE(contains(analyzed.out, "0x001000  bootloader.bin")) << analyzed.out;
    EXPECT_TRUE(contains(analyzed.out, "Overlaps with")) << analyzed.out;

    const fs::path log = dir / "dup-requests.jsonl";
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--log", log.string()});
    ASSERT_FALSE(sim.terminal.empty());
    // --erase-all makes the order matter: if the plan were checked after the erase, the board
    // would already be empty when the overlap is refused.
    const CliRun flashed = cli({"flash", "--port", sim.terminal, "--lang", "en", "--erase-all", build.string()});
    EXPECT_EQ(flashed.status, 1) << flashed.err;
    EXPECT_TRUE(contains(flashed.err, "Nothing was written")) << flashed.err;
    EXPECT_EQ(writesAndErasesIn(log), std::vector<std::string>{});

    const std::string app = (build / "app.bin").string();
    const CliRun twice = cli({"analyze", "--lang", "en", "--json", app + "@0x10000", app + "@0x190000"});
    ASSERT_EQ(twice.status, 0) << twice.err;
    std::vector<uint32_t> at;
    for (const json& item : twice.doc()) at.push_back(item.at("address").get<uint32_t>());
    // The same file stays in the plan twice, in the order given, and is not merged into one item.
    EXPECT_EQ(at, (std::vector<uint32_t>{0x10000, 0x190000}));
}

// Build folders, files and save targets as an attacker or a careless user
// makes them: links that leave the folder, special files, huge and empty files.
// Each is refused with its reason, the board is neither erased nor written,
// and the special files are still what they were.
TEST_F(CliE2E, HostileFoldersFilesAndSaveTargetsAreRefusedAndTheBoardIsUntouched) {
    const fs::path boot = kFirmware / "esp32_idf522_bootloader.bin";
    const fs::path app = kFirmware / "esp32_idf522_hello_world.bin";
    const fs::path secret = dir / "elsewhere" / "secret.bin";
    writeText(secret, std::string(4096, 'S'));
    const std::string idfArgs =
        R"({"flash_files": {"0x1000": "bootloader/bootloader.bin", "0x10000": "app.bin"}, "extra_esptool_args": {"chip": "esp32"}})";
    // An ESP-IDF build whose bootloader is set up by `link`; the application is real.
    auto idfBuild = [&](const std::string& name, const std::function<void(const fs::path&)>& link) {
        // The bootloader folder and the description are in place before link runs, so the callback
        // has just the one questionable file to create.
        const fs::path b = dir / name;
        fs::create_directories(b / "bootloader");
        fs::copy_file(app, b / "app.bin");
        writeText(b / "flasher_args.json", idfArgs);
        link(b);
        return b;
    };
    // The target is an absolute path outside the build folder.
    const fs::path absOut = idfBuild(
        "abs-out", [&](const fs::path& b) { fs::create_symlink(secret, b / "bootloader" / "bootloader.bin"); });
    const fs::path relOut = idfBuild("rel-out", [&](const fs::path& b) {
        // A relative target is resolved from the folder that holds the link. Two steps up from
        // bootloader leads out of the build folder, to the folder elsewhere beside it.
        fs::create_symlink("../../elsewhere/secret.bin", b / "bootloader" / "bootloader.bin");
    });
    const fs::path subOut = dir / "sub-out";
    fs::create_directories(subOut);
    fs::copy_file(app, subOut / "app.bin");
    writeText(subOut / "flasher_args.json", idfArgs);
    // The file itself is no link here; the folder on the way to it is. A check of the last path
    // component alone would miss that.
    fs::create_symlink(secret.parent_path(), subOut / "bootloader");  // a linked subfolder
    const fs::path relIn = idfBuild("rel-in", [&](const fs::path& b) {
        fs::copy_file(boot, b / "boot.real");
        // One step up from bootloader is still inside the build folder, so this link has to be
        // followed like a normal file.
        fs::create_symlink("../boot.real", b / "bootloader" / "bootloader.bin");
    });
    // The link names itself, so resolving it never reaches a file and ends in an error.
    const fs::path loop = idfBuild(
        "loop", [&](const fs::path& b) { fs::create_symlink("bootloader.bin", b / "bootloader" / "bootloader.bin"); });
    const fs::path pio = dir / "pio";
    fs::create_directories(pio);
    fs::copy_file(boot, pio / "bootloader.bin");
    fs::create_symlink(secret, pio / "firmware.bin");

    // Links: analysed without a board.
    struct LinkCase {
        const char* what;
        fs::path folder;
        int status;
        std::string says;
        std::vector<std::string> names;  // the files analysed
    };
    const std::string bl = "bootloader/bootloader.bin";
    // A link that leads outside costs that one file: it is reported with its target and the rest
    // is analysed, with status 0. A link that cannot be resolved fails the whole command. An empty
    // text in says means that no particular message is expected.
    const LinkCase links[] = {
        {"absolute link out",
         absOut,
         0,
         trOf("en", "log.linkOutside", {{"file", bl}, {"target", secret.string()}, {"path", absOut.string()}}),
         {"app.bin"}},
        {"relative link out",
         relOut,
         0,
         trOf("en", "log.linkOutside", {{"file", bl}, {"target", secret.string()}, {"path", relOut.string()}}),
         {"app.bin"}},
        {"linked subfolder",
         subOut,
         0,
         trOf("en", "log.linkOutside",
              {{"file", bl},
               {"target", fs::weakly_canonical(secret.parent_path() / "bootloader.bin").string()},
               {"path", subOut.string()}}),
         {"app.bin"}},
        {"relative link in", relIn, 0, "", {"bootloader.bin", "app.bin"}},
        {"link loop",
         loop,
         1,
         "bootloader/bootloader.bin in the build folder " + loop.string() + " cannot be followed",
         {}},
        {"PlatformIO link out",
         pio,
         0,
         trOf("en", "log.linkOutside", {{"file", "firmware.bin"}, {"target", secret.string()}, {"path", pio.string()}}),
         {"bootloader.bin"}},
    };
    // The file is created after the table was filled. That works because weakly_canonical accepts
    // a path whose last part does not exist yet.
    writeBytes(secret.parent_path() / "bootloader.bin", readFile(boot));  // what the linked subfolder offers
    for (const LinkCase& c : links) {
        SCOPED_TRACE(c.what);
        const CliRun r = cli({"analyze", "--lang", "en", "--json", c.folder.string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.says.empty()) {
            EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        }
        // Names are compared where success was both expected and reached; the link loop has no
        // list to compare.
        if (r.status == 0 && c.status == 0) {
            std::vector<std::string> names;
            for (const json& item : r.doc()) names.push_back(item.at("name"));
            EXPECT_EQ(names, c.names) << r.out;
        }
    }

    // Special, huge and empty files: flash fails before the board is erased or written.
    const fs::path fifo = dir / "firmware.bin";
    // Opening a FIFO for reading normally blocks until a writer appears, so a program that does
    // not check the file type first would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path fifoFolder = dir / "pio-fifo";
    fs::create_directories(fifoFolder);
    fs::copy_file(boot, fifoFolder / "bootloader.bin");
    ASSERT_EQ(::mkfifo((fifoFolder / "firmware.bin").c_str(), 0600), 0);
    const fs::path zero = dir / "zero.bin";
    // Reading /dev/zero has no end, so the type has to be checked behind the link and not just on
    // it.
    fs::create_symlink("/dev/zero", zero);
    const fs::path sparse = dir / "huge.bin";
    {
        std::ofstream(sparse).put('x');
        // Extends the one-byte file to 4 GiB without filling the disk, far above the limit of 256
        // MB. The 64-bit operand is needed because 4 << 30 does not fit into a 32-bit integer.
        fs::resize_file(sparse, uint64_t{4} << 30);
    }
    // The file exists and can be read, so its emptiness has to be checked on its own.
    const fs::path emptyStated =
        idfBuild("empty-stated", [&](const fs::path& b) { writeBytes(b / "bootloader" / "bootloader.bin", {}); });
    const fs::path fifoStated = idfBuild("fifo-stated", [&](const fs::path& b) {
        // A failed ASSERT leaves this lambda alone; the FIFO case further down would then report a
        // different message and fail.
        ASSERT_EQ(::mkfifo((b / "bootloader" / "bootloader.bin").c_str(), 0600), 0);
    });
    const std::string fifoText = trOf("en", "file.notRegular", {{"kind", trOf("en", "file.kindFifo")}});
    struct FileCase {
        const char* what;
        std::string input;
        std::string says;
    };
    const FileCase files[] = {
        {"FIFO given directly", fifo.string(), fifoText},
        {"FIFO in a PlatformIO folder", fifoFolder.string(), fifoText},
        {"FIFO named by a build description", fifoStated.string(),
         trOf("en", "log.folderNotRegular",
              {{"file", bl}, {"path", fifoStated.string()}, {"kind", trOf("en", "file.kindFifo")}})},
        {"link to a device", zero.string(), trOf("en", "file.notRegular", {{"kind", trOf("en", "file.kindDevice")}})},
        {"huge sparse file", sparse.string(), trOf("en", "file.tooLarge", {{"max", "256 MB"}})},
        {"empty file named by a build description", emptyStated.string(),
         trOf("en", "log.folderEmptyFile", {{"file", bl}, {"path", emptyStated.string()}})},
    };
    const fs::path log = dir / "requests.jsonl";
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--log", log.string()});
    ASSERT_FALSE(sim.terminal.empty());
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.what);
        // A valid application goes along with the bad input, and the chip is to be erased first.
        // One unusable file must therefore stop the whole command before the erase.
        const CliRun r = cli({"flash", "--port", sim.terminal, "--lang", "en", "--erase-all", app.string(), c.input});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }

    // Save targets: a FIFO, a device, links to them, a folder; a link to a new file saves through it.
    const fs::path linkToFifo = dir / "to-fifo.bin";
    // The link leads to a special file, so the target has to be judged by what lies behind it.
    fs::create_symlink(fifo, linkToFifo);
    const fs::path linkToNew = dir / "to-new.bin";
    // The link dangles when it is made: its target folder is created next, and the file itself is
    // left for the program to create.
    fs::create_symlink(dir / "new" / "saved.bin", linkToNew);
    fs::create_directories(dir / "new");
    const std::string deviceText = trOf("en", "file.notRegular", {{"kind", trOf("en", "file.kindDevice")}});
    const struct {
        fs::path target;
        std::string says;
    } saves[] = {
        {fifo, fifoText},
        {linkToFifo, fifoText},
        {"/dev/null", deviceText},
        {zero, deviceText},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.target.string());
        const CliRun r =
            cli({"read", "--port", sim.terminal, "--lang", "en", "--offset", "0", "--size", "4K", "-o", c.target});
        EXPECT_EQ(r.status, 1) << r.err;
        // The message has to name the target as the user typed it, followed by the reason.
        EXPECT_TRUE(contains(r.err, trOf("en", "err.saveFailed", {{"path", c.target.string()}}) + ": " + c.says))
            << r.err;
    }
    const CliRun through = cli(
        {"read", "--port", sim.terminal, "--lang", "en", "--offset", "0", "--size", "4K", "-o", linkToNew.string()});
    EXPECT_EQ(through.status, 0) << through.err;
    // The link has to remain a link. Had the program replaced it by a regular file, the data would
    // have landed beside the place the user chose.
    EXPECT_TRUE(fs::is_symlink(linkToNew));
    EXPECT_EQ(fs::file_size(dir / "new" / "saved.bin"), 4096u);
    // A remaining .part file would mean that the temporary name was not cleared away after saving.
    EXPECT_FALSE(fs::exists(dir / "new" / "saved.bin.part"));

    // The log covers all runs against this simulator, the refused ones and the reads alike, and
    // none of them may have written or erased anything.
    EXPECT_EQ(writesAndErasesIn(log), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_fifo(fifoFolder / "firmware.bin"));
    // is_symlink looks at the link itself and is_fifo follows it, so together they show that both
    // are still in place.
    EXPECT_TRUE(fs::is_symlink(linkToFifo) && fs::is_fifo(linkToFifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(zero));
}

TEST_F(CliE2E, AnalyzeTellsWhichLayoutRecognisedEachFolder) {
    // An Arduino IDE export with its merged image, and a PlatformIO project with one environment.
    const fs::path sketch = dir / "Blink" / "build" / "esp32.esp32.esp32";
    fs::create_directories(sketch);
    fs::copy_file(kFirmware / "esp32_arduino_idf447_bootloader.bin", sketch / "Blink.ino.bootloader.bin");
    fs::copy_file(kFirmware / "esp32_arduino_partitions.bin", sketch / "Blink.ino.partitions.bin");
    fs::copy_file(kFirmware / "esp32_arduino_idf447_firmware.bin", sketch / "Blink.ino.bin");
    fs::copy_file(kFirmware / "esp32_arduino3_factory.bin", sketch / "Blink.ino.merged.bin");
    const fs::path project = dir / "c3proj";
    // The single environment leaves no doubt about which build is meant, so the program can pick
    // its folder from the project root.
    writeText(project / "platformio.ini", "[env:esp32-c3-devkitm-1]\nplatform = espressif32\n");
    fs::create_directories(project / ".pio" / "build" / "esp32-c3-devkitm-1");
    fs::copy_file(kFirmware / "esp32c3_idf550_firmware.bin",
                  project / ".pio" / "build" / "esp32-c3-devkitm-1" / "firmware.bin");

    // Both folders are given in one call, so the layout is recognised for each folder and not once
    // for the whole run.
    const CliRun r = cli({"analyze", "--lang", "en", "--json", sketch.string(), project.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, json> plan;
    for (const json& item : r.doc()) plan[item.at("name").get<std::string>()] = item;
    ASSERT_EQ(plan.size(), 5u);
    // The merged image already contains these three, so they stay visible in the plan but are
    // switched off.
    for (const char* name : {"Blink.ino.bootloader.bin", "Blink.ino.partitions.bin", "Blink.ino.bin"}) {
        EXPECT_EQ(plan[name].at("layout"), "arduino") << name;
        EXPECT_EQ(plan[name].at("enabled"), false) << name;
    }
    EXPECT_EQ(plan["Blink.ino.merged.bin"].at("enabled"), true);
    EXPECT_EQ(plan["Blink.ino.merged.bin"].at("kind"), "merged");
    EXPECT_EQ(plan["Blink.ino.merged.bin"].at("folder"), sketch.string());
    // The folder reported is the project that was named on the command line, not the build folder
    // found beneath it.
    EXPECT_EQ(plan["firmware.bin"].at("layout"), "platformio-project");
    EXPECT_EQ(plan["firmware.bin"].at("folder"), project.string());
    EXPECT_EQ(plan["firmware.bin"].at("address"), 0x10000);
    EXPECT_TRUE(
        contains(r.err, trOf("en", "log.folderPioEnv", {{"path", project.string()}, {"env", "esp32-c3-devkitm-1"}})))
        << r.err;

    // A file named by itself has neither.
    const CliRun single =
        cli({"analyze", "--lang", "en", "--json", (kFirmware / "esp32_arduino_partitions.bin").string()});
    ASSERT_EQ(single.status, 0) << single.err;
    // Both fields are present and null, so a reader of the document can rely on the keys.
    EXPECT_TRUE(single.doc().at(0).at("layout").is_null());
    EXPECT_TRUE(single.doc().at(0).at("folder").is_null());

    // Human output marks the files that are not written.
    const CliRun h = cli({"analyze", "--lang", "de", sketch.string()});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contains(h.err, trOf("de", "log.folderMerged", {{"name", "Blink.ino.merged.bin"}}))) << h.err;
    size_t skipped = 0;
    for (size_t at = h.out.find("[" + trOf("de", "file.skip") + "]"); at != std::string::npos;
         at = h.out.find("[" + trOf("de", "file.skip") + "]", at + 1))
        ++skipped;
    // Bootloader, table and application carry the marker; the merged image is the one file left to
    // write.
    EXPECT_EQ(skipped, 3u) << h.out;
}

TEST_F(CliE2E, FlashOfFoldersWithNothingToWriteFailsBeforeTheDeviceIsTouched) {
    const fs::path project = dir / "proj";
    // With builds for two environments the program cannot know which one is meant, so the project
    // contributes no file.
    fs::create_directories(project / ".pio" / "build" / "esp32dev");
    fs::create_directories(project / ".pio" / "build" / "esp32-s3-devkitc-1");
    fs::copy_file(kFirmware / "esp32_arduino_idf447_firmware.bin",
                  project / ".pio" / "build" / "esp32dev" / "firmware.bin");
    fs::copy_file(kFirmware / "esp32s3_idf511_firmware.bin",
                  project / ".pio" / "build" / "esp32-s3-devkitc-1" / "firmware.bin");
    fs::create_directories(dir / "empty");
    const std::string port = (dir / "ttyNOPE").string();
    for (const std::string lang : {"en", "ja"}) {
        const CliRun f = cli({"flash", "--port", port, "--lang", lang, project.string(), (dir / "empty").string()});
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(contains(f.err, trOf(lang, "cli.nothingToWrite"))) << f.err;
        // The names are listed in byte order: the hyphen sorts before the letter d, so
        // esp32-s3-devkitc-1 comes before esp32dev. The message tells the user what to choose
        // from.
        EXPECT_TRUE(contains(f.err, trOf(lang, "log.folderPioEnvs",
                                         {{"path", project.string()}, {"envs", "esp32-s3-devkitc-1, esp32dev"}})))
            << f.out;
        EXPECT_TRUE(contains(f.err, trOf(lang, "log.noBuildFiles", {{"path", (dir / "empty").string()}}))) << f.err;
        EXPECT_FALSE(contains(f.out + f.err, trOf(lang, "serial.notFound", {{"port", port}}))) << "no port was opened";
    }
}

// ---------------------------------------------------------------- ports, usage, errors

TEST_F(CliE2E, PortsListsAsJsonAndText) {
    const CliRun j = cli({"ports", "--json"});
    ASSERT_EQ(j.status, 0) << j.err;
    const json doc = j.doc();
    // The list depends on the machine and may be empty, so the test checks the shape of the
    // entries and not their number.
    ASSERT_TRUE(doc.is_array());
    for (const json& p : doc)
        for (const char* key : {"name", "description", "hardwareId", "bridge"})
            EXPECT_TRUE(p.at(key).is_string()) << key;
    const CliRun h = cli({"ports", "--lang", "de"});
    EXPECT_EQ(h.status, 0) << h.err;
    // The text form must print something even where no port exists.
    EXPECT_FALSE(h.out.empty());
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // The message expected for the mistake, as a translation key; the values for its placeholders
    // are in trArgs.
    const char* key;
    TrArgs trArgs;
};

class UsageExit : public CliE2E, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageExit, IsTwoWithTheMessageAndTheUsage) {
    const UsageCase& c = GetParam();
    for (const std::string lang : {"en", "de"}) {
        // The arguments are copied because the language is appended for each round, while the case
        // itself is shared.
        std::vector<std::string> args = c.args;
        args.push_back("--lang");
        args.push_back(lang);
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 2) << lang;
        EXPECT_TRUE(contains(r.err, trOf(lang, c.key, c.trArgs))) << r.err;
        EXPECT_TRUE(contains(r.err, trOf(lang, "cli.usage"))) << lang;
        // Error and usage texts belong on standard error, so a pipe that reads the result gets
        // nothing.
        EXPECT_TRUE(r.out.empty());
    }
}

// The ports named here are placeholders. A status of 2 and not 1 shows that the command line is
// judged before a port is opened.
const UsageCase kUsage[] = {
    {"UnknownOption", {"info", "--port", "/dev/null", "--turbo"}, "cli.unknownOption", {{"opt", "--turbo"}}},
    {"MissingPort", {"erase"}, "cli.needPort", {}},
    {"TwoReadRanges", {"read", "-p", "x", "--all", "--partition", "nvs", "-o", "f"}, "cli.readRange", {}},
};

INSTANTIATE_TEST_SUITE_P(Cli, UsageExit, ::testing::ValuesIn(kUsage),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CliE2E, HelpVersionMixedChipsNoPortAndTheSettingsLanguage) {
    const CliRun help = cli({"--help", "--lang", "en"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, trOf("en", "cli.usage")));
    const CliRun version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(version.out.rfind("vyn-esp v", 0), 0u) << version.out;
    EXPECT_TRUE(version.err.empty()) << version.err;

    // Files for two chips: a warning that names them, the plan still shown.
    const CliRun mixed = cli({"analyze", "--lang", "en", (kFirmware / "esp32_idf522_bootloader.bin").string(),
                              (kFirmware / "esp32c3_idf550_firmware.bin").string()});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_TRUE(contains(mixed.err, trOf("en", "cli.mixedChips", {{"chips", "ESP32, ESP32-C3"}}))) << mixed.err;

    // Something that is no serial port says exactly that.
    const CliRun notAPort = cli({"info", "--lang", "en", "--port", "/dev/null"});
    EXPECT_EQ(notAPort.status, 1);
    EXPECT_TRUE(contains(notAPort.err, "/dev/null is not a serial port")) << notAPort.err;

    fs::create_directories(dir / "home" / "VYN-ESP-Programmer");
    // The file is created this late so that the runs above are not affected by it.
    std::ofstream(dir / "home" / "VYN-ESP-Programmer" / "settings.json") << R"({"lang":"de"})";
    const CliRun r = cli({"info"});
    // The message is in German although no language option is given, so the settings are read
    // before the command line is judged.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, trOf("de", "cli.needPort"))) << r.err;
}

TEST_F(CliE2E, AMissingPortFailsWithTheSerialMessage) {
    const std::string port = (dir / "ttyNOPE").string();
    for (const std::string lang : {"en", "de"}) {
        const CliRun r = cli({"info", "--port", port, "--lang", lang});
        EXPECT_EQ(r.status, 1) << lang;
        EXPECT_TRUE(contains(r.err, trOf(lang, "serial.notFound", {{"port", port}}))) << r.err;
    }
    const CliRun j = cli({"read", "--port", port, "--lang", "en", "--json", "--all", "-o", (dir / "o.bin").string()});
    EXPECT_EQ(j.status, 1);
    // Even if no connection is made, --json prints a complete document with the reason in message,
    // so a script needs no separate path for this case.
    const json doc = j.doc();
    EXPECT_EQ(doc.at("ok"), false);
    EXPECT_EQ(doc.at("cancelled"), false);
    EXPECT_EQ(doc.at("message"), trOf("en", "serial.notFound", {{"port", port}}));
    EXPECT_FALSE(fs::exists(dir / "o.bin"));
}

// ---------------------------------------------------------------- Ctrl-C

TEST_F(CliE2E, CtrlCCancelsALongReadOrFlashAndRebootsTheDevice) {
    // A blank 4 MiB flash keeps the connect scan short; 115200 baud makes the read and the write long.
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--baud-emulation"});
    ASSERT_FALSE(sim.terminal.empty());
    // Interrupt once the read reports progress.
    std::string reading;
    // cli() takes a std::function, so each call works on a fresh copy of this lambda in which sent
    // is still false. One definition can therefore interrupt three runs once each. The text to
    // wait for is captured by reference and has to be set before the run it belongs to.
    auto interruptOnProgress = [&reading, sent = false](pid_t pid, const std::string& err) mutable {
        if (!sent && contains(err, "%  " + reading)) {
            kill(pid, SIGINT);
            sent = true;
        }
    };
    // The common part of both reads; language and output form are appended to copies of it.
    const std::vector<std::string> read{"read",   "--port", sim.terminal, "--baud",
                                        "115200", "--all",  "-o",         (dir / "all.bin").string()};
    std::vector<std::string> args = read;
    args.insert(args.end(), {"--lang", "de"});
    reading = trOf("de", "op.readingFlash");
    const CliRun r = cli(args, interruptOnProgress);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(contains(r.err, trOf("de", "op.cancelled"))) << r.err;

    const CliRun info = cli({"info", "--port", sim.terminal, "--baud", "115200", "--lang", "en", "--json"});
    // The board has to answer a new session after the interrupted one, which it could not do if it
    // were still sending flash data.
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.doc().at("chip"), "ESP32");

    args = read;
    args.insert(args.end(), {"--lang", "en", "--json"});
    reading = trOf("en", "op.readingFlash");
    const CliRun j = cli(args, interruptOnProgress);
    EXPECT_EQ(j.status, 130) << j.err;
    const json doc = j.doc();
    EXPECT_EQ(doc.at("ok"), false);
    // The document tells a cancellation from an error: ok is false in both cases, but cancelled is
    // true here alone.
    EXPECT_EQ(doc.at("cancelled"), true);
    EXPECT_EQ(doc.at("message"), trOf("en", "op.cancelled"));

    // A cancelled flash keeps its plan in the document.
    const fs::path app = kFirmware / "esp32_arduino_idf447_firmware.bin";
    reading = trOf("en", "op.writing", {{"name", app.filename().string()}});
    const CliRun f = cli({"flash", "--port", sim.terminal, "--baud", "115200", "--lang", "en", "--json", app.string()},
                         interruptOnProgress);
    EXPECT_EQ(f.status, 130) << f.err;
    const json flashDoc = f.doc();
    EXPECT_EQ(flashDoc.at("ok"), false);
    EXPECT_EQ(flashDoc.at("cancelled"), true);
    // The plan shows what the interrupted run was about to write, which helps to decide what has
    // to be flashed again.
    ASSERT_EQ(flashDoc.at("plan").size(), 1u);
    EXPECT_EQ(flashDoc["plan"][0].at("name"), app.filename().string());
}

TEST_F(CliE2E, ASecondCtrlCEndsAtOnce) {
    EspSim sim({"--chip", "esp32", "--flash-size", "4194304", "--baud-emulation"});
    ASSERT_FALSE(sim.terminal.empty());
    bool sent = false;
    const CliRun r = cli(
        {"read", "--port", sim.terminal, "--baud", "115200", "--lang", "en", "--all", "-o", (dir / "all.bin").string()},
        [&](pid_t pid, const std::string& err) {
            // Waiting for the first progress line makes sure that the signals arrive during the
            // transfer and not while the program is still starting.
            if (!sent && contains(err, "%  " + trOf("en", "op.readingFlash"))) {
                kill(pid, SIGINT);
                kill(pid, SIGINT);
                sent = true;
            }
        });
    // Without this check, a run that ended before any progress was shown could be mistaken for an
    // interrupted one.
    ASSERT_TRUE(sent);
    EXPECT_EQ(r.status, 130);
}

}  // namespace
