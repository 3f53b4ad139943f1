#include "ui/update_checker.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimer>
#include <memory>
#include <utility>

#include "l10n/l10n.h"

// The endpoint and the program's page are settings of the build (CMake cache
// entries VYN_UPDATE_BASE_URL and VYN_PROGRAM_PAGE_URL), given to this file only.
#ifndef VYN_UPDATE_BASE_URL
#define VYN_UPDATE_BASE_URL "https://vyn.tools"
#endif
#ifndef VYN_PROGRAM_PAGE_URL
#define VYN_PROGRAM_PAGE_URL "https://vyn.tools/esp-programmer"
#endif

namespace vyn::ui {

namespace {

constexpr char kEndpointPath[] = "/api/updates/vyn-esp-programmer";

QString trq(const char* key, const TrArgs& args = {}) { return QString::fromStdString(vyn::tr(key, args)); }

QString badAnswer(const QString& detail) { return trq("upd.badAnswer", {{"detail", detail.toStdString()}}); }

// This machine only: a test server, never a host on the network.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// key=value with the value percent-encoded as a whole: the "+" of "1.4.0+57"
// travels as %2B (a bare "+" in a query often reads as a blank).
QByteArray queryPair(const char* key, const QString& value) {
    return QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
}

// What a request ends with, beside the reply itself.
struct Transfer {
    bool timedOut = false;
    bool tooLong = false;
    bool sent = false;        // the first request is on its way: the answer's deadline runs
    QString refusedRedirect;  // a redirect that was not followed, and why the check failed
};

// A redirect is followed only to https, or, when the check asks this machine
// (a test server), to the very same origin.
bool redirectAllowed(const QUrl& from, const QUrl& to) {
    if (!to.isValid() || to.host().isEmpty()) return false;
    if (to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) return true;
    return isLoopbackHost(from.host()) && to.scheme() == from.scheme() && to.host() == from.host() &&
           to.port() == from.port();
}

UpdateChecker::Result failure(const QString& text) { return UpdateChecker::Result{std::nullopt, text}; }

UpdateChecker::Result answerOf(QNetworkReply& reply, const Transfer& transfer, const QString& defaultPage) {
    if (!transfer.refusedRedirect.isEmpty())
        return failure(trq("upd.badRedirect", {{"url", transfer.refusedRedirect.toStdString()}}));
    if (transfer.timedOut) return failure(trq("upd.timeout"));
    if (transfer.tooLong) return failure(badAnswer(QStringLiteral("> 64 KiB")));
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return failure(QStringLiteral("HTTP ") + QString::number(status.toInt()));
    if (reply.error() != QNetworkReply::NoError) return failure(reply.errorString());
    if (!status.isValid()) return failure(badAnswer(QStringLiteral("HTTP")));

    const QByteArray body = reply.read(NetworkUpdateChecker::kMaxAnswerBytes + 1);
    if (body.size() > NetworkUpdateChecker::kMaxAnswerBytes) return failure(badAnswer(QStringLiteral("> 64 KiB")));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) return failure(badAnswer(QStringLiteral("UTF-8")));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(badAnswer(QStringLiteral("JSON")));
    QString badKey;
    std::optional<UpdateInfo> info = UpdateInfo::fromJson(document.object(), defaultPage, &badKey);
    if (!info) return failure(badAnswer(badKey));
    return UpdateChecker::Result{std::move(info), {}};
}

}  // namespace

NetworkUpdateChecker::Settings NetworkUpdateChecker::defaults() {
    Settings s;
    const QString fromEnvironment = qEnvironmentVariable("VYN_UPDATE_URL").trimmed();
    s.baseUrl = fromEnvironment.isEmpty() ? QStringLiteral(VYN_UPDATE_BASE_URL) : fromEnvironment;
    s.defaultPage = QStringLiteral(VYN_PROGRAM_PAGE_URL);
    return s;
}

QString NetworkUpdateChecker::buildOs() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString NetworkUpdateChecker::buildArch() {
#if defined(Q_PROCESSOR_X86_64)
    return QStringLiteral("x64");
#elif defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("arm64");
#else
    // Builds the maker does not publish: the processor's own name ("i386", "riscv64").
    return QSysInfo::buildCpuArchitecture();
#endif
}

NetworkUpdateChecker::NetworkUpdateChecker(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {
    if (!settings_.openUrl) settings_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

NetworkUpdateChecker::~NetworkUpdateChecker() = default;

void NetworkUpdateChecker::fetch(const QString& lang, Done done) {
    const QString current = currentVersionForUpdates();

    const QUrl base(settings_.baseUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") && !base.host().isEmpty();
    const bool local = scheme == QLatin1String("http") && isLoopbackHost(base.host());
    if (!base.isValid() || !(secure || local)) {
        // Refused before any connection; still answered later, like every check.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(failure(trq("upd.insecure"))); });
        return;
    }

    QUrl url = base;
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QLatin1String(kEndpointPath));
    url.setQuery(QString::fromLatin1(queryPair("current", current) + '&' + queryPair("lang", lang) + '&' +
                                     queryPair("os", buildOs()) + '&' + queryPair("arch", buildArch())),
                 QUrl::StrictMode);
    url.setFragment({});

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VYN-ESP-Programmer/") + current);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Each redirect is looked at before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);

    QNetworkReply* reply = network_->get(request);
    auto transfer = std::make_shared<Transfer>();
    // One timer for both waits: until the first request is sent (connecting,
    // TLS included), then once for everything after it: redirects and the
    // whole of the last answer. A redirect does not start the clock again.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, transfer] {
        transfer->timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, [timer, transfer, ms = settings_.responseTimeoutMs] {
        if (std::exchange(transfer->sent, true)) return;
        timer->start(ms);
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, transfer, url](const QUrl& to) {
        const QUrl target = reply->url().resolved(to);
        if (redirectAllowed(url, target)) {
            emit reply->redirectAllowed();
            return;
        }
        transfer->refusedRedirect = target.toString(QUrl::RemoveUserInfo);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, transfer](qint64 received, qint64 total) {
        if (transfer->tooLong || (received <= kMaxAnswerBytes && total <= kMaxAnswerBytes)) return;
        transfer->tooLong = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, this,
                     [reply, transfer, done = std::move(done), page = settings_.defaultPage] {
                         // The reply goes with the event loop's next turn; nothing waits for its connection.
                         reply->deleteLater();
                         done(answerOf(*reply, *transfer, page));
                     });
    timer->start(settings_.connectTimeoutMs);
}

void NetworkUpdateChecker::openInBrowser(const QUrl& url) {
    // The controller only passes https pages; this is the last guard before the browser.
    if (!browsablePage(url.toString(QUrl::FullyEncoded))) return;
    settings_.openUrl(url);
}

}  // namespace vyn::ui
