#pragma once

#include "platform/NetworkSession.h"
#include "model/Result.h"
#include "protocol/UpdateDocument.h"

#include <qcoro/qcorotask.h>

namespace vantix {

// This build's platform as the update endpoint names it.
QString updatePlatform();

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
