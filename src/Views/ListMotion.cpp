/*
 * Animates a list from its old layout to its new one: rows slide to their new places, removed rows
 * fade out, and new ones fade in. beginChange() must run while the model still holds the old rows;
 * it records what is drawn and queues finishChange(), so changes made before the event loop runs
 * again share one animation. finishChange() compares that record with the new layout and fills
 * m_moving and m_leaving. While the animation runs, paint() and the query methods derive offsets
 * and opacities from those two and the clock; stop() clears them and emits settled().
 */
#include "Views/ListMotion.h"

#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"

#include <QPainter>
#include <QPaintEvent>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Cubic ease-out with its input clamped, so callers can pass a time before or after their own
// phase: -0.5 gives 0, 0.5 gives 0.875 and 1.5 gives 1.
qreal easeOut(qreal t)
{
    const qreal rest = 1.0 - std::clamp(t, 0.0, 1.0);
    return 1.0 - rest * rest * rest;
}

} // namespace

ListMotion::ListMotion(ServiceListView *view)
    : QObject(view), m_view(view), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(static_cast<int>(duration.count()));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        m_view->viewport()->update();
        // The last rows have faded out and nothing else is to come: the list is done.
        if (m_view->serviceModel()->rowCount() == 0 && elapsed() >= 0.5)
            QMetaObject::invokeMethod(this, &ListMotion::stop, Qt::QueuedConnection);
    });
    connect(m_animation, &QVariantAnimation::finished, this, &ListMotion::stop);
}

// The animation is a child object, deleted only after this class's own members are gone, so it is
// stopped while they still exist.
ListMotion::~ListMotion()
{
    m_animation->stop();
}

bool ListMotion::isInMotion() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

// The linear share of the duration that has passed, unlike m_progress, which the easing curve has
// already shaped. Without a running animation it is 1, the finished state.
qreal ListMotion::elapsed() const
{
    if (!isInMotion())
        return 1.0;
    return std::clamp(qreal(m_animation->currentTime()) / qreal(duration.count()), 0.0, 1.0);
}

qreal ListMotion::rowOpacity(const QString &id) const
{
    const auto found = m_moving.constFind(id);
    if (!isInMotion() || found == m_moving.cend())
        return 1.0;
    // Where rows leave, arriving ones wait until those are gone.
    const qreal progress = m_leaving.isEmpty() ? m_progress : easeOut(2.0 * elapsed() - 1.0);
    return found->fromOpacity + (1.0 - found->fromOpacity) * progress;
}

// The fade takes the first half of the duration: at a quarter of it easeOut(0.5) is 0.875, so an
// eighth of the starting opacity is left, and from the midpoint on nothing is.
qreal ListMotion::leavingOpacity(const Leaving &leaving) const
{
    return leaving.fromOpacity * (1.0 - easeOut(2.0 * elapsed()));
}

qreal ListMotion::rowOffset(const QString &id) const
{
    const auto found = m_moving.constFind(id);
    if (!isInMotion() || found == m_moving.cend())
        return 0.0;
    // The offset shrinks to zero as m_progress nears 1: a row that starts 60 pixels away is 15
    // away at 0.75.
    return found->fromOffset * (1.0 - m_progress);
}

qreal ListMotion::leavingOpacity(const QString &id) const
{
    if (!isInMotion())
        return 0.0;
    for (const Leaving &leaving : m_leaving) {
        if (leaving.service.id() == id)
            return leavingOpacity(leaving);
    }
    return 0.0;
}

QStringList ListMotion::leavingIds() const
{
    QStringList ids;
    if (isInMotion()) {
        for (const Leaving &leaving : m_leaving)
            ids << leaving.service.id();
    }
    return ids;
}

// The furthest that any row is now drawn from its laid-out place. Loops that pick rows by layout
// position widen their range by this much, or they would miss rows sliding through the area.
qreal ListMotion::reach() const
{
    qreal reach = 0.0;
    if (isInMotion()) {
        for (const Moving &moving : m_moving)
            reach = std::max(reach, std::abs(moving.fromOffset));
    }
    return reach * (1.0 - m_progress);
}

