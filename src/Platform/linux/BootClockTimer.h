#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class QSocketNotifier;

// A single-shot timer on the boot-time clock, which keeps counting while the machine is
// suspended: after a wake-up, a pause that has run out fires at once instead of waiting
// its full length again in awake time (which is what QTimer's monotonic clock would do).
class BootClockTimer : public QObject
{
    Q_OBJECT

public:
    explicit BootClockTimer(QObject *parent = nullptr);
    ~BootClockTimer() override;

    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void timeout();

private:
    void onReadable();

    int m_fd = -1;
    bool m_active = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Without a timerfd (not Linux, or refused), an ordinary timer stands in.
    int m_fallbackTimer = 0;
    void timerEvent(QTimerEvent *event) override;
};
