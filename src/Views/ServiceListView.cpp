#include "Views/ServiceListView.h"

#include "Views/ListSelection.h"
#include "Views/RowMenuPopup.h"
#include "Views/ServiceListAccessible.h"
#include "Views/ServiceListModel.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>

#include <utility>

using Control = ServiceRowDelegate::Control;

ServiceListView::ServiceListView(ServiceStore *store, QWidget *parent)
    : QListView(parent), m_model(new ServiceListModel(store, this)),
      m_delegate(new ServiceRowDelegate(this)), m_fades(new RowFades(this)),
      m_selection(new ListSelection(this)), m_motion(new ListMotion(this)),
      m_menus(new RowMenuPopup(this))
{
    // Before anything can ask for the view's interface: the first one made is kept.
    ServiceListAccessible::install();
    // Rows fade in and out and move to their new places after every change of the list.
    // Connected before the view's own handlers, which drop the old layout.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, m_motion,
            &ListMotion::beginChange);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, m_motion, &ListMotion::beginChange);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, m_motion, &ListMotion::beginChange);
    setModel(m_model);
    setItemDelegate(m_delegate);
    m_delegate->setStateProvider([this](const QString &id) { return rowState(id); });
    connect(m_fades, &RowFades::rowChanged, this, &ServiceListView::updateRow);
    connect(m_menus, &RowMenuPopup::commandTriggered, this, &ServiceListView::perform);
    connect(m_motion, &ListMotion::settled, this, &ServiceListView::motionSettled);
    // Rows loaded by the model's constructor came without an insert signal, so their health is
    // noted here.
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_fades->noteHealth(m_model->service(row).id(), m_model->service(row).health);

    // The keyboard's row is the view's current and only selected one, so assistive tools
    // follow it; a click opens and selects nothing.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("Services"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the scroll position; with pixel scrolling its step is 20 pixels,
    // not 20 rows.
    verticalScrollBar()->setSingleStep(20);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Theme::canvas());
    colours.setColor(QPalette::Window, Theme::canvas());
    setPalette(colours);
    viewport()->setAutoFillBackground(true);

    // After QListView's own handlers, so the rows are already re-laid out when hover is
    // re-evaluated.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ServiceListView::listChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ServiceListView::listChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ServiceListView::listChanged);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, m_selection,
            &ListSelection::aboutToReset);

    // Screen readers hear rows come, go and change.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                ServiceListAccessible::rowsAboutToBeRemoved(this, first, last);
            });
    // Connected after listChanged, so a screen reader is told of new rows once hover, fades and
    // selection have been brought up to date.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) {
                ServiceListAccessible::rowsInserted(this, first, last);
            });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { ServiceListAccessible::aboutToReset(this); });
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { ServiceListAccessible::reset(this); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                ServiceListAccessible::rowsChanged(this, topLeft.row(), bottomRight.row());
            });
}

ServiceListView::~ServiceListView()
{
    // The parts' animations call back into this view; end them before its members go.
    delete m_motion;
    // The remaining parts are children of the view and go with it. Deleting a child early takes it
    // off its parent's list, so it is not deleted twice.
    delete m_fades;
}

qreal ServiceListView::hoverProgress(const QString &id) const
{
    return m_fades->hoverProgress(id);
}

bool ServiceListView::isCopied(const QString &id) const
{
    return m_fades->isCopied(id);
}

qreal ServiceListView::statusProgress(const QString &id) const
{
    return m_fades->statusProgress(id);
}

RowMenu *ServiceListView::openMenu() const
{
    return m_menus->menu();
}

// In viewport coordinates, rounded outwards to whole pixels; empty when the id is not listed. For
// the body it is the card, not the whole row.
QRect ServiceListView::controlRect(const QString &id, Control control) const
{
    const int row = m_model->row(id);
    if (row < 0)
        return {};
    const QRect item = visualRect(m_model->index(row));
    const Service &service = m_model->service(row);
    if (control == Control::body)
        return m_delegate->cardRect(item, service).toAlignedRect();
    return m_delegate->controlRect(item, service, control).toAlignedRect();
}

