#pragma once

#include "NetworkSession.h"
#include "Result.h"
#include "UpdateResponse.h"

#include <qcoro/qcorotask.h>

namespace vantix {

// This build's platform as the update endpoint names it.
QString updatePlatform();

// Whether the release (latestVersion, latestBuild) is newer than the running one: builds
// first; equal builds compare the version texts numerically and case-insensitively.
bool isNewerRelease(const QString &latestVersion, qint64 latestBuild,
                    const QString &currentVersion, qint64 currentBuild);
// Numeric, case-insensitive text order: runs of digits compare by value ("1.10" > "1.9").
int compareVersionText(const QString &a, const QString &b);
// A base-10 signed build number; anything else (blank, spaces, overflow) is 0.
qint64 parseBuildNumber(const std::optional<QString> &text);

Result<UpdateResponse> decodeUpdateResponse(const QByteArray &body);
QByteArray encodeUpdateResponse(const UpdateResponse &response);

// Asks the service for the newest release, with no headers of the application's own.
class UpdateChecker
{
public:
    UpdateChecker();
    QCoro::Task<Result<UpdateResponse>> fetchUpdate(QUrl baseURL, QString currentVersion,
                                                    qint64 currentBuild);
    static QUrl updateURL(const QUrl &baseURL, const QString &currentVersion, qint64 currentBuild);

private:
    NetworkSession m_session;
};

} // namespace vantix
