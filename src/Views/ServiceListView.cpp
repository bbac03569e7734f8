#include "Views/ServiceListView.h"

#include "Views/ServiceListAccessible.h"
#include "Views/ServiceListModel.h"
#include "Views/Theme.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>

#include <utility>

using Control = ServiceRowDelegate::Control;

ServiceListView::ServiceListView(ServiceStore *store, QWidget *parent)
    : QListView(parent), m_model(new ServiceListModel(store, this)),
      m_delegate(new ServiceRowDelegate(this)), m_motion(new QVariantAnimation(this))
{
    // Rows fade in and out and move to their new places after every change of the list.
    // Connected before the view's own handlers, which drop the old layout.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &ServiceListView::beginChange);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &ServiceListView::beginChange);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &ServiceListView::beginChange);
    setModel(m_model);
    setItemDelegate(m_delegate);
    m_delegate->setStateProvider([this](const QString &id) { return rowState(id); });

    // The keyboard's row is the view's current and only selected one, so assistive tools
    // follow it; a click opens and selects nothing.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("Services"));
    ServiceListAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_selectedBeforeReset = m_selectedId; });

    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setDuration(static_cast<int>(listMotionDuration.count()));
    m_motion->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_motionProgress = value.toReal();
        viewport()->update();
    });
    connect(m_motion, &QVariantAnimation::finished, this, &ServiceListView::stopMotion);
}

ServiceListView::~ServiceListView()
{
    m_motion->stop();
    // The animations call back into this view; stop them before its members go.
    for (const Fade &fade : std::as_const(m_fades)) {
        if (fade.animation)
            fade.animation->stop();
    }
}

qreal ServiceListView::hoverProgress(const QString &id) const
{
    const auto found = m_fades.constFind(id);
    return found == m_fades.cend() ? 0.0 : found->progress;
}

bool ServiceListView::isCopied(const QString &id) const
{
    const auto found = m_copied.constFind(id);
    return found != m_copied.cend() && **found;
}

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
    state.hoveredButton = id == m_hoveredId ? m_hoveredButton : Control::none;
    state.copied = isCopied(id);
    state.selected = hasFocus() && id == m_selectedId;
    return state;
}

QString ServiceListView::selectedId() const
{
    return m_model->row(m_selectedId) >= 0 ? m_selectedId : QString();
}

void ServiceListView::moveSelection(int step)
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    const int current = m_model->row(m_selectedId);
    const int row =
        current < 0 ? (step > 0 ? 0 : rows - 1) : std::clamp(current + step, 0, rows - 1);
    setFocus(Qt::OtherFocusReason);
    select(row);
}

void ServiceListView::select(int row)
{
    const QModelIndex index = m_model->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void ServiceListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    const QString before = std::exchange(
        m_selectedId, current.isValid() ? m_model->service(current.row()).id() : QString());
    updateRow(before);
    updateRow(m_selectedId);
}

void ServiceListView::focusInEvent(QFocusEvent *event)
{
    const bool selected = currentIndex().isValid();
    QListView::focusInEvent(event);
    // An item view makes its first row current whenever it gains the focus; here only Tab
    // selects one, the window regaining the focus does not.
    const Qt::FocusReason reason = event->reason();
    if (!selected && reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        selectionModel()->clear();
    updateRow(m_selectedId);
}

void ServiceListView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // A row menu or another window takes the focus for a while; anything else within the
    // view ends the selection, so that it never acts unseen.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        selectionModel()->clear();
    updateRow(m_selectedId);
}

