#include "RateLimiter.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace vantix::server {

namespace {
// A lease never holds more than a quarter of a burst, so that another server process that
// sees the same installation is short of at most that much, for at most a second.
constexpr int kMaxLease = 256;
// A bucket not requested for this long holds nothing worth keeping (its count, refusal and
// lease are all older than a second) and is forgotten; the database holds its state.
constexpr qint64 kForgetAfterMs = 2 * RateLimiter::kLeaseLifetimeMs;
} // namespace

RateLimiter::RateLimiter(double capacity) : m_capacity(capacity) {}

int RateLimiter::leaseSize() const
{
    return int(std::clamp(std::floor(m_capacity / 4), 1.0, double(kMaxLease)));
}

Result<RateDecision> RateLimiter::take(Storage &storage, const QString &name,
                                       double refillSeconds, qint64 now)
{
    int size = 1;
    {
        QMutexLocker lock(&m_mutex);
        Bucket &bucket = m_buckets[name];
        bucket.lastRequest = now;
        if (now - bucket.countingSince >= 1000 || now < bucket.countingSince) {
            bucket.countingSince = now;
            bucket.requests = 0;
        }
        ++bucket.requests;
        if (bucket.refusedUntil > now)
            return RateDecision{false,
                                std::max(1.0, std::ceil((bucket.tokenDueAt - now) / 1000.0))};
        if (bucket.leased > 0) {
            --bucket.leased;
            return RateDecision{true, 0};
        }
        if (bucket.requests >= kBusyRequests)
            size = leaseSize();
    }

    auto decision = storage.takeTokens(name, size, m_capacity, refillSeconds, now);
    if (decision && !decision.value().allowed && size > 1) {
        size = 1;
        decision = storage.takeTokens(name, size, m_capacity, refillSeconds, now);
    }
    if (!decision)
        return decision;
    QMutexLocker lock(&m_mutex);
    Bucket &bucket = m_buckets[name];
    if (decision.value().allowed) {
        // Another thread may have taken a lease meanwhile: both are held and given back.
        bucket.leased += size - 1;
        bucket.leasedAt = now;
    } else {
        bucket.tokenDueAt = now + qint64(decision.value().retryAfterSeconds * 1000);
        bucket.refusedUntil = std::min(bucket.tokenDueAt, now + kLeaseLifetimeMs);
    }
    return decision;
}

void RateLimiter::giveBack(Storage &storage, const std::function<bool(const Bucket &)> &due)
{
    QList<std::pair<QString, int>> returning;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_buckets.begin(); it != m_buckets.end(); ++it) {
            if (it->leased > 0 && due(*it)) {
                returning.append({it.key(), it->leased});
                it->leased = 0;
            }
        }
    }
    for (const auto &[name, count] : returning) {
        if (!storage.returnTokens(name, count, m_capacity)) {
            QMutexLocker lock(&m_mutex);
            m_buckets[name].leased += count;
        }
    }
}

void RateLimiter::settle(Storage &storage, qint64 now)
{
    {
        // Every worker calls this; one sweep per interval is enough.
        QMutexLocker lock(&m_mutex);
        if (now >= m_settledAt && now - m_settledAt < kSettleIntervalMs)
            return;
        m_settledAt = now;
    }
    giveBack(storage, [now](const Bucket &bucket) {
        return now - bucket.leasedAt >= kLeaseLifetimeMs;
    });
    QMutexLocker lock(&m_mutex);
    m_buckets.removeIf([now](const auto &entry) {
        return entry.value().leased == 0 && now - entry.value().lastRequest >= kForgetAfterMs;
    });
}

void RateLimiter::giveBackAll(Storage &storage)
{
    giveBack(storage, [](const Bucket &) { return true; });
}

} // namespace vantix::server