ServiceRowDelegate::RowState ServiceListView::rowState(const QString &id) const
{
    ServiceRowDelegate::RowState state;
    state.hover = hoverProgress(id);
    // setHovered stores a hovered body as none, so a press on the card itself leaves pressedButton
    // unset.
    state.hoveredButton = id == m_hoveredId ? m_hoveredButton : Control::none;
    // Held down, a button shows so while the pointer stays on it.
    if (id == m_pressed.id && m_pressed.control == state.hoveredButton)
        state.pressedButton = m_pressed.control;
    state.copied = isCopied(id);
    state.statusFrom = m_fades->statusFrom(id);
    state.statusProgress = m_fades->statusProgress(id);
    state.selected = m_selection->showsSelected(id);
    // A button that the keyboard reached shows, as under the pointer.
    if (state.selected) {
        state.focusedButton = m_selection->focusedButton();
        if (state.focusedButton != Control::none)
            state.hover = 1.0;
    }
    return state;
}

QString ServiceListView::selectedId() const
{
    return m_selection->selectedId();
}

ServiceRowDelegate::Control ServiceListView::focusedButton() const
{
    return m_selection->focusedButton();
}

void ServiceListView::performOn(const QString &id, RowMenu::Command command)
{
    const int row = m_model->row(id);
    if (row >= 0)
        perform(command, m_model->service(row));
}

void ServiceListView::moveSelection(int step)
{
    m_selection->moveSelection(step);
}

void ServiceListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    m_selection->currentChanged(current);
}

void ServiceListView::focusInEvent(QFocusEvent *event)
{
    // Read before the base class runs, which can make a row current when there is none; afterwards
    // the two cases would look the same.
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);
    m_selection->focusIn(event, hadCurrent);
}

void ServiceListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    m_selection->focusOut(event);
}

// The base class is not called, so the list view's own arrow, search and activation keys do not
// act here. A key that the selection does not take is ignored and goes on to the parent widget.
void ServiceListView::keyPressEvent(QKeyEvent *event)
{
    if (m_selection->keyPress(event))
        event->accept();
    else
        event->ignore();
}

// `pos` is in viewport coordinates. An empty id means no target: either no row lies there, or the
// delegate finds no control at that point of the row. Callers test or compare the id to notice
// this.
ServiceListView::Target ServiceListView::targetAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    const Service &service = m_model->service(index.row());
    const Control control = m_delegate->controlAt(visualRect(index), service, pos);
    if (control == Control::none)
        return {};
    return {service.id(), control};
}

bool ServiceListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        // A view that appears under a resting pointer gets no move until the pointer moves.
        updateHover(static_cast<QEnterEvent *>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        // Forgotten, so that later scrolling or list changes do not bring hover back at a place
        // the pointer has left.
        m_pointer.reset();
        setHovered({});
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void ServiceListView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    // Whatever was hovered when the view hid is gone; what lies under the pointer now is
    // hovered at once.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (viewport()->rect().contains(pos)) {
        executeDelayedItemsLayout();
        updateHover(pos);
    }
}

void ServiceListView::hideEvent(QHideEvent *event)
{
    QListView::hideEvent(event);
    // A hidden view gets no leave event. The keyboard starts afresh, too, and what was
    // moving is in its place when the view shows again.
    clearHover();
    m_motion->stop();
    m_selection->clear();
}

// Drops hover at once, where setHovered would start a fade. The whole viewport is repainted
// instead of single rows.
void ServiceListView::clearHover()
{
    m_pointer.reset();
    m_hoveredId.clear();
    m_hoveredButton = Control::none;
    m_fades->clearHover();
    viewport()->update();
}

// The base class is left out, so dragging across rows neither selects them nor starts a drag.
void ServiceListView::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position().toPoint());
    event->accept();
}

// The remembered point lets scrollContentsBy and listChanged repeat the hit test when the rows
// move and the pointer does not.
void ServiceListView::updateHover(const QPoint &pos)
{
    m_pointer = pos;
    setHovered(targetAt(pos));
}

