#pragma once

#include <QString>

namespace vantix {

// Immediate desktop notifications. Delivery failures are not reported: a missing session bus
// or notification server is as good as a user who ignores the popup.
class NotificationCenter
{
public:
    virtual ~NotificationCenter() = default;
    // Asks to show alerts with sound; the outcome is not reported.
    virtual void requestAuthorization() = 0;
    virtual void post(const QString &identifier, const QString &title, const QString &body) = 0;
};

} // namespace vantix

#include <memory>

namespace vantix {
// Notifications through org.freedesktop.Notifications on the session bus.
std::shared_ptr<NotificationCenter> createDesktopNotificationCenter();
} // namespace vantix
