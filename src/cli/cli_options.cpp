/*
 * Turns the words of the command line into an Options value, an error text, or a request for help
 * or the version. parseArgs takes the first word as the command, walks the others once, and then
 * checks what only the whole line can show, such as a missing port, file, range or output. The
 * number parsers refuse what they cannot read to the last character or fit into 32 bits. The file
 * system is asked only whether a path exists, to tell FILE@ADDRESS from a file name containing
 * '@'.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "l10n/l10n.h"

namespace vyn::cli {

namespace {

// from_chars takes no spaces, no plus sign and no 0x prefix, so callers strip the prefix first.
std::optional<uint64_t> parseNumber(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The pointer test refuses a tail: "12x" parses as 12 but stops before the end. A value beyond
    // 64 bits is reported through ec.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Passes a missing value on, so it can wrap parseNumber directly.
std::optional<uint32_t> fit32(std::optional<uint64_t> v) {
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Built on the first call and returned by reference, so the find() and end() that parseArgs
// compares belong to the same map. Names must match exactly, including case.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> m = {
        {"ports", Command::ports}, {"info", Command::info}, {"scan", Command::scan},   {"analyze", Command::analyze},
        {"flash", Command::flash}, {"read", Command::read}, {"erase", Command::erase}, {"fs-get", Command::fsGet},
    };
    return m;
}

// A command added to the map needs a port unless it is exempted here.
bool needsPort(Command c) { return c != Command::ports && c != Command::analyze; }

}  // namespace

// The prefix is optional: "10000" and "0x10000" both give 65536. A bare "0x" is too short to be
// stripped and then fails on the x. Where the prefix matters, addressProblem has to be asked
// first.
std::optional<uint32_t> parseHex(const std::string& text) {
    std::string_view s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    return fit32(parseNumber(s, 16));
}

// Reads "0x1000" as hexadecimal, "4096" as decimal and "4K" as 4 * 1024, all three 4096. Units do
// not combine with hexadecimal, so "0x4K" is refused, and a lone "K" leaves nothing to parse.
std::optional<uint32_t> parseSize(const std::string& text) {
    std::string_view s = text;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return fit32(parseNumber(s.substr(2), 16));
    uint64_t mult = 1;
    if (!s.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
        if (last == 'K') mult = 1024;
        if (last == 'M') mult = 1024 * 1024;
        if (mult != 1) s.remove_suffix(1);
    }
    auto v = parseNumber(s, 10);
    // Checked before multiplying: a 64-bit product can wrap around to a small
    // address (2^54 + 36 kibibytes is 0x9000), which must be refused.
    if (!v || *v > 0xFFFFFFFFull / mult) return std::nullopt;
    // The limit above makes the product fit: with M it is 4095, so 4095M passes and 4096M, which
    // is 2^32, does not.
    return static_cast<uint32_t>(*v * mult);
}

// Returns the message to show, or none when the address is acceptable. Apart from zero, an address
// needs its 0x, because parseHex would quietly read a bare decimal as hexadecimal.
std::optional<std::string> addressProblem(const std::string& text) {
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (prefixed) {
        if (parseHex(text) && text.size() > 2) return std::nullopt;
        return tr("cli.badAddress", {{"addr", text}});
    }
    const std::optional<uint64_t> decimal = parseNumber(text, 10);
    if (decimal && *decimal == 0) return std::nullopt;  // 0 reads the same in any base
    // The number is usable but ambiguous, so the message offers its hexadecimal form: 65536 is
    // answered with 0x10000, where parseHex would have made it 0x65536.
    if (decimal && *decimal <= 0xFFFFFFFFull) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(*decimal));
        return tr("cli.decimalAddress", {{"addr", text}, {"hex", std::string(hex)}});
    }
    return tr("cli.badAddress", {{"addr", text}});
}

std::string usageText() { return tr("cli.usage"); }

// Not a limit: parseArgs accepts a rate outside this list, as long as it is within kMinBaud and
// kMaxBaud, and only adds a note.
bool isCommonBaud(uint32_t baud) {
    static constexpr uint32_t kCommon[] = {9600,   19200,  38400,  57600,   74880,   115200,
                                           230400, 460800, 921600, 1500000, 2000000, 3000000};
    return std::find(std::begin(kCommon), std::end(kCommon), baud) != std::end(kCommon);
}

bool takesSeveralPorts(Command command) {
    return command == Command::flash || command == Command::read || command == Command::erase ||
           command == Command::info;
}

ParseResult parseArgs(const std::vector<std::string>& args) {
    ParseResult r;
    // Clears the options so that an error never comes with a half-filled set. Notes collected
    // before the error stay in the result.
    auto fail = [&r](std::string msg) {
        r.error = std::move(msg);
        r.options.reset();
        return r;
    };
    if (args.empty()) return fail(tr("cli.noCommand"));
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        r.help = true;
        return r;
    }
    // Known only as the first word; after a command, --version is refused as an unknown option.
    if (args[0] == "--version" || args[0] == "-V") {
        r.version = true;
        return r;
    }
    auto cmd = commands().find(args[0]);
    if (cmd == commands().end()) return fail(tr("cli.unknownCommand", {{"cmd", args[0]}}));
    Options o;
    o.command = cmd->second;

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i past the value, so the loop does not see it as an argument of its own. The value
        // is taken whatever it looks like: "-o -x" names a file "-x".
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            // Help ends the parsing at once, so mistakes after it go unnoticed while one before it
            // has already been reported.
            r.help = true;
            return r;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--no-cache") {
            o.noCache = true;
        } else if (a == "--show-secrets") {
            o.showSecrets = true;
        } else if (a == "--port" || a == "-p") {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            // Each port gets a runner of its own, and two of them must not share one. The names
            // are compared exactly as typed.
            if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end())
                return fail(tr("cli.portTwice", {{"port", v}}));
            o.ports.push_back(v);
        } else if (a == "--baud" || a == "-b") {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            auto b = parseNumber(v, 10);
            if (!b || *b < kMinBaud || *b > kMaxBaud)
                return fail(tr("cli.badBaud", {{"value", v},
                                               {"min", static_cast<long long>(kMinBaud)},
                                               {"max", static_cast<long long>(kMaxBaud)}}));
            o.baud = static_cast<int>(*b);
            if (!isCommonBaud(static_cast<uint32_t>(*b)))
                r.notes.push_back(tr("cli.oddBaud", {{"baud", static_cast<long long>(*b)}}));
        } else if (a == "--lang") {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            if (!AppLang::byCode(v)) return fail(tr("cli.badValue", {{"opt", a}, {"value", v}}));
            o.lang = v;
        } else if (a == "--erase-all" && o.command == Command::flash) {
            // From here on, most conditions also name the commands an option belongs to. With
            // another command the word falls through to the '-' branch: "read --erase-all" is an
            // unknown option.
            o.eraseAll = true;
        } else if (a == "--no-verify" && o.command == Command::flash) {
            o.verify = false;
        } else if (a == "--no-reset" && o.command == Command::flash) {
            o.reset = false;
        } else if (a == "--force" && o.command == Command::flash) {
            o.force = true;
        } else if (a == "--allow-protected" && (o.command == Command::flash || o.command == Command::erase)) {
            o.allowProtected = true;
        } else if (a == "--no-boot-switch" && o.command == Command::flash) {
            o.bootSwitch = false;
        } else if (a == "--all" && o.command == Command::read) {
            o.all = true;
        } else if (a == "--partition" &&
                   (o.command == Command::read || o.command == Command::fsGet || o.command == Command::erase)) {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            // Given twice, the last value stands; only --port collects its values.
            o.partition = v;
        } else if (a == "--offset" && (o.command == Command::read || o.command == Command::erase)) {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            // An address is hexadecimal (0x…) or a size with its unit (64K); a
            // bare decimal number is refused, since users mean either.
            const bool withUnit = !v.empty() && std::isalpha(static_cast<unsigned char>(v.back())) &&
                                  !(v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'));
            if (!withUnit)
                if (const std::optional<std::string> problem = addressProblem(v)) return fail(*problem);
            // Reads both accepted forms, 0x9000 and 64K. A word ending in some other letter, such
            // as "12z", has skipped addressProblem and is caught by this parse.
            o.offset = parseSize(v);
            if (!o.offset) return fail(tr("cli.badValue", {{"opt", a}, {"value", v}}));
        } else if (a == "--size" && (o.command == Command::read || o.command == Command::erase)) {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            // Unlike an offset, a size may be a bare decimal number: 4096 means 4096 bytes. Zero
            // is refused.
            o.size = parseSize(v);
            if (!o.size || *o.size == 0) return fail(tr("cli.badValue", {{"opt", a}, {"value", v}}));
        } else if ((a == "-o" || a == "--output") && (o.command == Command::read || o.command == Command::fsGet)) {
            if (!value(v)) return fail(tr("cli.missingValue", {{"opt", a}}));
            o.output = v;
        } else if (a.size() > 1 && a[0] == '-') {
            // Reached by an option that is unknown or does not belong to the command. A lone "-"
            // is too short for this branch and goes on as a plain argument.
            return fail(tr("cli.unknownOption", {{"opt", a}}));
        } else if (o.command == Command::flash || o.command == Command::analyze) {
            Item item;
            item.path = a;
            // FILE@ADDRESS sets a manual address. A path may itself contain
            // '@': the text after the last '@' is an address when it starts
            // with 0x; otherwise the argument is a path, unless no such path
            // exists while the part before the '@' does, or the text is a
            // bare number: then it was meant as an address and is refused.
            const size_t at = a.rfind('@');
            // An '@' at the very start leaves no file name before it, so such a word stays a path.
            if (at != std::string::npos && at > 0) {
                const std::string text = a.substr(at + 1);
                const std::string before = a.substr(0, at);
                const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
                std::error_code ec;
                // With the error code given, exists() does not throw; a path that cannot be
                // examined counts as missing.
                const bool whole = std::filesystem::exists(std::filesystem::path(a), ec);
                const bool head = std::filesystem::exists(std::filesystem::path(before), ec);
                const bool number =
                    !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
                // app@0x10000 is split without regard to the files. app@65536 is refused with a
                // hint when no file has that whole name. app@home stays a path if it exists, or if
                // app does not; if only app exists, "home" is reported as a bad address.
                if (prefixed || (!whole && (head || number))) {
                    if (const std::optional<std::string> problem = addressProblem(text)) return fail(*problem);
                    item.path = before;
                    // addressProblem has passed the text, so this yields a value: it is either
                    // prefixed or a plain zero.
                    item.address = parseHex(text);
                }
            }
            o.items.push_back(std::move(item));
        } else if (o.command == Command::fsGet && !o.fsPath) {
            // Only the first plain argument is the path; a second one ends up as unexpected.
            o.fsPath = a;
        } else {
            return fail(tr("cli.unexpected", {{"arg", a}}));
        }
    }

    if (needsPort(o.command) && o.ports.empty()) return fail(tr("cli.needPort"));
    if (o.ports.size() > 1 && !takesSeveralPorts(o.command)) return fail(tr("cli.onePort", {{"cmd", args[0]}}));
    if ((o.command == Command::flash || o.command == Command::analyze) && o.items.empty())
        return fail(tr("cli.needItems"));
    if (o.command == Command::read) {
        // An offset, a size or both count as one way. Exactly one way is allowed, and the test
        // below also refuses half a range: --offset alone gives ways 1 but lacks its size.
        const int ways = (o.all ? 1 : 0) + (o.partition ? 1 : 0) + ((o.offset || o.size) ? 1 : 0);
        if (ways != 1 || (!o.all && !o.partition && !(o.offset && o.size))) return fail(tr("cli.readRange"));
        if (!o.output) return fail(tr("cli.needOutput"));
    }
    if (o.command == Command::erase) {
        // Nothing: the whole flash; else exactly one partition or one range.
        if ((o.partition && (o.offset || o.size)) || (!o.offset != !o.size)) return fail(tr("cli.eraseRange"));
        // The test above has made sure that offset and size come together, so *o.size may be read
        // here. Both must be multiples of 4096: a size of 5000 leaves 904 and is refused.
        if (o.offset && (*o.offset % 4096 != 0 || *o.size % 4096 != 0)) {
            char addr[16], size[16];
            std::snprintf(addr, sizeof addr, "0x%08X", *o.offset);
            std::snprintf(size, sizeof size, "0x%08X", *o.size);
            return fail(tr("op.eraseRangeBad", {{"addr", std::string(addr)}, {"size", std::string(size)}}));
        }
    }
    if (o.command == Command::fsGet) {
        if (!o.fsPath) return fail(tr("cli.needFsPath"));
        if (!o.output) return fail(tr("cli.needOutput"));
    }
    // Set only after every check, so a result that has options holds a complete command.
    r.options = std::move(o);
    return r;
}

}  // namespace vyn::cli
