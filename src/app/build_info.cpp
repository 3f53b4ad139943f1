#include "app/build_info.h"

// The build constants come from the build system as compile definitions of
// this file only; a build without them still gets a usable version.
#ifndef VYN_BUILD_VERSION
#define VYN_BUILD_VERSION "1.0.0"
#endif
#ifndef VYN_BUILD_NUMBER
#define VYN_BUILD_NUMBER ""
#endif
#ifndef VYN_BUILD_EPOCH
#define VYN_BUILD_EPOCH ""
#endif

namespace vyn {

namespace {

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

QString BuildInfo::versionText() const {
    QString text = QStringLiteral("v") + version;
    if (!build.isEmpty()) text += QStringLiteral(" \u00B7 build ") + build;
    return text;
}

QString BuildInfo::builtAtText() const {
    if (!builtAt || !builtAt->isValid()) return {};
    const QDateTime local = builtAt->toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
           QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute()) + QLatin1Char(':') +
           twoDigits(t.second());
}

BuildInfo BuildInfo::from(const QString& version, const QString& build, const QString& epochSeconds) {
    BuildInfo info;
    info.version = version.trimmed().isEmpty() ? QStringLiteral("1.0.0") : version.trimmed();
    info.build = build.trimmed();
    const QString epoch = epochSeconds.trimmed();
    bool ok = false;
    const qint64 seconds = epoch.toLongLong(&ok);
    // Only plain decimal digits count: "", "-5", "12abc" leave the time unknown.
    bool digitsOnly = !epoch.isEmpty();
    for (QChar c : epoch) digitsOnly = digitsOnly && c.isDigit();
    if (ok && digitsOnly) info.builtAt = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    return info;
}

const BuildInfo& BuildInfo::current() {
    static const BuildInfo info = from(QStringLiteral(VYN_BUILD_VERSION), QStringLiteral(VYN_BUILD_NUMBER),
                                       QStringLiteral(VYN_BUILD_EPOCH));
    return info;
}

}  // namespace vyn
