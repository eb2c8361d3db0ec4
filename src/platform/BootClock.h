#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

class QSocketNotifier;

namespace vantix {

// A one-shot timer on CLOCK_BOOTTIME, which keeps counting while the machine sleeps (Qt's
// timers use a clock that stops during suspend, so a wait would stretch by the sleep).
class BootClockTimer : public QObject
{
    Q_OBJECT
public:
    explicit BootClockTimer(QObject *parent = nullptr);
    ~BootClockTimer() override;

    // Arms the timer; `seconds` ≤ 0 fires at the next event-loop turn.
    void start(double seconds);

Q_SIGNALS:
    void timeout();

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

// Waits `seconds` on the boot clock without blocking the event loop.
QCoro::Task<> sleepOnBootClock(double seconds);

} // namespace vantix
