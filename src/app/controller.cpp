/*
 * Connects the front ends with the worker that talks to the board, and holds the state they share:
 * link, chip, report, progress, result, undo offer and options. A request first asks a running
 * scan to give way, connects if it has to, checks for protection and then hands a command to the
 * worker through _start or _op. Events from the worker update the link and the report in _onEvent,
 * while the command's completion sets the result and emits operationFinished. A set progress_
 * marks a running operation and blocks a second one. loadSettings belongs before init, which uses
 * the language and the ports it restores.
 */
#include "app/controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/device_info.h"
#include "app/models.h"
#include "app/report_find.h"
#include "app/storage_view.h"
#include "esp/chips.h"
#include "serial/local_file.h"
#include "serial/net_port.h"
#include "worker/esp_device.h"

// Resources compiled into a static library must be registered by hand.
static void registerStubResources() { Q_INIT_RESOURCE(stubs); }

namespace vyn {

// Link and LinkState must agree number by number for a cast between them to be right. Reordering
// one of them stops the build here.
static_assert(static_cast<int>(AppController::Link::Disconnected) == static_cast<int>(LinkState::disconnected) &&
              static_cast<int>(AppController::Link::Connecting) == static_cast<int>(LinkState::connecting) &&
              static_cast<int>(AppController::Link::Connected) == static_cast<int>(LinkState::connected));

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A typed network port as the port list describes it: what it can carry.
std::string netPortDescription(const std::string& name) {
    // A name that does not parse also gets the RFC 2217 text, so netPortHint parses the name
    // before it asks for a description.
    const std::optional<NetPortAddress> a = parseNetPort(name);
    return a && a->kind == NetPortAddress::Kind::socket ? vyn::tr("port.netSocket") : vyn::tr("port.netRfc2217");
}

}  // namespace

// Returns none when the path looks writable, else a translated reason. It is an early look that
// gives a clear message; LocalSave::begin in _runSave still decides, as the file system may change
// in between.
std::optional<std::string> outputPathProblem(const std::string& path) {
    const QFileInfo file(q(path));
    if (path.empty()) return vyn::tr("err.outputNoFolder", {{"path", path}, {"dir", std::string(".")}});
    if (file.isDir()) return vyn::tr("err.outputIsFolder", {{"path", path}});
    // A link is followed to what it names; only a regular file or a new one is
    // replaced, whoever may write there (a device node is refused, even writable).
    std::string why;
    // No target means that looking at the path failed. That is not reported yet: the folder checks
    // below often give a plainer reason, and `why` is used only when they all pass.
    const std::optional<SaveTarget> target = lookAtSaveTarget(pathFromUtf8(path), why);
    if (target && !target->writable())
        return vyn::tr("err.saveFailed", {{"path", path}}) + ": " + notRegularText(target->kind);
    // The folder must be writable even when the file already exists, because the save creates a
    // temporary file in it and renames that over the target.
    const QFileInfo dir(file.absolutePath());
    const std::string dirText = QDir::toNativeSeparators(dir.absoluteFilePath()).toStdString();
    if (!dir.isDir()) return vyn::tr("err.outputNoFolder", {{"path", path}, {"dir", dirText}});
    if (!dir.isWritable()) return vyn::tr("err.outputNotWritable", {{"path", path}, {"dir", dirText}});
    // Asked separately, since a rename may replace a read-only file when its folder permits it. A
    // file marked read-only is refused here.
    if (file.exists() && !file.isWritable())
        return vyn::tr("err.outputNotWritable", {{"path", path}, {"dir", dirText}});
    // What the system said when the target could not be looked at (a link loop).
    if (!target) return vyn::tr("err.saveFailed", {{"path", path}}) + ": " + why;
    return std::nullopt;
}

