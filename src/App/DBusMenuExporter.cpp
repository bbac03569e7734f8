/*
 * Answers a tray host's calls about a QMenu by reading the menu's current action list each time,
 * with no cached copy. Layout and property answers share one property map per entry, and click
 * events lead to the QAction itself. Ids are positions, so inserting or removing an action shifts
 * the ids of those after it. Once the menu is destroyed its QPointer turns null, the root has no
 * children and other ids match nothing.
 */
#include "App/DBusMenuExporter.h"

#include <QAction>
#include <QDBusArgument>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace {

// More than any menu of ours has entries; a caller asking for more is answered this many.
constexpr qsizetype maximumIdsPerCall = 1024;

} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    StatusNotifierTypes::registerTypes();
}

bool DBusMenuExporter::exportOn(const QDBusConnection &connection, const QString &path)
{
    QDBusConnection bus = connection;
    return bus.registerObject(path, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties);
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    // Ids below 1 have no action, which covers the root and negative ids from a caller. With three
    // actions, ids 1 to 3 give indexes 0 to 2, and 4 gives null.
    if (!m_menu || id < 1)
        return nullptr;
    const QList<QAction *> actions = m_menu->actions();
    return id <= actions.size() ? actions.at(id - 1) : nullptr;
}

QVariantMap DBusMenuExporter::propertiesOf(int id, const QStringList &names) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction *action = actionOf(id)) {
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            properties.insert(QStringLiteral("label"), action->text());
            properties.insert(QStringLiteral("enabled"), action->isEnabled());
        }
        properties.insert(QStringLiteral("visible"), action->isVisible());
    }
    // An empty list of names means no filter. Otherwise erase already returns the entry after the
    // removed one, so the loop must not advance again.
    if (!names.isEmpty()) {
        for (auto it = properties.begin(); it != properties.end();)
            it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    }
    return properties;
}

DBusMenuLayoutItem DBusMenuExporter::layout() const
{
    DBusMenuLayoutItem root{0, propertiesOf(0, {}), {}};
    const int count = m_menu ? static_cast<int>(m_menu->actions().size()) : 0;
    for (int id = 1; id <= count; ++id)
        root.children.append({id, propertiesOf(id, {}), {}});
    return root;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layout)
{
    DBusMenuLayoutItem whole = this->layout();
    if (parentId == 0) {
        layout = whole;
        // The menu is one level deep, so any depth other than 0, including -1, returns the full
        // list.
        if (recursionDepth == 0)
            layout.children.clear();
    } else {
        // No entry has a submenu, so the depth does not matter here; an unknown id comes back with
        // an empty property map, not an error.
        layout = {parentId, propertiesOf(parentId, {}), {}};
    }
    if (!propertyNames.isEmpty()) {
        layout.properties = propertiesOf(layout.id, propertyNames);
        for (DBusMenuLayoutItem &child : layout.children)
            child.properties = propertiesOf(child.id, propertyNames);
    }
    return m_revision;
}

QList<DBusMenuItemProperties> DBusMenuExporter::GetGroupProperties(const QList<int> &ids,
                                                                   const QStringList &propertyNames)
{
    QList<DBusMenuItemProperties> list;
    for (int id : ids.first(std::min(ids.size(), maximumIdsPerCall))) {
        if (id == 0 || actionOf(id))
            list.append({id, propertiesOf(id, propertyNames)});
    }
    return list;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    return QDBusVariant(propertiesOf(id, {name}).value(name));
}

void DBusMenuExporter::trigger(int id)
{
    // The action is looked up and its state read at the time of the call, so a click on an entry
    // disabled since the host drew it does nothing.
    QAction *action = actionOf(id);
    if (!action || action->isSeparator() || !action->isEnabled())
        return;
    // After the bus call has been answered: the action may quit the app.
    QTimer::singleShot(0, action, &QAction::trigger);
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (eventId == QLatin1String("clicked"))
        trigger(id);
}

QList<int> DBusMenuExporter::EventGroup(const QList<DBusMenuEvent> &events)
{
    QList<int> unknown;
    for (const DBusMenuEvent &event : events.first(std::min(events.size(), maximumIdsPerCall))) {
        // The root is not reported as unknown, and a click on it ends in trigger, which ignores it
        // because id 0 has no action.
        if (event.id != 0 && !actionOf(event.id))
            unknown.append(event.id);
        else if (event.eventId == QLatin1String("clicked"))
            trigger(event.id);
    }
    return unknown;
}

bool DBusMenuExporter::AboutToShow(int)
{
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
{
    idErrors.clear();
    return {};
}
