// vyn-esp on the demo board: the real executable with --port demo, no
// hardware and no simulator process. The scan lists every partition of the
// demo flash with its status, and the Wi-Fi password is masked unless asked for.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/secrets.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The tests pass an argument string to vynEsp(), which runs the program through a shell and
// returns its exit code and standard output. scanJson() builds on it and parses the result, and
// findPartition() and nvsValue() pick single facts out of that document. Expected values are
// written out here, since the demo board's flash has fixed contents. findPartition() returns a
// pointer into the document it is given, so that document has to outlive the pointer.
struct CliRun {
    int status = -1;
    std::string out;
};

// Runs vyn-esp with the arguments (a shell word list) and a settings folder of its own.
CliRun vynEsp(const std::string& args) {
    // The folder is removed again after the run, so each call starts with empty settings and an
    // empty cache. Its name depends on the process id alone, so two calls in one process must not
    // overlap.
    const fs::path home = fs::temp_directory_path() / ("vyn-cli-demo-" + std::to_string(::getpid()));
    fs::create_directories(home);
    // The paths are quoted because they may contain spaces, while args is left bare so that the
    // shell splits it into words. Standard error is dropped, which leaves the JSON document alone
    // in the captured output.
    const std::string cmd = "XDG_CONFIG_HOME='" + home.string() + "' APPDATA='" + home.string() + "' XDG_CACHE_HOME='" +
                            (home / "cache").string() + "' '" + std::string(VYN_CLI_EXE) + "' " + args + " 2>/dev/null";
    CliRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    // The status is still -1 here, a value no exit code can have, so the caller's check for 0
    // fails.
    if (!p) return r;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
    // pclose waits for it. An end by signal becomes -1 because it has no exit code.
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    fs::remove_all(home);
    return r;
}

// extra is appended directly after the language, so it has to begin with a space, as in "
// --show-secrets".
json scanJson(const std::string& extra = {}) {
    const CliRun r = vynEsp("scan --port demo --json --lang en" + extra);
    EXPECT_EQ(r.status, 0) << r.out;
    try {
        return json::parse(r.out);
    } catch (const std::exception& e) {
        // Log text mixed into standard output ends up here. The empty object lets the calling test
        // fail at its own checks.
        ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << r.out;
        return json::object();
    }
}

const json* findPartition(const json& doc, const std::string& name) {
    if (!doc.contains("partitions")) return nullptr;
    for (const json& p : doc.at("partitions"))
        if (p.at("name") == name) return &p;
    return nullptr;
}

// The two results in angle brackets differ from real values, so a failed comparison tells a
// missing partition from a missing key.
std::string nvsValue(const json& doc, const std::string& ns, const std::string& key) {
    const json* nvs = findPartition(doc, "nvs");
    if (!nvs || nvs->at("nvs").is_null()) return "<no nvs>";
    for (const json& e : nvs->at("nvs").at("entries"))
        if (e.at("ns") == ns && e.at("key") == key) return e.at("value").get<std::string>();
    return "<no key>";
}

struct PartitionRow {
    const char* name;
    const char* status;
    bool boot;
};

// The rows are compared with the scan by index, so they have to stay in the order of the partition
// table. The single row with boot set is ota_1, in agreement with the otadata status above it.
const PartitionRow kRows[] = {
    {"nvs", "keys: 16, entries 187/504", false},
    {"otadata", "boots from ota_1", false},
    {"phy_init", "data/phy", false},
    {"ota_0", "vyn-demo 1.3.2", false},
    {"ota_1", "vyn-demo 1.4.0", true},
    {"storage", "LittleFS v2.1, files: 6", false},
    {"coredump", "core dump: task `main` crashed at 0x400D2F1C (StoreProhibited)", false},
};

TEST(CliDemo, ScanJsonListsEveryPartitionWithItsStatus) {
    const json doc = scanJson();
    ASSERT_TRUE(doc.contains("partitions")) << doc.dump(2);
    ASSERT_EQ(doc.at("partitions").size(), std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const json& p = doc.at("partitions")[i];
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(p.at("name"), kRows[i].name);
        EXPECT_EQ(p.at("status"), kRows[i].status);
        EXPECT_EQ(p.at("boot"), kRows[i].boot);
        EXPECT_TRUE(p.at("error").is_null());
    }
    EXPECT_EQ(doc.at("chip").at("chip"), "ESP32");
    // 4 << 20 is 4194304 bytes, or 4 MiB.
    EXPECT_EQ(doc.at("chip").at("flashSize"), 4 << 20);
    EXPECT_EQ(doc.at("bootloader").at("chipName"), "ESP32");

    // The core dump the booting application left: numbers as numbers, and the
    // dump's build prefix matching the booting application's ELF SHA-256.
    const json& dump = findPartition(doc, "coredump")->at("coredump");
    ASSERT_TRUE(dump.is_object()) << doc.dump(2);
    EXPECT_EQ(dump.at("format"), "elf");
    EXPECT_EQ(dump.at("checksum"), "crc32");
    EXPECT_EQ(dump.at("checksumOk"), true);
    EXPECT_EQ(dump.at("crashedTask"), "main");
    EXPECT_EQ(dump.at("pc"), 0x400D2F1C);
    // 29 is the Xtensa cause number for StoreProhibited; with the fault address 0 below it
    // describes a write through a null pointer.
    EXPECT_EQ(dump.at("exceptionCause"), 29);
    EXPECT_EQ(dump.at("exceptionName"), "StoreProhibited");
    EXPECT_EQ(dump.at("faultAddress"), 0);
    ASSERT_EQ(dump.at("tasks").size(), 7u);
    EXPECT_EQ(dump.at("tasks")[0], (json{{"name", "main"}, {"pc", 0x400D2F1C}, {"tcb", 0x3FFB4A10}}));
    const std::string bootSha = findPartition(doc, "ota_1")->at("app").at("elfSha256");
    // The dump holds nine hexadecimal digits of the hash, so the full hash is cut to its first
    // nine before comparing.
    EXPECT_EQ(bootSha.substr(0, 9), dump.at("appElfSha256"));
    EXPECT_EQ(dump.at("otherBuild"), false);
}

TEST(CliDemo, PasswordIsMaskedUnlessSecretsAreShown) {
    const json hidden = scanJson();
    EXPECT_EQ(nvsValue(hidden, "wifi", "password"), std::string(vyn::kMaskedValue));
    // Another value of the same namespace stays readable, so the masking goes by key. The quotes
    // belong to the displayed value.
    EXPECT_EQ(nvsValue(hidden, "wifi", "ssid"), "\"VYN-Lab\"");
    const json shown = scanJson(" --show-secrets");
    EXPECT_EQ(nvsValue(shown, "wifi", "password"), "\"correct-horse-battery\"");
}

TEST(CliDemo, HumanScanShowsTheBootingApplicationAndHidesThePassword) {
    const CliRun r = vynEsp("scan --port demo --lang en");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("vyn-demo 1.4.0"), std::string::npos) << r.out;
    // Both checks are needed: the missing password alone would also pass if the scan printed no
    // NVS values at all.
    EXPECT_NE(r.out.find(std::string(vyn::kMaskedValue)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("correct-horse-battery"), std::string::npos) << r.out;
    // The core dump's facts and its tasks, the crashed one first.
    EXPECT_NE(r.out.find("Crashed task"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tasks (7)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the booting application (ota_1)"), std::string::npos) << r.out;
}

}  // namespace
