/*
 * Runs one pause at a time on a timerfd, or on a QObject timer when none could be created. start()
 * arms whichever exists; its expiry arrives through onReadable() or timerEvent(), and both clear
 * the active flag before they emit timeout().
 */
#include "Platform/linux/BootClockTimer.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>

BootClockTimer::BootClockTimer(QObject *parent) : QObject(parent)
{
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &BootClockTimer::onReadable);
    }
}

BootClockTimer::~BootClockTimer()
{
    // The notifier goes first, so it never watches a descriptor that is already closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void BootClockTimer::start(std::chrono::milliseconds interval)
{
    // Restarting replaces the running pause, and an expiry of the old one is not taken for the
    // new.
    stop();
    m_active = true;
    if (m_fd < 0) {
        m_fallbackTimer = startTimer(interval, Qt::PreciseTimer);
        return;
    }
    // A zero it_value would disarm the timer: one nanosecond means "due now".
    const auto ns = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count());
    itimerspec spec{};
    // 1500 ms gives 1 s and 500000000 ns; the nanosecond part has to stay below one second.
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
    ::timerfd_settime(m_fd, 0, &spec, nullptr);
}

void BootClockTimer::stop()
{
    m_active = false;
    if (m_fallbackTimer != 0) {
        killTimer(m_fallbackTimer);
        m_fallbackTimer = 0;
    }
    if (m_fd >= 0) {
        itimerspec disarm{};
        ::timerfd_settime(m_fd, 0, &disarm, nullptr);
        // Drop an expiry that was already pending, so it cannot fire after stop().
        quint64 expirations = 0;
        while (::read(m_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
    }
}

void BootClockTimer::onReadable()
{
    quint64 expirations = 0;
    // The descriptor is non-blocking: with no expiry left to read this fails at once, and no
    // timeout is emitted.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    if (!m_active)
        return;
    // Cleared before the signal, so a slot may call start() again and find its new pause kept.
    m_active = false;
    Q_EMIT timeout();
}

void BootClockTimer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_fallbackTimer)
        return;
    // startTimer() repeats until killed; this makes the fallback single-shot too.
    killTimer(m_fallbackTimer);
    m_fallbackTimer = 0;
    m_active = false;
    Q_EMIT timeout();
}
