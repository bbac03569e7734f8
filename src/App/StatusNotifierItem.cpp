/*
 * Puts a tray item on the session bus and turns the panel's calls into the Tray signals. show()
 * exports the item and its menu, claims the bus name and only then announces that name to the
 * watcher, which it does again whenever the watcher changes owner. The setters store state that
 * hosts read through the exported properties, and once exported they emit a signal without data
 * that tells hosts to read again. Clicks arrive as the scriptable slots, whose points pass through
 * onScreens() before use.
 */
#include "App/StatusNotifierItem.h"

#include "App/DBusMenuExporter.h"
#include "Views/BrandArt.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

} // namespace

// The service name carries the process id, so two running instances do not compete for one name:
// process 4321 becomes org.kde.StatusNotifierItem-4321-1. Nothing reaches the bus until show().
StatusNotifierItem::StatusNotifierItem(const QIcon &icon, const QString &iconName,
                                       const QString &themePath, const QDBusConnection &bus,
                                       QObject *parent)
    : Tray(parent), m_bus(bus), m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                                                  .arg(QCoreApplication::applicationPid())),
      m_iconName(iconName), m_themePath(themePath), m_pixmaps(StatusNotifierTypes::pixmapsOf(icon))
{
    // The custom structs must be known to QtDBus before the item or the menu is exported, since
    // their properties and replies carry them.
    StatusNotifierTypes::registerTypes();
    QAction *open = m_menu.addAction(QStringLiteral("Open Quillmar"));
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(QStringLiteral("Quit"));
    connect(open, &QAction::triggered, this, &Tray::windowRequested);
    connect(quit, &QAction::triggered, this, &Tray::quitRequested);
    m_menuExporter = new DBusMenuExporter(&m_menu, this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!m_exported)
        return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(menuPath);
    m_bus.unregisterObject(itemPath);
}

bool StatusNotifierItem::watcherPresent(const QDBusConnection &bus)
{
    // The interface is null when the bus is not connected, which counts as no watcher.
    const QDBusConnectionInterface *daemon = bus.interface();
    return daemon && daemon->isServiceRegistered(QString::fromLatin1(watcherService));
}

void StatusNotifierItem::show()
{
    if (m_exported)
        return;
    // Leaves m_exported false, so a later call to show() starts from the beginning.
    if (!m_bus.isConnected())
        return;
    // Only slots and signals marked Q_SCRIPTABLE go on the bus; registeredWithWatcher stays within
    // the process. Both objects are exported before the name is claimed and announced, so a host
    // that reacts at once finds something to read.
    m_exported = m_bus.registerObject(itemPath, this,
                                      QDBusConnection::ExportScriptableSlots |
                                          QDBusConnection::ExportScriptableSignals |
                                          QDBusConnection::ExportAllProperties);
    m_menuExporter->exportOn(m_bus, menuPath);
    m_bus.registerService(m_serviceName);

    // A watcher that comes later (the panel started after us, or restarted) learns of the
    // item the same way.
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(watcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    // An empty new owner means the watcher has left: the item then counts as unregistered, and the
    // next owner triggers a new registration.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                m_registered = false;
                if (!newOwner.isEmpty())
                    registerWithWatcher();
            });
    registerWithWatcher();
}

// Sends the call without blocking, and the reply sets m_registered. An error is not retried here;
// the next attempt comes when the watcher's owner changes.
void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QStringLiteral("/StatusNotifierWatcher"),
        QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *done) {
                // Deferred, because the object is still emitting the signal being handled.
                done->deleteLater();
                m_registered = !done->isError();
                Q_EMIT registeredWithWatcher(m_registered);
            });
}

void StatusNotifierItem::setIcon(const QIcon &icon, const QString &iconName,
                                 const QString &themePath)
{
    m_pixmaps = StatusNotifierTypes::pixmapsOf(icon);
    m_iconName = iconName;
    m_themePath = themePath;
    // Before the export no host can have read the old values, so storing them is enough. The
    // tooltip is announced too, as it carries the icon name.
    if (m_exported) {
        Q_EMIT NewIcon();
        Q_EMIT NewToolTip();
    }
}

void StatusNotifierItem::setColorScheme(ColorScheme scheme)
{
    setIcon(BrandArt::trayIcon(scheme), m_iconName, m_themePath);
}

void StatusNotifierItem::setSummary(const QString &summary)
{
    // An unchanged text sends nothing, which spares hosts a needless read each time the store
    // reports a change with the same counts.
    if (summary == m_summary)
        return;
    m_summary = summary;
    if (m_exported)
        Q_EMIT NewToolTip();
}

SniToolTip StatusNotifierItem::toolTip() const
{
    // The image list stays empty, so the tooltip's picture rests on the icon name alone.
    return {m_iconName, {}, title(), m_summary};
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(menuPath);
}

QPoint StatusNotifierItem::onScreens(int x, int y)
{
    // Whoever is on the bus may send any point: brought onto the screens before any arithmetic.
    QRect screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens |= screen->geometry();
    // An empty rectangle has its right edge left of its left edge, and std::clamp requires ordered
    // bounds.
    if (screens.isEmpty())
        return {};
    // QRect's right() and bottom() are the last pixels inside: on a single 1920 × 1080 screen at
    // the origin, 5000, -10 becomes 1919, 0. With screens of unequal size the result may still lie
    // in a gap between them.
    return {std::clamp(x, screens.left(), screens.right()),
            std::clamp(y, screens.top(), screens.bottom())};
}

// A click at 100, 20 gives a 1 × 1 anchor there, while 0, 0 gives an empty one, even if the click
// really was in that corner.
void StatusNotifierItem::Activate(int x, int y)
{
    // Hosts that do not know where the click was send 0, 0.
    Q_EMIT popoverRequested(x == 0 && y == 0 ? QRect() : QRect(onScreens(x, y), QSize(1, 1)));
}

void StatusNotifierItem::SecondaryActivate(int, int)
{
    Q_EMIT windowRequested();
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    // Only hosts that do not read the exported menu ask for this.
    m_menu.popup(onScreens(x, y));
}

// Does nothing, but stays exported so that a host's scroll call finds its method.
void StatusNotifierItem::Scroll(int, const QString &) {}
