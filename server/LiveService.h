#pragma once

#include "LiveQuoteBook.h"
#include "QuotePoller.h"
#include "ServiceConfig.h"
#include "Storage.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace vantix::server {

// The live prices of one server process. Of all processes on one database exactly one polls
// the providers: the one holding the poller lease, which it renews while it runs; when it
// dies, another takes the lease over once it expires. The poller writes each good quote to
// the database; the others read the quotes from there. Lives in the main thread.
class LiveService : public QObject
{
    Q_OBJECT
public:
    struct Timing
    {
        qint64 leaseMs = 30'000;
        qint64 renewMs = 10'000;
        // How often a process that does not poll reads the quotes from the database.
        qint64 readMs = 2'000;
        // How often the poller learns what accounts select.
        qint64 selectionsMs = 60'000;
        // Accounts whose installations were seen this recently count as selecting.
        qint64 activeAccountMs = 7 * 24 * 3'600'000LL;
    };

    LiveService(const ServiceConfig &config, QHash<QString, ProviderSetup> providers,
                sources::UpstreamHttp &http, LiveQuoteBook &book, Timing timing,
                QuotePoller::Options pollerOptions);
    ~LiveService() override;

    // Opens its database connection, loads the stored quotes and starts.
    Status start();
    // Gives the lease back, so that another process polls at once.
    void stop();
    bool isPolling() const { return m_polling; }

Q_SIGNALS:
    void pollingChanged(bool polling);

private:
    void renewLease();
    void readQuotes();
    void readSelections();
    void schedulePoll();
    void store(const QList<StoredQuote> &quotes);

    const ServiceConfig &m_config;
    LiveQuoteBook &m_book;
    Timing m_timing;
    QString m_holder;
    Storage m_storage;
    QuotePoller m_poller;
    QTimer m_leaseTimer;
    QTimer m_readTimer;
    QTimer m_selectionsTimer;
    QTimer m_pollTimer;
    bool m_polling = false;
    // pollingChanged() was emitted once: the first state is told as well.
    bool m_announced = false;
};

} // namespace vantix::server
