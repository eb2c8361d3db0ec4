#pragma once

#include <QString>

#include <optional>

namespace vantix {

// Whether the release (latestVersion, latestBuild) is newer than the running one: builds
// first; equal builds compare the version texts numerically and case-insensitively.
bool isNewerRelease(const QString &latestVersion, qint64 latestBuild,
                    const QString &currentVersion, qint64 currentBuild);
// Numeric, case-insensitive text order: runs of digits compare by value ("1.10" > "1.9").
int compareVersionText(const QString &a, const QString &b);
// A base-10 signed build number; anything else (blank, spaces, overflow) is 0.
qint64 parseBuildNumber(const std::optional<QString> &text);

} // namespace vantix
