#pragma once
// The application controller: the single owner of everything the front ends
// show. It starts the worker, turns user actions into worker commands (at most
// one at a time), and turns worker events into state changes.

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flash_plan.h"
#include "app/op_progress.h"
#include "app/settings.h"
#include "serial/port_list.h"
#include "worker/esp_worker.h"

namespace vyn {

enum class LinkState { disconnected, connecting, connected };
enum class LogLevel { info, success, warn, error };

struct LogLine {
    QDateTime time;
    std::string text;
    LogLevel level = LogLevel::info;
};

struct OpResult {
    bool ok = false;
    std::string text;
    QDateTime time;
};

// What a front end provides to the controller: the questions only it can ask.
class ControllerHost {
public:
    virtual ~ControllerHost() = default;
    // A file-save location proposing `proposedName`; none when the user cancels.
    virtual std::optional<std::string> askSaveLocation(const std::string& proposedName) = 0;
};

class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int progressTick READ progressTick NOTIFY progressTickChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int link READ linkValue NOTIFY changed)
    Q_PROPERTY(QString selectedPort READ selectedPortText NOTIFY changed)
    Q_PROPERTY(int baud READ baudValue NOTIFY changed)
    Q_PROPERTY(bool verify READ verifyValue NOTIFY changed)
    Q_PROPERTY(bool resetAfter READ resetAfterValue NOTIFY changed)
    Q_PROPERTY(bool eraseAll READ eraseAllValue NOTIFY changed)
    Q_PROPERTY(QString language READ languageCode NOTIFY changed)
    Q_PROPERTY(int logCount READ logCount NOTIFY changed)

public:
    using PortLister = std::function<std::vector<SerialPortInfo>()>;
    // Reads one stub JSON text by stub name; none when it is not there.
    using StubReader = std::function<std::optional<std::string>(const std::string& stubName)>;

    struct Options {
        PortLister listPorts;               // default: the system's ports
        StubReader readStub;                // default: the embedded resources
        WorkerDeviceFactory makeDevice;     // default: boards on the system's serial ports
        std::filesystem::path settingsFile; // default: settingsPath()
        std::string localeName;             // default: the system locale
        int portRefreshMs = 2000;
        bool persistSettings = true;        // false: choices are not written to the settings file
    };

    explicit AppController(Options options, ControllerHost* host = nullptr, QObject* parent = nullptr);
    ~AppController() override;

    // ---- start-up ----
    void loadSettings();
    void init();
    void refreshPorts();

    // ---- selection and options ----
    void selectPort(const std::string& name);
    void selectBaud(int rate);
    void setEraseAll(bool value);
    void setVerify(bool value);
    void setResetAfter(bool value);
    void setLanguage(AppLang language);
    void clearLog();
    void dismissResult();

    // ---- device operations (asynchronous; `done` runs when they end) ----
    void connect(std::function<void(bool)> done = {});
    void disconnect(std::function<void()> done = {});
    void rescan(std::function<void()> done = {});
    void eraseFlash(std::function<void()> done = {});
    // Whole flash when size is not given; the name defaults to flash_<chip>_<mac>.bin.
    void backup(std::optional<std::string> name = std::nullopt, uint32_t offset = 0,
                std::optional<uint32_t> size = std::nullopt, std::function<void()> done = {});
    void downloadFsFile(const PartitionReport& report, const LfsEntry& entry, std::function<void()> done = {});
    // Writes the enabled files in address order (connecting first when needed).
    void flash(std::function<void()> done = {});
    void cancel();

    // ---- flash list ----
    void addFiles(const std::vector<std::string>& paths);
    void removeFile(int id);
    void toggleFile(int id, bool enabled);
    void setAddress(int id, uint32_t address);
    void resetAddress(int id);
    void clearFiles();
    std::vector<std::string> warnings(const FlashItem& item) const;
    std::optional<std::vector<Partition>> effectivePartitions() const;
    int enabledCount() const { return files_.enabledCount(); }
    const std::vector<FlashItem>& files() const { return files_.items(); }
    // Elapsed milliseconds of the last successful flash, as the worker measured it.
    std::optional<int64_t> lastFlashMs() const { return lastFlashMs_; }

    // ---- log ----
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
    bool eraseAll() const { return eraseAll_; }
    bool verify() const { return verify_; }
    bool resetAfter() const { return resetAfter_; }
    const std::optional<OpProgress>& progress() const { return progress_; }
    const std::optional<OpResult>& result() const { return result_; }
    const std::vector<LogLine>& logLines() const { return logLines_; }
    int progressTick() const { return progressTick_; }
    bool busy() const { return progress_.has_value(); }
    bool workerReady() const { return worker_ != nullptr; }
    EspWorker* worker() { return worker_.get(); }

    static constexpr size_t kLogLimit = 3000;
    static constexpr size_t kLogDrop = 500;

signals:
    void changed();
    void progressTickChanged();
    // Every line added to the log, as it is added (level as LogLevel's position).
    void lineLogged(const QString& text, int level);

private:
    // Runs one worker command as the current operation. `then` gets the
    // outcome; it is not called when the operation could not start.
    void _op(const std::string& title, WorkerCommand command, std::function<void(const WorkerOutcome&)> then,
             bool isFlash = false, bool showSpeed = false);
    void _onEvent(const WorkerEvent& ev);
    void _saveSettings();
    void notify() { emit changed(); }
    void tick();
    void _autoAddress();
    void finishSave(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::function<void()>& onSaved);

    int linkValue() const { return static_cast<int>(link_); }
    QString selectedPortText() const { return selectedPort_ ? QString::fromStdString(*selectedPort_) : QString(); }
    int baudValue() const { return baud_; }
    bool verifyValue() const { return verify_; }
    bool resetAfterValue() const { return resetAfter_; }
    bool eraseAllValue() const { return eraseAll_; }
    QString languageCode() const;
    int logCount() const { return static_cast<int>(logLines_.size()); }

    Options options_;
    ControllerHost* host_ = nullptr;
    std::unique_ptr<EspWorker> worker_;
    std::vector<SerialPortInfo> ports_;
    std::optional<std::string> selectedPort_;
    int baud_ = 921600;
    LinkState link_ = LinkState::disconnected;
    std::optional<ChipInfo> chip_;
    std::optional<DeviceReport> report_;
    bool reportStale_ = false;
    bool eraseAll_ = false;
    bool verify_ = true;
    bool resetAfter_ = true;
    std::optional<OpProgress> progress_;
    std::optional<OpResult> result_;
    std::vector<LogLine> logLines_;
    int progressTick_ = 0;
    QTimer progressTimer_;
    QTimer portTimer_;
    std::optional<std::string> preferredPort_;
    FlashList files_;
    std::optional<int64_t> lastFlashMs_;
};

// The stub texts embedded as resources under :/assets/stubs/<name>.json.
std::optional<std::string> readEmbeddedStub(const std::string& stubName);

}  // namespace vyn
