#pragma once

#include <QUrl>

namespace vantix {

// Addresses the service hands out (account page, update download) are opened in the browser
// only when they are web addresses: another scheme could start any handler of the desktop.
bool isWebAddress(const QUrl &url);

// Opens `url` with the desktop's browser if it is a web address; reports whether it did.
bool openWebAddress(const QUrl &url);

} // namespace vantix
