#pragma once
// The update endpoint's answer (UpdateInfo), the installed version as shown
// and as sent, and the interface through which the controller asks the
// endpoint and opens web pages (UpdateChecker; the window supplies one that
// uses the network, the command line none). QtCore only.

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace vyn {

struct UpdateInfo {
    QString version;      // "1.5.0"
    int build = 0;        // 61; 0 when the answer has none
    QString fullVersion;  // "1.5.0+61"
    QString released;     // the release date as the server writes it
    QString page;         // web address of the program's page
    bool updateAvailable = false;

    // "v1.5.0", followed by " · build 61" when the build number is at least 1.
    QString versionText() const;

    // The answer object. A key present with a value of the wrong type makes
    // the whole answer invalid (none, with the offending key in `badKey`);
    // null or absent keys take their defaults (`page`: defaultPage). "build"
    // must be a whole number 0..2^31-1 (61.0 counts as 61). "version" and
    // "fullVersion" must be at most 64 printable characters. "download" is only
    // checked for its type. Other keys are ignored.
    static std::optional<UpdateInfo> fromJson(const QJsonObject& object, const QString& defaultPage,
                                              QString* badKey = nullptr);
};

// The installed version as sent to the update endpoint ("1.4.0+57", or
// "1.4.0" without a build number); VYN_UPDATE_TEST_CURRENT, when set and not
// empty, replaces it (to try the check as an older version).
QString currentVersionForUpdates();
// The installed version as shown ("v1.4.0 · build 57"), following the same override.
QString currentVersionText();

// The address as a page the browser may open: an https address with a host;
// none for anything else (http, file:, other schemes, relative paths).
std::optional<QUrl> browsablePage(const QString& url);

// Asks the maker's update endpoint and opens web pages.
class UpdateChecker {
public:
    // The answer, or a failure text for upd.failed ("HTTP 503", a transport error).
    struct Result {
        std::optional<UpdateInfo> info;
        QString error;
    };
    using Done = std::function<void(const Result&)>;

    virtual ~UpdateChecker() = default;
    // Asks once with the interface language code; `done` is called exactly
    // once, later, from the event loop of the calling thread.
    virtual void fetch(const QString& lang, Done done) = 0;
    // Opens an https page (checked with browsablePage beforehand) in the user's browser.
    virtual void openInBrowser(const QUrl& url) = 0;
    // The program's web page: the default of an answer without "page" and
    // what opens instead of an address that may not be opened.
    virtual QString defaultPage() const = 0;
};

}  // namespace vyn
