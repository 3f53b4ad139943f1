#pragma once
// The application controller: the single owner of everything the front ends
// show. It starts the worker, turns user actions into worker commands (at most
// one at a time), and turns worker events into state changes.
//
// Both front ends (the window and vyn-esp) use the same surface: invokable
// operations, grouped properties with their own change signals, Qt models, and
// one typed outcome signal per operation (`operationFinished`).

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_list.h"
#include "app/flash_plan.h"
#include "app/log_store.h"
#include "app/op_progress.h"
#include "app/settings.h"
#include "app/update_check.h"
#include "app/update_info.h"
#include "serial/port_list.h"
#include "worker/esp_worker.h"

namespace vyn {

class PortListModel;
class StorageView;
class DeviceDetails;

enum class LinkState { disconnected, connecting, connected };

struct OpResult {
    bool ok = false;
    // Completed, but not with what the user asked for (another application boots): amber.
    bool warning = false;
    // The program's own words follow a language switch; a worker's or device's message stays as it was said.
    TrText message;
    QDateTime time;
    // The page the operation was started from, where its banner shows.
    QString page;
    std::string text() const { return message.text(); }
};

// Why a file cannot be saved at `path` (a folder is named, its folder is
// missing or not writable), or none when it can be tried. Translated.
std::optional<std::string> outputPathProblem(const std::string& path);

class AppController : public QObject {
    Q_OBJECT

public:
    // Which operation an outcome belongs to.
    enum class Operation { connect, disconnect, rescan, erase, backup, downloadFile, flash };
    Q_ENUM(Operation)
    // How it ended. `skipped`: it never ran (another operation was running,
    // nothing to do, or the user declined the save location).
    // warning: the operation completed, but its outcome is not what the user asked for.
    enum class Outcome { ok, failed, cancelled, skipped, warning };
    Q_ENUM(Outcome)
    // LinkState for QML (same order): the window compares `link` with
    // AppController.Disconnected, .Connecting and .Connected.
    enum class Link { Disconnected, Connecting, Connected };
    Q_ENUM(Link)

private:
    // ---- link and chip (linkChanged) ----
    Q_PROPERTY(int link READ linkValue NOTIFY linkChanged)
    Q_PROPERTY(bool workerReady READ workerReady NOTIFY linkChanged)
    Q_PROPERTY(bool hasChip READ hasChip NOTIFY linkChanged)
    Q_PROPERTY(QString chipName READ chipName NOTIFY linkChanged)
    Q_PROPERTY(QString chipDescription READ chipDescription NOTIFY linkChanged)
    Q_PROPERTY(QString chipMac READ chipMac NOTIFY linkChanged)
    // ---- selection and options (selectionChanged) ----
    Q_PROPERTY(QString selectedPort READ selectedPortText NOTIFY selectionChanged)
    // The selected port is one of the listed ports (the picker shows it).
    Q_PROPERTY(bool selectedPortListed READ selectedPortListed NOTIFY selectionChanged)
    Q_PROPERTY(int baud READ baud NOTIFY selectionChanged)
    Q_PROPERTY(bool verify READ verify NOTIFY selectionChanged)
    Q_PROPERTY(bool resetAfter READ resetAfter NOTIFY selectionChanged)
    Q_PROPERTY(bool eraseAll READ eraseAll NOTIFY selectionChanged)
    // Compare with the flash first and write only the blocks that differ (remembered).
    Q_PROPERTY(bool writeChangedOnly READ writeChangedOnly NOTIFY selectionChanged)
    // After flashing an application, make it the one that boots (remembered).
    Q_PROPERTY(bool bootSwitch READ bootSwitch NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList baudRates READ baudRates CONSTANT)
    Q_PROPERTY(int recommendedBaud READ recommendedBaud CONSTANT)
    // ---- ports (portsChanged) ----
    Q_PROPERTY(QObject* portModel READ portModelObject CONSTANT)
    Q_PROPERTY(int portCount READ portCount NOTIFY portsChanged)
    // ---- report (reportChanged) ----
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(bool reportStale READ reportStale NOTIFY reportChanged)
    // Advances with every new report, so a page can tell a new one from a re-notification.
    Q_PROPERTY(int reportSerial READ reportSerial NOTIFY reportChanged)
    // ---- progress (progressChanged: start, end, every worker progress event and tick) ----
    Q_PROPERTY(bool busy READ busy NOTIFY progressChanged)
    // A flash or an erase is running: stopping it leaves the board without a complete firmware.
    Q_PROPERTY(bool writing READ writing NOTIFY progressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY progressChanged)
    // The label, or the title while the label is empty.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // 0..1, or -1 while the total is unknown.
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    Q_PROPERTY(bool progressShowSpeed READ progressShowSpeed NOTIFY progressChanged)
    Q_PROPERTY(bool progressIsFlash READ progressIsFlash NOTIFY progressChanged)
    // The running operation is a scan of the partitions that stops for
    // another one: Flash, Back up, Erase and downloads may be started.
    Q_PROPERTY(bool scanGivesWay READ scanGivesWay NOTIFY progressChanged)
    Q_PROPERTY(double progressDone READ progressDone NOTIFY progressChanged)
    Q_PROPERTY(double progressTotal READ progressTotal NOTIFY progressChanged)
    // "1.20MB/s", or "" while unknown.
    Q_PROPERTY(QString progressSpeedText READ progressSpeedText NOTIFY progressChanged)
    // "1 min 5 s", or "" while unknown.
    Q_PROPERTY(QString progressEtaText READ progressEtaText NOTIFY progressChanged)
    // fmtDuration of the time since the operation started.
    Q_PROPERTY(QString progressElapsedText READ progressElapsedText NOTIFY progressChanged)
    Q_PROPERTY(int progressTick READ progressTick NOTIFY progressTickChanged)
    // ---- result banner (resultChanged) ----
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    Q_PROPERTY(bool resultOk READ resultOk NOTIFY resultChanged)
    Q_PROPERTY(bool resultWarning READ resultWarning NOTIFY resultChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultChanged)
    // Advances with every new result, so two results of the same millisecond are told apart.
    Q_PROPERTY(int resultSerial READ resultSerial NOTIFY resultChanged)
    // The page shown ("flash", "device", "storage", "log"), set by the window; an operation
    // started now shows its progress and result there.
    Q_PROPERTY(QString activePage READ activePage WRITE setActivePage NOTIFY activePageChanged)
    Q_PROPERTY(QString resultPage READ resultPage NOTIFY resultChanged)
    Q_PROPERTY(QString busyPage READ busyPage NOTIFY progressChanged)
    // ---- the connected (or last) board as the Device page shows it (DeviceDetails, its own signal) ----
    Q_PROPERTY(QObject* device READ deviceObject CONSTANT)
    // ---- the flash list (FileList, its own signals) ----
    Q_PROPERTY(QObject* files READ filesObject CONSTANT)
    // ---- the log (LogStore, its own signals) ----
    Q_PROPERTY(QObject* log READ logObject CONSTANT)
    // ---- the Flash & FS page's view of the report (its own signals) ----
    Q_PROPERTY(QObject* storage READ storageObject CONSTANT)
    // ---- a removal that can be undone for a while (undoChanged) ----
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoChanged)
    // The page the removal was made on, where its banner shows.
    Q_PROPERTY(QString undoPage READ undoPage NOTIFY undoChanged)
    Q_PROPERTY(int undoSerial READ undoSerial NOTIFY undoChanged)
    // ---- language (languageChanged) ----
    Q_PROPERTY(QString language READ languageCode NOTIFY languageChanged)
    // ---- the update check (UpdateCheck, its own signals) ----
    Q_PROPERTY(QObject* updates READ updatesObject CONSTANT)

public:
    using PortLister = std::function<std::vector<SerialPortInfo>()>;
    // Reads one stub JSON text by stub name; none when it is not there.
    using StubReader = std::function<std::optional<std::string>(const std::string& stubName)>;

