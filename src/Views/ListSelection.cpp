#include "Views/ListSelection.h"

#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"

#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>

#include <utility>

ListSelection::ListSelection(ServiceListView *view) : QObject(view), m_view(view) {}

QString ListSelection::selectedId() const
{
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
    const int row =
        current < 0 ? (step > 0 ? 0 : rows - 1) : std::clamp(current + step, 0, rows - 1);
    m_view->setFocus(Qt::OtherFocusReason);
    select(row);
}

void ListSelection::select(int row)
{
    const QModelIndex index = m_view->serviceModel()->index(row);
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_view->scrollTo(index);
}

void ListSelection::clear()
{
    m_view->selectionModel()->clear();
}

void ListSelection::currentChanged(const QModelIndex &current)
{
    const QString before = std::exchange(
        m_selectedId,
        current.isValid() ? m_view->serviceModel()->service(current.row()).id() : QString());
    m_view->updateRow(before);
    m_view->updateRow(m_selectedId);
}

void ListSelection::focusIn(QFocusEvent *event, bool hadCurrent)
{
    // An item view makes its first row current whenever it gains the focus; here only Tab
    // selects one, the window regaining the focus does not.
    const Qt::FocusReason reason = event->reason();
    if (!hadCurrent && reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        clear();
    m_view->updateRow(m_selectedId);
}

void ListSelection::focusOut(QFocusEvent *event)
{
    // A row menu or another window takes the focus for a while; anything else within the
    // view ends the selection, so that it never acts unseen.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        clear();
    m_view->updateRow(m_selectedId);
}

bool ListSelection::keyPress(QKeyEvent *event)
{
    const ServiceListModel *model = m_view->serviceModel();
    const int row = model->row(m_selectedId);
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveSelection(key == Qt::Key_Down ? 1 : -1);
        return true;
    }
    if (row < 0)
        return false;
    const Service service = model->service(row);
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::KeypadModifier;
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
    } else {
        // Escape, typing and the rest go to the view around the list.
        return false;
    }
    return true;
}

void ListSelection::aboutToReset()
{
    m_selectedBeforeReset = m_selectedId;
}

void ListSelection::listChanged(const QSet<QString> &listed)
{
    // A rebuilt list loses the current row; the same service stays selected.
    const QString kept = std::exchange(m_selectedBeforeReset, QString());
    if (!m_view->currentIndex().isValid() && listed.contains(kept))
        select(m_view->serviceModel()->row(kept));
}
