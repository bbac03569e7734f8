/*
 * Keeps per-row fade state in three hashes keyed by row id and drives it with one animation per
 * running fade. Animation callbacks write the progress into the hash and emit rowChanged; the
 * getters then read the values back. Callbacks look their row up by id each time, because an entry
 * may have been moved or removed since the fade began. A missing entry reads as a row at rest.
 */
#include "Views/RowFades.h"

#include <QTimer>
#include <QVariantAnimation>

RowFades::RowFades(QObject *parent) : QObject(parent) {}

RowFades::~RowFades()
{
    // The animations call back into this object; stop them before its members go.
    for (Fade &fade : m_fades)
        stop(fade);
    for (StatusFade &fade : m_status)
        stop(fade);
}

qreal RowFades::hoverProgress(const QString &id) const
{
    const auto found = m_fades.constFind(id);
    return found == m_fades.cend() ? 0.0 : found->progress;
}

bool RowFades::isCopied(const QString &id) const
{
    const auto found = m_copied.constFind(id);
    // The first dereference reaches the shared pointer, which showCopied() has filled before
    // anyone can read it, the second the flag.
    return found != m_copied.cend() && **found;
}

void RowFades::stop(Fade &fade)
{
    if (!fade.animation)
        return;
    // Stopping early does not emit finished(), so the animation has to be scheduled for deletion
    // here.
    fade.animation->stop();
    fade.animation->deleteLater();
    fade.animation = nullptr;
}

void RowFades::stop(StatusFade &fade)
{
    if (!fade.animation)
        return;
    fade.animation->stop();
    fade.animation->deleteLater();
    fade.animation = nullptr;
}

void RowFades::noteHealth(const QString &id, const Health &health)
{
    const auto found = m_status.find(id);
    if (found == m_status.end()) {
        // A row seen for the first time has nothing to fade from and starts at rest.
        m_status.insert(id, StatusFade{health, std::nullopt, 1.0, nullptr});
        return;
    }
    StatusFade &status = *found;
    // Stored before the states are compared, so a new latency is kept even when no fade follows; a
    // fade already running carries on.
    const Health before = std::exchange(status.shown, health);
    if (before.state() == health.state())
        return;
    // A fade under way ends where it stands; the new one starts from the state it left.
    stop(status);
    status.from = before;
    status.progress = 0.0;
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(static_cast<int>(statusFadeDuration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    status.animation = animation;
    connect(animation, &QVariantAnimation::valueChanged, this, [this, id](const QVariant &value) {
        const auto found = m_status.find(id);
        if (found == m_status.end())
            return;
        found->progress = value.toReal();
        Q_EMIT rowChanged(id);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
        animation->deleteLater();
        const auto found = m_status.find(id);
        // Only the animation the entry still points to may end the fade; a replaced one must not
        // reset its successor.
        if (found == m_status.end() || found->animation != animation)
            return;
        found->animation = nullptr;
        found->from.reset();
        found->progress = 1.0;
        Q_EMIT rowChanged(id);
    });
    animation->start();
}

std::optional<Health> RowFades::statusFrom(const QString &id) const
{
    const auto found = m_status.constFind(id);
    return found == m_status.cend() ? std::nullopt : found->from;
}

qreal RowFades::statusProgress(const QString &id) const
{
    const auto found = m_status.constFind(id);
    return found == m_status.cend() ? 1.0 : found->progress;
}

void RowFades::fadeHover(const QString &id, qreal to)
{
    if (id.isEmpty())
        return;
    // Creates an entry at 0 for an unknown row; if the target is 0 as well, it is removed again
    // below.
    Fade &current = m_fades[id];
    stop(current);
    if (current.progress == to) {
        if (to == 0.0)
            m_fades.remove(id);
        return;
    }
    // From wherever the fade stands, so a quick in-and-out reverses smoothly.
    auto *animation = new QVariantAnimation(this);
    // A row left at 0.4 on its way to 1 runs from 0.4 back to 0, over the full duration.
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
        Q_EMIT rowChanged(id);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, id, animation] {
        animation->deleteLater();
        const auto found = m_fades.find(id);
        if (found == m_fades.end() || found->animation != animation)
            return;
        found->animation = nullptr;
        // Back at rest the entry can go, since a missing one reads as 0; a row at 1 keeps its
        // entry.
        if (found->progress == 0.0)
            m_fades.erase(found);
    });
    animation->start();
}

// Emits no rowChanged, so repainting is left to the caller.
void RowFades::clearHover()
{
    for (Fade &fade : m_fades)
        stop(fade);
    m_fades.clear();
}

void RowFades::showCopied(const QString &id)
{
    std::shared_ptr<bool> &copied = m_copied[id];
    if (!copied)
        copied = std::make_shared<bool>(false);
    *copied = true;
    Q_EMIT rowChanged(id);
    // Every click schedules its own reset; none moves an earlier one. A precise timer, as a
    // coarse one may fire a few percent early.
    QTimer::singleShot(copiedDuration, Qt::PreciseTimer, this,
                       [this, id, weak = std::weak_ptr<bool>(copied)] {
                           // Clicks at 0 and 500 ms: the reset at 1100 ms clears the flag, and the
                           // one at 1600 ms finds it cleared already. If the row was dropped
                           // meanwhile, the pointer has expired, even if the row has returned with
                           // a new flag.
                           const std::shared_ptr<bool> flag = weak.lock();
                           if (!flag)
                               return;
                           *flag = false;
                           Q_EMIT rowChanged(id);
                       });
}

void RowFades::keepOnly(const QSet<QString> &listed)
{
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // Stopped before the erase, or it would run on and write into a new entry should the same
        // id return.
        stop(*it);
        it = m_fades.erase(it);
    }
    m_copied.removeIf([&](const auto &entry) { return !listed.contains(entry.key()); });
    for (auto it = m_status.begin(); it != m_status.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        stop(*it);
        it = m_status.erase(it);
    }
}
