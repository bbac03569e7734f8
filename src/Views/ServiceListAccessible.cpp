/*
 * Presents the service list to assistive tools as a tree of list, rows and row buttons, where rows
 * and buttons have no QObject of their own. Rows are kept by service id, so an interface stays
 * with its service when the order changes. Interfaces are made on first request, registered with
 * QAccessible and deleted through their ids by the level above. Answers are read from the model
 * and view when asked, and actions go back through the view. The static functions report model
 * changes: rowsAboutToBeRemoved and aboutToReset have to run before the change, the others after
 * it.
 */
#include "Views/ServiceListAccessible.h"

#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"

#include <QItemSelectionModel>
#include <QKeySequence>
#include <QPointer>

#include <array>
#include <mutex>
#include <optional>

namespace {

using Control = ServiceRowDelegate::Control;

// The order is the child index of the buttons within a row: open is 0, more is 3.
// RowAccessible::child and controlInterface both count on it.
constexpr std::array<Control, 4> buttons{Control::open, Control::copy, Control::stop,
                                         Control::more};

QString buttonName(Control control)
{
    const QString tip = ServiceRowDelegate::toolTip(control);
    // A control without a tool tip would have no name to be announced by, so it gets this one.
    return tip.isEmpty() ? QStringLiteral("More Actions") : tip;
}

// The keys that do on the selected row what a button does.
QString keyOf(Control control)
{
    switch (control) {
    case Control::open:
    case Control::body:
        return QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText);
    case Control::copy:
        return QKeySequence(Qt::CTRL | Qt::Key_C).toString(QKeySequence::NativeText);
    case Control::stop:
        return QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText);
    case Control::more:
        return QKeySequence(Qt::SHIFT | Qt::Key_F10).toString(QKeySequence::NativeText);
    case Control::none:
        break;
    }
    return {};
}

// What a row offers a tool by name, with its key: its buttons' actions and "Copy Port"; the
// last opens the row menu.
struct RowAction
{
    const char *name;
    // Empty where no single command fits; doAction then triggers the row's `more` control.
    std::optional<RowMenu::Command> command;
    QKeyCombination key;
};
// The names double as identifiers: doAction and keyBindingsForAction compare against them exactly.
// The keys are merely reported to tools, so a key handled differently elsewhere has to be changed
// here and in keyOf as well.
const std::array<RowAction, 5> rowActions{{
    {"Open", RowMenu::Command::openInBrowser, QKeyCombination(Qt::Key_Return)},
    {"Copy URL", RowMenu::Command::copyUrl, QKeyCombination(Qt::ControlModifier, Qt::Key_C)},
    {"Copy Port", RowMenu::Command::copyPort,
     QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)},
    {"Stop", RowMenu::Command::stop, QKeyCombination(Qt::Key_Delete)},
    {"Show Menu", std::nullopt, QKeyCombination(Qt::ShiftModifier, Qt::Key_F10)},
}};

// Whether the row's buttons are drawn: under the pointer, or with the keyboard on one.
bool buttonsShown(const ServiceListView *view, const QString &id)
{
    return view->hoverProgress(id) > 0.0 ||
           (view->selectedId() == id && view->focusedButton() != Control::none);
}

