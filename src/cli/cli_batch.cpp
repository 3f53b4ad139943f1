/*
 * Runs one command on several boards at once and reports them together. start() does the shared
 * work once, reading the flash files or making the output folder, then builds one CliRunner per
 * port and starts them all. Each runner's finished signal counts running_ down; the last one
 * gathers the results, prints the table or JSON and ends the batch. A failure in the shared work
 * starts no runner but goes through the same summary, so it too yields a row for each port and an
 * exit code.
 */
#include "cli/cli_batch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "cli/cli_text.h"
#include "l10n/l10n.h"
#include "serial/local_file.h"

namespace vyn::cli {

namespace fs = std::filesystem;

namespace {

// The name serves twice: as the JSON "outcome" value and as the tail of the translation key
// "batch.<name>" in the table. Changing one here changes both.
const char* outcomeName(CliRunner::Result::Outcome outcome) {
    using Outcome = CliRunner::Result::Outcome;
    switch (outcome) {
        case Outcome::ok:
            return "ok";
        case Outcome::warning:
            return "warning";
        case Outcome::cancelled:
            return "cancelled";
        case Outcome::failed:
            break;
    }
    return "failed";
}

}  // namespace

BatchRunner::BatchRunner(Options options, CliRunner::Environment env) : o_(std::move(options)), env_(std::move(env)) {}

BatchRunner::~BatchRunner() = default;

void BatchRunner::start() {
    CliRunner::Environment each = env_;
    each.out = nullptr;  // the boards' results are printed together at the end
    each.errIsTerminal = false;

    if (o_.command == Command::flash) {
        // The files are read and classified once; each board then reckons its
        // own plan (addresses, checks) against its own table and flash size.
        FlashList list;
        std::optional<std::string> failure;
        std::vector<FlashList::FileRequest> requests;
        for (const Item& i : o_.items) requests.push_back({i.path, i.address});
        list.addFiles(
            requests,
            [this, &failure](const std::string& text, LogLevel level) {
                // The first error is kept as the reason for the whole batch; later ones are only
                // logged. --quiet silences the log but not this reason, which failAll prints.
                if (level == LogLevel::error && !failure) failure = text;
                if (!o_.quiet) std::fprintf(env_.err, "[%s] %s\n", levelTag(level), printable(text).c_str());
            },
            std::nullopt, std::nullopt);
        if (failure) return failAll(*failure);
        if (list.enabledCount() == 0) return failAll(vyn::tr("cli.nothingToWrite"));
        each.items = list.items();
    }
    if (o_.command == Command::read) {
        // -o names the folder the boards' files go to; made when missing.
        const fs::path folder = pathFromUtf8(*o_.output);
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
            return failAll(vyn::tr("cli.outputNotFolder", {{"path", *o_.output}}));
        // An existing folder is not an error, and the call then returns false, so ec and not the
        // return value tells whether it worked.
        fs::create_directories(folder, ec);
        if (ec) return failAll(vyn::tr("err.saveFailed", {{"path", *o_.output}}) + ": " + ec.message());
        // The check takes the path of a file, so a sample name inside the folder is used. A
        // problem found here ends the run before a board is started.
        if (const std::optional<std::string> problem = outputPathProblem(utf8OfPath(folder / "board.bin")))
            return failAll(*problem);
        each.outputFolder = true;
    }

    for (const std::string& port : o_.ports) {
        // Each runner gets its own copy of the options, cut down to a single port. JSON is off
        // because summarise builds one array for all the boards.
        Options one = o_;
        one.ports = {port};
        one.json = false;
        CliRunner::Environment env = each;
        env.prefix = "[" + printable(port) + "] ";
        boards_.push_back(std::make_unique<CliRunner>(std::move(one), std::move(env)));
        // Connected before the start, so that no finish is missed. The board's own exit code is
        // dropped: summarise works from the results.
        QObject::connect(boards_.back().get(), &CliRunner::finished, this, [this](int) { boardFinished(); });
    }
    // Set in full, with boards_ complete, before the first start: a board that finishes inside its
    // own start() must not be taken for the last one.
    running_ = boards_.size();
    for (auto& board : boards_) board->start();
}

void BatchRunner::interrupt() {
    // Kept for the exit code that summarise picks. With boards present, the end still comes
    // through the last board's finished signal; with none, nobody would send it, so finish is
    // called directly.
    interrupted_ = true;
    // A board that has finished already stays as it ended.
    for (auto& board : boards_) board->interrupt();
    if (boards_.empty()) finish(exitCancelled);
}

void BatchRunner::boardFinished() {
    // With three boards the count goes 3, 2, 1, 0 and only the third call goes on. The test for 0
    // comes first because the unsigned count would wrap around.
    if (running_ == 0 || --running_ > 0) return;
    std::vector<CliRunner::Result> results;
    // boards_ was filled in the order of o_.ports, and summarise pairs results with ports by
    // index.
    for (const auto& board : boards_) results.push_back(board->result());
    summarise(results);
}

void BatchRunner::failAll(const std::string& message) {
    std::fprintf(env_.err, "%s\n", printable(message).c_str());
    // One result for each port, so that the indexes in summarise still match.
    std::vector<CliRunner::Result> results(o_.ports.size());
    for (CliRunner::Result& r : results) r.message = message;
    summarise(results);
}

void BatchRunner::summarise(const std::vector<CliRunner::Result>& results) {
    using Outcome = CliRunner::Result::Outcome;
    size_t ok = 0;
    // Only Outcome::ok counts, so a board that ended with a warning also keeps the exit code from
    // being exitOk.
    for (const CliRunner::Result& r : results) ok += r.outcome == Outcome::ok ? 1 : 0;
    // Rounds to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    const auto seconds = [](double s) { return std::round(s * 10.0) / 10.0; };

    if (o_.json) {
        Json doc = Json::array();
        for (size_t i = 0; i < results.size(); ++i) {
            const CliRunner::Result& r = results[i];
            Json row{{"port", o_.ports[i]},
                     {"chip", r.chip ? Json(r.chip->chip) : Json(nullptr)},
                     {"mac", r.chip && !r.chip->mac.empty() ? Json(r.chip->macString()) : Json(nullptr)},
                     {"outcome", outcomeName(r.outcome)},
                     {"message", r.message},
                     {"seconds", seconds(r.seconds)}};
            if (o_.command == Command::read) row["file"] = r.file.empty() ? Json(nullptr) : Json(r.file);
            doc.push_back(std::move(row));
        }
        // The replace handler puts a substitute character for bytes that are not valid UTF-8; the
        // default handler would throw and lose the whole report.
        std::fprintf(env_.out, "%s\n", doc.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    } else {
        // One line a board: port, chip, MAC, outcome, seconds, then what it said.
        size_t portWidth = displayWidth(vyn::tr("batch.colPort"));
        for (const std::string& p : o_.ports) portWidth = std::max(portWidth, displayWidth(printable(p)));
        std::fprintf(env_.out, "%s%s%s%s%s%s\n", cell(vyn::tr("batch.colPort"), portWidth).c_str(),
                     cell(vyn::tr("batch.colChip"), 10).c_str(), cell(vyn::tr("batch.colMac"), 18).c_str(),
                     cell(vyn::tr("batch.colOutcome"), 12).c_str(), cell(vyn::tr("batch.colTime"), 8).c_str(),
                     vyn::tr("batch.colMessage").c_str());
        for (size_t i = 0; i < results.size(); ++i) {
            const CliRunner::Result& r = results[i];
            const std::string mac = r.chip && !r.chip->mac.empty() ? r.chip->macString() : "-";
            const std::string message =
                r.file.empty() || r.outcome != Outcome::ok ? r.message : r.message + " → " + r.file;
            std::fprintf(env_.out, "%s%s%s%s%s%s\n", cell(printable(o_.ports[i]), portWidth).c_str(),
                         cell(r.chip ? r.chip->chip : "-", 10).c_str(), cell(mac, 18).c_str(),
                         cell(vyn::tr(std::string("batch.") + outcomeName(r.outcome)), 12).c_str(),
                         cell(formatDecimal(seconds(r.seconds), 1) + " s", 8).c_str(), printable(message).c_str());
        }
        std::fprintf(env_.out, "%s\n",
                     vyn::tr("batch.summary",
                             {{"ok", static_cast<long long>(ok)}, {"n", static_cast<long long>(results.size())}})
                         .c_str());
    }
    std::fflush(env_.out);
    // Full success wins even after Ctrl-C, when every board was done before it took effect.
    // Otherwise an interrupted run reports exitCancelled, even if some board failed by itself.
    finish(ok == results.size() ? exitOk : interrupted_ ? exitCancelled : exitFailed);
}

void BatchRunner::finish(int code) {
    // Keeps finished to one emission, for instance when Ctrl-C follows failAll. The code is stored
    // before the signal, so a slot can already read exitCode().
    if (done_) return;
    done_ = true;
    exitCode_ = code;
    emit finished(code);
}

}  // namespace vyn::cli
