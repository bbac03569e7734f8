#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QDBusServiceWatcher;

// At login the panel often registers its tray after autostarted apps are already running.
// This waits, a few seconds at most, for a tray to appear (a StatusNotifierWatcher on the
// session bus, or an XEmbed tray manager) before the app decides there is none.
class TrayHostWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TrayHostWatcher(std::chrono::milliseconds patience, QObject *parent = nullptr);

    // Answers once: at once when a tray is there already, else when one appears or
    // `patience` runs out.
    void start();

Q_SIGNALS:
    void decided(bool trayAvailable);

private:
    void check();
    void decide(bool available);

    std::chrono::milliseconds m_patience;
    QTimer m_poll;
    QTimer m_deadline;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_decided = false;
};