// Binary search for the first row whose bottom edge is at or below y in viewport coordinates. It
// returns the row count when there is none, so callers' loops simply do not run.
int ListMotion::firstRowReaching(int y) const
{
    const ServiceListModel *model = m_view->serviceModel();
    // Items follow each other down the list.
    int low = 0;
    int high = model->rowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (m_view->visualRect(model->index(middle)).bottom() < y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

QHash<QString, ListMotion::Drawn> ListMotion::drawnRows(int margin) const
{
    const ServiceListModel *model = m_view->serviceModel();
    QHash<QString, Drawn> drawn;
    const int top = -margin;
    const int bottom = m_view->viewport()->height() + margin;
    const int reach = static_cast<int>(std::ceil(this->reach()));
    const int shift = m_view->verticalOffset();
    for (int row = firstRowReaching(top - reach); row < model->rowCount(); ++row) {
        const QRect item = m_view->visualRect(model->index(row));
        if (item.top() > bottom + reach)
            break;
        const QString id = model->service(row).id();
        const QRect shown = item.translated(0, qRound(rowOffset(id)));
        // The range above was widened by the reach, so the position with the offset applied
        // decides whether the row counts as drawn.
        if (shown.bottom() < top || shown.top() > bottom)
            continue;
        // Rectangles are kept in content coordinates, with the scroll offset added, so they stay
        // comparable if the view scrolls before they are used.
        drawn.insert(id, Drawn{shown.translated(0, shift), rowOpacity(id)});
    }
    return drawn;
}

void ListMotion::beginChange()
{
    if (m_changeOpen)
        return;
    m_changeOpen = true;
    QMetaObject::invokeMethod(this, &ListMotion::finishChange, Qt::QueuedConnection);
    m_before.clear();
    m_beforeRows.clear();
    // For a hidden view the record stays empty; should it be visible by finishChange(), the rows
    // near the view fade in.
    if (!m_view->isVisible())
        return;
    const ServiceListModel *model = m_view->serviceModel();
    // Carries out any pending layout now, so that visualRect() gives the positions of the old
    // rows.
    m_view->executeDelayedItemsLayout();
    m_before = drawnRows(m_view->viewport()->height());
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        const int row = model->row(it.key());
        // Copies the service and its pin state, because a removed row can no longer be looked up
        // in the model when it has to be painted fading out.
        m_beforeRows.insert(it.key(), {model->service(row), model->isPinned(row)});
    }
}

void ListMotion::finishPendingChange()
{
    if (m_changeOpen)
        finishChange();
}

void ListMotion::finishChange()
{
    // The queued call may come after finishPendingChange() has already closed the change.
    if (!m_changeOpen)
        return;
    m_changeOpen = false;
    const QHash<QString, Drawn> before = std::exchange(m_before, {});
    const QHash<QString, std::pair<Service, bool>> beforeRows = std::exchange(m_beforeRows, {});
    if (!m_view->isVisible()) {
        stop();
        return;
    }
    const ServiceListModel *model = m_view->serviceModel();
    m_view->executeDelayedItemsLayout();

    // What still fades out carries on from where it is; what left now starts to.
    QList<Leaving> leaving;
    for (const Leaving &gone : std::as_const(m_leaving)) {
        const qreal opacity = isInMotion() ? leavingOpacity(gone) : 0.0;
        // A row that was fading out but is listed again is dropped here, as it is now painted from
        // the model.
        if (opacity > 0.0 && model->row(gone.service.id()) < 0)
            leaving.append(Leaving{gone.service, gone.pinned, gone.rect, opacity});
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (model->row(it.key()) >= 0)
            continue;
        const std::pair<Service, bool> &row = beforeRows.value(it.key());
        leaving.append(Leaving{row.first, row.second, it->rect, it->opacity});
    }

    // Rows near the view move from where they were drawn; those that were not drawn there
    // fade in where they are.
    QHash<QString, Moving> moving;
    bool still = leaving.isEmpty();
    const int height = m_view->viewport()->height();
    const int margin = height;
    const int shift = m_view->verticalOffset();
    for (int row = firstRowReaching(-margin); row < model->rowCount(); ++row) {
        const QRect item = m_view->visualRect(model->index(row));
        if (item.top() > height + margin)
            break;
        const QString id = model->service(row).id();
        const auto found = before.constFind(id);
        // A row recorded at content top 300 that now lies at viewport top 140 with a scroll offset
        // of 100 gets 300 - 240 = 60: it starts 60 pixels lower and slides up. If a running
        // animation was interrupted, the recorded place and opacity are those of that moment, so
        // the row does not jump.
        const Moving move =
            found == before.cend()
                ? Moving{0.0, 0.0}
                : Moving{qreal(found->rect.top() - (item.top() + shift)), found->opacity};
        still = still && move.fromOffset == 0.0 && move.fromOpacity == 1.0;
        moving.insert(id, move);
    }
    // Stopped only now, because the opacities of rows still leaving were read from the running
    // clock above. start() has no effect on a running animation, so without this the clock would
    // not return to zero.
    m_animation->stop();
    if (still) {
        stop();
        return;
    }
    m_leaving = leaving;
    m_moving = moving;
    m_progress = 0.0;
    m_animation->start();
    m_view->viewport()->update();
}

// Also used when there is nothing to animate, so settled() follows then too. Stopping an animation
// before its end does not emit finished, so this does not call itself again.
void ListMotion::stop()
{
    m_animation->stop();
    m_progress = 1.0;
    m_moving.clear();
    m_leaving.clear();
    m_view->viewport()->update();
    Q_EMIT settled();
}

void ListMotion::paint(QPaintEvent *event)
{
    const ServiceListModel *model = m_view->serviceModel();
    const ServiceRowDelegate *delegate = m_view->rowDelegate();
    QPainter painter(m_view->viewport());
    const QRect exposed = event->rect();
    const int shift = m_view->verticalOffset();

    // Where the listed rows are drawn now. A card is translucent: a row that moves over a
    // leaving or arriving one would let that one's text show through it. So the rows that
    // move are drawn whole, and the others only where no moving row lies.
    struct Shown
    {
        int row;
        QRect rect;
        bool moving;
    };
    QList<Shown> shown;
    QRegion moved;
    const int reach = static_cast<int>(std::ceil(this->reach()));
    for (int row = firstRowReaching(exposed.top() - reach); row < model->rowCount(); ++row) {
        const QRect item = m_view->visualRect(model->index(row));
        if (item.top() > exposed.bottom() + reach)
            break;
        const QString id = model->service(row).id();
        const int offset = qRound(rowOffset(id));
        const QRect rect = item.translated(0, offset);
        if (!rect.intersects(exposed))
            continue;
        // Decided on the rounded offset: a row less than half a pixel from its place is painted as
        // a resting one.
        const bool moving = offset != 0;
        shown.append({row, rect, moving});
        if (moving)
            moved += rect;
    }
    const QRegion still = QRegion(exposed) - moved;

    painter.save();
    painter.setClipRegion(still);
    for (const Leaving &gone : std::as_const(m_leaving)) {
        // Back from content to viewport coordinates, so a fading row scrolls along with the list.
        const QRect rect = gone.rect.translated(0, -shift);
        if (!rect.intersects(exposed))
            continue;
        painter.setOpacity(leavingOpacity(gone));
        delegate->paintRow(&painter, rect, gone.service, gone.pinned, {});
    }
    painter.restore();
    // Resting rows come first, clipped to the area free of moving rows, then the moving ones
    // without that clip.
    for (const bool moving : {false, true}) {
        painter.save();
        if (!moving)
            painter.setClipRegion(still);
        for (const Shown &row : std::as_const(shown)) {
            if (row.moving != moving)
                continue;
            const Service &service = model->service(row.row);
            const QString id = service.id();
            painter.setOpacity(rowOpacity(id));
            delegate->paintRow(&painter, row.rect, service, model->isPinned(row.row),
                               m_view->rowState(id));
        }
        painter.restore();
    }
}
