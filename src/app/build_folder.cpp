/*
 * Finds out which build tool filled a folder and lists the files to flash from it. readBuildFolder
 * calls readFolder, which collects the folder's own files and tries the layout rules in turn; a
 * rule that returns true has decided, even when it found nothing usable and only logged why.
 * Afterwards readBuildFolder drops each file whose resolved location lies outside the folder. The
 * two description parsers give offset and path pairs to the ESP-IDF rule, and problems are passed
 * on as log lines or a reason text.
 */
#include "app/build_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>
#include <utility>

#include "l10n/l10n.h"
#include "serial/local_file.h"

namespace vyn {

namespace {

namespace fs = std::filesystem;

// The build's description files are a few kilobytes; anything far larger is not one.
constexpr uint64_t kArgsFileMax = 1 << 20;

// Works byte by byte, so the result is as long as the input; tryArduino relies on that when it
// cuts the original name at a position found in the lower-case one. The cast to unsigned char
// matters because tolower is undefined for negative values, which UTF-8 bytes can be in a plain
// char.
std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::optional<std::string> readSmallText(const fs::path& path) {
    std::vector<uint8_t> bytes;
    // A true result here is a failure: the file could not be read within the size limit. The
    // caller sees none and reports the description as unreadable.
    if (readLocalFile(path, bytes, kArgsFileMax)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// The stated path inside the folder, or none when it leaves the folder (an
// absolute path, a drive letter, or ".." climbing above it).
std::optional<fs::path> insideFolder(const fs::path& folder, std::string rel) {
    std::replace(rel.begin(), rel.end(), '\\', '/');  // a build made on Windows
    if (rel.empty()) return std::nullopt;
    // Checked in the text itself, because outside Windows the path class takes "C:" for an
    // ordinary folder name.
    const bool drive = rel.size() >= 2 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':';
    const fs::path p = pathFromUtf8(rel);
    if (drive || p.has_root_name() || p.has_root_directory()) return std::nullopt;
    // Normalising first makes one look at the front enough: "a/../b.bin" becomes "b.bin" and
    // passes, "a/../../b.bin" becomes "../b.bin" and is refused. This works on the text alone;
    // links are resolved later in readBuildFolder.
    const fs::path normal = p.lexically_normal();
    if (normal.empty() || *normal.begin() == "..") return std::nullopt;
    return folder / normal;
}

// False means that neither description file exists and the next rule may try. True means the
// folder is an ESP-IDF build, also when its description was unusable and no file was added.
bool tryEspIdf(const fs::path& folder, const std::string& shown, BuildFolder& out) {
    std::optional<BuildDescription> args;
    // The JSON description first; the older text file when there is no usable
    // JSON. A description that is there but cannot be used is said with its
    // reason; when none can be used the folder fails: no other rule guesses
    // from file names what the build meant.
    using Parser = std::optional<BuildDescription> (*)(const std::string&, std::string&);
    static constexpr std::array<std::pair<const char*, Parser>, 2> kDescriptions{
        {{"flasher_args.json", parseFlasherArgs}, {"flash_args", parseFlashArgs}}};
    bool described = false;
    for (const auto& [name, parse] : kDescriptions) {
        const fs::path file = folder / name;
        if (!isRegularFile(file)) continue;
        described = true;
        std::string why;
        if (const std::optional<std::string> text = readSmallText(file)) {
            args = parse(*text, why);
        } else {
            why = tr("args.unreadable");
        }
        // The first usable description wins. A broken flasher_args.json beside a good flash_args
        // therefore costs one warning and the files still come from the text file.
        if (args) break;
        out.log.push_back({tr("log.folderBadArgs", {{"file", utf8OfPath(file)}, {"reason", why}}), LogLevel::warn});
    }
    if (!described) return false;
    out.layout = BuildLayout::espIdf;
    if (!args) {
        out.log.push_back({tr("log.folderNoArgs", {{"path", shown}}), LogLevel::error});
        return true;
    }

    out.log.push_back({args->chip ? tr("log.folderIdfChip", {{"path", shown}, {"chip", *args->chip}})
                                  : tr("log.folderIdf", {{"path", shown}}),
                       LogLevel::info});
    // JSON keys arrive in text order, where "0x10000" comes before "0x8000"; sorting by number
    // puts 0x8000 first. The sort is stable, so two entries with the same offset keep the order in
    // which they were stated.
    std::stable_sort(args->files.begin(), args->files.end(),
                     [](const StatedFile& a, const StatedFile& b) { return a.offset < b.offset; });
    for (const StatedFile& s : args->files) {
        const std::optional<fs::path> full = insideFolder(folder, s.path);
        std::error_code ec;
        std::string why;
        if (!full) {
            out.log.push_back({tr("log.folderOutside", {{"file", s.path}, {"path", shown}}), LogLevel::warn});
        } else if (const NodeKind kind = localNodeKind(*full, why); kind != NodeKind::regular) {
            // The build is incomplete: flashing the rest would leave a board
            // without a part the build needs.
            const std::string text =
                !why.empty() ? tr("log.linkBroken", {{"file", s.path}, {"path", shown}, {"err", why}})
                : kind == NodeKind::missing
                    ? tr("log.folderMissing", {{"file", s.path}, {"path", shown}})
                    : tr("log.folderNotRegular", {{"file", s.path}, {"path", shown}, {"kind", nodeKindText(kind)}});
            out.log.push_back({text, LogLevel::error});
        } else if (fs::file_size(*full, ec) == 0 && !ec) {
            out.log.push_back({tr("log.folderEmptyFile", {{"file", s.path}, {"path", shown}}), LogLevel::error});
        } else {
            out.files.push_back({*full, s.offset, true});
        }
    }
    return true;
}

// Groups the files by sketch name, since one export folder may hold the output of several
// sketches. The Slot values index both the files array and the suffix table's targets, so a new
// slot needs a larger array as well.
bool tryArduino(const std::vector<fs::path>& entries, const std::string& shown, BuildFolder& out) {
    enum Slot { boot, table, app, merged };
    static constexpr std::array<std::pair<const char*, Slot>, 4> kSuffixes{{{".ino.bootloader.bin", boot},
                                                                            {".ino.partitions.bin", table},
                                                                            {".ino.merged.bin", merged},
                                                                            {".ino.bin", app}}};
    struct Sketch {
        std::string name;
        std::array<std::optional<fs::path>, 4> files;
    };
    // The lower-case key brings "Blink.ino.bin" and "blink.ino.bootloader.bin" together as one
    // sketch, while Sketch::name keeps a spelling fit to show.
    std::map<std::string, Sketch> sketches;  // by lower-case sketch name
    for (const fs::path& p : entries) {
        const std::string name = utf8OfPath(p.filename());
        const std::string lower = lowerCase(name);
        for (const auto& [suffix, slot] : kSuffixes) {
            const size_t n = std::char_traits<char>::length(suffix);
            // The `<=` also passes over a file whose whole name is the suffix, as it would give a
            // sketch without a name.
            if (lower.size() <= n || lower.compare(lower.size() - n, n, suffix) != 0) continue;
            Sketch& s = sketches[lower.substr(0, lower.size() - n)];
            s.name = name.substr(0, name.size() - n);
            s.files[slot] = p;
            break;
        }
    }
    if (sketches.empty()) return false;

    out.layout = BuildLayout::arduino;
    // With two sketches there is no telling which one is meant, so the folder counts as recognised
    // but adds no files; the log line names the sketches.
    if (sketches.size() > 1) {
        std::vector<std::string> names;
        for (const auto& [key, s] : sketches) names.push_back(s.name);
        out.log.push_back({tr("log.folderSketches", {{"path", shown}, {"names", joined(names)}}), LogLevel::warn});
        return true;
    }
    const Sketch& s = sketches.begin()->second;
    out.log.push_back({tr("log.folderArduino", {{"path", shown}, {"sketch", s.name}}), LogLevel::info});
    // The merged image also carries the OTA data that selects the first
    // application slot, which the separate files lack: when it is there it is
    // the one written, and the separate files are only offered.
    const bool haveMerged = s.files[merged].has_value();
    for (Slot slot : {boot, table, app})
        if (s.files[slot]) out.files.push_back({*s.files[slot], std::nullopt, !haveMerged});
    if (haveMerged) {
        out.files.push_back({*s.files[merged], std::nullopt, true});
        out.log.push_back(
            {tr("log.folderMerged", {{"name", utf8OfPath(s.files[merged]->filename())}}), LogLevel::info});
    }
    return true;
}

bool isPlatformioName(const std::string& name) {
    // Static, so the pattern is compiled once and not again for each file name.
    static const std::regex pattern("^(bootloader|partitions|firmware|littlefs|spiffs|boot_app0)\\.bin$",
                                    std::regex::icase | std::regex::ECMAScript);
    return std::regex_match(name, pattern);
}

// Tests names only, and comes after the rules with more specific marks. It adds the files in
// directory order and leaves their addresses open.
bool tryPlatformio(const std::vector<fs::path>& entries, BuildFolder& out) {
    for (const fs::path& p : entries)
        if (isPlatformioName(utf8OfPath(p.filename()))) out.files.push_back({p, std::nullopt, true});
    if (out.files.empty()) return false;
    out.layout = BuildLayout::platformio;
    return true;
}

// Declared ahead because the project rule and readFolder call each other.
BuildFolder readFolder(const fs::path& folder, const std::string& shown, bool projectRule);

bool tryPlatformioProject(const fs::path& folder, const std::string& shown, BuildFolder& out) {
    const fs::path build = folder / ".pio" / "build";
    if (!isDirectory(build)) return false;
    std::vector<std::string> envs;
    std::error_code ec;
    for (fs::directory_iterator it(build, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (it->is_directory(entryEc)) envs.push_back(utf8OfPath(it->path().filename()));
    }
    if (envs.empty()) return false;

    out.layout = BuildLayout::platformioProject;
    // Directory order is not defined, so sorting keeps the logged list of environments the same
    // from run to run.
    std::sort(envs.begin(), envs.end());
    if (envs.size() > 1) {
        out.log.push_back({tr("log.folderPioEnvs", {{"path", shown}, {"envs", joined(envs)}}), LogLevel::warn});
        return true;
    }
    out.log.push_back({tr("log.folderPioEnv", {{"path", shown}, {"env", envs.front()}}), LogLevel::info});
    const fs::path envFolder = build / pathFromUtf8(envs.front());
    // Passing false switches the project rule off for the inner folder, which limits the recursion
    // to one level. The environment folder still goes through the other rules, and its log lines
    // follow the ones above; its own layout is dropped in favour of platformioProject.
    BuildFolder inner = readFolder(envFolder, utf8OfPath(envFolder), false);
    out.log.insert(out.log.end(), inner.log.begin(), inner.log.end());
    out.files = std::move(inner.files);
    return true;
}

BuildFolder readFolder(const fs::path& folder, const std::string& shown, bool projectRule) {
    BuildFolder out;
    // Only the folder's own files; a link counts as what it points to.
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        // An entry whose type cannot be determined, such as a broken link, is kept as a file here.
        // If a rule picks it, readBuildFolder logs it as a broken link and removes it.
        if (!it->is_directory(entryEc)) entries.push_back(it->path());
    }
    if (ec) {
        out.log.push_back({tr("err.readFile", {{"path", shown}, {"err", ec.message()}}), LogLevel::error});
        return out;
    }
    // The `||` chain stops at the first rule that returns true. A rule that returns false has left
    // `out` untouched, so the next one starts from an empty result.
    if (tryEspIdf(folder, shown, out) || tryArduino(entries, shown, out) || tryPlatformio(entries, out) ||
        (projectRule && tryPlatformioProject(folder, shown, out)))
        return out;
    out.log.push_back({tr("log.noBuildFiles", {{"path", shown}}), LogLevel::warn});
    return out;
}

}  // namespace

std::optional<BuildDescription> parseFlasherArgs(const std::string& text, std::string& why) {
    // The last argument turns exceptions off: malformed text gives a discarded value, tested
    // below.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = tr("args.notJson");
        return std::nullopt;
    }
    const auto files = doc.find("flash_files");
    if (files == doc.end() || !files->is_object() || files->empty()) {
        why = tr("args.noFiles");
        return std::nullopt;
    }
    BuildDescription args;
    // Every stated entry counts, also two keys that name one offset ("0x10000"
    // and "65536"): the plan then shows them as overlapping.
    for (auto it = files->begin(); it != files->end(); ++it) {
        const std::optional<uint32_t> offset = parseBuildOffset(it.key());
        if (!offset || !it.value().is_string()) {
            why = tr("args.badEntry", {{"key", it.key()}});
            return std::nullopt;
        }
        // One bad entry rejects the whole document, so a partial file list is not returned.
        args.files.push_back({*offset, it.value().get<std::string>()});
    }
    if (const auto extra = doc.find("extra_esptool_args"); extra != doc.end() && extra->is_object()) {
        const auto chip = extra->find("chip");
        if (chip != extra->end() && chip->is_string() && !chip->get<std::string>().empty())
            args.chip = chip->get<std::string>();
    }
    return args;
}

std::optional<BuildDescription> parseFlashArgs(const std::string& text, std::string& why) {
    // Counting '\r' as blank lets files with Windows line endings parse like the others.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    BuildDescription args;
    size_t start = 0;
    int lineNumber = 0;
    // The `<=` gives one more pass at the end of the text. It covers a last line without '\n';
    // after a final '\n' it sees an empty line and skips it.
    while (start <= text.size()) {
        ++lineNumber;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Advanced before the `continue` below, which would otherwise repeat the same line
        // forever. On the last line `end` is the text's size, so `start` passes it and the loop
        // ends.
        start = end + 1;
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (line.empty() || line.front() == '-') continue;
        size_t gap = 0;
        while (gap < line.size() && !blank(line[gap])) ++gap;
        const std::optional<uint32_t> offset = parseBuildOffset(std::string(line.substr(0, gap)));
        // Only the first gap separates the fields: "0x10000 my app.bin" gives the offset 0x10000
        // and the path "my app.bin", spaces kept.
        std::string_view path = line.substr(gap);
        while (!path.empty() && blank(path.front())) path.remove_prefix(1);
        if (!offset || path.empty()) {
            why = tr("args.badLine", {{"n", lineNumber}});
            return std::nullopt;
        }
        args.files.push_back({*offset, std::string(path)});
    }
    if (args.files.empty()) {
        why = tr("args.noFiles");
        return std::nullopt;
    }
    return args;
}

const char* layoutName(BuildLayout layout) {
    switch (layout) {
        case BuildLayout::espIdf:
            return "esp-idf";
        case BuildLayout::arduino:
            return "arduino";
        case BuildLayout::platformio:
            return "platformio";
        case BuildLayout::platformioProject:
            return "platformio-project";
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new layout is not handled.
    return "";
}

BuildFolder readBuildFolder(const fs::path& folder, const std::string& shown) {
    BuildFolder out = readFolder(folder, shown, true);
    // A file is used only where it really is inside the folder, links resolved:
    // a link in a build folder must not hand the board a file from elsewhere.
    std::error_code ec;
    // The root is resolved as well, so a folder that is itself reached through a link still
    // compares correctly with its files. If this fails, no file can be judged and each is dropped
    // with a log line.
    const fs::path root = fs::canonical(folder, ec);
    std::erase_if(out.files, [&](const BuildFile& f) {
        std::error_code fileEc;
        const fs::path real = fs::canonical(f.path, fileEc);
        const fs::path rel = fileEc || ec ? fs::path() : real.lexically_relative(root);
        const std::string name = utf8OfPath(f.path.lexically_relative(folder));
        if (fileEc || ec) {
            out.log.push_back(
                {tr("log.linkBroken", {{"file", name}, {"path", shown}, {"err", (fileEc ? fileEc : ec).message()}}),
                 LogLevel::warn});
            return true;
        }
        // With the root /b/out, a file resolved to /b/other/x.bin has the relative path
        // "../other/x.bin" and is dropped. An empty result means there is no relative path at all,
        // as between two Windows drives.
        if (rel.empty() || *rel.begin() == "..") {
            out.log.push_back({tr("log.linkOutside", {{"file", name}, {"target", utf8OfPath(real)}, {"path", shown}}),
                               LogLevel::warn});
            return true;
        }
        return false;
    });
    return out;
}

std::optional<uint32_t> parseBuildOffset(const std::string& text) {
    std::string_view t = text;
    int base = 10;
    // The test for more than two characters leaves a bare "0x" to the decimal branch, where the
    // 'x' is refused. A leading zero alone does not mean octal: "010" is 10.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : t) {
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // "0xFFFFFFFF" passes; "0x100000000" is refused at its ninth digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace vyn
