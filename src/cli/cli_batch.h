#pragma once
// Several boards in one run: `--port` named more than once runs the command
// (flash, read, erase, info) on every board side by side, one controller and
// one worker each, and sums the outcomes up in one table or JSON array.

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace vyn::cli {

class BatchRunner : public QObject {
    Q_OBJECT
public:
    BatchRunner(Options options, CliRunner::Environment env);
    ~BatchRunner() override;

    // Classifies the files once, then starts every board; `finished(code)`
    // follows the last board: 0 when every board succeeded, 130 after Ctrl-C,
    // else 1.
    void start();
    // Ctrl-C: cancels every board that is still at work.
    void interrupt();
    int exitCode() const { return exitCode_; }

signals:
    void finished(int code);

private:
    Options o_;
    CliRunner::Environment env_;
    std::vector<std::unique_ptr<CliRunner>> boards_;
    size_t running_ = 0;
    bool interrupted_ = false;
    bool done_ = false;
    int exitCode_ = exitOk;

    // A failure before any board was opened (files that cannot be read, an
    // output folder that cannot be made): every board is reported as failed with it.
    void failAll(const std::string& message);
    void boardFinished();
    void summarise(const std::vector<CliRunner::Result>& results);
    void finish(int code);
};

}  // namespace vyn::cli
