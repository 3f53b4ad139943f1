#pragma once
// Runs one vyn-esp command through the application controller, in the Qt
// event loop, printing log lines, progress and the result.

#include <QObject>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller.h"
#include "cli/cli_json.h"
#include "cli/cli_options.h"

namespace vyn::cli {

// Exit statuses.
enum Exit { exitOk = 0, exitFailed = 1, exitUsage = 2, exitCancelled = 130 };

class CliRunner : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppController::Options controller;  // ports, stubs, device, settings
        // Where the result goes; none: it is not printed (one board of a batch,
        // whose results are printed together).
        FILE* out = stdout;
        FILE* err = stderr;
        bool errIsTerminal = false;
        // Put before every line on standard error: the board's port in a batch ("[COM3] ").
        std::string prefix;
        // Files already classified (once for every board of a batch); none:
        // the command line's items are read.
        std::optional<std::vector<FlashItem>> items;
        // read: -o names a folder, and the file is named after the port and the board's MAC.
        bool outputFolder = false;
    };

    // How the command ended, for a batch's summary.
    struct Result {
        enum class Outcome { ok, warning, failed, cancelled };
        Outcome outcome = Outcome::failed;
        std::string message;  // the result's or the failure's text
        std::optional<ChipInfo> chip;
        std::string file;  // read: the file written
        double seconds = 0;
    };

    CliRunner(Options options, Environment env);
    ~CliRunner() override;

    // Starts the command; `finished(code)` is emitted when it is over.
    void start();
    // The user pressed Ctrl-C: cancels the running operation (the device is rebooted).
    void interrupt();
    int exitCode() const { return exitCode_; }
    const Result& result() const { return result_; }

signals:
    void finished(int code);

private:
    Options o_;
    Environment env_;
    std::unique_ptr<AppController> c_;
    int exitCode_ = exitOk;
    Result result_;
    int64_t startMs_ = 0;
    bool warning_ = false;  // the command did its work, but with a warning (exit 1)
    // Where a save goes: -o, or in a folder the board's own file.
    std::optional<std::string> outputPath_;
    bool interrupted_ = false;
    bool done_ = false;
    int64_t lastPlainProgressMs_ = 0;
    std::string lastLabel_;
    bool barShown_ = false;

    void finish(int code);
    // A line on standard error, after the board's prefix.
    void tell(const std::string& text);
    // Keeps the text the command ended with, for the result.
    void ending(const std::string& message) { result_.message = message; }
    void failWith(const std::string& message, int code = exitFailed);
    // A failure while connected: prints it, then disconnects (rebooting the device).
    void failConnected(const std::string& message, int code = exitFailed);
    // The board has no partition of the name asked for: a usage error naming the ones it has.
    void failNoPartition();
    void printLog(const QString& text, LogLevel level);
    void printProgress();
    void clearBar();
    // Log lines go with the progress to standard error: standard output holds the result alone.
    FILE* logStream() const { return env_.err; }
    void emitJson(const Json& doc);

    // After connecting: runs the command's own part, then disconnects.
    void withDevice(std::function<void()> action);
    void endSession(int code);
    void runInfo();
    void runScan();
    void runRead();
    void runErase();
    void runFsGet();
    void runPorts();
    void runAnalyze();
    void runFlash();
    // Adds the command line's files and applies their manual addresses; the
    // first error logged while adding (a file that cannot be read), if any.
    std::optional<std::string> addItems();
    Json planJson() const;
    void printPlan();
    void printChip(const ChipInfo& chip);
    void printReport(const DeviceReport& r);
    using Then = std::function<void(AppController::Outcome, const std::string& message)>;
    // Runs `then` with the outcome of the next `op` to finish.
    void await(AppController::Operation op, Then then);
    std::optional<std::pair<AppController::Operation, Then>> waiting_;
    // The outcome of a save-type or erase operation → exit code and message.
    Then reportResult(Json extra);
};

}  // namespace vyn::cli
