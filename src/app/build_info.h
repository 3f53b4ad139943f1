#pragma once
// The program's own version and build time. The version comes from the
// executable's version resource on Windows (product version "1.4.0+57") and
// otherwise from the build constants: the project's version plus a build
// number given at configure time. The build time is SOURCE_DATE_EPOCH when
// set, else the configure time; without a usable one, the executable's own
// last-modified time.

#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>

namespace vyn {

struct BuildInfo {
    QString version;                   // "0.1.0"
    QString build;                     // "57", or empty
    std::optional<QDateTime> builtAt;  // local time

    // "v0.1.0", followed by " · build 57" when there is a build number.
    QString versionText() const;
    // "2025-03-07 18:05:09" in local time, or "" when unknown.
    QString builtAtText() const;

    // Parses the build constants: version text, build number text and the
    // build time as seconds since the epoch in decimal ("" or junk: unknown).
    static BuildInfo from(const QString& version, const QString& build, const QString& epochSeconds);
    // A product version "1.4.0+57" as version and build number ("1.4.0", "57");
    // without a "+" the build number is empty.
    static std::pair<QString, QString> splitProductVersion(const QString& productVersion);
    // This program's, computed once.
    static const BuildInfo& current();
};

}  // namespace vyn