    struct Options {
        PortLister listPorts;                // default: the system's ports
        StubReader readStub;                 // default: the embedded resources
        WorkerDeviceFactory makeDevice;      // default: boards on the system's serial ports
        std::filesystem::path settingsFile;  // default: settingsPath()
        std::string localeName;              // default: the system locale
        int portRefreshMs = 2000;
        bool persistSettings = true;  // false: choices are not written to the settings file
        // Puts text on the clipboard (the window's front end supplies it).
        std::function<void(const QString&)> setClipboard;
        // Asks the update endpoint and opens web pages; none: no update checks (the command line).
        std::shared_ptr<UpdateChecker> updateChecker;
        // false: init() makes no automatic update check (the screenshot tour).
        bool autoUpdateCheck = true;
    };

    explicit AppController(Options options, QObject* parent = nullptr);
    ~AppController() override;

    // ---- start-up ----
    void loadSettings();
    // Values for this run only (command-line options): applied like a user's
    // choice but never written to the settings file, also not when another
    // setting is saved later in the run.
    void overridePort(const std::string& port);
    void overrideBaud(int rate);
    void overrideLanguage(AppLang language);
    Q_INVOKABLE void init();
    Q_INVOKABLE void refreshPorts();

    // ---- selection and options ----
    Q_INVOKABLE void selectPort(const QString& name);
    // What the network-port field would do with `text`: {ok, text}, the kind
    // of port it names, or why it is no network port address.
    Q_INVOKABLE QVariantMap netPortHint(const QString& text) const;
    // Selects a typed network port (rfc2217://HOST:PORT, socket://HOST:PORT)
    // and remembers it: it is listed among the ports from then on, never
    // probed. false (nothing changes) when the text is no such address.
    Q_INVOKABLE bool useNetPort(const QString& text);
    Q_INVOKABLE void selectBaud(int rate);
    Q_INVOKABLE void setEraseAll(bool value);
    Q_INVOKABLE void setVerify(bool value);
    Q_INVOKABLE void setResetAfter(bool value);
    Q_INVOKABLE void setWriteChangedOnly(bool value);
    Q_INVOKABLE void setBootSwitch(bool value);
    // What connectDevice reads of the flash (default: every partition). A
    // connection made for an operation reads the table only.
    void setConnectScan(std::optional<ScanDepth> scan) { connectScan_ = scan; }
    // What connections remember of scans (default: this process only).
    void setScanRecall(ScanRecall recall) { scanRecall_ = std::move(recall); }
    // A language code (ru en de fr it es pt zh ja); unknown codes are ignored.
    Q_INVOKABLE void setLanguage(const QString& code);
    void setLanguage(AppLang language);
    Q_INVOKABLE void dismissResult();
    // Removing files and clearing the log: done at once, and undone by undo()
    // within kUndoMs (a later removal replaces the earlier one's undo).
    Q_INVOKABLE void removeFile(int id);
    Q_INVOKABLE void clearFiles();
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void dismissUndo();
    // The folder a file dialog of `kind` ("firmware", "backups", "downloads") opens in: the one last
    // used for that kind while it exists, else the home folder. rememberFolder takes a chosen file
    // (its folder is kept) or folder.
    Q_INVOKABLE QUrl lastFolder(const QString& kind) const;
    Q_INVOKABLE void rememberFolder(const QString& kind, const QUrl& chosen);
    // Whether a local file (URL or path) exists: the save dialog asks before replacing one.
    Q_INVOKABLE bool fileExists(const QUrl& file) const;
    // The kind of folder the save asked for by saveRequested goes to: "downloads" for a file of a
    // file system, "backups" otherwise; "" when no save is asked for.
    Q_INVOKABLE QString saveKind() const;
    static constexpr int kUndoMs = 10000;

