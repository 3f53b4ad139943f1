// vyn-esp-programmer: the window. It builds the controller, loads the
// settings and this run's overrides, shows the window, and only then starts
// the controller (so the window is there before the worker is ready).

#include <QtQml/qqmlextensionplugin.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/build_info.h"
#include "app/controller.h"
#include "serial/port_list.h"
#include "sim/demo_port.h"
#include "ui/shots_tour.h"
#include "ui/ui_support.h"
#include "ui/update_checker.h"
#include "ui/window_options.h"
#include "worker/esp_device.h"

Q_IMPORT_QML_PLUGIN(VynPlugin)

namespace {

void printLine(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

// The one-run values of the command line: applied like a choice, never saved.
void applyOverrides(vyn::AppController& ctl, const vyn::ui::WindowOptions& options) {
    if (options.language) ctl.overrideLanguage(*options.language);
    if (options.port) ctl.overridePort(options.port->toStdString());
    if (options.baud) ctl.overrideBaud(*options.baud);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const vyn::ui::WindowOptions options = vyn::ui::parseWindowOptions(arguments);

    // --version and --help need no display.
    if (options.version) {
        printLine(vyn::BuildInfo::current().versionText());
        return 0;
    }
    if (options.help) {
        QCoreApplication app(argc, argv);
        vyn::AppController ctl(vyn::AppController::Options{});
        ctl.loadSettings();
        applyOverrides(ctl, options);
        printLine(ctl.text(QStringLiteral("app.usage")));
        return 0;
    }

    // Desktop OpenGL (Mesa's llvmpipe where there is no GPU): the glow
    // effects need a real scene graph, not the software one.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VYN ESP Programmer"));
    QGuiApplication::setApplicationVersion(vyn::BuildInfo::current().version);
    QGuiApplication::setDesktopFileName(QStringLiteral("vyn-esp-programmer"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    vyn::AppController::Options controllerOptions;
    if (options.port || options.demo) {
        // With --demo the demo board is the first port. A port named on the
        // command line (a pseudo-terminal, a by-id link) may be missing from
        // the system's listing; it is listed for this run so that it stays
        // selected and shows in the picker.
        std::optional<std::string> named;
        if (options.port) named = options.port->toStdString();
        controllerOptions.listPorts = [named, demo = options.demo] {
            std::vector<vyn::SerialPortInfo> ports = vyn::listPorts();
            if (demo) ports.insert(ports.begin(), vyn::sim::demoPortInfo());
            const bool listed = !named || std::any_of(ports.begin(), ports.end(),
                                                      [&](const vyn::SerialPortInfo& p) { return p.name == *named; });
            if (!listed) ports.push_back(vyn::SerialPortInfo{*named, {}, {}});
            return ports;
        };
    }
    // The demo board is opened through the same serial layer as a real port
    // and keeps what is written to it until the program ends.
    if (options.demo) controllerOptions.makeDevice = vyn::espDeviceFactory(vyn::sim::withDemoPort());
    controllerOptions.setClipboard = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
    const std::optional<vyn::ui::ShotsTour> tour = vyn::ui::parseShotsTour(arguments);
    controllerOptions.updateChecker = std::make_shared<vyn::ui::NetworkUpdateChecker>();
    // The tour's pictures must not depend on what a server answers.
    controllerOptions.autoUpdateCheck = !tour.has_value();
    vyn::AppController ctl(std::move(controllerOptions));
    ctl.loadSettings();
    applyOverrides(ctl, options);
    // The demo port's description is a text of the window's language.
    if (options.demo)
        QObject::connect(&ctl, &vyn::AppController::languageChanged, &ctl, [&ctl] { ctl.refreshPorts(); });

    vyn::ui::UiSupport ui(&ctl);
    // The tour's pictures are the same on every run: the animation clock
    // stands still from the first frame on.
    if (tour) ui.setTourRunning(true);

    vyn::ui::registerQmlTypes();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("ctl"), &ctl);
    engine.rootContext()->setContextProperty(QStringLiteral("ui"), &ui);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Vyn/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return 1;
    ui.setWindow(window);
    if (!window->isVisible()) window->show();

    std::unique_ptr<vyn::ui::ShotsTourRunner> runner;
    if (tour) {
        runner = std::make_unique<vyn::ui::ShotsTourRunner>(*tour, ctl, &ui, window);
        QObject::connect(runner.get(), &vyn::ui::ShotsTourRunner::finished, &app,
                         [](int code) { QCoreApplication::exit(code); });
        runner->start();
    }

    // The worker starts once the window is up.
    QTimer::singleShot(0, &ctl, [&ctl] { ctl.init(); });
    int status = QGuiApplication::exec();
    // A tour that did not write its pictures (the window was closed) is a failure.
    if (runner && !runner->done()) status = 1;
    return status;
}
