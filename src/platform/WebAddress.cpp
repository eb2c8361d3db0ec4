/*
 * Lets a URL reach the desktop only when it is valid, uses http or https in any case, and names a
 * host.
 */
#include "platform/WebAddress.h"

#include <QDesktopServices>

namespace vantix {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

bool openWebAddress(const QUrl &url)
{
    return isWebAddress(url) && QDesktopServices::openUrl(url);
}

} // namespace vantix