    // ---- device operations (asynchronous; each ends with operationFinished) ----
    Q_INVOKABLE void connectDevice();
    Q_INVOKABLE void disconnectDevice();
    // Resets the board into its application and closes the port (the
    // Device page's Reboot): the same operation as disconnectDevice.
    Q_INVOKABLE void rebootAndDisconnect() { disconnectDevice(); }
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void eraseFlash();
    // The answer yes to an erase question asked for the board with this MAC:
    // erases only if that board is still connected (never connects by itself).
    Q_INVOKABLE void eraseFlashOf(const QString& mac);
    // Erases a sector-aligned range (offset and size multiples of 4 KiB) and
    // rescans, so the report shows it emptied; ends with operationFinished(erase).
    Q_INVOKABLE void eraseRegion(qint64 offset, qint64 size);
    // The answer yes to erasing one partition (by its index in the report, or
    // its name) of the board with this MAC: only if that board is still connected.
    Q_INVOKABLE void erasePartitionOf(const QString& mac, int index);
    Q_INVOKABLE void erasePartitionOf(const QString& mac, const QString& name);
    // Whole flash.
    Q_INVOKABLE void backup();
    // A flash range; the proposed name defaults to flash_<chip>_<mac>.bin when empty.
    void backup(std::optional<std::string> name, uint32_t offset, std::optional<uint32_t> size);
    Q_INVOKABLE void backupPartition(const QString& partitionName);
    void downloadFsFile(const PartitionReport& report, const FsEntry& entry);
    // One file of the first file-system partition with this name, by its path.
    Q_INVOKABLE void downloadFsFile(const QString& partitionName, const QString& path);
    // Writes the enabled files in address order (connecting first when needed).
    Q_INVOKABLE void flash();

