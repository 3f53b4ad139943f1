#pragma once
// The window's UpdateChecker: asks the maker's update endpoint over the
// network (QtNetwork) and opens web pages with the desktop's browser.
//
// GET <base>/api/updates/vyn-esp-programmer?current=…&lang=…&os=…&arch=…
// The base is https (plain http only for this machine, so tests can answer
// from a local server); VYN_UPDATE_URL replaces the base built into the program.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "app/update_info.h"

class QNetworkAccessManager;

namespace vyn::ui {

class NetworkUpdateChecker : public QObject, public UpdateChecker {
    Q_OBJECT
public:
    struct Settings {
        QString baseUrl;                // scheme, host and port (and a path prefix, if any)
        QString defaultPage;            // the program's web page
        int connectTimeoutMs = 8000;    // until the request is on its way
        int responseTimeoutMs = 12000;  // from then until the whole last answer is in, redirects included
        // Opens a page in the browser; default: the desktop's (QDesktopServices).
        std::function<void(const QUrl&)> openUrl;
    };
    // The longest answer read; a longer one fails the check.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    // The most redirects followed before the check fails.
    static constexpr int kMaxRedirects = 5;

    // The program's settings: the base and page built in, VYN_UPDATE_URL replacing the base.
    static Settings defaults();
    // "linux", "windows" or "macos" and "x64" or "arm64": what this program was built for.
    static QString buildOs();
    static QString buildArch();

    explicit NetworkUpdateChecker(Settings settings = defaults(), QObject* parent = nullptr);
    ~NetworkUpdateChecker() override;

    void fetch(const QString& lang, Done done) override;
    void openInBrowser(const QUrl& url) override;
    QString defaultPage() const override { return settings_.defaultPage; }

private:
    Settings settings_;
    QNetworkAccessManager* network_;
};

}  // namespace vyn::ui
