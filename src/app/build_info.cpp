#include "app/build_info.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winver.h>

#include <cwchar>
#include <vector>
#endif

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

#ifdef _WIN32
// The full path of this executable, or empty.
std::vector<wchar_t> ownExePath() {
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(static_cast<size_t>(n) + 1);
    return path;
}

// The product version of this executable's version resource (the string
// table of US English, code page 1252), trimmed; none without one.
std::optional<QString> readExeVersion() {
    const std::vector<wchar_t> path = ownExePath();
    if (path.empty()) return std::nullopt;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), nullptr);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetFileVersionInfoW(path.data(), 0, size, buffer.data())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\StringFileInfo\\040904e4\\ProductVersion", &value, &length) ||
        length == 0 || value == nullptr)
        return std::nullopt;
    // The length counts UTF-16 units and may include the terminating zero.
    const auto* text = static_cast<const wchar_t*>(value);
    return QString::fromWCharArray(text, static_cast<qsizetype>(wcsnlen(text, length))).trimmed();
}
#endif

// The executable's own path: the application's when there is one, else the
// operating system's answer (--version runs before the application exists).
QString ownExecutable() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
#ifdef _WIN32
    const std::vector<wchar_t> path = ownExePath();
    return path.empty() ? QString() : QString::fromWCharArray(path.data());
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

// The executable's last-modified time, when the build time is unknown.
std::optional<QDateTime> fallbackBuildTime() {
    const QString path = ownExecutable();
    if (path.isEmpty()) return std::nullopt;
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!modified.isValid()) return std::nullopt;
    return modified.toLocalTime();
}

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

std::pair<QString, QString> BuildInfo::splitProductVersion(const QString& productVersion) {
    const QStringList pieces = productVersion.trimmed().split(QLatin1Char('+'));
    return {pieces.value(0), pieces.size() >= 2 ? pieces.value(1) : QString()};
}

const BuildInfo& BuildInfo::current() {
    static const BuildInfo info = [] {
        BuildInfo b = from(QStringLiteral(VYN_BUILD_VERSION), QStringLiteral(VYN_BUILD_NUMBER),
                           QStringLiteral(VYN_BUILD_EPOCH));
#ifdef _WIN32
        // The version resource, when the executable has one, is what the installer and Explorer show.
        if (const std::optional<QString> product = readExeVersion(); product && !product->isEmpty()) {
            const auto [version, build] = splitProductVersion(*product);
            b.version = version.isEmpty() ? QStringLiteral("1.0.0") : version;
            b.build = build;
        }
#endif
        if (!b.builtAt) b.builtAt = fallbackBuildTime();
        return b;
    }();
    return info;
}

}  // namespace vyn