std::optional<std::string> readEmbeddedStub(const std::string& stubName) {
    // The static's initialiser registers the resources once, on the first call. The helper sits
    // outside the namespace because Q_INIT_RESOURCE does not work inside one.
    static const bool registered = (registerStubResources(), true);
    (void)registered;
    QFile f(q(":/assets/stubs/" + stubName + ".json"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = f.readAll();
    return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// A save question waiting for the front end's answer: what to read once a
// path is known, and the board it was asked for.
struct AppController::PendingSave {
    Operation op = Operation::backup;
    std::vector<uint8_t> mac;  // the board the question was asked for
    // For a backup this is the start of the range to read; for a file it is the offset of the
    // partition that holds it, and `size` is not used.
    uint32_t offset = 0;
    uint32_t size = 0;
    std::optional<FsEntry> entry;  // set for a file of a file system
};

AppController::AppController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), portModel_(std::make_unique<PortListModel>()) {
    // Created first among these parts because the update check takes a reference to it.
    log_ = std::make_unique<LogStore>(options_.setClipboard);
    files_ = std::make_unique<FileList>(*this);
    updates_ = std::make_unique<UpdateCheck>(options_.updateChecker, *log_, [this] { return languageCode(); });
    // The Flash & FS page follows the report: a new report is copied in, a
    // change of its staleness alone only renames the subtitle.
    storage_ = std::make_unique<StorageView>(*this);
    // The lambda remembers the serial of the last report it handed over. A disconnect emits
    // reportChanged with the serial unchanged, so only the stale mark is passed on. Code that
    // replaces or edits report_ must therefore raise reportSerial_ before it emits, or the page
    // keeps showing the old contents.
    QObject::connect(this, &AppController::reportChanged, storage_.get(), [this, seen = -1]() mutable {
        if (seen == reportSerial_) return storage_->setStale(reportStale_);
        seen = reportSerial_;
        storage_->setReport(report_, reportStale_);
    });
    QObject::connect(this, &AppController::languageChanged, storage_.get(), [this] { storage_->retranslate(); });
    // An option the caller left empty gets the real implementation; one that was supplied stays.
    // Tests can thus run the controller without ports or a board.
    if (!options_.listPorts) options_.listPorts = [] { return listPorts(); };
    if (!options_.readStub) options_.readStub = readEmbeddedStub;
    if (!options_.makeDevice) options_.makeDevice = espDeviceFactory();
    if (options_.settingsFile.empty()) options_.settingsFile = settingsPath();
    undoTimer_.setSingleShot(true);
    undoTimer_.setInterval(kUndoMs);
    QObject::connect(&undoTimer_, &QTimer::timeout, this, [this] { dismissUndo(); });
    // Ticks four times a second during an operation, so the elapsed time moves on even while the
    // worker sends no progress.
    progressTimer_.setInterval(250);
    QObject::connect(&progressTimer_, &QTimer::timeout, this, [this] { tick(); });
    device_ = std::make_unique<DeviceDetails>();
    // Called once by hand, as none of the signals connected below has fired yet.
    _updateDevice();
    for (auto signal : {&AppController::linkChanged, &AppController::reportChanged, &AppController::languageChanged})
        QObject::connect(this, signal, this, &AppController::_updateDevice);
    portTimer_.setInterval(options_.portRefreshMs);
    QObject::connect(&portTimer_, &QTimer::timeout, this, [this] { refreshPorts(); });
    // The network ports' descriptions are texts of the window's language.
    QObject::connect(this, &AppController::languageChanged, this, [this] {
        // refreshPorts compares descriptions as well as names, so translated texts alone are
        // enough to update the list.
        if (!netPorts_.empty()) refreshPorts();
    });
}

AppController::~AppController() = default;

// ---------------------------------------------------------------- start-up

void AppController::loadSettings() {
    const std::string locale =
        options_.localeName.empty() ? QLocale::system().name().toStdString() : options_.localeName;
    // Set before the file is read: the system's language is the starting value, which a stored
    // choice replaces further down.
    L.lang = AppLang::fromLocale(locale);
    SettingsValues v;
    v.port = preferredPort_;
    v.baud = baud_;
    v.verify = verify_;
    v.resetAfter = resetAfter_;
    v.writeChangedOnly = writeChangedOnly_;
    v.bootSwitch = files_->list().bootSwitch();
    v.lang = L.lang;
    loadSettingsFile(options_.settingsFile, v);
    // Kept as the file's own values. _saveSettings takes port, baud rate and language from here
    // while the command line overrides them.
    stored_ = v;
    // Only a wish at this point. The port becomes the selected one in refreshPorts, once it is
    // really listed.
    preferredPort_ = v.port;
    folders_ = v.folders;
    netPorts_ = v.netPorts;
    baud_ = v.baud;
    verify_ = v.verify;
    resetAfter_ = v.resetAfter;
    writeChangedOnly_ = v.writeChangedOnly;
    files_->list().setBootSwitch(v.bootSwitch);
    L.lang = v.lang;
    emit selectionChanged();
    emit languageChanged();
    // The banner's own words are said again in the new language.
    if (result_) emit resultChanged();
    if (undo_) emit undoChanged();
}

void AppController::overridePort(const std::string& port) {
    selectedPort_ = port;
    // Set along with the selection so that refreshPorts prefers this port over its other
    // candidates. The flag below keeps it out of the settings file until selectPort records a
    // deliberate choice.
    preferredPort_ = port;
    portOverridden_ = true;
    emit selectionChanged();
}

void AppController::overrideBaud(int rate) {
    baud_ = rate;
    baudOverridden_ = true;
    emit selectionChanged();
}

void AppController::overrideLanguage(AppLang language) {
    // Set before the early return: a language given on the command line that happens to be the
    // current one must still not be saved as the user's choice.
    langOverridden_ = true;
    if (language == L.lang) return;
    L.lang = language;
    if (worker_) worker_->setLanguage(language);
    files_->refresh();
    emit languageChanged();
    // The banner's own words are said again in the new language.
    if (result_) emit resultChanged();
    if (undo_) emit undoChanged();
}

void AppController::_saveSettings() {
    if (!options_.persistSettings) return;
    // A value given on the command line is for this run only: the file keeps what it had.
    SettingsValues v;
    // With COM3 in the file and COM7 given on the command line, changing another option during the
    // run writes COM3 again.
    v.port = portOverridden_ ? stored_.port : selectedPort_;
    v.baud = baudOverridden_ ? stored_.baud : baud_;
    v.verify = verify_;
    v.resetAfter = resetAfter_;
    v.writeChangedOnly = writeChangedOnly_;
    v.bootSwitch = files_->list().bootSwitch();
    v.lang = langOverridden_ ? stored_.lang : L.lang;
    v.folders = folders_;
    v.netPorts = netPorts_;
    saveSettingsFile(options_.settingsFile, v);
    // Must follow each save, since the next one may take overridden values from here.
    stored_ = v;
}

// Lists the ports, loads the flasher stubs and starts the worker. Until this has run worker_ is
// null, and operations are skipped or refused.
void AppController::init() {
    refreshPorts();
    if (options_.portRefreshMs > 0) portTimer_.start();

    StubMap stubs;
    for (const ChipDef& chipDef : kChips) {
        const std::string stubName(chipDef.stub);
        // A stub that cannot be read is left out without stopping the start; the count in the
        // ready line shows how many were loaded.
        if (auto text = options_.readStub(stubName)) stubs.emplace(stubName, std::move(*text));
    }
    // Taken now because the map is moved into the worker below.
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
        // Without a worker the program stays open: connecting reports that the worker is not
        // ready, and _op returns false for everything else.
        worker_.reset();
        log(vyn::tr("log.workerFailed", {{"err", e.what()}}), LogLevel::error);
    }
    emit linkChanged();
    // One automatic update check per start (not during the screenshot tour).
    if (options_.autoUpdateCheck && options_.updateChecker) updates_->check(false);
}

void AppController::refreshPorts() {
    std::vector<SerialPortInfo> list;
    try {
        list = options_.listPorts();
    } catch (...) {
        // A failed listing keeps the previous ports, so a passing error does not empty the list or
        // move the selection.
        return;
    }
    // The network ports the user typed are listed as they are: a server is
    // only reached when the user connects.
    for (const std::string& name : netPorts_)
        if (std::none_of(list.begin(), list.end(), [&](const SerialPortInfo& p) { return p.name == name; }))
            list.push_back(SerialPortInfo{name, netPortDescription(name), {}});
    // Compares in order, by name and description. The timer calls this again and again, and
    // returning on equality avoids resetting the model and sending signals when nothing has
    // changed.
    const bool same = list.size() == ports_.size() &&
                      std::equal(list.begin(), list.end(), ports_.begin(), [](const auto& a, const auto& b) {
                          return a.name == b.name && a.description == b.description;
                      });
    if (same) return;
    ports_ = std::move(list);
    // Looks in ports_, so it is right only after the new list has been moved in above.
    auto has = [this](const std::string& name) {
        return std::any_of(ports_.begin(), ports_.end(), [&](const SerialPortInfo& p) { return p.name == name; });
    };
    // The selection moves only while disconnected and only when its port is gone: first to the
    // preferred port, then to the first with a known bridge, then to the first listed.
    // preferredPort_ stays as it is. If COM5 disappears and COM3 takes over, COM5 coming back does
    // not pull the selection away, because COM3 is still listed.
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
    portModel_->setPorts(ports_);
    emit portsChanged();
    emit selectionChanged();
}

// ---------------------------------------------------------------- options

void AppController::selectPort(const QString& name) {
    selectedPort_ = name.toStdString();
    preferredPort_ = selectedPort_;
    // A choice made by hand ends the command line's override, so it has to be cleared before the
    // save for the new port to reach the file.
    portOverridden_ = false;
    _saveSettings();
    emit selectionChanged();
}

QVariantMap AppController::netPortHint(const QString& text) const {
    const std::string name = text.trimmed().toStdString();
    // An empty field also gives ok = false, but with the general hint instead of an error about a
    // bad address.
    if (parseNetPort(name))
        return {{QStringLiteral("ok"), true}, {QStringLiteral("text"), q(netPortDescription(name))}};
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("text"),
             name.empty() ? q(vyn::tr("side.netPortHint")) : q(vyn::tr("serial.netBadAddress", {{"port", name}}))}};
}

