#pragma once

#include "platform/BundleInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace vantix {

// What the application state takes from its surroundings; tests replace parts of it. Empty
// values are filled in from the running process when the state is made.
struct Environment
{
    BundleInfo bundle = BundleInfo::current();
    QString preferencesPath = Preferences::defaultPath();
    // The service's base address; empty: $VANTIX_API_BASE_URL when it is a usable address,
    // else the built-in one.
    QUrl serviceBaseURL;
    // null: desktop notifications on the session bus
    std::shared_ptr<NotificationCenter> notifications;
    // Ends the program after an update install has handed over to its script.
    std::function<void()> quit;
    // The arguments the program runs with, its own name first (as QCoreApplication gives
    // them); the ones after the name are given again to the relaunched program.
    QStringList arguments;
    // The per-user folder in which bundles install updates in place.
    QString applicationsFolder;

    // The address compiled into this build.
    static QUrl builtInServiceBaseURL();
    // $VANTIX_API_BASE_URL when it names a scheme and a host, else the built-in address.
    static QUrl serviceBaseURLFromProcess();
    // This environment with every empty value filled in from the running process.
    Environment completed() const;
};

} // namespace vantix
