#pragma once

#include "Storage.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

namespace vantix::server {

// The per-installation rate limit, kept in the database so that every server process shares
// it. A bucket that is requested many times a second takes several tokens at once (a lease)
// and spends them without going back to the database; what a lease has not spent after a
// second goes back. A refused bucket is refused without the database for a second (another
// server may give tokens back meanwhile). One instance per process, shared by its worker
// threads; each passes its own database connection, used outside the lock.
class RateLimiter
{
public:
    explicit RateLimiter(double capacity);
    RateLimiter(const RateLimiter &) = delete;
    RateLimiter &operator=(const RateLimiter &) = delete;

    Result<RateDecision> take(Storage &storage, const QString &bucket, double refillSeconds,
                              qint64 now);
    // Gives back what expired leases did not spend and forgets buckets gone quiet.
    void settle(Storage &storage, qint64 now);
    // Gives back every lease, when the server stops.
    void giveBackAll(Storage &storage);

    // Requests within one second that make a bucket take leases.
    static constexpr int kBusyRequests = 8;
    static constexpr qint64 kLeaseLifetimeMs = 1000;
    // How often settle() sweeps, whichever thread calls it.
    static constexpr qint64 kSettleIntervalMs = kLeaseLifetimeMs / 4;

private:
    struct Bucket
    {
        int leased = 0;
        qint64 leasedAt = 0;
        // While refused: when to ask the database again, and when its next token is due.
        qint64 refusedUntil = 0;
        qint64 tokenDueAt = 0;
        qint64 countingSince = 0;
        int requests = 0;
        qint64 lastRequest = 0;
    };

    int leaseSize() const;
    // Takes the leases `due` picks out of the table and gives them back; what the database
    // does not take back stays leased for the next try.
    void giveBack(Storage &storage, const std::function<bool(const Bucket &)> &due);

    const double m_capacity;
    QMutex m_mutex;
    QHash<QString, Bucket> m_buckets;
    qint64 m_settledAt = 0;
};

} // namespace vantix::server