// One of a row's buttons.
class RowButtonAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The plain pointer to the row holds because the row deletes its buttons in its own destructor
    // and so outlives them.
    RowButtonAccessible(ServiceListView *view, QAccessibleInterface *row, QString id,
                        Control control)
        : m_view(view), m_row(row), m_id(std::move(id)), m_control(control)
    {}

    // The id is looked up anew each time, so a button turns invalid as soon as its service leaves
    // the model or the view is destroyed.
    bool isValid() const override { return m_view && m_view->serviceModel()->row(m_id) >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_row->window(); }
    QAccessibleInterface *parent() const override { return m_row; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? buttonName(m_control) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // controlRect answers in viewport coordinates, while accessibility tools expect screen
        // coordinates.
        const QRect local = m_view->controlRect(m_id, m_control);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override
    {
        return m_control == Control::more ? QAccessible::ButtonMenu : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invalid = !isValid();
        // The remaining flags ask the view about this service, so they are skipped once it is
        // gone.
        if (!isValid())
            return state;
        state.focusable = true;
        // The selected row shares the view's focus with its buttons: this flag needs the button to
        // hold it, and the row's own flag needs none of them to.
        state.focused = m_view->hasFocus() && m_view->selectedId() == m_id &&
                        m_view->focusedButton() == m_control;
        // Reported showing only while drawn.
        state.invisible = !buttonsShown(m_view, m_id) || m_row->state().invisible;
        state.offscreen = state.invisible;
        state.hasPopup = m_control == Control::more;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }

    QStringList actionNames() const override
    {
        return {m_control == Control::more ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        // A name this button does not offer is ignored, as is a request that arrives after the
        // service has gone.
        if (isValid() && actionNames().contains(name))
            m_view->trigger(m_id, m_control);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        return actionNames().contains(name) ? QStringList{keyOf(m_control)} : QStringList{};
    }

private:
    QPointer<ServiceListView> m_view;
    QAccessibleInterface *m_row;
    QString m_id;
    Control m_control;
};

// One row: the service it shows, by id.
class RowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RowAccessible(ServiceListView *view, QString id) : m_view(view), m_id(std::move(id)) {}
    ~RowAccessible() override
    {
        // Zero marks a button that was never asked for. The others belong to QAccessible's
        // registry and have to be deleted through their ids, not with delete.
        for (QAccessible::Id button : std::as_const(m_buttons)) {
            if (button)
                QAccessible::deleteAccessibleInterface(button);
        }
    }

    bool isValid() const override { return row() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list() ? list()->window() : nullptr; }
    QAccessibleInterface *parent() const override { return list(); }
    int childCount() const override { return int(buttons.size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount() || !m_view)
            return nullptr;
        // A reference into the mutable array, so the id registered below is remembered and later
        // calls return the same interface.
        QAccessible::Id &id = m_buttons[std::size_t(index)];
        if (!id) {
            id = QAccessible::registerAccessibleInterface(new RowButtonAccessible(
                m_view, const_cast<RowAccessible *>(this), m_id, buttons[std::size_t(index)]));
        }
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Looks just at buttons already made; one that was never handed out cannot be what the
        // caller holds.
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            if (m_buttons[i] && QAccessible::accessibleInterface(m_buttons[i]) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Null tells the caller that the point lies on none of the buttons, which leaves the row
        // itself as the match.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *button = child(i);
            if (button && button->rect().contains(x, y))
                return button;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        // A negative row also covers a destroyed view, so m_view can be used freely after this
        // check.
        const int at = row();
        if (at < 0)
            return {};
        const QModelIndex index = m_view->serviceModel()->index(at);
        switch (t) {
        case QAccessible::Name:
            return index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_view->controlRect(m_id, Control::body);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invalid = !isValid();
        state.focusable = true;
        state.selectable = true;
        if (isValid()) {
            // From the selection itself, which changes before the view's own record of it:
            // a tool told of the change reads the new state.
            const QModelIndex index = m_view->serviceModel()->index(row());
            state.selected = m_view->selectionModel()->isSelected(index);
            // Uses the view's current index together with the absence of a focused button, so that
            // the row and one of its buttons are not both reported as focused.
            state.focused = m_view->hasFocus() && m_view->currentIndex() == index &&
                            m_view->focusedButton() == Control::none;
            state.invisible =
                !m_view->viewport()->rect().intersects(m_view->controlRect(m_id, Control::body));
            state.offscreen = state.invisible;
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        for (const RowAction &action : rowActions)
            names << QString::fromLatin1(action.name);
        return names;
    }
    void doAction(const QString &name) override
    {
        if (!isValid())
            return;
        for (const RowAction &action : rowActions) {
            if (name != QLatin1String(action.name))
                continue;
            // A command goes straight to the service by id, without needing the row to be selected
            // first.
            if (action.command)
                m_view->performOn(m_id, *action.command);
            else
                m_view->trigger(m_id, Control::more);
        }
    }
    // Needs no valid row, since the keys are the same for all services.
    QStringList keyBindingsForAction(const QString &name) const override
    {
        for (const RowAction &action : rowActions) {
            if (name == QLatin1String(action.name))
                return {QKeySequence(action.key).toString(QKeySequence::NativeText)};
        }
        return {};
    }

private:
    // Gives -1 for a destroyed view, and a negative row for a service no longer listed; isValid,
    // text and state build on this.
    int row() const { return m_view ? m_view->serviceModel()->row(m_id) : -1; }
    QAccessibleInterface *list() const
    {
        // Asked for anew and not stored, so a row does not keep a pointer to a list interface that
        // may have been deleted.
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }

    QPointer<ServiceListView> m_view;
    QString m_id;
    // Zero until child() first makes the button; mutable because child() is const.
    mutable std::array<QAccessible::Id, buttons.size()> m_buttons{};
};

// Null for other objects lets Qt go on to its other factories. The class name is ignored, as the
// cast also recognises subclasses.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<ServiceListView *>(object))
        return new ServiceListAccessible(view);
    return nullptr;
}

} // namespace

ServiceListAccessible::ServiceListAccessible(ServiceListView *view)
    : QAccessibleWidget(view, QAccessible::List)
{}

ServiceListAccessible::~ServiceListAccessible()
{
    // Deleting a row also deletes its buttons, through the row's destructor.
    for (QAccessible::Id row : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(row);
}

// Has to run before the list's interface is first requested: Qt caches the interface an object was
// given, and a generic one would make of() return null. Repeated calls are harmless, as the
// factory is installed once.
void ServiceListAccessible::install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(factory); });
}

