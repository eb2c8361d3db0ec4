#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
// A server that does not answer within this time is treated as one without markup.
constexpr int kCapabilitiesTimeoutMs = 5000;

// Nothing here waits on the bus or reports: a missing bus or server costs nothing.
//
// Each batch of notifications first asks the server for its capabilities: a server that
// advertises "body-markup" reads the body as markup, so an instrument named "S&P <500>" must
// be escaped for it, and only for it. Notifications keep their order through the queue.
class DBusNotificationCenter final : public NotificationCenter
{
public:
    void requestAuthorization() override
    {
        // The desktop has no permission prompt; asking the server what it can do is the
        // handshake, and the answer is only used to decide on escaping.
        askCapabilities();
    }

    void post(const QString &identifier, const QString &title, const QString &body) override
    {
        m_queue.append({identifier, title, body});
        askCapabilities();
    }

private:
    struct Pending
    {
        QString identifier;
        QString title;
        QString body;
    };

    void askCapabilities()
    {
        // The answer under way sends whatever is queued by then.
        if (m_asking)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            m_queue.clear();
            return;
        }
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, u"GetCapabilities"_s);
        auto *watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(call, kCapabilitiesTimeoutMs), &m_context);
        m_asking = true;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                         [this](QDBusPendingCallWatcher *finished) {
                             finished->deleteLater();
                             m_asking = false;
                             const QDBusPendingReply<QStringList> reply = *finished;
                             const bool markup =
                                 !reply.isError() && reply.value().contains(u"body-markup"_s);
                             sendQueued(markup);
                         });
    }

    void sendQueued(bool bodyMarkup)
    {
        const QList<Pending> queue = std::exchange(m_queue, {});
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        for (const Pending &pending : queue) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kService, u"Notify"_s);
            const QVariantMap hints{{u"sound-name"_s, u"message-new-instant"_s},
                                    {u"desktop-entry"_s, u"vantix-bar"_s},
                                    {u"x-vantix-identifier"_s, pending.identifier}};
            call << u"VANTIX"_s << 0u << QString() << pending.title
                 << (bodyMarkup ? pending.body.toHtmlEscaped() : pending.body) << QStringList()
                 << hints << qint32(-1);
            // Sent in order on one connection; the reply (the server's id) is not needed.
            bus.asyncCall(call);
        }
    }

    // Owns the pending capability query, so that its answer never reaches a destroyed center.
    QObject m_context;
    QList<Pending> m_queue;
    bool m_asking = false;
};

} // namespace

std::shared_ptr<NotificationCenter> createDesktopNotificationCenter()
{
    return std::make_shared<DBusNotificationCenter>();
}

} // namespace vantix