// Going from copy to stop on one row only repaints that row; going from row A to row B fades A
// towards 0 and B towards 1. An empty target takes the same path, so the old row fades out.
void ServiceListView::setHovered(const Target &target)
{
    const Control button = target.control == Control::body ? Control::none : target.control;
    if (target.id == m_hoveredId) {
        if (button != m_hoveredButton) {
            m_hoveredButton = button;
            updateRow(m_hoveredId);
        }
        return;
    }
    const QString previous = m_hoveredId;
    m_hoveredId = target.id;
    m_hoveredButton = button;
    m_fades->fadeHover(previous, 0.0);
    m_fades->fadeHover(m_hoveredId, 1.0);
}

// Also called for RowFades::rowChanged; an id that is no longer listed is ignored, so a late
// report does no harm.
void ServiceListView::updateRow(const QString &id)
{
    const int row = m_model->row(id);
    if (row >= 0)
        viewport()->update(visualRect(m_model->index(row)));
}

void ServiceListView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // A press can come without a move before it, so hover, which the pressed look depends on, is
    // brought up to date first.
    updateHover(pos);
    const Target target = targetAt(pos);
    if (target.control == Control::more) {
        // A menu button opens on press, under itself.
        m_pressed = {};
        popupMenuUnderButton(target.id);
        return;
    }
    // Stored even when empty: a press beside the cards then cannot become a click by being
    // released on one.
    m_pressed = target;
    updateRow(target.id);
}

// Pressing stop on row A and releasing on its copy button, or on row B, triggers nothing. The same
// holds when A has left the list meanwhile, since targetAt yields ids from the model alone.
void ServiceListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const Target pressed = std::exchange(m_pressed, Target{});
    updateRow(pressed.id);
    const Target target = targetAt(event->position().toPoint());
    // A click is a press and a release on the same control of the same row.
    if (pressed.id.isEmpty() || pressed.id != target.id || pressed.control != target.control)
        return;
    if (target.control != Control::more)
        trigger(target.id, target.control);
}

void ServiceListView::trigger(const QString &id, Control control)
{
    const int row = m_model->row(id);
    if (row < 0)
        return;
    // A copy, so the service stays whole while the request is handled, even if a receiver changes
    // the list.
    const Service service = m_model->service(row);
    switch (control) {
    case Control::body:
    case Control::open:
        perform(RowMenu::Command::openInBrowser, service);
        break;
    case Control::copy:
        perform(RowMenu::Command::copyUrl, service);
        // A copy from the row's menu goes straight to perform and does not pass this mark.
        m_fades->showCopied(id);
        break;
    case Control::stop:
        perform(RowMenu::Command::stop, service);
        break;
    case Control::more:
        popupMenuUnderButton(id);
        break;
    case Control::none:
        break;
    }
}

// Qt sends press, release, double click, release. Taken as a press, the third event gives the
// second release a target to match, so two quick clicks on a button trigger it twice.
void ServiceListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Each click of a double click counts on its own, as a single click.
    mousePressEvent(event);
}

void ServiceListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key acts on the selected row, wherever the pointer is. With none selected the event
    // is ignored and goes on to the parent.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QString selected = m_selection->selectedId();
        if (selected.isEmpty()) {
            event->ignore();
            return;
        }
        event->accept();
        popupMenuUnderButton(selected);
        ViewStyle::focusFirstEntry(openMenu());
        return;
    }
    const Target target = targetAt(event->pos());
    if (target.id.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
    popupMenu(target.id, event->globalPos());
}

// The menu starts four pixels below the button: with a top of 40 and a height of 24, QRect's
// bottom is 63, which gives 67 before mapping to the screen. For an unlisted id the rectangle is
// empty, but popupMenu returns before the point is used.
void ServiceListView::popupMenuUnderButton(const QString &id)
{
    const QRect button = controlRect(id, Control::more);
    popupMenu(id, viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 4)));
}

void ServiceListView::popupMenu(const QString &id, const QPoint &globalPos)
{
    const int row = m_model->row(id);
    if (row < 0)
        return;
    m_menus->open(m_model->service(row), m_model->isPinned(row), globalPos);
}