ServiceListView *ServiceListAccessible::view() const
{
    // The constructor accepts nothing but a ServiceListView, so the cast needs no check.
    return static_cast<ServiceListView *>(widget());
}

int ServiceListAccessible::childCount() const
{
    // Counts services, not the child widgets that QAccessibleWidget would report.
    return view()->serviceModel()->rowCount();
}

// Finds or makes the interface of the service now at `index`. Since the map is keyed by id, a
// service that moves from row 0 to row 5 keeps its interface.
QAccessibleInterface *ServiceListAccessible::child(int index) const
{
    const ServiceListModel *model = view()->serviceModel();
    if (index < 0 || index >= model->rowCount())
        return nullptr;
    // Rows of services no longer listed go, once there are more of them than rows.
    for (auto it = m_rows.begin(); m_rows.size() > model->rowCount() && it != m_rows.end();) {
        // With three rows listed, four entries of which one is stale lose that one. Three entries
        // with one stale are left alone until another row adds a fourth.
        if (model->row(it.key()) >= 0) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(it.value());
        // erase returns the next position, so the loop moves on without touching the removed
        // entry.
        it = m_rows.erase(it);
    }
    const QString id = model->service(index).id();
    // An id seen for the first time gets a zero entry here, which the registration below fills
    // through the reference.
    QAccessible::Id &row = m_rows[id];
    if (!row)
        row = QAccessible::registerAccessibleInterface(new RowAccessible(view(), id));
    return QAccessible::accessibleInterface(row);
}

int ServiceListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // The position comes from the model, not from the map, whose order says nothing about
        // rows. It is negative for a service that has left.
        if (QAccessible::accessibleInterface(it.value()) == child)
            return view()->serviceModel()->row(it.key());
    }
    return -1;
}

QAccessibleInterface *ServiceListAccessible::childAt(int x, int y) const
{
    // Tools pass screen coordinates, but indexAt expects viewport ones. A point beside or below
    // the rows gives an invalid index and so null.
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
}

ServiceListAccessible *ServiceListAccessible::of(ServiceListView *view)
{
    // With no tool listening the functions below stop here, so model changes build no interfaces.
    // The cast also gives null if the view got some other kind of interface.
    if (!QAccessible::isActive())
        return nullptr;
    return dynamic_cast<ServiceListAccessible *>(QAccessible::queryAccessibleInterface(view));
}

