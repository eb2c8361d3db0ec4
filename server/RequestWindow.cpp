#include "RequestWindow.h"

#include <algorithm>
#include <limits>

namespace vantix::server {

RequestWindow::RequestWindow(int requests, qint64 perMs)
    : m_requests(std::max(1, requests)), m_perMs(std::max<qint64>(1, perMs))
{
}

void RequestWindow::forget(qint64 now)
{
    while (!m_sent.empty() && m_sent.front() <= now - m_perMs)
        m_sent.pop_front();
}

bool RequestWindow::allows(int count, qint64 now)
{
    forget(now);
    return count <= m_requests && qint64(m_sent.size()) + count <= m_requests;
}

void RequestWindow::spend(int count, qint64 now)
{
    for (int i = 0; i < count; ++i)
        m_sent.push_back(now);
}

qint64 RequestWindow::nextAllowed(int count, qint64 now) const
{
    if (count > m_requests)
        return std::numeric_limits<qint64>::max();
    // Requests sent before the span that ends now no longer count.
    const auto first = std::upper_bound(m_sent.cbegin(), m_sent.cend(), now - m_perMs);
    const qint64 inSpan = qint64(m_sent.cend() - first);
    const qint64 excess = inSpan + count - m_requests;
    if (excess <= 0)
        return now;
    // The span has room once the excess-th oldest request in it has left.
    return *(first + (excess - 1)) + m_perMs;
}

} // namespace vantix::server
