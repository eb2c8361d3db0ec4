#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

// Calls are sent without waiting for replies: a missing bus or server costs nothing and
// reports nothing.
class DBusNotificationCenter final : public NotificationCenter
{
public:
    void requestAuthorization() override
    {
        // The desktop has no permission prompt; asking the server what it can do is the
        // handshake, and its answer is not needed.
        send(QDBusMessage::createMethodCall(kService, kPath, kService, u"GetCapabilities"_s));
    }

    void post(const QString &identifier, const QString &title, const QString &body) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, u"Notify"_s);
        const QVariantMap hints{{u"sound-name"_s, u"message-new-instant"_s},
                                {u"desktop-entry"_s, u"vantix-bar"_s},
                                {u"x-vantix-identifier"_s, identifier}};
        call << u"VANTIX"_s << 0u << QString() << title << body << QStringList() << hints
             << qint32(-1);
        send(call);
    }

private:
    static void send(const QDBusMessage &message)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            bus.asyncCall(message);
    }
};

} // namespace

std::shared_ptr<NotificationCenter> createDesktopNotificationCenter()
{
    return std::make_shared<DBusNotificationCenter>();
}

} // namespace vantix