QAccessibleInterface *ServiceListAccessible::controlInterface(ServiceListView *view,
                                                              const QString &id, Control control)
{
    ServiceListAccessible *list = of(view);
    const int row = view->serviceModel()->row(id);
    if (!list || row < 0)
        return nullptr;
    QAccessibleInterface *rowInterface = list->child(row);
    // Neither value names a button, so the row itself stands for them.
    if (control == Control::none || control == Control::body || !rowInterface)
        return rowInterface;
    // The position in `buttons` is the child index: stop is found at 2 and gives child 2.
    const auto at = std::find(buttons.begin(), buttons.end(), control);
    return at == buttons.end() ? nullptr : rowInterface->child(int(at - buttons.begin()));
}

void ServiceListAccessible::forget(const QString &id)
{
    // The remembered texts go too, so a service that comes back is not compared with what was said
    // about its earlier row.
    m_announced.remove(id);
    const QAccessible::Id row = m_rows.take(id);
    if (row)
        QAccessible::deleteAccessibleInterface(row);
}

void ServiceListAccessible::rowsAboutToBeRemoved(ServiceListView *view, int first, int last)
{
    ServiceListAccessible *list = of(view);
    if (!list)
        return;
    // While the rows are still valid, which the announcement needs; then they go at once,
    // so that nobody asks about them after.
    for (int row = first; row <= last; ++row) {
        const QString id = view->serviceModel()->service(row).id();
        // A row without an interface has nothing to announce or delete.
        if (!list->m_rows.contains(id))
            continue;
        // The event is built from the interface, as a row has no QObject to name. It has to be
        // sent before forget() deletes that interface.
        QAccessibleEvent removed(list->child(row), QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&removed);
        list->forget(id);
    }
}

void ServiceListAccessible::rowsInserted(ServiceListView *view, int first, int last)
{
    ServiceListAccessible *list = of(view);
    if (!list)
        return;
    for (int row = first; row <= last; ++row) {
        QAccessibleInterface *added = list->child(row);
        // Remembers what tools can read at this point; rowsChanged compares against it to tell
        // which text differs.
        list->m_announced.insert(
            view->serviceModel()->service(row).id(),
            {added->text(QAccessible::Name), added->text(QAccessible::Description)});
        QAccessibleEvent created(added, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&created);
    }
}

void ServiceListAccessible::aboutToReset(ServiceListView *view)
{
    ServiceListAccessible *list = of(view);
    if (!list)
        return;
    // For an empty model the range is 0 to -1 and the loop does not run.
    rowsAboutToBeRemoved(view, 0, view->serviceModel()->rowCount() - 1);
    // Rows made for services no longer at their place.
    const QStringList ids = list->m_rows.keys();
    // Walks a copy of the keys, because forget() removes entries from m_rows.
    for (const QString &id : ids)
        list->forget(id);
}

void ServiceListAccessible::reset(ServiceListView *view)
{
    // Meant for after the model has its new content: its rows are announced as created, and an
    // empty model announces nothing.
    rowsInserted(view, 0, view->serviceModel()->rowCount() - 1);
}

void ServiceListAccessible::rowsChanged(ServiceListView *view, int first, int last)
{
    ServiceListAccessible *list = of(view);
    if (!list)
        return;
    for (int row = first; row <= last; ++row) {
        const QString id = view->serviceModel()->service(row).id();
        QAccessibleInterface *changed = list->child(row);
        // Read through the interface, so the comparison uses the very texts a tool would get.
        const std::pair<QString, QString> now{changed->text(QAccessible::Name),
                                              changed->text(QAccessible::Description)};
        const auto before = list->m_announced.find(id);
        const bool known = before != list->m_announced.end();
        // If the description alone differs, just DescriptionChanged is sent, and if neither does,
        // nothing. A service without remembered texts is recorded silently, as there is nothing to
        // compare.
        if (known && before->first != now.first) {
            QAccessibleEvent event(changed, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        if (known && before->second != now.second) {
            QAccessibleEvent event(changed, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
        // Comes last: inserting overwrites the texts `before` points to, and may invalidate the
        // iterator.
        list->m_announced.insert(id, now);
    }
}