void ServiceListView::keyPressEvent(QKeyEvent *event)
{
    const int row = m_model->row(m_selectedId);
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        moveSelection(key == Qt::Key_Down ? 1 : -1);
        return;
    }
    if (row < 0) {
        event->ignore();
        return;
    }
    const Service service = m_model->service(row);
    const bool plain = modifiers == Qt::NoModifier || modifiers == Qt::KeypadModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        perform(RowMenu::Command::openInBrowser, service);
    } else if (key == Qt::Key_C && modifiers == Qt::ControlModifier) {
        perform(RowMenu::Command::copyUrl, service);
    } else if (key == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        perform(RowMenu::Command::copyPort, service);
    } else if (plain && key == Qt::Key_Delete) {
        perform(RowMenu::Command::stop, service);
    } else if ((plain && key == Qt::Key_Menu) ||
               (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        popupMenuUnderButton(m_selectedId);
    } else {
        // Escape, typing and the rest go to the view around the list.
        event->ignore();
        return;
    }
    event->accept();
}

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
    stopMotion();
    selectionModel()->clear();
}

void ServiceListView::clearHover()
{
    m_pointer.reset();
    m_hoveredId.clear();
    m_hoveredButton = Control::none;
    for (const Fade &fade : std::as_const(m_fades)) {
        if (fade.animation) {
            fade.animation->stop();
            fade.animation->deleteLater();
        }
    }
    m_fades.clear();
    viewport()->update();
}

void ServiceListView::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position().toPoint());
    event->accept();
}

void ServiceListView::updateHover(const QPoint &pos)
{
    m_pointer = pos;
    setHovered(targetAt(pos));
}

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
    fade(previous, 0.0);
    fade(m_hoveredId, 1.0);
}

void ServiceListView::fade(const QString &id, qreal to)
{
    if (id.isEmpty())
        return;
    Fade &current = m_fades[id];
    if (current.animation) {
        current.animation->stop();
        current.animation->deleteLater();
        current.animation = nullptr;
    }
    if (current.progress == to) {
        if (to == 0.0)
            m_fades.remove(id);
        return;
    }
    // From wherever the fade stands, so a quick in-and-out reverses smoothly.
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(current.progress);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(hoverFadeDuration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    current.animation = animation;
    connect(animation, &QVariantAnimation::valueChanged, this, [this, id](const QVariant &value) {
        const auto found = m_fades.find(id);
        if (found == m_fades.end())
            return;
        found->progress = value.toReal();
        updateRow(id);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
        animation->deleteLater();
        const auto found = m_fades.find(id);
        if (found == m_fades.end() || found->animation != animation)
            return;
        found->animation = nullptr;
        if (found->progress == 0.0)
            m_fades.erase(found);
    });
    animation->start();
}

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
    updateHover(pos);
    const Target target = targetAt(pos);
    if (target.control == Control::more) {
        // A menu button opens on press, under itself.
        m_pressed = {};
        popupMenuUnderButton(target.id);
        return;
    }
    m_pressed = target;
}

void ServiceListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const Target pressed = std::exchange(m_pressed, Target{});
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
    const Service service = m_model->service(row);
    switch (control) {
    case Control::body:
    case Control::open:
        perform(RowMenu::Command::openInBrowser, service);
        break;
    case Control::copy:
        perform(RowMenu::Command::copyUrl, service);
        showCopied(id);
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

void ServiceListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Each click of a double click counts on its own, as a single click.
    mousePressEvent(event);
}

void ServiceListView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (m_model->row(m_selectedId) < 0) {
            event->ignore();
            return;
        }
        event->accept();
        popupMenuUnderButton(m_selectedId);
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
    if (m_menu)
        m_menu->close();
    // The menu acts on the service as it was when the menu opened.
    const Service service = m_model->service(row);
    auto *menu = new RowMenu(service, m_model->isPinned(row), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &RowMenu::commandTriggered, this,
            [this, service](RowMenu::Command command) { perform(command, service); });
    m_menu = menu;
    menu->popup(globalPos);
}

