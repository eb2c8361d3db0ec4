/*
 * Provides a one-shot timer on the boot clock. A kernel timer descriptor is watched by a socket
 * notifier that is enabled only while the timer is armed, and a readable descriptor emits timeout.
 * When the descriptor can't be created, or the wait isn't positive, Qt's single-shot timer emits
 * timeout instead. sleepOnBootClock wraps one timer in a coroutine that resumes on that signal.
 */
#include "platform/BootClock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vantix {

BootClockTimer::BootClockTimer(QObject *parent) : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_notifier->setEnabled(false);
        connect(m_notifier, &QSocketNotifier::activated, this, &BootClockTimer::onReadable);
    }
}

BootClockTimer::~BootClockTimer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void BootClockTimer::start(double seconds)
{
    if (m_fd < 0 || !(seconds > 0)) {
        // Without a boot-clock timer (or for no wait at all) fall back to Qt's timer.
        const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000, 0.0, 2.0e9) : 2.0e9;
        QTimer::singleShot(std::chrono::milliseconds(qint64(ms)), this, &BootClockTimer::timeout);
        return;
    }
    const double whole = std::floor(std::min(seconds, 1.0e12));
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(whole);
    expiry.it_value.tv_nsec = static_cast<long>((std::min(seconds, 1.0e12) - whole) * 1e9);
    // An all-zero it_value disarms a timerfd, so a wait that rounds to zero nanoseconds, such as
    // 1e-10 seconds, gets 1 ns.
    if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0)
        expiry.it_value.tv_nsec = 1;
    ::timerfd_settime(m_fd, 0, &expiry, nullptr);
    m_notifier->setEnabled(true);
}

void BootClockTimer::onReadable()
{
    uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    m_notifier->setEnabled(false);
    Q_EMIT timeout();
}

QCoro::Task<> sleepOnBootClock(double seconds)
{
    BootClockTimer timer;
    timer.start(seconds);
    co_await qCoro(&timer, &BootClockTimer::timeout);
}

} // namespace vantix