    // ---- protected boards (flash encryption, secure boot) ----
    // Why erasing the connected board may leave it unable to start; empty when nothing is at risk.
    Q_INVOKABLE QString eraseRisk() const;
    // Why writing the enabled files may leave the connected board unable to start; empty when nothing is at risk.
    Q_INVOKABLE QString flashRisk() const;
    // The user's explicit yes to the risk: the next erase or flash goes ahead on a protected board.
    Q_INVOKABLE void confirmProtected() { protectedConfirmed_ = true; }
    // For this run, erases and writes go ahead on protected boards without asking (the command line's option).
    void setAllowProtected(bool value) { allowProtected_ = value; }
    // The last erase or flash was refused because the board is protected.
    bool refusedProtected() const { return refusedProtected_; }
    Q_INVOKABLE void cancel();
    // The answer to saveRequested: a local path or file URL, or empty when the user cancelled.
    Q_INVOKABLE void answerSave(const QString& pathOrUrl);
    // The same with the path's exact bytes (the command line's -o), which need
    // not be UTF-8 and so cannot pass through a QString; none when cancelled.
    void answerSavePath(const std::optional<std::string>& path);
    bool saveQuestionPending() const { return pendingSave_ != nullptr; }

    // A scan of the partitions runs that gives way to Flash, Back up, Erase and downloads.
    bool scanGivesWay() const {
        return progress_ && runningOp_ &&
               (*runningOp_ == Operation::rescan ||
                (*runningOp_ == Operation::connect && link_ == LinkState::connected));
    }
    // The last successful flash as the worker summed it up (elapsed time, unchanged bytes, what boots).
    const std::optional<FlashSummary>& lastFlash() const { return lastFlash_; }

    // ---- texts and formats for the front ends ----
    // The catalogue text of `key` in the current language; `args` fill its placeholders.
    Q_INVOKABLE QString text(const QString& key, const QVariantMap& args = {}) const;
    Q_INVOKABLE QString hex6(double value) const;
    Q_INVOKABLE QString formatSize(double bytes) const;
    // A number with `places` decimals and the language's decimal separator.
    Q_INVOKABLE QString formatDecimal(double value, int places) const;
    Q_INVOKABLE QString fmtDuration(double seconds) const;

    // ---- log ----
    // Adds a line to the log (see LogStore).
    void log(const std::string& text, LogLevel level = LogLevel::info);

