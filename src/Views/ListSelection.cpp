/*
 * Turns the view's focus, key and list-change events into one selected row and, within it, one
 * focused button. Selecting goes in a circle: select and clear work on the view's selection model,
 * and the stored id follows when the view hands the new current index to currentChanged. The
 * button belongs to that id and is dropped when another service is selected. Around a rebuild,
 * aboutToReset has to run before listChanged, which puts the selection back by id.
 */
#include "Views/ListSelection.h"

#include "Views/ServiceListAccessible.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"
#include "Views/ViewStyle.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTimer>

#include <array>
#include <utility>

namespace {

using Control = ServiceRowDelegate::Control;

// The row's buttons in the order Right visits them.
constexpr std::array<Control, 4> buttonOrder{Control::open, Control::copy, Control::stop,
                                             Control::more};

} // namespace

ListSelection::ListSelection(ServiceListView *view) : QObject(view), m_view(view) {}

QString ListSelection::selectedId() const
{
    // The stored id can outlast its row while the list changes, so it counts only while the model
    // still lists it.
    return m_view->serviceModel()->row(m_selectedId) >= 0 ? m_selectedId : QString();
}

bool ListSelection::showsSelected(const QString &id) const
{
    return m_view->hasFocus() && id == m_selectedId;
}

void ListSelection::moveSelection(int step)
{
    const ServiceListModel *model = m_view->serviceModel();
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    const int current = model->row(m_selectedId);
    // With 5 rows, step 1 from row 4 clamps 5 back to 4; with nothing selected, step -1 gives row
    // 4 and step 1 gives row 0.
    const int row =
        current < 0 ? (step > 0 ? 0 : rows - 1) : std::clamp(current + step, 0, rows - 1);
    // The focus comes first, since gaining it can run focusIn, which clears the selection when no
    // row was current before. The target row is already worked out, so that does not alter it.
    m_view->setFocus(Qt::OtherFocusReason);
    select(row);
}

void ListSelection::select(int row)
{
    const QModelIndex index = m_view->serviceModel()->index(row);
    // The id is not stored here; it follows through currentChanged.
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(index);
}

void ListSelection::clear()
{
    // Reset here too, because currentChanged drops the button only when the id changes.
    m_button = Control::none;
    m_view->selectionModel()->clear();
}

Control ListSelection::focusedButton() const
{
    // m_button keeps its value while a menu or another window has the focus, so the same button
    // shows focused again afterwards.
    return m_view->hasFocus() && !selectedId().isEmpty() ? m_button : Control::none;
}

void ListSelection::focusButton(Control button)
{
    // Left on the row itself, or Right on the last button, ends here without a repaint or a second
    // announcement.
    if (button == m_button)
        return;
    m_button = button;
    m_view->updateRow(m_selectedId);
    announceFocus();
}

void ListSelection::announceFocus()
{
    if (!QAccessible::isActive() || !m_view->hasFocus())
        return;
    QAccessibleInterface *focused =
        ServiceListAccessible::controlInterface(m_view, m_selectedId, m_button);
    if (!focused)
        return;
    QAccessibleEvent event(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void ListSelection::currentChanged(const QModelIndex &current)
{
    const QString before = std::exchange(
        m_selectedId,
        current.isValid() ? m_view->serviceModel()->service(current.row()).id() : QString());
    // The same service reported again, at another row for instance, keeps its focused button.
    if (before != m_selectedId)
        m_button = Control::none;
    m_view->updateRow(before);
    m_view->updateRow(m_selectedId);
}

void ListSelection::focusIn(QFocusEvent *event, bool hadCurrent)
{
    // An item view makes its first row current whenever it gains the focus; here only Tab
    // selects one, the window regaining the focus does not.
    const Qt::FocusReason reason = event->reason();
    const bool tabbed = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    if (!hadCurrent && !tabbed)
        clear();
    // Tab lands on a row, selected, and not on the list around it: the one selected before,
    // or the first.
    if (tabbed && m_view->serviceModel()->rowCount() > 0) {
        const int kept = m_view->serviceModel()->row(m_selectedId);
        select(kept >= 0 ? kept : 0);
    }
    // Whether the row is drawn selected depends on the focus, so it needs a repaint even when the
    // selection did not change.
    m_view->updateRow(m_selectedId);
    // After the focus event of the list itself, which would otherwise be the last word.
    QTimer::singleShot(0, this, &ListSelection::announceFocus);
}

void ListSelection::focusOut(QFocusEvent *event)
{
    // A row menu or another window takes the focus for a while; anything else within the
    // view ends the selection, so that it never acts unseen.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        clear();
    // A selection that is kept must still be repainted, as it is no longer drawn once the focus is
    // gone.
    m_view->updateRow(m_selectedId);
}

bool ListSelection::keyPress(QKeyEvent *event)
{
    const ServiceListModel *model = m_view->serviceModel();
    const int row = model->row(m_selectedId);
    // Only these four count; the keypad flag is masked out, so Enter on the keypad is still a
    // plain key.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    // Handled before the check for a selected row, because Up and Down also work without one and
    // then make the first selection.
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveSelection(key == Qt::Key_Down ? 1 : -1);
        return true;
    }
    if (row < 0)
        return false;
    const Service service = model->service(row);
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::KeypadModifier;
    if (plain && (key == Qt::Key_Right || key == Qt::Key_Left)) {
        const auto at = std::find(buttonOrder.begin(), buttonOrder.end(), m_button);
        // -1 stands for the row itself, left of the first button. Right from the row gives 0,
        // Open; Right from More Actions, 3, clamps 4 back to 3; Left from Open returns to -1.
        const int index = at == buttonOrder.end() ? -1 : int(at - buttonOrder.begin());
        const int next =
            std::clamp(index + (key == Qt::Key_Right ? 1 : -1), -1, int(buttonOrder.size()) - 1);
        focusButton(next < 0 ? Control::none : buttonOrder[std::size_t(next)]);
        return true;
    }
    const bool presses = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (plain && presses && m_button != Control::none) {
        // A held key presses the button once; its repeats are still consumed, so they do not reach
        // the view around the list.
        if (!event->isAutoRepeat()) {
            m_view->trigger(m_selectedId, m_button);
            if (m_button == Control::more)
                ViewStyle::focusFirstEntry(m_view->openMenu());
        }
        return true;
    }
    // Return gets here only while the row itself has the focus, as a focused button has taken it
    // above. Space on the row matches nothing below and is passed on.
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        m_view->perform(RowMenu::Command::openInBrowser, service);
    } else if (key == Qt::Key_C && modifiers == Qt::ControlModifier) {
        m_view->perform(RowMenu::Command::copyUrl, service);
    } else if (key == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        m_view->perform(RowMenu::Command::copyPort, service);
    } else if (plain && key == Qt::Key_Delete) {
        m_view->perform(RowMenu::Command::stop, service);
    } else if ((plain && key == Qt::Key_Menu) ||
               (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        m_view->popupMenuUnderButton(m_selectedId);
        ViewStyle::focusFirstEntry(m_view->openMenu());
    } else {
        // Escape, typing and the rest go to the view around the list.
        return false;
    }
    return true;
}

void ListSelection::aboutToReset()
{
    // Noted before the reset, which takes the current row away.
    m_selectedBeforeReset = m_selectedId;
}

void ListSelection::listChanged(const QSet<QString> &listed)
{
    // A rebuilt list loses the current row; the same service stays selected.
    const QString kept = std::exchange(m_selectedBeforeReset, QString());
    if (!m_view->currentIndex().isValid() && listed.contains(kept))
        select(m_view->serviceModel()->row(kept));
}
