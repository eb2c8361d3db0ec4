#pragma once

#include "Storage.h"

#include <QHash>
#include <QString>

namespace vantix::server {

// The per-installation rate limit, kept in the database so that every server process shares
// it. A bucket that is requested many times a second takes several tokens at once (a lease)
// and spends them without going back to the database; what a lease has not spent after a
// second goes back. A refused bucket is refused without the database for a second (another
// server may give tokens back meanwhile). One instance per worker thread, like its Storage.
class RateLimiter
{
public:
    RateLimiter(Storage &storage, double capacity);
    ~RateLimiter();
    RateLimiter(const RateLimiter &) = delete;
    RateLimiter &operator=(const RateLimiter &) = delete;

    Result<RateDecision> take(const QString &bucket, double refillSeconds, qint64 now);
    // Gives back what expired leases did not spend and forgets buckets gone quiet.
    void settle(qint64 now);

    // Requests within one second that make a bucket take leases.
    static constexpr int kBusyRequests = 8;
    static constexpr qint64 kLeaseLifetimeMs = 1000;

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
    bool giveBack(const QString &name, Bucket &bucket);

    Storage &m_storage;
    double m_capacity;
    QHash<QString, Bucket> m_buckets;
};

} // namespace vantix::server