bool AppController::useNetPort(const QString& text) {
    const std::string name = text.trimmed().toStdString();
    if (!parseNetPort(name)) return false;
    // Removing the name before inserting it at the front keeps the list free of duplicates and
    // newest first: with a, b, c stored, using c gives c, a, b. The resize below then drops the
    // oldest beyond the limit.
    std::erase(netPorts_, name);
    netPorts_.insert(netPorts_.begin(), name);
    if (netPorts_.size() > kNetPortsKept) netPorts_.resize(kNetPortsKept);
    // The port has to be listed before it is selected. selectPort then saves the settings, which
    // also stores the changed list of network ports.
    refreshPorts();
    selectPort(q(name));
    return true;
}

void AppController::selectBaud(int rate) {
    baud_ = rate;
    baudOverridden_ = false;
    _saveSettings();
    emit selectionChanged();
}

void AppController::setEraseAll(bool value) {
    // Unlike the options around it, this one is not saved, so a full erase has to be chosen anew
    // in each run. The flash list gets its own copy because its plan depends on it.
    eraseAll_ = value;
    files_->list().setEraseAll(value);
    // What boots before the write changes with it: the plan's notes follow.
    files_->refresh();
    emit selectionChanged();
}

void AppController::setBootSwitch(bool value) {
    // The flash list owns this value; _saveSettings and flash read it from there.
    files_->list().setBootSwitch(value);
    _saveSettings();
    files_->refresh();
    emit selectionChanged();
}

void AppController::setVerify(bool value) {
    verify_ = value;
    _saveSettings();
    emit selectionChanged();
}

void AppController::setResetAfter(bool value) {
    resetAfter_ = value;
    _saveSettings();
    emit selectionChanged();
}

void AppController::setWriteChangedOnly(bool value) {
    writeChangedOnly_ = value;
    _saveSettings();
    emit selectionChanged();
}

void AppController::setLanguage(const QString& code) {
    if (auto lang = AppLang::byCode(code.toStdString())) setLanguage(*lang);
}

void AppController::setLanguage(AppLang language) {
    if (language == L.lang) return;
    L.lang = language;
    // Cleared before the save below, which would otherwise write the stored language instead of
    // this one.
    langOverridden_ = false;
    if (worker_) worker_->setLanguage(language);
    _saveSettings();
    // Kind labels, descriptions and warnings of the flash list are texts of the new language now.
    files_->refresh();
    emit languageChanged();
    // The banner's own words are said again in the new language.
    if (result_) emit resultChanged();
    if (undo_) emit undoChanged();
}

// Holds one offer at a time. A new one replaces the old, whose kept data is released with its
// closure and can no longer be restored. The serial distinguishes two offers with the same text,
// and starting the timer again gives the new offer its full time.
void AppController::_offerUndo(TrText said, std::function<void()> restore) {
    undo_ = std::move(restore);
    undoText_ = std::move(said);
    undoPage_ = activePage_;
    ++undoSerial_;
    undoTimer_.start();
    emit undoChanged();
}

void AppController::removeFile(int id) {
    const FlashItem* item = files_->find(id);
    if (!item) return;
    // Copied before take(), after which the item pointer must not be used.
    const std::string name = item->name;
    FlashList::Taken taken = files_->take(id);
    // std::function has to be copyable, so the taken entry sits behind a shared pointer. undo()
    // runs the closure at most once, which makes moving the contents out of it sound.
    auto kept = std::make_shared<FlashList::Taken>(std::move(taken));
    _offerUndo(TrText("undo.fileRemoved", {{"name", name}}), [this, kept] { files_->putBack(std::move(*kept)); });
}

void AppController::clearFiles() {
    if (files_->count() == 0) return;
    // Everything is taken out, not copied; the entries live in this closure until the offer is
    // used, replaced or dismissed.
    auto kept = std::make_shared<FlashList::Taken>(files_->takeAll());
    const int n = static_cast<int>(kept->size());
    _offerUndo(TrText("undo.listCleared", {{"n", n}}), [this, kept] { files_->putBack(std::move(*kept)); });
}

void AppController::clearLog() {
    if (log_->count() == 0) return;
    auto kept = std::make_shared<std::vector<LogLine>>(log_->takeAll());
    _offerUndo(TrText("undo.logCleared"), [this, kept] { log_->putBack(std::move(*kept)); });
}