void ServiceListView::perform(RowMenu::Command command, const Service &service)
{
    switch (command) {
    case RowMenu::Command::openInBrowser:
        Q_EMIT openRequested(service);
        break;
    case RowMenu::Command::copyUrl:
        Q_EMIT copyUrlRequested(service);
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

void ServiceListView::showCopied(const QString &id)
{
    std::shared_ptr<bool> &copied = m_copied[id];
    if (!copied)
        copied = std::make_shared<bool>(false);
    *copied = true;
    updateRow(id);
    // Every click schedules its own reset; none moves an earlier one. A precise timer, as a
    // coarse one may fire a few percent early.
    QTimer::singleShot(copiedDuration, Qt::PreciseTimer, this,
                       [this, id, weak = std::weak_ptr<bool>(copied)] {
                           const std::shared_ptr<bool> flag = weak.lock();
                           if (!flag)
                               return;
                           *flag = false;
                           updateRow(id);
                       });
}

bool ServiceListView::isInMotion() const
{
    return m_motion->state() == QAbstractAnimation::Running;
}

qreal ServiceListView::rowOpacity(const QString &id) const
{
    const auto found = m_moving.constFind(id);
    if (!isInMotion() || found == m_moving.cend())
        return 1.0;
    return found->fromOpacity + (1.0 - found->fromOpacity) * m_motionProgress;
}

qreal ServiceListView::rowOffset(const QString &id) const
{
    const auto found = m_moving.constFind(id);
    if (!isInMotion() || found == m_moving.cend())
        return 0.0;
    return found->fromOffset * (1.0 - m_motionProgress);
}

QStringList ServiceListView::leavingIds() const
{
    QStringList ids;
    if (isInMotion()) {
        for (const Leaving &leaving : m_leaving)
            ids << leaving.service.id();
    }
    return ids;
}

qreal ServiceListView::motionReach() const
{
    qreal reach = 0.0;
    if (isInMotion()) {
        for (const Moving &moving : m_moving)
            reach = std::max(reach, std::abs(moving.fromOffset));
    }
    return reach * (1.0 - m_motionProgress);
}

int ServiceListView::firstRowReaching(int y) const
{
    // Items follow each other down the list.
    int low = 0;
    int high = m_model->rowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (visualRect(m_model->index(middle)).bottom() < y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QHash<QString, ServiceListView::Drawn> ServiceListView::drawnRows(int margin) const
{
    QHash<QString, Drawn> drawn;
    const int top = -margin;
    const int bottom = viewport()->height() + margin;
    const int reach = static_cast<int>(std::ceil(motionReach()));
    const int shift = verticalOffset();
    for (int row = firstRowReaching(top - reach); row < m_model->rowCount(); ++row) {
        const QRect item = visualRect(m_model->index(row));
        if (item.top() > bottom + reach)
            break;
        const QString id = m_model->service(row).id();
        const QRect shown = item.translated(0, qRound(rowOffset(id)));
        if (shown.bottom() < top || shown.top() > bottom)
            continue;
        drawn.insert(id, Drawn{shown.translated(0, shift), rowOpacity(id)});
    }
    return drawn;
}

void ServiceListView::beginChange()
{
    if (m_changeOpen)
        return;
    // One change may come as several removals or insertions; it ends on the next turn of
    // the event loop, or at the next paint, whichever comes first.
    m_changeOpen = true;
    QMetaObject::invokeMethod(this, &ServiceListView::finishChange, Qt::QueuedConnection);
    m_before.clear();
    m_beforeRows.clear();
    if (!isVisible())
        return;
    executeDelayedItemsLayout();
    m_before = drawnRows(viewport()->height());
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        const int row = m_model->row(it.key());
        m_beforeRows.insert(it.key(), {m_model->service(row), m_model->isPinned(row)});
    }
}

void ServiceListView::finishChange()
{
    if (!m_changeOpen)
        return;
    m_changeOpen = false;
    const QHash<QString, Drawn> before = std::exchange(m_before, {});
    const QHash<QString, std::pair<Service, bool>> beforeRows = std::exchange(m_beforeRows, {});
    if (!isVisible()) {
        stopMotion();
        return;
    }
    executeDelayedItemsLayout();

    // What still fades out carries on from where it is; what left now starts to.
    QList<Leaving> leaving;
    const qreal remaining = isInMotion() ? 1.0 - m_motionProgress : 0.0;
    for (const Leaving &gone : std::as_const(m_leaving)) {
        const qreal opacity = gone.fromOpacity * remaining;
        if (opacity > 0.0 && m_model->row(gone.service.id()) < 0)
            leaving.append(Leaving{gone.service, gone.pinned, gone.rect, opacity});
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (m_model->row(it.key()) >= 0)
            continue;
        const std::pair<Service, bool> &row = beforeRows.value(it.key());
        leaving.append(Leaving{row.first, row.second, it->rect, it->opacity});
    }

    // Rows near the view move from where they were drawn; those that were not drawn there
    // fade in where they are.
    QHash<QString, Moving> moving;
    bool still = leaving.isEmpty();
    const int margin = viewport()->height();
    const int shift = verticalOffset();
    for (int row = firstRowReaching(-margin); row < m_model->rowCount(); ++row) {
        const QRect item = visualRect(m_model->index(row));
        if (item.top() > viewport()->height() + margin)
            break;
        const QString id = m_model->service(row).id();
        const auto found = before.constFind(id);
        const Moving move =
            found == before.cend()
                ? Moving{0.0, 0.0}
                : Moving{qreal(found->rect.top() - (item.top() + shift)), found->opacity};
        still = still && move.fromOffset == 0.0 && move.fromOpacity == 1.0;
        moving.insert(id, move);
    }
    m_motion->stop();
    if (still) {
        stopMotion();
        return;
    }
    m_leaving = leaving;
    m_moving = moving;
    m_motionProgress = 0.0;
    m_motion->start();
    viewport()->update();
}

void ServiceListView::stopMotion()
{
    m_motion->stop();
    m_motionProgress = 1.0;
    m_moving.clear();
    m_leaving.clear();
    viewport()->update();
}

void ServiceListView::paintEvent(QPaintEvent *event)
{
    if (m_changeOpen)
        finishChange();
    if (!isInMotion()) {
        QListView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    const int shift = verticalOffset();
    // Under the rows that move into their place.
    for (const Leaving &gone : std::as_const(m_leaving)) {
        const QRect rect = gone.rect.translated(0, -shift);
        if (!rect.intersects(exposed))
            continue;
        painter.setOpacity(gone.fromOpacity * (1.0 - m_motionProgress));
        m_delegate->paintRow(&painter, rect, gone.service, gone.pinned, {});
    }
    const int reach = static_cast<int>(std::ceil(motionReach()));
    for (int row = firstRowReaching(exposed.top() - reach); row < m_model->rowCount(); ++row) {
        const QRect item = visualRect(m_model->index(row));
        if (item.top() > exposed.bottom() + reach)
            break;
        const Service &service = m_model->service(row);
        const QString id = service.id();
        const QRect shown = item.translated(0, qRound(rowOffset(id)));
        if (!shown.intersects(exposed))
            continue;
        painter.setOpacity(rowOpacity(id));
        m_delegate->paintRow(&painter, shown, service, m_model->isPinned(row), rowState(id));
    }
}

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
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A list view keeps item heights until the next layout; a service that gained or lost
    // its folder or statistics needs one.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (visualRect(index).height() != m_delegate->sizeHint(option, index).height()) {
            scheduleDelayedItemsLayout();
            break;
        }
    }
}

void ServiceListView::listChanged()
{
    QSet<QString> listed;
    for (int row = 0; row < m_model->rowCount(); ++row)
        listed.insert(m_model->service(row).id());
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->animation) {
            it->animation->stop();
            it->animation->deleteLater();
        }
        it = m_fades.erase(it);
    }
    m_copied.removeIf([&](const auto &entry) { return !listed.contains(entry.key()); });
    if (!listed.contains(m_hoveredId)) {
        m_hoveredId.clear();
        m_hoveredButton = Control::none;
    }
    // A rebuilt list loses the current row; the same service stays selected.
    const QString kept = std::exchange(m_selectedBeforeReset, QString());
    if (!currentIndex().isValid() && listed.contains(kept))
        select(m_model->row(kept));
    // Rows moved under a resting pointer.
    if (m_pointer) {
        executeDelayedItemsLayout();
        updateHover(*m_pointer);
    }
}
