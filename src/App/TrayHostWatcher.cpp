#include "App/TrayHostWatcher.h"

#include "App/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>

namespace {

// Our own look at the bus first: where a watcher is, Qt's check would set up its own D-Bus
// tray icon to find out (and keep parts of it for the life of the process).
bool trayAvailable()
{
    return StatusNotifierItem::watcherPresent() || QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace

TrayHostWatcher::TrayHostWatcher(std::chrono::milliseconds patience, QObject *parent)
    : QObject(parent), m_patience(patience)
{
    // The XEmbed tray manager has no bus name to watch; Qt tells it on asking, so ask often.
    m_poll.setInterval(200);
    connect(&m_poll, &QTimer::timeout, this, &TrayHostWatcher::check);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { decide(trayAvailable()); });
}

void TrayHostWatcher::start()
{
    if (trayAvailable()) {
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
    if (trayAvailable())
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