    // ---- state (read by the front ends) ----
    const std::vector<SerialPortInfo>& ports() const { return ports_; }
    const std::optional<std::string>& selectedPort() const { return selectedPort_; }
    const std::optional<std::string>& preferredPort() const { return preferredPort_; }
    int baud() const { return baud_; }
    LinkState link() const { return link_; }
    const std::optional<ChipInfo>& chip() const { return chip_; }
    const std::optional<DeviceReport>& report() const { return report_; }
    bool reportStale() const { return reportStale_; }
    int reportSerial() const { return reportSerial_; }
    bool eraseAll() const { return eraseAll_; }
    bool verify() const { return verify_; }
    bool resetAfter() const { return resetAfter_; }
    bool writeChangedOnly() const { return writeChangedOnly_; }
    bool bootSwitch() const { return files_->list().bootSwitch(); }
    // The flash size of the connected chip; none while disconnected or unknown.
    std::optional<uint32_t> connectedFlashSize() const;
    const std::optional<OpProgress>& progress() const { return progress_; }
    const std::optional<OpResult>& result() const { return result_; }
    QString resultText() const;
    // The pages of the running operation and the last result, the page shown, and the undo offered.
    QString activePage() const { return activePage_; }
    void setActivePage(const QString& page);
    QString resultPage() const { return result_ ? result_->page : QString(); }
    QString busyPage() const { return progress_ ? opPage_ : QString(); }
    bool canUndo() const { return static_cast<bool>(undo_); }
    QString undoText() const;
    QString undoPage() const { return undo_ ? undoPage_ : QString(); }
    int undoSerial() const { return undoSerial_; }
    int progressTick() const { return progressTick_; }
    bool busy() const { return progress_.has_value(); }
    bool writing() const;
    bool workerReady() const { return worker_ != nullptr; }
    PortListModel& portModel() { return *portModel_; }
    StorageView& storage() { return *storage_; }
    FileList& files() { return *files_; }
    const FileList& files() const { return *files_; }
    LogStore& logStore() { return *log_; }
    const LogStore& logStore() const { return *log_; }
    UpdateCheck& updates() { return *updates_; }
    DeviceDetails& device() { return *device_; }

signals:
    void linkChanged();
    void selectionChanged();
    void portsChanged();
    void reportChanged();
    void progressChanged();
    void progressTickChanged();
    void resultChanged();
    void activePageChanged();
    void undoChanged();
    void languageChanged();
    // How an operation ended; `message` is the translated result or failure text ("" when none).
    void operationFinished(vyn::AppController::Operation operation, vyn::AppController::Outcome outcome,
                           const QString& message);
    // A save location is wanted: the front end answers with answerSave (a path, or "" for none).
    void saveRequested(const QString& proposedName);

private:
    struct PendingSave;
    // Runs one worker command as the current operation. `then` gets the
    // outcome; returns false (and calls nothing) when it could not start.
    bool _op(Operation op, const std::string& title, WorkerCommand command,
             std::function<void(const WorkerOutcome&)> then, bool isFlash = false, bool showSpeed = false);
    void _onEvent(const WorkerEvent& ev);
    void _saveSettings();
    void tick();
    void _finish(Operation op, Outcome outcome, const std::string& message = {});
    // Ends an operation from its worker outcome: failures and cancels as the banner says.
    void _finishFrom(Operation op, const WorkerOutcome& o, const std::string& okText = {});
    // A text made elsewhere (a failure of the worker or device), kept as it was said.
    void _setResult(bool ok, const std::string& text, bool warning = false);
    void _setResult(bool ok, TrText text, bool warning = false);
    // A failure the user must see: red banner and error log line.
    void _fail(const std::string& why);
    // Ends `op` as failed before it started: red banner, error log line, outcome.
    void _refuse(Operation op, const std::string& why);
    // Why an answer given for one board cannot run now: no board is connected,
    // or `sameBoard` is false (the text of `otherBoardKey`); none when it can.
    std::optional<std::string> _notThisBoard(bool sameBoard, const char* otherBoardKey) const;
    bool _isConnectedMac(const QString& mac) const;
    // _op, ending `op` as skipped when it could not start.
    void _start(Operation op, const std::string& title, WorkerCommand command,
                std::function<void(const WorkerOutcome&)> then, bool isFlash = false, bool showSpeed = false);
    // Before an operation starts: a scan that gives way is asked to stop (and
    // `retry` runs after it), another running operation ends `op` as skipped.
    // True when the caller must not go on now.
    bool _waitOrSkip(Operation op, std::function<void()> retry);
    void _askSave(std::unique_ptr<PendingSave> request, const std::string& proposedName);
    void _runSave(PendingSave& request, const std::string& path);
    // Runs `action` once connected (connecting first when needed); otherwise ends `op` as the connect did.
    void _whenConnected(Operation op, std::function<void()> action);
    void _erasePartitionOf(const QString& mac, const std::string& name);
    void _connect(std::function<void(Outcome, const std::string&)> then, std::optional<ScanDepth> scan);
    // Marks the report's rows over the written ranges (every row after an
    // erase-all) as written and not read since: what they showed is gone.
    // When a scan that gives way is running: asks it to stop, runs `retry`
    // once it has, and returns true. False otherwise.
    bool _giveWay(std::function<void()> retry);
    void _markWritten(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, bool everything);

