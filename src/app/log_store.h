#pragma once
// The program's log: the lines as they were added (time, text, level), the
// count of errors among them, the window's model of it, and copying it as
// text. Both front ends see every line through `lineLogged`.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "worker/log_level.h"

namespace vyn {

class LogModel;

struct LogLine {
    QDateTime time;
    std::string text;
    LogLevel level = LogLevel::info;
};

// The log's time column: hh:mm:ss.mmm, every field zero-padded.
QString logTimeText(const QDateTime& time);
// The log as copied: one line per entry ("hh:mm:ss.mmm text"), joined by a
// single line feed, no line feed after the last.
QString logCopyText(const std::vector<LogLine>& lines);

class LogStore : public QObject {
    Q_OBJECT

public:
    // LogLevel for QML (same order): the log model's level role and
    // Theme's level colours compare with LogStore.Info … LogStore.Error.
    enum class Level { Info, Success, Warn, Error };
    Q_ENUM(Level)

private:
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)

public:
    // `setClipboard` puts text on the clipboard; none: copying does nothing.
    explicit LogStore(std::function<void(const QString&)> setClipboard, QObject* parent = nullptr);
    ~LogStore() override;

    void add(const std::string& text, LogLevel level = LogLevel::info);
    Q_INVOKABLE void clear();
    // Empties the log and gives its lines, to be put back by an undo.
    std::vector<LogLine> takeAll();
    // Puts taken lines back before the lines logged since (the limit still holds).
    void putBack(std::vector<LogLine> lines);
    // Puts the whole log on the clipboard as logCopyText writes it.
    Q_INVOKABLE void copy();

    const std::vector<LogLine>& lines() const { return lines_; }
    QString text() const { return logCopyText(lines_); }
    int count() const { return static_cast<int>(lines_.size()); }
    bool hasError() const { return errors_ > 0; }
    LogModel& model() { return *model_; }

    // Past kLimit lines the oldest kDrop go.
    static constexpr size_t kLimit = 3000;
    static constexpr size_t kDrop = 500;

signals:
    void changed();
    // Every line added, as it is added.
    void lineLogged(const QString& text, vyn::LogLevel level);

private:
    QObject* modelObject() const;

    std::function<void(const QString&)> setClipboard_;
    std::vector<LogLine> lines_;
    size_t errors_ = 0;
    std::unique_ptr<LogModel> model_;
};

}  // namespace vyn
