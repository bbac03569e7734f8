#include "App/TrayHostWatcher.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

TrayHostWatcher::TrayHostWatcher(std::chrono::milliseconds patience, QObject *parent)
    : QObject(parent), m_patience(patience)
{
    // The XEmbed tray manager has no bus name to watch; Qt tells it on asking, so ask often.
    m_poll.setInterval(200);
    connect(&m_poll, &QTimer::timeout, this, &TrayHostWatcher::check);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { decide(QSystemTrayIcon::isSystemTrayAvailable()); });
}

void TrayHostWatcher::start()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        decide(true);
        return;
    }
    m_watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                        QDBusConnection::sessionBus(),
                                        QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::check);
    m_poll.start();
    m_deadline.start(m_patience);
}

void TrayHostWatcher::check()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        decide(true);
}

void TrayHostWatcher::decide(bool available)
{
    if (m_decided)
        return;
    m_decided = true;
    m_poll.stop();
    m_deadline.stop();
    Q_EMIT decided(available);
}
