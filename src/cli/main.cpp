// vyn-esp: the command-line front end. Every rule (classification, addresses,
// warnings, messages) comes from the same controller as the window's.

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/build_info.h"
#include "cli/cli_batch.h"
#include "cli/cli_runner.h"
#include "l10n/l10n.h"
#include "sim/demo_port.h"
#include "worker/esp_device.h"

namespace {

std::atomic<int> gInterrupts{0};

extern "C" void onInterrupt(int) {
    // A second Ctrl-C ends at once; the first one cancels through the controller.
    if (gInterrupts.fetch_add(1) >= 1) _exit(vyn::cli::exitCancelled);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);

    // Usage errors are reported in the settings' language, as everything else.
    vyn::AppController::Options base;
    {
        vyn::AppController probe(base);
        probe.loadSettings();
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--lang")
            if (auto lang = vyn::AppLang::byCode(args[i + 1])) vyn::L.lang = *lang;
    vyn::cli::ParseResult parsed = vyn::cli::parseArgs(args);
    if (parsed.help) {
        std::fprintf(stdout, "%s\n", vyn::cli::usageText().c_str());
        return vyn::cli::exitOk;
    }
    if (parsed.version) {
        std::fprintf(stdout, "vyn-esp %s\n", vyn::BuildInfo::current().versionText().toStdString().c_str());
        return vyn::cli::exitOk;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "%s\n\n%s\n", parsed.error.c_str(), vyn::cli::usageText().c_str());
        return vyn::cli::exitUsage;
    }

    if (!parsed.options->quiet)
        for (const std::string& note : parsed.notes) std::fprintf(stderr, "%s\n", note.c_str());

    vyn::cli::CliRunner::Environment env;
    env.errIsTerminal = isatty(fileno(stderr)) != 0;
    // --port demo reaches the demo board (one simulated ESP32 for the whole run).
    env.controller.makeDevice = vyn::espDeviceFactory(vyn::sim::withDemoPort());
    // One board, or several side by side (--port named more than once).
    std::unique_ptr<vyn::cli::CliRunner> one;
    std::unique_ptr<vyn::cli::BatchRunner> batch;
    std::function<void()> interrupt, start;
    if (parsed.options->ports.size() > 1) {
        batch = std::make_unique<vyn::cli::BatchRunner>(std::move(*parsed.options), env);
        QObject::connect(batch.get(), &vyn::cli::BatchRunner::finished, &app, [&](int code) { app.exit(code); });
        interrupt = [&] { batch->interrupt(); };
        start = [&] { batch->start(); };
    } else {
        one = std::make_unique<vyn::cli::CliRunner>(std::move(*parsed.options), env);
        QObject::connect(one.get(), &vyn::cli::CliRunner::finished, &app, [&](int code) { app.exit(code); });
        interrupt = [&] { one->interrupt(); };
        start = [&] { one->start(); };
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QTimer watch;
    int seen = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (gInterrupts.load() > seen) {
            seen = gInterrupts.load();
            interrupt();
        }
    });
    watch.start(50);

    QTimer::singleShot(0, &app, [&] { start(); });
    return app.exec();
}
