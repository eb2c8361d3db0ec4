#pragma once

#include <QString>
#include <QUrl>

namespace vantix {

// The service's answer to "is there a newer release?".
struct UpdateResponse
{
    QString latestVersion;
    qint64 latestBuild = 0;
    QUrl downloadUrl;
    QUrl checksumUrl;

    friend bool operator==(const UpdateResponse &, const UpdateResponse &) = default;
};

enum class UpdateCheckSource { automatic, manual };

} // namespace vantix
