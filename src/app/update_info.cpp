/*
 * Turns the update endpoint's JSON answer into an UpdateInfo, writes out the installed version for
 * sending and for showing, and decides which addresses may go to the browser. Parsing is all or
 * nothing: the first field that breaks its rule ends it and is named to the caller. Both
 * installed-version functions look at the same environment override first, so what is sent and
 * what is shown agree.
 */
#include "app/update_info.h"

#include <QJsonValue>
#include <cmath>

#include "app/build_info.h"

namespace vyn {

namespace {

// VYN_UPDATE_TEST_CURRENT, or empty when unset.
QString testCurrentVersion() { return qEnvironmentVariable("VYN_UPDATE_TEST_CURRENT").trimmed(); }

// A string field: absent or null → fallback; another type → invalid.
bool readString(const QJsonObject& o, const char* key, QString& out, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    // value() gives Undefined for a missing key, so absence and an explicit null can both be told
    // from a wrong type.
    if (v.isUndefined() || v.isNull()) {
        out = fallback;
        return true;
    }
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// A version as the dialog may show it: at most 64 characters, all printable
// (no line breaks, no control or direction characters).
bool plainVersion(const QString& v) {
    // The size counts UTF-16 units. A character outside the basic plane comes as two surrogates,
    // which isPrint() refuses. An empty text passes, so an answer without a version is still
    // valid.
    if (v.size() > 64) return false;
    for (const QChar c : v)
        if (!c.isPrint()) return false;
    return true;
}

}  // namespace

QString UpdateInfo::versionText() const {
    QString text = QStringLiteral("v") + version;
    if (build >= 1) text += QStringLiteral(" \u00B7 build ") + QString::number(build);
    return text;
}

std::optional<UpdateInfo> UpdateInfo::fromJson(const QJsonObject& object, const QString& defaultPage, QString* badKey) {
    auto bad = [badKey](const char* key) -> std::optional<UpdateInfo> {
        // Callers may pass no badKey when they don't need the name.
        if (badKey) *badKey = QLatin1String(key);
        return std::nullopt;
    };
    UpdateInfo info;
    if (!readString(object, "version", info.version, {}) || !plainVersion(info.version)) return bad("version");
    if (!readString(object, "fullVersion", info.fullVersion, {}) || !plainVersion(info.fullVersion))
        return bad("fullVersion");
    if (!readString(object, "released", info.released, {})) return bad("released");
    if (!readString(object, "page", info.page, defaultPage)) return bad("page");
    // Read into a throwaway variable: the type check is all that is wanted.
    QString unusedDownload;
    if (!readString(object, "download", unusedDownload, {})) return bad("download");

    const QJsonValue build = object.value(QLatin1String("build"));
    if (!build.isUndefined() && !build.isNull()) {
        // JSON has only doubles: a whole number in int range counts, 61.0 included.
        if (!build.isDouble()) return bad("build");
        const double b = build.toDouble();
        // All of this must hold before the cast below, because converting a double outside int's
        // range is undefined. 60.5 fails the floor test, -1 the sign test.
        if (!std::isfinite(b) || b != std::floor(b) || b < 0 || b > 2147483647.0) return bad("build");
        info.build = static_cast<int>(b);
    }

    const QJsonValue available = object.value(QLatin1String("updateAvailable"));
    if (!available.isUndefined() && !available.isNull()) {
        if (!available.isBool()) return bad("updateAvailable");
        info.updateAvailable = available.toBool();
    }
    return info;
}

QString currentVersionForUpdates() {
    const QString test = testCurrentVersion();
    if (!test.isEmpty()) return test;
    const BuildInfo& b = BuildInfo::current();
    return b.build.isEmpty() ? b.version : b.version + QLatin1Char('+') + b.build;
}

QString currentVersionText() {
    QString test = testCurrentVersion();
    if (test.isEmpty()) return BuildInfo::current().versionText();
    // Only the first plus is replaced: an override of 1.4.0+57 shows as "v1.4.0 · build 57", and
    // 1.4.0 alone as "v1.4.0".
    const qsizetype plus = test.indexOf(QLatin1Char('+'));
    if (plus >= 0) test.replace(plus, 1, QStringLiteral(" \u00B7 build "));
    return QStringLiteral("v") + test;
}

std::optional<QUrl> browsablePage(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) return std::nullopt;
    if (parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // "https:page" has a scheme and so is not relative, yet it names no host.
    if (parsed.host().isEmpty()) return std::nullopt;
    return parsed;
}

}  // namespace vyn
