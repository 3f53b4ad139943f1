#include "app/controller.h"

#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <fstream>

#include "esp/chips.h"
#include "worker/esp_device.h"

namespace {

// A name read from the device (a file or partition name) proposed as a file
// name: path separators, control characters and characters Windows refuses
// become "_", so the name can never point outside the folder the user picks.
std::string safeFileName(const std::string& name) {
    std::string out;
    for (unsigned char ch : name) {
        const bool bad = ch < 0x20 || ch == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(ch)) !=
                                                         std::string_view::npos;
        out += bad ? '_' : static_cast<char>(ch);
    }
    if (out.empty() || out == "." || out == "..") out = "file.bin";
    return out;
}

}  // namespace

// Resources compiled into a static library must be registered by hand.
static void registerStubResources() { Q_INIT_RESOURCE(stubs); }

namespace vyn {

std::optional<std::string> readEmbeddedStub(const std::string& stubName) {
    static const bool registered = (registerStubResources(), true);
    (void)registered;
    QFile f(QString::fromStdString(":/assets/stubs/" + stubName + ".json"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = f.readAll();
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

AppController::AppController(Options options, ControllerHost* host, QObject* parent)
    : QObject(parent), options_(std::move(options)), host_(host) {
    if (!options_.listPorts) options_.listPorts = [] { return listPorts(); };
    if (!options_.readStub) options_.readStub = readEmbeddedStub;
    if (!options_.makeDevice) options_.makeDevice = espDeviceFactory();
    if (options_.settingsFile.empty()) options_.settingsFile = settingsPath();
    progressTimer_.setInterval(250);
    QObject::connect(&progressTimer_, &QTimer::timeout, this, [this] { tick(); });
    portTimer_.setInterval(options_.portRefreshMs);
    QObject::connect(&portTimer_, &QTimer::timeout, this, [this] { refreshPorts(); });
}

AppController::~AppController() = default;

QString AppController::languageCode() const { return QString::fromUtf8(L.lang.code().data(), 2); }

// ---------------------------------------------------------------- start-up

void AppController::loadSettings() {
    const std::string locale =
        options_.localeName.empty() ? QLocale::system().name().toStdString() : options_.localeName;
    L.lang = AppLang::fromLocale(locale);
    SettingsValues v;
    v.port = preferredPort_;
    v.baud = baud_;
    v.verify = verify_;
    v.resetAfter = resetAfter_;
    v.lang = L.lang;
    loadSettingsFile(options_.settingsFile, v);
    preferredPort_ = v.port;
    baud_ = v.baud;
    verify_ = v.verify;
    resetAfter_ = v.resetAfter;
    L.lang = v.lang;
}

void AppController::_saveSettings() {
    if (!options_.persistSettings) return;
    SettingsValues v;
    v.port = selectedPort_;
    v.baud = baud_;
    v.verify = verify_;
    v.resetAfter = resetAfter_;
    v.lang = L.lang;
    saveSettingsFile(options_.settingsFile, v);
}

void AppController::init() {
    refreshPorts();
    if (options_.portRefreshMs > 0) portTimer_.start();

    StubMap stubs;
    for (const ChipDef& chipDef : kChips) {
        const std::string stubName(chipDef.stub);
        if (auto text = options_.readStub(stubName)) stubs.emplace(stubName, std::move(*text));
    }
    const size_t stubCount = stubs.size();
    try {
        QPointer<AppController> self(this);
        EspWorker::Poster post = [self](std::function<void()> task) {
            // Queued to this object's thread in the order posted; dropped if the controller is gone.
            if (self) QMetaObject::invokeMethod(self.data(), std::move(task), Qt::QueuedConnection);
        };
        worker_ = EspWorker::start(std::move(stubs), std::string(L.lang.code()), post, options_.makeDevice);
        worker_->subscribe([this](const WorkerEvent& ev) { _onEvent(ev); });
        log(vyn::tr("log.ready", {{"n", static_cast<long long>(stubCount)}}));
    } catch (const std::exception& e) {
        worker_.reset();
        log(vyn::tr("log.workerFailed", {{"err", e.what()}}), LogLevel::error);
    }
    notify();
}

void AppController::refreshPorts() {
    std::vector<SerialPortInfo> list;
    try {
        list = options_.listPorts();
    } catch (...) {
        return;
    }
    const bool same = list.size() == ports_.size() &&
                      std::equal(list.begin(), list.end(), ports_.begin(), [](const auto& a, const auto& b) {
                          return a.name == b.name && a.description == b.description;
                      });
    if (same) return;
    ports_ = std::move(list);
    auto has = [this](const std::string& name) {
        return std::any_of(ports_.begin(), ports_.end(), [&](const SerialPortInfo& p) { return p.name == name; });
    };
    if (link_ == LinkState::disconnected && (!selectedPort_ || !has(*selectedPort_))) {
        if (preferredPort_ && has(*preferredPort_)) {
            selectedPort_ = preferredPort_;
        } else if (auto it = std::find_if(ports_.begin(), ports_.end(),
                                          [](const SerialPortInfo& p) { return !p.bridge().empty(); });
                   it != ports_.end()) {
            selectedPort_ = it->name;
        } else if (!ports_.empty()) {
            selectedPort_ = ports_.front().name;
        } else {
            selectedPort_.reset();
        }
    }
    notify();
}

// ---------------------------------------------------------------- options

void AppController::selectPort(const std::string& name) {
    selectedPort_ = name;
    preferredPort_ = name;
    _saveSettings();
    notify();
}

void AppController::selectBaud(int rate) {
    baud_ = rate;
    _saveSettings();
    notify();
}

void AppController::setEraseAll(bool value) {
    eraseAll_ = value;
    notify();
}

void AppController::setVerify(bool value) {
    verify_ = value;
    _saveSettings();
    notify();
}

void AppController::setResetAfter(bool value) {
    resetAfter_ = value;
    _saveSettings();
    notify();
}

void AppController::setLanguage(AppLang language) {
    if (language == L.lang) return;
    L.lang = language;
    if (worker_) worker_->setLanguage(language);
    _saveSettings();
    notify();
}

void AppController::clearLog() {
    logLines_.clear();
    notify();
}

void AppController::dismissResult() {
    result_.reset();
    notify();
}

// ---------------------------------------------------------------- log

void AppController::log(const std::string& text, LogLevel level) {
    logLines_.push_back(LogLine{QDateTime::currentDateTime(), text, level});
    emit lineLogged(QString::fromStdString(text), static_cast<int>(level));
    if (logLines_.size() > kLogLimit)
        logLines_.erase(logLines_.begin(), logLines_.begin() + static_cast<std::ptrdiff_t>(kLogDrop));
}

// ---------------------------------------------------------------- operations

void AppController::tick() {
    ++progressTick_;
    emit progressTickChanged();
}

void AppController::_op(const std::string& title, WorkerCommand command,
                        std::function<void(const WorkerOutcome&)> then, bool isFlash, bool showSpeed) {
    if (!worker_ || progress_) return;
    progress_.emplace(title, isFlash, showSpeed);
    progressTimer_.start();
    notify();
    worker_->run(std::move(command), [this, then = std::move(then)](WorkerOutcome outcome) {
        if (!outcome.ok) {
            if (!outcome.failure.cancelled) log(outcome.failure.message, LogLevel::error);
            result_ = OpResult{false, outcome.failure.cancelled ? vyn::tr("op.cancelled") : outcome.failure.message,
                               QDateTime::currentDateTime()};
        }
        progressTimer_.stop();
        progress_.reset();
        notify();
        if (then) then(outcome);
    });
}

void AppController::_onEvent(const WorkerEvent& ev) {
    if (const auto* connected = std::get_if<EvConnected>(&ev)) {
        chip_ = connected->chip;
        link_ = LinkState::connected;
        reportStale_ = false;
        log(vyn::tr("log.connected", {{"chip", connected->chip.description}}), LogLevel::success);
        notify();
    } else if (const auto* rep = std::get_if<EvReport>(&ev)) {
        report_ = rep->report;
        reportStale_ = false;
        _autoAddress();
        notify();
    } else if (const auto* gone = std::get_if<EvDisconnected>(&ev)) {
        link_ = LinkState::disconnected;
        reportStale_ = true;
        log(gone->message, LogLevel::info);
        notify();
    } else if (const auto* line = std::get_if<EvLog>(&ev)) {
        log(line->text, static_cast<LogLevel>(std::clamp(line->level, 0, 3)));
        notify();
    } else if (const auto* prog = std::get_if<EvProgress>(&ev)) {
        if (progress_) {
            progress_->update(prog->label, prog->done, prog->total);
            tick();
        }
    }
}

void AppController::connect(std::function<void(bool)> done) {
    if (!selectedPort_ || !worker_) {
        const std::string text = !selectedPort_ ? vyn::tr("err.noPort") : vyn::tr("err.workerNotReady");
        result_ = OpResult{false, text, QDateTime::currentDateTime()};
        log(text, LogLevel::error);
        notify();
        if (done) done(false);
        return;
    }
    if (progress_) {
        // Another operation runs: nothing changes.
        if (done) done(false);
        return;
    }
    const std::string port = *selectedPort_;
    log(vyn::tr("log.connecting", {{"port", port}, {"baud", baud_}}));
    link_ = LinkState::connecting;
    result_.reset();
    notify();
    _op(vyn::tr("op.connectTitle", {{"port", port}}), CmdConnect{port, baud_}, [this, done](const WorkerOutcome& o) {
        if (o.ok && link_ == LinkState::connected) {
            if (done) done(true);
            return;
        }
        link_ = LinkState::disconnected;
        notify();
        if (done) done(false);
    });
}

void AppController::disconnect(std::function<void()> done) {
    _op(vyn::tr("op.disconnectTitle"), CmdDisconnect{}, [done](const WorkerOutcome&) {
        if (done) done();
    });
}

void AppController::rescan(std::function<void()> done) {
    _op(vyn::tr("op.scanTitle"), CmdScan{}, [done](const WorkerOutcome&) {
        if (done) done();
    });
}

void AppController::cancel() {
    if (!progress_ || !worker_) return;
    worker_->requestCancel();
    log(vyn::tr("log.cancelling"), LogLevel::warn);
}

void AppController::eraseFlash(std::function<void()> done) {
    if (progress_) {
        if (done) done();
        return;
    }
    auto runErase = [this, done] {
        _op(vyn::tr("op.eraseTitle"), CmdErase{}, [this, done](const WorkerOutcome& o) {
            if (o.ok) {
                result_ = OpResult{true, vyn::tr("result.erased"), QDateTime::currentDateTime()};
                notify();
            }
            if (done) done();
        });
    };
    if (link_ != LinkState::connected) {
        connect([runErase, done](bool ok) {
            if (ok)
                runErase();
            else if (done)
                done();
        });
        return;
    }
    runErase();
}

void AppController::finishSave(const std::string& path, const std::vector<uint8_t>& bytes,
                               const std::function<void()>& onSaved) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        // Never report a file as saved when it was not written.
        const std::string text = vyn::tr("err.saveFailed", {{"path", path}});
        result_ = OpResult{false, text, QDateTime::currentDateTime()};
        log(text, LogLevel::error);
        notify();
        return;
    }
    onSaved();
}

void AppController::backup(std::optional<std::string> name, uint32_t offset, std::optional<uint32_t> size,
                           std::function<void()> done) {
    auto finish = [done] {
        if (done) done();
    };
    if (progress_ || !chip_) return finish();
    if (!size) size = chip_->flashSize;
    if (!size) return finish();
    if (!name) {
        std::string mac = chip_->macString();
        mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
        name = "flash_" + chip_->chip + "_" + mac + ".bin";
    }
    std::optional<std::string> path = host_ ? host_->askSaveLocation(safeFileName(*name)) : std::nullopt;
    if (!path) return finish();
    _op(
        vyn::tr("op.backupTitle"), CmdReadFlash{offset, *size},
        [this, path = *path, finish](const WorkerOutcome& o) {
            if (const auto* bytes = o.bytes()) {
                finishSave(path, *bytes, [&] {
                    const std::string text = vyn::tr(
                        "result.backupSaved", {{"size", formatSize(static_cast<uint64_t>(bytes->size()))}, {"path", path}});
                    result_ = OpResult{true, text, QDateTime::currentDateTime()};
                    log(text, LogLevel::success);
                    notify();
                });
            }
            finish();
        },
        false, true);
}

void AppController::downloadFsFile(const PartitionReport& report, const LfsEntry& entry, std::function<void()> done) {
    auto finish = [done] {
        if (done) done();
    };
    if (progress_) return finish();
    std::optional<std::string> path = host_ ? host_->askSaveLocation(safeFileName(entry.name)) : std::nullopt;
    if (!path) return finish();
    _op(vyn::tr("op.reading", {{"path", entry.path}}), CmdReadFile{report.partition.offset, entry},
        [this, path = *path, name = entry.name, finish](const WorkerOutcome& o) {
            if (const auto* bytes = o.bytes()) {
                finishSave(path, *bytes, [&] {
                    result_ = OpResult{true,
                                       vyn::tr("result.fileSaved", {{"name", name},
                                                               {"size", formatSize(static_cast<uint64_t>(bytes->size()))}}),
                                       QDateTime::currentDateTime()};
                    log(vyn::tr("log.saved", {{"path", path}}), LogLevel::success);
                    notify();
                });
            }
            finish();
        });
}

}  // namespace vyn

namespace vyn {

// ---------------------------------------------------------------- flash list

void AppController::_autoAddress() { files_.autoAddress(chip_, report_); }

void AppController::addFiles(const std::vector<std::string>& paths) {
    files_.addFiles(
        paths, [this](const std::string& text, int level) { log(text, static_cast<LogLevel>(std::clamp(level, 0, 3))); },
        chip_, report_);
    notify();
}

void AppController::removeFile(int id) {
    if (files_.removeFile(id, chip_, report_)) notify();
}

void AppController::toggleFile(int id, bool enabled) {
    if (files_.toggleFile(id, enabled, chip_, report_)) notify();
}

void AppController::setAddress(int id, uint32_t address) {
    if (files_.setAddress(id, address)) notify();
}

void AppController::resetAddress(int id) {
    if (files_.resetAddress(id, chip_, report_)) notify();
}

void AppController::clearFiles() {
    files_.clearFiles();
    notify();
}

std::vector<std::string> AppController::warnings(const FlashItem& item) const {
    return files_.warnings(item, chip_, report_);
}

std::optional<std::vector<Partition>> AppController::effectivePartitions() const {
    return files_.effectivePartitions(report_);
}

void AppController::flash(std::function<void()> done) {
    auto finish = [done] {
        if (done) done();
    };
    if (progress_ || files_.enabledCount() == 0) return finish();
    auto run = [this, finish] {
        std::vector<FlashJob> jobs = files_.flashJobs();
        uint64_t total = 0;
        for (const FlashJob& j : jobs) total += j.data.size();
        result_.reset();
        const bool verify = verify_, reboot = resetAfter_;
        _op(
            vyn::tr("op.flashTitle"), CmdFlash{std::move(jobs), eraseAll_, verify, reboot},
            [this, total, verify, reboot, finish](const WorkerOutcome& o) {
                if (const int64_t* ms = o.integer()) {
                    lastFlashMs_ = *ms;
                    const std::string text = flashResultText(*ms, total, verify, reboot);
                    result_ = OpResult{true, text, QDateTime::currentDateTime()};
                    log(text, LogLevel::success);
                    notify();
                }
                finish();
            },
            true, true);
    };
    if (link_ != LinkState::connected) {
        connect([run, finish](bool ok) {
            if (ok)
                run();
            else
                finish();
        });
        return;
    }
    run();
}

}  // namespace vyn
