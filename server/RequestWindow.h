#pragma once

#include <QtGlobal>

#include <deque>

namespace vantix::server {

// At most `requests` requests in any span of `perMs` milliseconds, over times the caller
// gives (a clock tests can fake). A plain token bucket would let twice the limit through in
// one span (a full bucket spent at once, then its refill); remembering when each of the last
// `requests` requests went out keeps every span within the limit.
class RequestWindow
{
public:
    RequestWindow(int requests, qint64 perMs);

    // Whether `count` more requests may go out at `now`.
    bool allows(int count, qint64 now);
    // Records `count` requests sent at `now`; call only when allows() said so.
    void spend(int count, qint64 now);
    // The earliest time at which `count` requests will be allowed (`now` if at once; never,
    // as far in the future as it gets, when `count` exceeds the limit itself).
    qint64 nextAllowed(int count, qint64 now) const;

    int requests() const { return m_requests; }
    qint64 perMs() const { return m_perMs; }

private:
    void forget(qint64 now);

    int m_requests;
    qint64 m_perMs;
    std::deque<qint64> m_sent;
};

} // namespace vantix::server
