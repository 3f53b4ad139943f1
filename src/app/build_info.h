#pragma once
// The program's own version and build time, fixed when it is built: the
// version from the project's version plus a build number given at configure
// time, the build time from SOURCE_DATE_EPOCH when set, else the configure time.

#include <QDateTime>
#include <QString>
#include <optional>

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
    // This program's, computed once.
    static const BuildInfo& current();
};

}  // namespace vyn
