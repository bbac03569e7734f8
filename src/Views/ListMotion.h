#pragma once

#include "Models/Service.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QStringList>

#include <chrono>
#include <utility>

class QPaintEvent;
class QVariantAnimation;
class ServiceListView;

// The list's motion after each change: from where the rows were drawn before the change to
// where the layout puts them after it, rows fade in and out and move to their new places.
// Nothing is legible through anything else: a leaving row fades out in the first half of the
// motion, and a row that arrives while others leave fades in during the second; rows that
// move are drawn over the others, which show only where no moving row lies. The view tells
// it when a change begins and paints through it while it runs.
class ListMotion : public QObject
{
    Q_OBJECT

public:
    // How long rows take to fade in or out and to move to their new places.
    static constexpr std::chrono::milliseconds duration{180};

    explicit ListMotion(ServiceListView *view);
    ~ListMotion() override;

    // Whether rows are fading or moving right now.
    bool isInMotion() const;
    // How opaque a listed row is drawn now: 1 at rest, rising from 0 while it arrives.
    qreal rowOpacity(const QString &id) const;
    // How far above (negative) or below its place a listed row is drawn now.
    qreal rowOffset(const QString &id) const;
    // The rows that have left the list and are still fading out.
    QStringList leavingIds() const;
    // How opaque a row that left is drawn now; 0 for one that is not leaving.
    qreal leavingOpacity(const QString &id) const;

    // Before the model changes: notes where the rows are drawn. One change may come as
    // several removals or insertions; it ends on the next turn of the event loop, or at the
    // next paint, whichever comes first.
    void beginChange();
    // Ends a change still open, starting the motion it makes.
    void finishPendingChange();
    // Every row in its place at once.
    void stop();
    // Paints the exposed part of the list while in motion.
    void paint(QPaintEvent *event);

    // Whether a change has begun whose motion has not been worked out yet.
    bool isChangePending() const { return m_changeOpen; }

Q_SIGNALS:
    // Every row is in its place, and nothing that left still shows.
    void settled();

private:
    struct Moving
    {
        qreal fromOffset = 0.0;
        qreal fromOpacity = 1.0;
    };
    struct Leaving
    {
        Service service;
        bool pinned = false;
        QRect rect; // in content coordinates
        qreal fromOpacity = 1.0;
    };
    struct Drawn
    {
        QRect rect; // in content coordinates
        qreal opacity = 1.0;
    };
    void finishChange();
    QHash<QString, Drawn> drawnRows(int margin) const;
    // The first row whose item reaches down to `y` (viewport coordinates), or the row count.
    int firstRowReaching(int y) const;
    qreal reach() const;
    // How far the motion has come in time, 0 to 1, before easing.
    qreal elapsed() const;
    qreal leavingOpacity(const Leaving &leaving) const;

    ServiceListView *m_view;
    QVariantAnimation *m_animation;
    qreal m_progress = 1.0;
    QHash<QString, Moving> m_moving;
    QList<Leaving> m_leaving;
    // Where the rows were drawn when the change began, with what a leaving one needs.
    QHash<QString, Drawn> m_before;
    QHash<QString, std::pair<Service, bool>> m_beforeRows;
    bool m_changeOpen = false;
};