// Each case ends in a signal that carries the service. The switch has no default, so the compiler
// can warn when a command is added and not handled here.
void ServiceListView::perform(RowMenu::Command command, const Service &service)
{
    switch (command) {
    case RowMenu::Command::openInBrowser:
        Q_EMIT openRequested(service);
        break;
    case RowMenu::Command::copyUrl:
        Q_EMIT copyUrlRequested(service);
        break;
    case RowMenu::Command::copyNetworkUrl:
        Q_EMIT copyNetworkUrlRequested(service);
        break;
    case RowMenu::Command::copyPort:
        Q_EMIT copyPortRequested(service);
        break;
    case RowMenu::Command::togglePin:
        Q_EMIT togglePinRequested(service);
        break;
    case RowMenu::Command::reveal:
        Q_EMIT revealRequested(service);
        break;
    case RowMenu::Command::openInEditor:
        Q_EMIT openInEditorRequested(service);
        break;
    case RowMenu::Command::openInTerminal:
        Q_EMIT openInTerminalRequested(service);
        break;
    case RowMenu::Command::stop:
        Q_EMIT stopRequested(service);
        break;
    case RowMenu::Command::copyCommandLine:
        Q_EMIT copyCommandLineRequested(service);
        break;
    case RowMenu::Command::stopWithLauncher:
        Q_EMIT stopWithLauncherRequested(service);
        break;
    }
}

bool ServiceListView::isInMotion() const
{
    return m_motion->isInMotion();
}

qreal ServiceListView::rowOpacity(const QString &id) const
{
    return m_motion->rowOpacity(id);
}

qreal ServiceListView::rowOffset(const QString &id) const
{
    return m_motion->rowOffset(id);
}

QStringList ServiceListView::leavingIds() const
{
    return m_motion->leavingIds();
}

qreal ServiceListView::leavingOpacity(const QString &id) const
{
    return m_motion->leavingOpacity(id);
}

bool ServiceListView::hasPendingChange() const
{
    return m_motion->isChangePending();
}

void ServiceListView::paintEvent(QPaintEvent *event)
{
    // Comes before isInMotion is asked, so that the choice of painter takes the finished change
    // into account.
    m_motion->finishPendingChange();
    if (m_motion->isInMotion())
        m_motion->paint(event);
    else
        QListView::paintEvent(event);
}

// The base class moves the rows first; the hit test after it then finds the row that is now under
// the pointer.
void ServiceListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // The content moved under a resting pointer.
    if (m_pointer)
        updateHover(*m_pointer);
}

void ServiceListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                  const QList<int> &roles)
{
    // QListView lays every row out again on any change of data; at a thousand rows, with the
    // probes' answers changing rows all through a refresh, that was most of the refresh's
    // cost. Only a row whose height changed needs a new layout, and it is asked for below.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // A list view keeps the rows' places until the next layout, but measures each row afresh:
    // a service that gained or lost its folder or statistics needs a layout when its place
    // no longer ends where the next row's (or, for the last row, the list) begins.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const Service &service = m_model->service(row);
        m_fades->noteHealth(service.id(), service.health);
    }
    const int rows = m_model->rowCount();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const int end =
            row + 1 < rows ? rectForIndex(m_model->index(row + 1)).top() : contentsSize().height();
        if (rectForIndex(m_model->index(row)).bottom() + 1 != end) {
            scheduleDelayedItemsLayout();
            break;
        }
    }
}

// Runs after each removed or inserted run and after a reset, so it may see a list that is only
// halfway to the store's. It works by id, so a hovered service that merely moved to another row is
// not dropped here.
void ServiceListView::listChanged()
{
    QSet<QString> listed;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const Service &service = m_model->service(row);
        listed.insert(service.id());
        m_fades->noteHealth(service.id(), service.health);
    }
    m_fades->keepOnly(listed);
    if (!listed.contains(m_hoveredId)) {
        m_hoveredId.clear();
        m_hoveredButton = Control::none;
    }
    m_selection->listChanged(listed);
    // Rows moved under a resting pointer.
    if (m_pointer) {
        // The base view only schedules its layout after a change; carried out now, it gives the
        // hit test the rows' new places.
        executeDelayedItemsLayout();
        updateHover(*m_pointer);
    }
}
