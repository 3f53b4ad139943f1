/*
 * Keeps the program's log as a bounded vector of lines, with a running error count and a Qt model
 * that mirrors the lines for the views. A change updates the vector and the count first, then the
 * model, and emits changed last, so a slot reads a consistent state. Taking all lines out and
 * putting them back form an undo pair.
 */
#include "app/log_store.h"

#include <algorithm>

#include "app/models.h"
#include "esp/utf8.h"

namespace vyn {

// Both enums must keep the same numbers, since levels reach the views as plain integers; a
// reordering on either side stops the build here.
static_assert(static_cast<int>(LogStore::Level::Info) == static_cast<int>(LogLevel::info) &&
              static_cast<int>(LogStore::Level::Success) == static_cast<int>(LogLevel::success) &&
              static_cast<int>(LogStore::Level::Warn) == static_cast<int>(LogLevel::warn) &&
              static_cast<int>(LogStore::Level::Error) == static_cast<int>(LogLevel::error));

QString logTimeText(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm:ss.zzz")); }

QString logCopyText(const std::vector<LogLine>& lines) {
    QString out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += QLatin1Char('\n');
        out += logTimeText(lines[i].time) + QLatin1Char(' ') + QString::fromStdString(lines[i].text);
    }
    return out;
}

LogStore::LogStore(std::function<void(const QString&)> setClipboard, QObject* parent)
    : QObject(parent), setClipboard_(std::move(setClipboard)), model_(std::make_unique<LogModel>()) {}

LogStore::~LogStore() = default;

void LogStore::add(const std::string& raw, LogLevel level) {
    // Log lines name files, partitions and board texts: kept in the printable
    // form, the same the terminal shows, so the window's log and a copy of it
    // carry no control characters or bidirectional overrides.
    const std::string text = printable(raw);
    lines_.push_back(LogLine{QDateTime::currentDateTime(), text, level});
    if (level == LogLevel::error) ++errors_;
    // At 3001 lines the oldest 500 go at once and 2501 stay, so the full model reset comes once in
    // 500 lines, not with each new one.
    if (lines_.size() > kLimit) {
        const auto dropEnd = lines_.begin() + static_cast<std::ptrdiff_t>(kDrop);
        // Counted before the erase, while the dropped lines still exist.
        errors_ -= static_cast<size_t>(
            std::count_if(lines_.begin(), dropEnd, [](const LogLine& l) { return l.level == LogLevel::error; }));
        lines_.erase(lines_.begin(), dropEnd);
        model_->reset(lines_);
    } else {
        model_->append(lines_.back());
    }
    emit lineLogged(QString::fromStdString(text), level);
    emit changed();
}

void LogStore::clear() {
    lines_.clear();
    errors_ = 0;
    model_->reset(lines_);
    emit changed();
}

std::vector<LogLine> LogStore::takeAll() {
    std::vector<LogLine> taken = std::move(lines_);
    // A moved-from vector has no guaranteed content; clear() makes it empty and resets count and
    // model.
    clear();
    return taken;
}

void LogStore::putBack(std::vector<LogLine> lines) {
    if (lines.empty()) return;
    lines.insert(lines.end(), std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    // Trims to exactly kLimit from the old end: 2900 returned lines plus 200 newer ones lose the
    // oldest 100.
    if (lines.size() > kLimit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLimit));
    lines_ = std::move(lines);
    errors_ = static_cast<size_t>(
        std::count_if(lines_.begin(), lines_.end(), [](const LogLine& l) { return l.level == LogLevel::error; }));
    model_->reset(lines_);
    emit changed();
}

void LogStore::copy() {
    if (setClipboard_) setClipboard_(text());
}

QObject* LogStore::modelObject() const { return model_.get(); }

}  // namespace vyn