QUrl AppController::lastFolder(const QString& kind) const {
    if (auto it = folders_.find(kind.toStdString()); it != folders_.end()) {
        const QString folder = QString::fromStdString(it->second);
        // A remembered folder may have been deleted or be on a drive that is not connected; the
        // home folder is used then.
        if (QFileInfo(folder).isDir()) return QUrl::fromLocalFile(folder);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

void AppController::rememberFolder(const QString& kind, const QUrl& chosen) {
    if (kind != u"firmware" && kind != u"backups" && kind != u"downloads") return;
    const QString path = chosen.isLocalFile() ? chosen.toLocalFile() : chosen.toString();
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    // Accepts a folder or a file. For a file, including one not saved yet, the folder around it is
    // remembered.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    std::string& kept = folders_[kind.toStdString()];
    // An unchanged folder ends here, which spares the settings file a write after each dialog.
    if (kept == folder.toStdString()) return;
    kept = folder.toStdString();
    _saveSettings();
}

bool AppController::fileExists(const QUrl& file) const {
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    return !path.isEmpty() && QFileInfo::exists(path);
}

void AppController::undo() {
    if (!undo_) return;
    // The offer is cleared before its action runs, so code triggered by the restore finds no
    // pending undo and cannot run it twice.
    auto restore = std::exchange(undo_, nullptr);
    undoTimer_.stop();
    restore();
    emit undoChanged();
}

void AppController::dismissUndo() {
    if (!undo_) return;
    undo_ = nullptr;
    undoTimer_.stop();
    emit undoChanged();
}

void AppController::dismissResult() {
    result_.reset();
    emit resultChanged();
}

// ---------------------------------------------------------------- texts for the front ends

QString AppController::text(const QString& key, const QVariantMap& args) const {
    TrArgs trArgs;
    for (auto it = args.begin(); it != args.end(); ++it) {
        const QVariant& v = it.value();
        // Numbers from a front end may arrive as doubles. Whole ones below 9e15, where doubles
        // still represent integers exactly, are passed on as integers; others become text. So 3.0
        // is passed as 3 and 2.5 as "2.5".
        const int type = v.metaType().id();
        if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
            type == QMetaType::ULongLong)
            trArgs.emplace_back(it.key().toStdString(), v.toLongLong());
        else if (type == QMetaType::Double && std::floor(v.toDouble()) == v.toDouble() && std::abs(v.toDouble()) < 9e15)
            trArgs.emplace_back(it.key().toStdString(), static_cast<long long>(v.toDouble()));
        else
            trArgs.emplace_back(it.key().toStdString(), v.toString().toStdString());
    }
    return q(vyn::tr(key.toStdString(), trArgs));
}

QString AppController::hex6(double value) const {
    // A negative value stands for "no value" and gives an empty text. It must not reach the cast,
    // which is undefined for negative doubles.
    return value < 0 ? QString() : q(vyn::hex6(static_cast<uint64_t>(value)));
}

QString AppController::formatDecimal(double value, int places) const { return q(vyn::formatDecimal(value, places)); }

QString AppController::formatSize(double bytes) const {
    return bytes < 0 ? QString() : q(vyn::formatSize(static_cast<uint64_t>(bytes)));
}

QString AppController::fmtDuration(double seconds) const { return q(vyn::fmtDuration(seconds)); }

QString AppController::progressElapsedText() const {
    return progress_ ? q(vyn::fmtDuration(static_cast<double>(progress_->elapsedMs()) / 1000.0)) : QString();
}

// The length is passed explicitly because the code is not taken to be zero-terminated; language
// codes here have two letters.
QString AppController::languageCode() const { return QString::fromUtf8(L.lang.code().data(), 2); }

QString AppController::chipName() const { return chip_ ? q(chip_->chip) : QString(); }
QString AppController::chipDescription() const { return chip_ ? shownText(chip_->description) : QString(); }
QString AppController::chipMac() const { return chip_ ? q(chip_->macString()) : QString(); }

bool AppController::selectedPortListed() const {
    return selectedPort_ && std::any_of(ports_.begin(), ports_.end(),
                                        [this](const SerialPortInfo& p) { return p.name == *selectedPort_; });
}

QVariantList AppController::baudRates() const {
    QVariantList out;
    for (int rate : kBaudRates) out.push_back(rate);
    return out;
}

QObject* AppController::portModelObject() const { return portModel_.get(); }
QObject* AppController::storageObject() const { return storage_.get(); }
QObject* AppController::filesObject() const { return files_.get(); }
QObject* AppController::logObject() const { return log_.get(); }
QObject* AppController::updatesObject() const { return updates_.get(); }
QObject* AppController::deviceObject() const { return device_.get(); }

bool AppController::writing() const {
    // True only for the operations that change the flash, not for reads, scans or connecting.
    return progress_ && runningOp_ && (*runningOp_ == Operation::flash || *runningOp_ == Operation::erase);
}

QString AppController::progressTitle() const { return progress_ ? q(progress_->title) : QString(); }
QString AppController::progressLabel() const { return progress_ ? shownText(progress_->label) : QString(); }
QString AppController::progressText() const {
    if (!progress_) return {};
    return shownText(progress_->label.empty() ? progress_->title : progress_->label);
}
double AppController::progressFraction() const {
    if (!progress_) return -1.0;
    const auto f = progress_->fraction();
    // -1 tells the front end that there is no known fraction, either because nothing runs or
    // because the total is unknown.
    return f ? *f : -1.0;
}
QString AppController::progressSpeedText() const {
    // Below one byte per second there is no meaningful speed yet, so nothing is shown.
    if (!progress_ || progress_->speed < 1.0) return {};
    return q(vyn::tr("unit.perSec", {{"v", vyn::formatSize(static_cast<uint64_t>(progress_->speed))}}));
}
QString AppController::progressEtaText() const {
    if (!progress_) return {};
    const auto eta = progress_->eta();
    if (!eta) return {};
    // From one minute on the text has two parts: 125 seconds gives 2 minutes and 5 seconds, while
    // 59 stays in seconds.
    return q(*eta >= 60 ? vyn::tr("unit.min", {{"m", *eta / 60}, {"s", *eta % 60}})
                        : vyn::tr("unit.sec", {{"s", *eta}}));
}

// ---------------------------------------------------------------- log

void AppController::log(const std::string& text, LogLevel level) { log_->add(text, level); }

// ---------------------------------------------------------------- operations

void AppController::tick() {
    // Called by the timer and for each progress event. The counter changes every time, so texts
    // that depend on the clock can be read again although no other value moved.
    ++progressTick_;
    emit progressTickChanged();
    emit progressChanged();
}

// Results name files and partitions: shown by the same rule as the log.
QString AppController::resultText() const { return result_ ? shownText(result_->text()) : QString(); }

QString AppController::undoText() const { return undo_ ? shownText(undoText_.text()) : QString(); }

void AppController::setActivePage(const QString& page) {
    if (page == activePage_) return;
    activePage_ = page;
    emit activePageChanged();
}

void AppController::_setResult(bool ok, const std::string& text, bool warning) {
    _setResult(ok, TrText::verbatim(text), warning);
}

void AppController::_setResult(bool ok, TrText text, bool warning) {
    // A result of a running operation belongs to the page it was started from.
    const QString page = progress_ || finishing_ ? opPage_ : activePage_;
    // finishing_ covers the completion callback, which runs after progress_ has been cleared.
    // Without it, a result set there would land on whatever page is open at that moment.
    result_ = OpResult{ok, warning, std::move(text), QDateTime::currentDateTime(), page};
    // Makes a result with the same words as the last one recognisable as new.
    ++resultSerial_;
    emit resultChanged();
}

void AppController::_fail(const std::string& why) {
    _setResult(false, why);
    log(why, LogLevel::error);
}

// For an operation that ends before its command reaches the worker: it sets the banner, logs and
// emits the finish. A failed command must not come through here, since _op has then already logged
// and shown the message.
void AppController::_refuse(Operation op, const std::string& why) {
    _fail(why);
    _finish(op, Outcome::failed, why);
}

bool AppController::_isConnectedMac(const QString& mac) const { return chip_ && q(chip_->macString()) == mac; }

std::optional<std::string> AppController::_notThisBoard(bool sameBoard, const char* otherBoardKey) const {
    // The link is tested first, because chip_ keeps the last board's data after a disconnect and
    // would still match.
    if (link_ != LinkState::connected) return vyn::tr("op.notConnected");
    if (!sameBoard) return vyn::tr(otherBoardKey);
    return std::nullopt;
}

void AppController::_start(Operation op, const std::string& title, WorkerCommand command,
                           std::function<void(const WorkerOutcome&)> then, bool isFlash, bool showSpeed) {
    // When _op cannot start, the callback will not run, so the finish is emitted here. A caller
    // waiting for operationFinished gets its answer either way.
    if (!_op(op, title, std::move(command), std::move(then), isFlash, showSpeed)) _finish(op, Outcome::skipped);
}

void AppController::_finish(Operation op, Outcome outcome, const std::string& message) {
    emit operationFinished(op, outcome, q(message));
}

// Only turns the worker's outcome into the signal. The banner and the log line of a failure come
// from _op's completion, which runs before the callbacks that call this.
void AppController::_finishFrom(Operation op, const WorkerOutcome& o, const std::string& okText) {
    if (o.ok) return _finish(op, Outcome::ok, okText);
    if (o.failure.cancelled) return _finish(op, Outcome::cancelled, vyn::tr("op.cancelled"));
    _finish(op, Outcome::failed, o.failure.message);
}

// The one place that hands commands to the worker. A false return means that nothing was changed
// and `then` will not be called, so the caller has to end the operation itself.
bool AppController::_op(Operation op, const std::string& title, WorkerCommand command,
                        std::function<void(const WorkerOutcome&)> then, bool isFlash, bool showSpeed) {
    if (!worker_ || progress_) return false;
    // Set before the command is handed over; from here until the completion each further _op call
    // is turned away.
    progress_.emplace(title, isFlash, showSpeed);
    runningOp_ = op;
    opPage_ = activePage_;
    progressTimer_.start();
    emit progressChanged();
    worker_->run(std::move(command), [this, then = std::move(then)](WorkerOutcome outcome) {
        // Handled while progress_ is still set, so the result belongs to the page the operation
        // was started from. A cancellation is shown in the banner but not logged as an error.
        if (!outcome.ok) {
            if (!outcome.failure.cancelled) log(outcome.failure.message, LogLevel::error);
            if (outcome.failure.cancelled)
                _setResult(false, TrText("op.cancelled"));
            else
                _setResult(false, outcome.failure.message);
        }
        progressTimer_.stop();
        // Cleared before `then` runs, because the callback may start the next operation:
        // connecting first and then flashing depends on it.
        progress_.reset();
        runningOp_.reset();
        emit progressChanged();
        finishing_ = true;
        if (then) then(outcome);
        finishing_ = false;
        // An operation that a scan stopped for starts now.
        if (auto next = std::exchange(afterGiveWay_, nullptr); next && !progress_) next();
    });
    return true;
}

// True means the caller must return at once: either `retry` was stored for after the scan, or
// another operation runs and this one was reported as skipped. False means the way is free.
bool AppController::_waitOrSkip(Operation op, std::function<void()> retry) {
    if (_giveWay(std::move(retry))) return true;
    if (!progress_) return false;
    _finish(op, Outcome::skipped);
    return true;
}

// `retry` runs later, after the scan's completion, so it has to hold its arguments by value.
bool AppController::_giveWay(std::function<void()> retry) {
    if (!scanGivesWay() || !worker_) return false;
    // The latest request wins; the scan is asked once.
    const bool asked = afterGiveWay_ != nullptr;
    afterGiveWay_ = std::move(retry);
    if (!asked) worker_->requestGiveWay();
    return true;
}

void AppController::_onEvent(const WorkerEvent& ev) {
    if (const auto* connected = std::get_if<EvConnected>(&ev)) {
        // Chip and link are both set before the signals below, so a listener that reads one finds
        // the other matching.
        chip_ = connected->chip;
        link_ = LinkState::connected;
        // A report held now belongs to an earlier connection (perhaps another
        // board): it stays stale until this connection's report arrives.
        reportStale_ = report_.has_value();
        log(vyn::tr("log.connected", {{"chip", connected->chip.description}}), LogLevel::success);
        emit linkChanged();
        emit reportChanged();
    } else if (std::holds_alternative<EvReport>(ev) || std::holds_alternative<EvPartialReport>(ev)) {
        // A scan's rows as they arrive, and its finished report.
        const auto* done = std::get_if<EvReport>(&ev);
        // A partial report replaces the whole report, not just the rows that are new, and each one
        // counts as a fresh report for the pages that follow it.
        report_ = done ? done->report : std::get<EvPartialReport>(ev).report;
        reportStale_ = false;
        ++reportSerial_;
        // The file list goes first, so listeners of reportChanged find its addresses already
        // worked out against the new report.
        files_->autoAddress();
        emit reportChanged();
    } else if (const auto* gone = std::get_if<EvDisconnected>(&ev)) {
        // chip_ and report_ survive the disconnect so that the pages can go on showing them. Code
        // that needs a live board must therefore test link_ and not chip_ alone.
        link_ = LinkState::disconnected;
        reportStale_ = report_.has_value();
        log(gone->message, LogLevel::info);
        emit linkChanged();
        emit reportChanged();
    } else if (const auto* line = std::get_if<EvLog>(&ev)) {
        log(line->text, line->level);
    } else if (const auto* prog = std::get_if<EvProgress>(&ev)) {
        // An event that arrives after its operation has ended finds no progress and is dropped.
        if (progress_) {
            progress_->update(prog->label, prog->done, prog->total, prog->skipped);
            tick();
        }
    }
}

// Replaces what the report says about overwritten partitions with a plain "written" status. The
// ranges are half open, end excluded; `everything` stands for a full erase.
void AppController::_markWritten(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, bool everything) {
    if (!report_) return;
    bool changed = false;
    for (PartitionReport& r : report_->partitions) {
        // Kept in 64 bits so that a partition ending at 4 GiB does not wrap to zero.
        const uint64_t a = r.partition.offset, end = a + r.partition.size;
        // Two ranges overlap when each starts before the other ends. A write from 0x10000 to
        // 0x50000 leaves a partition from 0x9000 to 0xF000 alone, as 0x10000 is not below 0xF000,
        // but hits one starting at 0x10000.
        const bool hit = everything || std::any_of(ranges.begin(), ranges.end(),
                                                   [&](const auto& w) { return w.first < end && a < w.second; });
        if (!hit || !r.examined) continue;
        const bool boot = r.boot;
        // Starting from an empty report drops every finding about the old contents, including
        // fields added later. Only the partition entry and the boot mark are carried over.
        PartitionReport fresh;
        fresh.partition = r.partition;
        fresh.boot = boot;
        fresh.examined = false;
        fresh.setStatus("part.written");
        r = std::move(fresh);
        changed = true;
    }
    if (!changed) return;
    ++reportSerial_;
    emit reportChanged();
}

// Connects to the selected port and reports the end twice: through operationFinished for the
// connect itself, and then to `then`, which can continue with the operation that needed the
// connection.
void AppController::_connect(std::function<void(Outcome, const std::string&)> then, std::optional<ScanDepth> scan) {
    auto end = [this, then](Outcome outcome, const std::string& message) {
        _finish(Operation::connect, outcome, message);
        if (then) then(outcome, message);
    };
    if (!selectedPort_ || !worker_) {
        const std::string text = !selectedPort_ ? vyn::tr("err.noPort") : vyn::tr("err.workerNotReady");
        _fail(text);
        return end(Outcome::failed, text);
    }
    // Another operation runs: nothing changes.
    if (progress_) return end(Outcome::skipped, {});
    // Copied, so the log line, the title and the command name the same port even if the selection
    // changes meanwhile.
    const std::string port = *selectedPort_;
    log(vyn::tr("log.connecting", {{"port", port}, {"baud", baud_}}));
    link_ = LinkState::connecting;
    result_.reset();
    emit linkChanged();
    emit resultChanged();
    _op(Operation::connect, vyn::tr("op.connectTitle", {{"port", port}}), CmdConnect{port, baud_, scan, scanRecall_},
        [this, end](const WorkerOutcome& o) {
            // A successful command alone is not enough: link_ is set by the connected event, and a
            // disconnect event may have come in since. The case of success without a link is
            // reported as not connected below.
            if (o.ok && link_ == LinkState::connected)
                return end(Outcome::ok,
                           chip_ ? vyn::tr("log.connected", {{"chip", chip_->description}}) : std::string());
            // A failed attempt has to take back the connecting state set above.
            link_ = LinkState::disconnected;
            emit linkChanged();
            if (o.ok) return end(Outcome::failed, vyn::tr("op.notConnected"));
            end(o.failure.cancelled ? Outcome::cancelled : Outcome::failed,
                o.failure.cancelled ? vyn::tr("op.cancelled") : o.failure.message);
        });
}

void AppController::connectDevice() { _connect(nullptr, connectScan_); }

// Runs `action` at once when connected, otherwise after a connect made for it. In the second case
// two operations finish, the connect and `op`, in that order.
void AppController::_whenConnected(Operation op, std::function<void()> action) {
    if (link_ == LinkState::connected) return action();
    // The operation needs the chip and the table (what boots, where the
    // partitions are), not the partitions' contents.
    _connect(
        [this, op, action = std::move(action)](Outcome outcome, const std::string& message) {
            // _op has cleared the connect's progress by now, so the action can start its own
            // command.
            if (outcome == Outcome::ok) return action();
            // The connect's own outcome said why; this operation ends the same way.
            _finish(op, outcome, message);
        },
        ScanDepth::table);
}

void AppController::disconnectDevice() {
    _start(Operation::disconnect, vyn::tr("op.disconnectTitle"), CmdDisconnect{},
           [this](const WorkerOutcome& o) { _finishFrom(Operation::disconnect, o); });
}

void AppController::rescan() {
    _start(Operation::rescan, vyn::tr("op.scanTitle"), CmdScan{},
           [this](const WorkerOutcome& o) { _finishFrom(Operation::rescan, o); });
}

void AppController::cancel() {
    if (!progress_ || !worker_) return;
    // Only a request. The operation goes on until its completion arrives, and progress_ stays set
    // until then.
    worker_->requestCancel();
    log(vyn::tr("log.cancelling"), LogLevel::warn);
}

// Returns the reason to refuse, or none to go ahead. Call it once per attempt, right before
// starting, because it uses up the confirmation.
std::optional<std::string> AppController::_protectedRefusal(const std::optional<std::string>& risk) {
    // Taken and cleared on every path, so one yes covers a single attempt and cannot carry over to
    // a later erase or flash.
    const bool confirmed = std::exchange(protectedConfirmed_, false);
    // A ROM in secure download mode takes no erase or write of this program's at all.
    if (chip_ && chip_->security && chip_->security->secureDownloadMode) {
        // No confirmation helps in this mode, so the refusal is not marked as one that the user
        // could override.
        refusedProtected_ = false;
        return vyn::tr("sec.sdmRefused");
    }
    // A risk is let through by the standing permission or by the single confirmation. The flag
    // records that the refusal was of the kind a yes would lift.
    refusedProtected_ = risk && !allowProtected_ && !confirmed;
    return refusedProtected_ ? risk : std::nullopt;
}

QString AppController::eraseRisk() const {
    if (link_ != LinkState::connected || !chip_ || !chip_->security) return {};
    return q(vyn::eraseRefusal(*chip_->security).value_or(""));
}

// The text of the risk that flashing the current list carries, or none when no risk is known,
// which includes a chip whose security data has not been read. A full erase is looked at first
// because it touches more than the files' ranges.
std::optional<std::string> AppController::_flashRisk() const {
    if (!chip_ || !chip_->security) return std::nullopt;
    if (eraseAll_)
        if (auto why = vyn::eraseRefusal(*chip_->security)) return why;
    return vyn::writeRefusal(*chip_->security, files_->list().enabledRanges(), kPartitionTableOffset);
}

QString AppController::flashRisk() const {
    if (link_ != LinkState::connected) return {};
    return q(_flashRisk().value_or(""));
}

void AppController::eraseFlash() {
    // Must come first: while a scan runs, progress_ is set and the start further down would be
    // skipped.
    if (_waitOrSkip(Operation::erase, [this] { eraseFlash(); })) return;
    _whenConnected(Operation::erase, [this] {
        // Nothing is erased on a protected board without an explicit yes.
        if (const auto why =
                _protectedRefusal(chip_ && chip_->security ? vyn::eraseRefusal(*chip_->security) : std::nullopt))
            return _refuse(Operation::erase, *why);
        // The protection check above sits inside the callback because a connection made just now
        // is what supplies the chip's security data.
        _start(Operation::erase, vyn::tr("op.eraseTitle"), CmdErase{}, [this](const WorkerOutcome& o) {
            if (o.ok) _setResult(true, TrText("result.erased"));
            _finishFrom(Operation::erase, o, vyn::tr("result.erased"));
        });
    });
}

void AppController::eraseFlashOf(const QString& mac) {
    if (_waitOrSkip(Operation::erase, [this, mac] { eraseFlashOf(mac); })) return;
    // The question may have stayed open while the board was unplugged or
    // another one connected: erase only the board it was asked for.
    if (const auto why = _notThisBoard(_isConnectedMac(mac), "err.otherBoardErase"))
        return _refuse(Operation::erase, *why);
    eraseFlash();
}

void AppController::eraseRegion(qint64 offset, qint64 size) {
    if (_waitOrSkip(Operation::erase, [this, offset, size] { eraseRegion(offset, size); })) return;
    // A range the chip cannot erase is refused here, before any connection.
    const qint64 sector = EspLoader::kSector;
    // Until a chip has reported its flash size, the limit is the 4 GiB address space. With 4 MiB
    // known, offset 0x3FF000 and size 0x2000 end at 0x401000, past 0x400000, and are refused.
    const uint64_t flashSize = chip_ && chip_->flashSize ? *chip_->flashSize : 0x100000000ull;
    if (offset < 0 || size <= 0 || offset % sector != 0 || size % sector != 0 ||
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > flashSize) {
        // Negative input is shown as 0, since the cast to an unsigned type would print a huge
        // number.
        const std::string why =
            vyn::tr("op.eraseRangeBad", {{"addr", hexText(static_cast<uint64_t>(std::max<qint64>(offset, 0)))},
                                         {"size", hexText(static_cast<uint64_t>(std::max<qint64>(size, 0)))}});
        return _refuse(Operation::erase, why);
    }
    const auto start = static_cast<uint32_t>(offset), length = static_cast<uint32_t>(size);
    _whenConnected(Operation::erase, [this, start, length] {
        if (const auto why =
                _protectedRefusal(chip_ && chip_->security ? vyn::eraseRefusal(*chip_->security) : std::nullopt))
            return _refuse(Operation::erase, *why);
        // Built before the start and captured by value, so the message names the range that was
        // really sent.
        const TrText done("result.erasedRegion", {{"size", ByteCount{length}}, {"addr", vyn::hex6(start)}});
        _start(Operation::erase, vyn::tr("op.eraseTitle"), CmdEraseRegion{start, length},
               [this, done](const WorkerOutcome& o) {
                   if (o.ok) _setResult(true, done);
                   _finishFrom(Operation::erase, o, done.text());
               });
    });
}

void AppController::erasePartitionOf(const QString& mac, int index) {
    // An index outside the report is passed on as its own number, so the lookup by name fails and
    // the message shows what was asked for.
    const bool known = report_ && index >= 0 && static_cast<size_t>(index) < report_->partitions.size();
    _erasePartitionOf(mac,
                      known ? report_->partitions[static_cast<size_t>(index)].partition.name : std::to_string(index));
}

void AppController::erasePartitionOf(const QString& mac, const QString& name) {
    _erasePartitionOf(mac, name.toStdString());
}

void AppController::_erasePartitionOf(const QString& mac, const std::string& name) {
    if (_waitOrSkip(Operation::erase, [this, mac, name] { _erasePartitionOf(mac, name); })) return;
    // As for the whole flash: only the board the question was asked for.
    if (const auto why = _notThisBoard(_isConnectedMac(mac), "err.otherBoardErase"))
        return _refuse(Operation::erase, *why);
    // Looked up only now, after any wait, because the scan that gave way may have replaced the
    // report. The name, not a pointer, is what survives that.
    const PartitionReport* part = report_ ? findPartition(*report_, name) : nullptr;
    if (!part) return _refuse(Operation::erase, vyn::tr("cli.noPartition", {{"name", std::string(name)}}));
    eraseRegion(part->partition.offset, part->partition.size);
}

// ---------------------------------------------------------------- saving

void AppController::backup() { backup(std::nullopt, 0, std::nullopt); }

// Works out the range and a file name, then asks where to save; nothing is read until
// answerSavePath receives the path. It does not connect by itself and needs a chip that is already
// known.
void AppController::backup(std::optional<std::string> name, uint32_t offset, std::optional<uint32_t> size) {
    if (_waitOrSkip(Operation::backup, [this, name, offset, size] { backup(name, offset, size); })) return;
    if (pendingSave_ || !chip_) return _finish(Operation::backup, Outcome::skipped);
    // Without a size the whole flash is meant, which fits only from offset 0. The range test below
    // adds in 64 bits: in 32, 0xFFFFF000 plus 0x2000 would wrap to 0x1000 and pass.
    if (!size) size = chip_->flashSize;
    if (!size) return _finish(Operation::backup, Outcome::skipped);
    // A range past the flash's end fails at its first read beyond it: refuse it before reading anything.
    if (chip_->flashSize && (*size == 0 || uint64_t{offset} + *size > *chip_->flashSize)) {
        const std::string why = vyn::tr("err.readBeyond", {{"addr", vyn::hex6(offset)},
                                                           {"end", vyn::hex6(uint64_t{offset} + *size)},
                                                           {"size", vyn::formatSize(*chip_->flashSize)}});
        return _refuse(Operation::backup, why);
    }
    if (!name || name->empty()) {
        std::string mac = chip_->macString();
        // The colons go because Windows does not permit them in file names.
        mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
        name = "flash_" + chip_->chip + "_" + mac + ".bin";
    }
    auto request = std::make_unique<PendingSave>();
    request->op = Operation::backup;
    request->mac = chip_->mac;
    request->offset = offset;
    request->size = *size;
    _askSave(std::move(request), safeFileName(*name));
}

void AppController::backupPartition(const QString& partitionName) {
    const PartitionReport* p = report_ ? findPartition(*report_, partitionName.toStdString()) : nullptr;
    if (!p) return _finish(Operation::backup, Outcome::skipped);
    char offset[16];
    // Puts the offset into the name, so partition app0 at 0x10000 is offered as
    // "app0_0x10000.bin".
    std::snprintf(offset, sizeof offset, "%x", p->partition.offset);
    backup(p->partition.name + "_0x" + offset + ".bin", p->partition.offset, p->partition.size);
}

void AppController::downloadFsFile(const PartitionReport& report, const FsEntry& entry) {
    // The report and entry are captured as copies: the references may point into report_, which
    // the scan can replace before the retry runs.
    if (_giveWay([this, report, entry] { downloadFsFile(report, entry); })) return;
    if (progress_ || pendingSave_) return _finish(Operation::downloadFile, Outcome::skipped);
    auto request = std::make_unique<PendingSave>();
    request->op = Operation::downloadFile;
    // With no chip known the address stays empty, and the check when the answer comes refuses the
    // save for lack of a connection.
    if (chip_) request->mac = chip_->mac;
    request->offset = report.partition.offset;
    request->entry = entry;
    _askSave(std::move(request), safeFileName(entry.name));
}

void AppController::downloadFsFile(const QString& partitionName, const QString& path) {
    const std::string name = partitionName.toStdString();
    const PartitionReport* part = report_ ? findFsPartition(*report_, &name) : nullptr;
    const FsEntry* entry = part ? findFsEntry(part->fs->root, path.toStdString()) : nullptr;
    // A path that is not in the report, or one that names a folder, ends as skipped and no
    // question is asked.
    if (!entry || entry->isDir) return _finish(Operation::downloadFile, Outcome::skipped);
    downloadFsFile(*part, *entry);
}

void AppController::_askSave(std::unique_ptr<PendingSave> request, const std::string& proposedName) {
    // Stored before the signal, because a front end may answer from within its handler.
    pendingSave_ = std::move(request);
    emit saveRequested(q(proposedName));
}

QString AppController::saveKind() const {
    if (!pendingSave_) return {};
    return pendingSave_->entry ? QStringLiteral("downloads") : QStringLiteral("backups");
}

void AppController::answerSave(const QString& pathOrUrl) { answerSavePath(localPath(pathOrUrl)); }

void AppController::answerSavePath(const std::optional<std::string>& path) {
    if (!pendingSave_) return;
    // Taken out first, so a second answer to the same question finds nothing and a new question
    // can be asked while this save runs.
    std::unique_ptr<PendingSave> request = std::move(pendingSave_);
    // An empty answer means the dialog was dismissed: that is a skip, not a failure.
    if (!path || path->empty()) return _finish(request->op, Outcome::skipped);
    if (progress_) return _finish(request->op, Outcome::skipped);
    // The answer may come long after the question: read only from the board it was asked for.
    if (const auto why = _notThisBoard(chip_ && chip_->mac == request->mac, "err.otherBoard"))
        return _refuse(request->op, *why);
    _runSave(*request, *path);
}

void AppController::_runSave(PendingSave& request, const std::string& path) {
    // The request belongs to the caller and is gone when the worker answers. What the completions
    // need is copied out of it here and below.
    const Operation op = request.op;
    // A location that cannot take the file is refused before anything is read.
    if (const std::optional<std::string> problem = outputPathProblem(path)) {
        return _refuse(op, *problem);
    }
    // The file is written next to the target and renamed over it only when
    // complete, so a failed write never destroys what the user had there. The
    // temporary file is made now, before the board is read, so a location that
    // cannot take it fails at once. Opened with the path's own bytes: a Qt file
    // name turns bytes that are not UTF-8 into U+FFFD, and the file would be
    // saved under another name. The bytes are UTF-8 wherever they came from a
    // Qt string, which Windows must be told (a plain string is taken in the
    // ANSI code page).
    std::string why;
    std::optional<LocalSave> opened = LocalSave::begin(pathFromUtf8(path), why);
    if (!opened) return _refuse(op, vyn::tr("err.saveFailed", {{"path", path}}) + ": " + why);
    // Shared by the completion, which may be copied; the last copy to go removes an unfinished file.
    auto file = std::make_shared<LocalSave>(std::move(*opened));
    // Returns false after a failed commit, having already set the banner and the log line through
    // _fail. The callers only add the finish.
    auto write = [this, file, path](const std::vector<uint8_t>& bytes) {
        if (const std::optional<std::string> failed = file->commit(bytes)) {
            _fail(vyn::tr("err.saveFailed", {{"path", path}}) + ": " + *failed);
            return false;
        }
        return true;
    };
    if (op == Operation::backup) {
        _start(
            op, vyn::tr("op.backupTitle"), CmdReadFlash{request.offset, request.size},
            [this, write, path](const WorkerOutcome& o) {
                const auto* bytes = o.bytes();
                if (!bytes) return _finishFrom(Operation::backup, o);
                // result_ was set just now by _fail inside write(), so it is present and holds the
                // reason.
                if (!write(*bytes)) return _finish(Operation::backup, Outcome::failed, result_->text());
                const TrText said("result.backupSaved", {{"size", ByteCount{bytes->size()}}, {"path", path}});
                _setResult(true, said);
                log(said.text(), LogLevel::success);
                _finish(Operation::backup, Outcome::ok, said.text());
            },
            false, true);
        return;
    }
    // An operation other than a backup here is a file download, and downloadFsFile has set the
    // entry.
    const FsEntry entry = *request.entry;
    const bool started =
        _op(op, vyn::tr("op.reading", {{"path", entry.path}}), CmdReadFile{request.offset, entry},
            [this, write, path, name = entry.name](const WorkerOutcome& o) {
                const auto* bytes = o.bytes();
                if (!bytes) return _finishFrom(Operation::downloadFile, o);
                if (!write(*bytes)) return _finish(Operation::downloadFile, Outcome::failed, result_->text());
                const TrText said("result.fileSaved", {{"name", name}, {"size", ByteCount{bytes->size()}}});
                _setResult(true, said);
                log(vyn::tr("log.saved", {{"path", path}}), LogLevel::success);
                _finish(Operation::downloadFile, Outcome::ok, said.text());
            });
    if (!started) _finish(op, Outcome::skipped);
}

// ---------------------------------------------------------------- flash list

std::optional<uint32_t> AppController::connectedFlashSize() const {
    return link_ == LinkState::connected && chip_ ? chip_->flashSize : std::optional<uint32_t>();
}

// Checks the plan, asks the protection rules and sends the files as one command. The completion
// then updates the report, compares what boots with what was meant to, and picks the result's
// words and colour.
void AppController::flash() {
    if (_waitOrSkip(Operation::flash, [this] { flash(); })) return;
    if (files_->enabledCount() == 0) return _finish(Operation::flash, Outcome::skipped);
    _whenConnected(Operation::flash, [this] {
        // What the plan already knows will fail or destroy data stops it before the first write.
        if (const std::vector<std::string> errors = files_->list().planErrors(chip_, report_); !errors.empty()) {
            // The log gets all the errors; the banner and the finish carry the first.
            for (const std::string& e : errors) log(e, LogLevel::error);
            _setResult(false, errors.front());
            return _finish(Operation::flash, Outcome::failed, errors.front());
        }
        // Plaintext over encrypted flash, or an unsigned bootloader on a
        // secure-boot board, only with an explicit yes.
        if (const auto why = _protectedRefusal(_flashRisk())) return _refuse(Operation::flash, *why);
        std::vector<FlashJob> jobs = files_->list().flashJobs();
        // Counted before the jobs are moved into the command. The total goes into the result text.
        uint64_t total = 0;
        for (const FlashJob& j : jobs) total += j.data.size();
        result_.reset();
        emit resultChanged();
        // Copied because the user may change the options during the write, and the result has to
        // describe what was actually done.
        const bool verify = verify_, reboot = resetAfter_;
        CmdFlash command{std::move(jobs), eraseAll_, verify, reboot, writeChangedOnly_, std::nullopt};
        // The application meant to boot, and the OTA data to set and read back for it.
        const std::optional<BootPlan> boot = files_->bootPlan();
        if (boot) command.boot = boot->select;
        if (const std::string note = files_->bootNoteText(); !note.empty()) log(note);
        // Amber when the flashed application was meant to boot and another one does.
        const bool wantBoot = boot && files_->list().bootSwitch();
        // The ranges written, to mark what the report shows of them as changed.
        std::vector<std::pair<uint64_t, uint64_t>> written;
        // Reads the jobs from the command, as the local list has been moved from. The end is
        // exclusive, as _markWritten expects, and in 64 bits so that it cannot wrap.
        for (const FlashJob& j : command.jobs) written.emplace_back(j.address, uint64_t{j.address} + j.data.size());
        if (command.boot && command.boot->select)
            written.emplace_back(command.boot->otaDataOffset,
                                 uint64_t{command.boot->otaDataOffset} + command.boot->otaDataSize);
        // A report that arrives during the operation raises reportSerial_. If the number is the
        // same at the end, no new scan took place and the old report has to be corrected by hand.
        const int serialAtStart = reportSerial_;
        const bool erasedAll = eraseAll_;
        _start(
            Operation::flash, vyn::tr("op.flashTitle"), std::move(command),
            [this, total, verify, reboot, boot, wantBoot, written, serialAtStart, erasedAll](const WorkerOutcome& o) {
                // No scan followed the write (the board rebooted, or it failed
                // half way): what the report shows of the written ranges is old.
                const bool noNewScan = reportSerial_ == serialAtStart;
                // Done on failure too, since part of the ranges may have been written by then.
                if (noNewScan) _markWritten(written, erasedAll);
                const auto* summary = o.ok ? std::get_if<FlashSummary>(&o.value) : nullptr;
                if (!summary) return _finishFrom(Operation::flash, o);
                lastFlash_ = *summary;
                TrText said = flashResultText(summary->elapsedMs, total, verify, reboot,
                                              static_cast<uint64_t>(summary->unchangedBytes));
                bool other = false;
                if (boot && summary->bootRead) {
                    // Turns the slot read back from the board into a partition name. If app1 was
                    // to boot and the slot leads to app0, `other` is true and the text names both.
                    const std::string now = boot->bootingFor(summary->bootSlot);
                    other = now != boot->partition;
                    // What boots was read back: the report says so without a new scan.
                    if (noNewScan && report_) {
                        // The boot mark moves to the application that now starts and is taken from
                        // the others. The serial is raised afterwards so that the pages copy the
                        // corrected report.
                        for (PartitionReport& r : report_->partitions)
                            if (r.partition.isApp()) r.boot = r.partition.name == now;
                        ++reportSerial_;
                        emit reportChanged();
                    }
                    if (other)
                        said.add("result.bootsOther", {{"boot", now}, {"part", boot->partition}});
                    else
                        said.add("result.boots", {{"part", now}});
                }
                // A different application booting is a warning only when the boot switch was on.
                // With it off the text still says so, but the result counts as a plain success.
                const bool amber = other && wantBoot;
                _setResult(true, said, amber);
                const std::string text = said.text();
                log(text, amber ? LogLevel::warn : LogLevel::success);
                _finish(Operation::flash, amber ? Outcome::warning : Outcome::ok, text);
            },
            true, true);
    });
}

}  // namespace vyn
