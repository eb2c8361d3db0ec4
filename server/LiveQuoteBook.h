#pragma once

#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>

#include <optional>

namespace vantix::server {

// The last good live price of one instrument, as the database and the serving threads keep it.
struct StoredQuote
{
    QString instrumentId;
    double price = 0;
    std::optional<double> reference;
    // When the provider says the price was made.
    qint64 asOfMs = 0;
    // The provider's name as users see it.
    QString sourceName;
    // When a source last delivered a price for this instrument, and how long that stays good.
    qint64 lastGoodAtMs = 0;
    qint64 freshForMs = 0;

    // Its sources have failed for longer than its freshness limit.
    bool isStale(qint64 now) const { return now - lastGoodAtMs > freshForMs; }

    friend bool operator==(const StoredQuote &, const StoredQuote &) = default;
};

// The live quotes a server process serves, shared by its threads: the poller or the database
// reader writes, the serving threads read.
class LiveQuoteBook
{
public:
    std::optional<StoredQuote> find(const QString &instrumentId) const
    {
        QReadLocker lock(&m_lock);
        const auto it = m_quotes.constFind(instrumentId);
        return it == m_quotes.cend() ? std::nullopt : std::optional(*it);
    }

    // Takes the quotes that are newer than what the book holds.
    void put(const QList<StoredQuote> &quotes)
    {
        QWriteLocker lock(&m_lock);
        for (const StoredQuote &quote : quotes) {
            StoredQuote &held = m_quotes[quote.instrumentId];
            if (held.instrumentId.isEmpty() || quote.lastGoodAtMs > held.lastGoodAtMs ||
                (quote.lastGoodAtMs == held.lastGoodAtMs && quote != held)) {
                held = quote;
                ++m_generation;
            }
        }
    }

    // Changes whenever a quote changes: documents built from older quotes are out of date.
    quint64 generation() const
    {
        QReadLocker lock(&m_lock);
        return m_generation;
    }

private:
    mutable QReadWriteLock m_lock;
    QHash<QString, StoredQuote> m_quotes;
    quint64 m_generation = 0;
};

} // namespace vantix::server
