#pragma once

#include "App/StatusNotifierTypes.h"
#include "App/Tray.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QMenu>

class DBusMenuExporter;
class QDBusServiceWatcher;

// The icon as a StatusNotifierItem of our own on the session bus, for the panels that host
// such items (KDE, xfce4-panel, waybar, GNOME's AppIndicator extension). Unlike Qt's tray
// icon, it passes on the point the panel reports with a click, so that the popover can open
// there. The menu is exported for the panel to draw. It registers with the
// StatusNotifierWatcher now and again each time a watcher appears (a panel restarted).
class StatusNotifierItem : public Tray
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<SniPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(QList<SniPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(QList<SniPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    static constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";

    // `iconName` and `themePath` name the same picture in an icon theme, for panels that
    // prefer a themed icon; either may be empty.
    StatusNotifierItem(const QIcon &icon, const QString &iconName, const QString &themePath,
                       const QDBusConnection &bus = QDBusConnection::sessionBus(),
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Exports the item and the menu and registers with the watcher.
    void show() override;

    // True once a watcher accepted the item; `registeredWithWatcher` tells each time.
    bool isRegistered() const { return m_registered; }
    // Whether a watcher is on `bus` now.
    static bool watcherPresent(const QDBusConnection &bus = QDBusConnection::sessionBus());

    void setIcon(const QIcon &icon, const QString &iconName, const QString &themePath);
    // New pixmaps for the scheme; the themed name stays, for hosts that tint it themselves.
    void setColorScheme(ColorScheme scheme) override;
    // The tooltip's text under its title; hosts that read the tooltip tell it on hover, and
    // to screen readers.
    void setSummary(const QString &summary) override;

    QString serviceName() const { return m_serviceName; }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("quillmar"); }
    QString title() const { return QStringLiteral("Quillmar"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return m_iconName; }
    SniPixmaps iconPixmap() const { return m_pixmaps; }
    QString iconThemePath() const { return m_themePath; }
    QString emptyName() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

    // The point clamped to the bounding box of the screens (0, 0 without screens).
    static QPoint onScreens(int x, int y);

public Q_SLOTS:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString &status);

    void registeredWithWatcher(bool accepted);

private:
    void registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_iconName;
    QString m_themePath;
    SniPixmaps m_pixmaps;
    QString m_summary;
    QMenu m_menu;
    DBusMenuExporter *m_menuExporter = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_exported = false;
    bool m_registered = false;
};
