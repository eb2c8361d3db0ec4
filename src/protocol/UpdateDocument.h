#pragma once

#include "model/Result.h"

#include <QByteArray>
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

// The update document's JSON form, shared by the service and the application.
Result<UpdateResponse> decodeUpdateResponse(const QByteArray &body);
QByteArray encodeUpdateResponse(const UpdateResponse &response);

} // namespace vantix
