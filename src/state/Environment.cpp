/*
 * Fills an Environment's empty values from the running process. The service address comes from the
 * VANTIX_API_BASE_URL variable when it parses strictly with a scheme and a host, and otherwise
 * from the address compiled in. Quit, arguments, the applications folder and notifications get
 * process defaults. Arguments are filled only while a QCoreApplication exists.
 */
#include "state/Environment.h"

#include <QCoreApplication>
#include <QDir>

namespace vantix {

using namespace Qt::StringLiterals;

QUrl Environment::builtInServiceBaseURL()
{
    return QUrl(QStringLiteral(VANTIX_API_BASE_URL));
}

QUrl Environment::serviceBaseURLFromProcess()
{
    const QString value = qEnvironmentVariable("VANTIX_API_BASE_URL");
    if (!value.isEmpty()) {
        const QUrl url(value, QUrl::StrictMode);
        // A bare path such as "/api" has no scheme or host and falls back to the built-in address.
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
            return url;
    }
    return builtInServiceBaseURL();
}

Environment Environment::completed() const
{
    // Works on a copy, so the environment it is called on is left unchanged.
    Environment environment = *this;
    if (environment.serviceBaseURL.isEmpty())
        environment.serviceBaseURL = serviceBaseURLFromProcess();
    if (!environment.quit)
        environment.quit = [] { QCoreApplication::quit(); };
    if (environment.arguments.isEmpty() && QCoreApplication::instance())
        environment.arguments = QCoreApplication::arguments();
    if (environment.applicationsFolder.isEmpty())
        environment.applicationsFolder = QDir::homePath() + u"/Applications"_s;
    if (!environment.notifications)
        environment.notifications = createDesktopNotificationCenter();
    return environment;
}

} // namespace vantix