    int linkValue() const { return static_cast<int>(link_); }
    bool hasChip() const { return chip_.has_value(); }
    QString chipName() const;
    QString chipDescription() const;
    QString chipMac() const;
    QString selectedPortText() const { return selectedPort_ ? QString::fromStdString(*selectedPort_) : QString(); }
    bool selectedPortListed() const;
    QVariantList baudRates() const;
    int recommendedBaud() const { return 921600; }
    QObject* portModelObject() const;
    int portCount() const { return static_cast<int>(ports_.size()); }
    bool hasReport() const { return report_.has_value(); }
    QString progressTitle() const;
    QString progressLabel() const;
    QString progressText() const;
    double progressFraction() const;
    bool progressShowSpeed() const { return progress_ && progress_->showSpeed; }
    bool progressIsFlash() const { return progress_ && progress_->isFlash; }
    double progressDone() const { return progress_ ? static_cast<double>(progress_->done) : 0.0; }
    double progressTotal() const { return progress_ ? static_cast<double>(progress_->total) : 0.0; }
    QString progressSpeedText() const;
    QString progressEtaText() const;
    bool hasResult() const { return result_.has_value(); }
    bool resultOk() const { return result_ && result_->ok; }
    bool resultWarning() const { return result_ && result_->warning; }
    int resultSerial() const { return resultSerial_; }
    QString progressElapsedText() const;
    QObject* deviceObject() const;
    // Recomputes what the Device page shows (device_info.cpp).
    void _updateDevice();
    QObject* storageObject() const;
    QObject* filesObject() const;
    QObject* logObject() const;
    QObject* updatesObject() const;
    QString languageCode() const;

    Options options_;
    std::unique_ptr<EspWorker> worker_;
    std::vector<SerialPortInfo> ports_;
    std::optional<std::string> selectedPort_;
    int baud_ = 921600;
    LinkState link_ = LinkState::disconnected;
    std::optional<ChipInfo> chip_;
    std::optional<DeviceReport> report_;
    bool reportStale_ = false;
    int reportSerial_ = 0;
    bool eraseAll_ = false;
    bool allowProtected_ = false;
    bool protectedConfirmed_ = false;
    bool refusedProtected_ = false;
    // The risk text when the board is protected and the user has not said yes
    // (the one-time yes is used up either way); on a ROM in secure download
    // mode, that it takes no erase or write at all.
    std::optional<std::string> _protectedRefusal(const std::optional<std::string>& risk);
    // What a flash with the current files and options risks on the connected board.
    std::optional<std::string> _flashRisk() const;
    std::optional<ScanDepth> connectScan_ = ScanDepth::full;
    ScanRecall scanRecall_;
    bool verify_ = true;
    bool resetAfter_ = true;
    bool writeChangedOnly_ = true;
    std::optional<OpProgress> progress_;
    std::optional<Operation> runningOp_;
    std::optional<OpResult> result_;
    QString activePage_ = QStringLiteral("flash");
    QString opPage_;
    std::map<std::string, std::string> folders_;
    std::vector<std::string> netPorts_;  // typed network ports, the latest first
    // The finished operation's completion runs: its results still belong to its page.
    bool finishing_ = false;
    int resultSerial_ = 0;
    int progressTick_ = 0;
    QTimer progressTimer_;
    // The undo offered, what its banner says, and its time limit.
    void _offerUndo(TrText said, std::function<void()> restore);
    std::function<void()> undo_;
    TrText undoText_;
    QString undoPage_;
    int undoSerial_ = 0;
    QTimer undoTimer_;
    QTimer portTimer_;
    std::optional<std::string> preferredPort_;
    std::optional<FlashSummary> lastFlash_;
    std::unique_ptr<PendingSave> pendingSave_;
    std::function<void()> afterGiveWay_;  // the operation waiting for a scan to stop
    // What the settings file holds for the values a one-run override replaced.
    SettingsValues stored_;
    bool portOverridden_ = false, baudOverridden_ = false, langOverridden_ = false;
    std::unique_ptr<PortListModel> portModel_;
    std::unique_ptr<LogStore> log_;
    std::unique_ptr<FileList> files_;
    std::unique_ptr<UpdateCheck> updates_;
    std::unique_ptr<DeviceDetails> device_;
    std::unique_ptr<StorageView> storage_;
};

// The stub texts embedded as resources under :/assets/stubs/<name>.json.
std::optional<std::string> readEmbeddedStub(const std::string& stubName);

}  // namespace vyn
