#pragma once
// Test data shared by the test suites: paths into the fixtures folder
// (VYN_FIXTURES_DIR, given to every test executable), whole files as bytes or
// as JSON ground truth, the files of one kind in a folder, a reproducible
// pseudo-random byte pattern, and temporary folders that remove themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "l10n/l10n.h"

namespace vyn::testing_support {

// The fixtures folder, and a path inside it.
inline std::filesystem::path fixturesDir() { return VYN_FIXTURES_DIR; }
inline std::filesystem::path fixturePath(const std::string& rel) { return fixturesDir() / rel; }

// The whole file as bytes. When it cannot be opened: a non-fatal test failure
// naming it, and no bytes.
inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole file as bytes; std::runtime_error("cannot open <path>") when it
// cannot be opened.
inline std::vector<uint8_t> readFileOrThrow(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JSON document (a fixture's ground truth). When the file cannot be opened:
// a non-fatal test failure naming it, then the parser's exception.
inline nlohmann::json readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return nlohmann::json::parse(in);
}

// A JSON document; std::runtime_error("cannot open <path>") when the file
// cannot be opened.
inline nlohmann::json readJsonOrThrow(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return nlohmann::json::parse(in);
}

// The files of `dir` whose extension is `ext` (".bin"), sorted by path.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir, const std::string& ext) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// `n` pseudo-random bytes, the same for the same seed (a linear congruential
// generator; hardly compressible).
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245 + 12345;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A new, empty folder under the system's temporary folder, named `prefix`
// followed by a random number and a per-process count; removed with everything
// in it when this object ends.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        static std::atomic<int> count{0};
        path_ = std::filesystem::temp_directory_path() /
                (prefix + std::to_string(std::random_device{}()) + "_" + std::to_string(count.fetch_add(1)));
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vyn::testing_support

namespace vyn::testing_support {

// The fixtures' ground truth writes sizes in an earlier notation ("1.98MB",
// "64KB", "512 B"): the same texts with every such size as `lang` writes it
// now (its decimal separator and unit, one space before the unit).
inline std::string sizesAsShownIn(AppLang lang, const std::string& text) {
    static const std::regex size(R"((\d+)(?:\.(\d+))?(MB|KB)(?![A-Za-z])|(\d+) B(?![A-Za-z]))");
    std::string out;
    auto from = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), size), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.append(from, m[0].first);
        if (m[4].matched) {
            out += trIn(lang, "unit.b", {{"v", m[4].str()}});
        } else {
            std::string number = m[1].str();
            // The language's decimal separator, as it writes one half.
            if (m[2].matched) number += formatDecimalIn(lang, 0.5, 1)[1] + m[2].str();
            out += trIn(lang, m[3] == "MB" ? "unit.mb" : "unit.kb", {{"v", number}});
        }
        from = m[0].second;
    }
    out.append(from, text.cend());
    return out;
}

}  // namespace vyn::testing_support
