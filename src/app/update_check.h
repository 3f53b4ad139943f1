#pragma once
// The check for a newer version of the program: asks the update endpoint
// through an UpdateChecker, keeps the status line the window shows, and holds
// the offer or notice waiting to be shown until the window takes it.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/update_info.h"

namespace vyn {

class LogStore;

class UpdateCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    // The last check's status text ("" when none).
    Q_PROPERTY(QString status READ statusText NOTIFY changed)
    // The status is good news (the latest version is installed).
    Q_PROPERTY(bool statusOk READ statusOk NOTIFY changed)

public:
    // `checker` none: no checks at all (the command line). `languageCode`
    // gives the interface language the endpoint is asked in.
    UpdateCheck(std::shared_ptr<UpdateChecker> checker, LogStore& log, std::function<QString()> languageCode,
                QObject* parent = nullptr);

    // Asks whether a newer version exists (nothing while a check runs). A manual
    // check reports every outcome; an automatic one only a found update, each
    // version once per run. Ends with changed.
    Q_INVOKABLE void check(bool manual = false);
    // The update waiting to be shown, taken once: {versionText, version, build,
    // fullVersion, released, page, host}; an empty map when none. No
    // notification. `host` is the host of the page "Open" opens.
    Q_INVOKABLE QVariantMap takePendingUpdate();
    // The notice waiting to be shown, taken once: {text, good}; an empty map when none.
    Q_INVOKABLE QVariantMap takePendingNotice();
    // Opens an https page in the browser; any other address opens the program's
    // own page instead, with a warning in the log.
    Q_INVOKABLE void openInBrowser(const QString& url);
    // The installed version as shown ("v1.4.0 · build 57").
    Q_INVOKABLE QString currentVersionText() const;

    bool enabled() const { return checker_ != nullptr; }
    bool checking() const { return checking_; }
    const std::optional<std::string>& status() const { return status_; }
    bool statusOk() const { return statusOk_; }

signals:
    void changed();

private:
    void _checked(bool manual, const UpdateChecker::Result& result);
    QString pageHost(const QString& url) const;
    QString statusText() const { return status_ ? QString::fromStdString(*status_) : QString(); }

    std::shared_ptr<UpdateChecker> checker_;
    LogStore& log_;
    std::function<QString()> languageCode_;
    bool checking_ = false;
    std::optional<std::string> status_;
    bool statusOk_ = true;
    std::optional<UpdateInfo> pendingUpdate_;
    std::optional<QString> lastOfferedVersion_;
    std::optional<std::pair<std::string, bool>> pendingNotice_;
};

}  // namespace vyn
