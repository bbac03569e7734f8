#pragma once

#include "App/StatusNotifierTypes.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

// A flat QMenu offered over the session bus as com.canonical.dbusmenu, so that the tray host
// draws the menu itself (in its own style, and on Wayland where our own popup menu could not
// be placed by the icon). An entry's id is its position in the menu plus one; 0 is the root.
class DBusMenuExporter : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);

    // Puts the menu on `connection` at `path`; false when the path is taken.
    bool exportOn(const QDBusConnection &connection, const QString &path);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The entries as the host reads them.
    DBusMenuLayoutItem layout() const;

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   DBusMenuLayoutItem &layout);
    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int> &ids,
                                                     const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const QList<DBusMenuEvent> &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);
    // (Typedef names would hide these from QtDBus: the signatures spell the lists out.)

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<DBusMenuItemProperties> &updated,
                                const QList<DBusMenuItemKeys> &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QAction *actionOf(int id) const;
    QVariantMap propertiesOf(int id, const QStringList &names) const;
    void trigger(int id);

    QPointer<QMenu> m_menu;
    uint m_revision = 1;
};
