#pragma once

#include "StoreFixture.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"
#include "Views/Theme.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QtTest>

#include <memory>

using Control = ServiceRowDelegate::Control;

Q_DECLARE_METATYPE(Control)

// `top` composited over an opaque `bottom`.
inline QColor over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

inline bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

inline QString describe(const QColor &color)
{
    return color.name();
}

// Pixels of `image` inside `rect` within `tolerance` of `color`.
inline int count(const QImage &image, const QRect &rect, const QColor &color, int tolerance = 0)
{
    int found = 0;
    const QRect clipped = rect & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (near(image.pixelColor(x, y), color, tolerance))
                ++found;
        }
    }
    return found;
}

// Records every request the view emits, as "name id".
class Requests : public QObject
{
public:
    explicit Requests(ServiceListView *view)
    {
        const auto record = [this](const char *name) {
            return [this, name](const Service &service) {
                log << QStringLiteral("%1 %2").arg(QLatin1String(name), service.id());
            };
        };
        connect(view, &ServiceListView::openRequested, this, record("open"));
        connect(view, &ServiceListView::copyCommandLineRequested, this, record("commandLine"));
        connect(view, &ServiceListView::stopWithLauncherRequested, this, record("stopAll"));
        connect(view, &ServiceListView::copyUrlRequested, this, record("copyUrl"));
        connect(view, &ServiceListView::copyPortRequested, this, record("copyPort"));
        connect(view, &ServiceListView::revealRequested, this, record("reveal"));
        connect(view, &ServiceListView::openInEditorRequested, this, record("editor"));
        connect(view, &ServiceListView::openInTerminalRequested, this, record("terminal"));
        connect(view, &ServiceListView::stopRequested, this, record("stop"));
        connect(view, &ServiceListView::togglePinRequested, this, record("togglePin"));
    }
    QStringList log;
};

// A list view the size of the popover's list over a store fed by fakes, with the points of
// its rows the tests aim at. A test calls start() from its init() and finish() from its
// cleanup().
class ListViewFixture
{
protected:
    void start()
    {
        m_fixture = std::make_unique<StoreFixture>();
        // Off every view, so none starts hovered.
        QCursor::setPos(QPoint(3000, 3000));
    }
    void finish()
    {
        if (m_view && m_view->openMenu())
            m_view->openMenu()->close();
        // The "more" button opens its menu on the press; end that press, or the next view's
        // pointer moves would all go to this one.
        if (m_view)
            QTest::mouseRelease(m_view->viewport(), Qt::LeftButton);
        m_view.reset();
        m_fixture.reset();
    }

    void show(const QList<Service> &services, const QHash<qint64, Health> &health = {})
    {
        m_fixture->setServices(services);
        for (auto it = health.begin(); it != health.end(); ++it)
            m_fixture->setHealth(it.key(), it.value());
        QVERIFY(m_fixture->scan());
        m_view = std::make_unique<ServiceListView>(m_fixture->store.get());
        m_view->resize(384, 470); // the popover's list
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QCOMPARE(m_view->model()->rowCount(), services.size());
    }
    QImage shot() const { return m_view->viewport()->grab().toImage(); }
    QPoint point(const Service &service, Control control) const
    {
        return m_view->controlRect(service.id(), control).center();
    }
    // Inside the card's padding, left of the tile: only the card's own fill is there.
    QPoint cardInterior(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QPoint(card.left() + 6, card.center().y());
    }
    QPoint gapBelow(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QPoint(card.center().x(), card.bottom() + 4);
    }
    // The card's right end, where status and actions take turns.
    QRect trailing(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QRect(card.right() - 12 - 128, card.top() + 1, 128, card.height() - 2);
    }
    // Opens the row's menu by its "context" menu or its "more" button.
    RowMenu *openMenu(const Service &service, const QString &opener)
    {
        if (opener == "context") {
            const QPoint pos = cardInterior(service);
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                    m_view->viewport()->mapToGlobal(pos));
            QCoreApplication::sendEvent(m_view->viewport(), &event);
        } else {
            QTest::mouseMove(m_view->viewport(), point(service, Control::more));
            QTest::mousePress(m_view->viewport(), Qt::LeftButton, {},
                              point(service, Control::more));
        }
        RowMenu *menu = m_view->openMenu();
        if (menu && !QTest::qWaitForWindowExposed(menu))
            return nullptr;
        return menu;
    }

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<ServiceListView> m_view;
    Service m_web = StoreFixture::service(10, 3000, QStringLiteral("web"), Framework::next);
    Service m_api =
        StoreFixture::service(11, 3001, QStringLiteral("api"), Framework::generic, false, false);
};
