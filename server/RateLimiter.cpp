#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace vantix::server {

namespace {
// A lease never holds more than a quarter of a burst, so that another server process that
// sees the same installation is short of at most that much, for at most a second.
constexpr int kMaxLease = 256;
// A bucket not requested for this long is forgotten; the database still holds its state.
constexpr qint64 kForgetAfterMs = 10'000;
} // namespace

RateLimiter::RateLimiter(Storage &storage, double capacity)
    : m_storage(storage), m_capacity(capacity)
{
}

RateLimiter::~RateLimiter()
{
    for (auto it = m_buckets.begin(); it != m_buckets.end(); ++it)
        giveBack(it.key(), it.value());
}

int RateLimiter::leaseSize() const
{
    return int(std::clamp(std::floor(m_capacity / 4), 1.0, double(kMaxLease)));
}

Result<RateDecision> RateLimiter::take(const QString &name, double refillSeconds, qint64 now)
{
    Bucket &bucket = m_buckets[name];
    bucket.lastRequest = now;
    if (now - bucket.countingSince >= 1000 || now < bucket.countingSince) {
        bucket.countingSince = now;
        bucket.requests = 0;
    }
    ++bucket.requests;
    if (bucket.refusedUntil > now)
        return RateDecision{false, std::max(1.0, std::ceil((bucket.tokenDueAt - now) / 1000.0))};
    if (bucket.leased > 0) {
        --bucket.leased;
        return RateDecision{true, 0};
    }

    int size = bucket.requests >= kBusyRequests ? leaseSize() : 1;
    auto decision = m_storage.takeTokens(name, size, m_capacity, refillSeconds, now);
    if (decision && !decision.value().allowed && size > 1) {
        size = 1;
        decision = m_storage.takeTokens(name, size, m_capacity, refillSeconds, now);
    }
    if (!decision)
        return decision;
    if (decision.value().allowed) {
        bucket.leased = size - 1;
        bucket.leasedAt = now;
    } else {
        bucket.tokenDueAt = now + qint64(decision.value().retryAfterSeconds * 1000);
        bucket.refusedUntil = std::min(bucket.tokenDueAt, now + kLeaseLifetimeMs);
    }
    return decision;
}

bool RateLimiter::giveBack(const QString &name, Bucket &bucket)
{
    if (bucket.leased == 0)
        return true;
    // Kept for the next try when the database is away.
    if (!m_storage.returnTokens(name, bucket.leased, m_capacity))
        return false;
    bucket.leased = 0;
    return true;
}

void RateLimiter::settle(qint64 now)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        Bucket &bucket = it.value();
        if (bucket.leased > 0 && now - bucket.leasedAt >= kLeaseLifetimeMs)
            giveBack(it.key(), bucket);
        const bool quiet = now - bucket.lastRequest >= kForgetAfterMs;
        if (quiet && bucket.leased == 0)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

} // namespace vantix::server
