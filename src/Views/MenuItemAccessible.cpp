/*
 * Supplies Qt's accessibility layer with an interface for actions that sit in a menu. Once install
 * has registered the factory, Qt asks it for an interface by class name, and the object built
 * there answers from the live menu and action each time, storing no state of its own. A submenu is
 * its single child, and that also decides whether the entry offers to be pressed or to show its
 * menu. Both objects are held weakly, so the methods check them before use.
 */
#include "Views/MenuItemAccessible.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <mutex>

namespace {

QAccessibleInterface *factory(const QString &key, QObject *object)
{
    // Qt tries an object's own class name and then those of its base classes, so subclasses of
    // QAction get here too. The match is what makes the static cast below valid.
    if (key != QLatin1String("QAction"))
        return nullptr;
    auto *action = static_cast<QAction *>(object);
    const QList<QObject *> owners = action->associatedObjects();
    for (QObject *owner : owners) {
        // An action can be attached to several widgets; the first menu among them is the one
        // reported. Without a menu the factory declines, and Qt looks further.
        if (auto *menu = qobject_cast<QMenu *>(owner))
            return new MenuItemAccessible(menu, action);
    }
    return nullptr;
}

QString withoutMnemonic(QString text)
{
    // "&&" is a literal ampersand, a single one marks the mnemonic.
    text.replace(QLatin1String("&&"), QStringLiteral("\u0001"));
    // The placeholder keeps literal ampersands out of this removal: "Save && &Quit" ends as "Save
    // & Quit".
    text.remove(u'&');
    text.replace(u'\u0001', u'&');
    return text;
}

} // namespace

MenuItemAccessible::MenuItemAccessible(QMenu *menu, QAction *action)
    : m_menu(menu), m_action(action)
{}

void MenuItemAccessible::install()
{
    static std::once_flag installed;
    // Later calls do nothing, so any code that makes a menu can call install without checking.
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
}

bool MenuItemAccessible::isValid() const
{
    // The pointers become null when the menu or action is destroyed, which an interface still held
    // by an assistive tool may outlive.
    return m_menu && m_action;
}

QObject *MenuItemAccessible::object() const
{
    return m_action;
}

QWindow *MenuItemAccessible::window() const
{
    return m_menu ? m_menu->window()->windowHandle() : nullptr;
}

QAccessibleInterface *MenuItemAccessible::parent() const
{
    return m_menu ? QAccessible::queryAccessibleInterface(m_menu.data()) : nullptr;
}

QAccessibleInterface *MenuItemAccessible::child(int index) const
{
    if (index == 0 && m_action && m_action->menu())
        return QAccessible::queryAccessibleInterface(m_action->menu());
    return nullptr;
}

int MenuItemAccessible::childCount() const
{
    return m_action && m_action->menu() ? 1 : 0;
}

int MenuItemAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child && m_action && child->object() == m_action->menu() ? 0 : -1;
}

QAccessibleInterface *MenuItemAccessible::childAt(int x, int y) const
{
    QAccessibleInterface *submenu = child(0);
    return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
}

QString MenuItemAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name:
        return withoutMnemonic(m_action->text());
    case QAccessible::Accelerator:
        return m_action->shortcut().toString(QKeySequence::NativeText);
    default:
        return {};
    }
}

QRect MenuItemAccessible::rect() const
{
    if (!isValid())
        return {};
    const QRect local = m_menu->actionGeometry(m_action);
    // The menu gives the entry's place in its own coordinates, while assistive tools expect screen
    // coordinates.
    return QRect(m_menu->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role MenuItemAccessible::role() const
{
    if (!m_action)
        return QAccessible::MenuItem;
    if (m_action->isSeparator())
        return QAccessible::Separator;
    // Qt's bridge does not pass on that an entry can be checked, only that it is: a toggle
    // and a choice read as what they are, a check box and a radio button.
    if (m_action->isCheckable()) {
        const QActionGroup *group = m_action->actionGroup();
        // Only a group that allows one choice makes radio buttons; a checkable entry in no group,
        // or in one that allows several, is a check box.
        return group && group->isExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    return QAccessible::MenuItem;
}

QAccessible::State MenuItemAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.invisible = !m_menu->isVisible() || !m_action->isVisible();
    state.focused = m_menu->activeAction() == m_action;
    state.focusable = !m_action->isSeparator();
    // A separator counts as disabled even if its action is enabled, as there is nothing to
    // activate.
    state.disabled = m_action->isSeparator() || !m_action->isEnabled();
    state.checkable = m_action->isCheckable();
    state.checked = m_action->isChecked();
    state.hasPopup = m_action->menu() != nullptr;
    return state;
}

void *MenuItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast must come before the conversion to void*: the action interface is the second base
    // class, so its address differs from that of this object.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                : nullptr;
}

QStringList MenuItemAccessible::actionNames() const
{
    if (!isValid() || m_action->isSeparator())
        return {};
    return {m_action->menu() ? showMenuAction() : pressAction()};
}

void MenuItemAccessible::doAction(const QString &name)
{
    if (!isValid() || !m_action->isEnabled())
        return;
    if (name == pressAction() && !m_action->menu()) {
        m_action->trigger();
        // As a click does: the entry chosen, its menus close.
        for (QMenu *menu = m_menu; menu;) {
            menu->hide();
            // Climbs from a submenu to the menus that contain it and stops at the first parent
            // that is not a menu, or at none.
            menu = qobject_cast<QMenu *>(menu->parentWidget());
        }
    } else if (name == showMenuAction() && m_action->menu()) {
        // Asking again while the submenu is open closes it, so the one action works both ways.
        if (m_action->menu()->isVisible()) {
            m_action->menu()->hide();
        } else {
            // Opens it, as resting the pointer on the entry does.
            m_menu->setActiveAction(m_action);
        }
    }
}

QStringList MenuItemAccessible::keyBindingsForAction(const QString &) const
{
    if (!isValid() || m_action->shortcut().isEmpty())
        return {};
    return {m_action->shortcut().toString(QKeySequence::NativeText)};
}
