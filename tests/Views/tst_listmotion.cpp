#include "ListViewFixture.h"

#include <QElapsedTimer>
#include <QPainter>

class Tst_listmotion : public QObject, private ListViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init() { start(); }
    void cleanup() { finish(); }
    void rowsFadeAndMove_data();
    void rowsFadeAndMove();
    void nothingShowsThroughAnother_data();
    void nothingShowsThroughAnother();
};

void Tst_listmotion::rowsFadeAndMove_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a row leaves") << "leave";
    QTest::newRow("a row arrives") << "arrive";
    QTest::newRow("the order changes") << "reorder";
}

// A change of the list starts from the picture before it, without a jump, and ends on the
// picture of the new list.
void Tst_listmotion::rowsFadeAndMove()
{
    QFETCH(QString, change);
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"));
    const Service early = StoreFixture::service(13, 2999, QStringLiteral("early"));
    show({m_web, m_api, docs});
    const QImage before = shot();

    if (change == "leave") {
        m_fixture->store->removeService(m_web);
    } else if (change == "arrive") {
        m_fixture->setServices({early, m_web, m_api, docs});
        QVERIFY(m_fixture->scan());
    } else {
        m_fixture->store->setSortOrder(SortOrder::name);
    }
    QElapsedTimer clock;
    clock.start();
    m_view->serviceModel()->sync();
    const QImage first = shot();
    QVERIFY(m_view->isInMotion());
    QVERIFY(first == before);
    if (change == "leave") {
        QCOMPARE(m_view->leavingIds(), QStringList{m_web.id()});
        QVERIFY(m_view->rowOffset(m_api.id()) > 0); // drawn where it was, below its place
    } else if (change == "arrive") {
        QCOMPARE(m_view->rowOpacity(early.id()), 0.0);
        QVERIFY(m_view->rowOffset(m_web.id()) < 0);
    } else {
        QVERIFY(m_view->rowOffset(m_web.id()) < 0); // first by port, last by name
    }

    // Between the two: the arriving row partly there, the moving ones partly moved.
    QTRY_VERIFY(!m_view->isInMotion() ||
                (m_view->rowOpacity(early.id()) > 0.0 && m_view->rowOpacity(early.id()) < 1.0));
    QTRY_VERIFY(!m_view->isInMotion());
    QVERIFY2(clock.elapsed() >= 120, "the change is not animated");
    QCOMPARE(m_view->rowOffset(m_web.id()), 0.0);
    QVERIFY(m_view->leavingIds().isEmpty());

    ServiceListView fresh(m_fixture->store.get());
    fresh.resize(m_view->size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QVERIFY(shot() == fresh.viewport()->grab().toImage());
}

void Tst_listmotion::nothingShowsThroughAnother_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a row leaves, the ones below move up over it") << "leave";
    QTest::newRow("a row arrives, the ones below move down") << "arrive";
    QTest::newRow("one row leaves as another takes its place") << "replace";
}

// Frame by frame: where a row moves, only that row shows (a card is translucent, and what
// lay under it would be legible through it); where a row leaves as another arrives in the
// same place, the two never show at once.
void Tst_listmotion::nothingShowsThroughAnother()
{
    QFETCH(QString, change);
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"));
    const Service early = StoreFixture::service(13, 2999, QStringLiteral("early"));
    Service api = m_api; // as tall as the others, so the rows keep their places
    api.folderPath = QStringLiteral("/srv/api");
    api.stats = m_web.stats;
    show({m_web, api, docs});

    if (change == "leave") {
        m_fixture->store->removeService(m_web);
    } else if (change == "arrive") {
        m_fixture->setServices({early, m_web, api, docs});
        QVERIFY(m_fixture->scan());
    } else {
        m_fixture->setServices({early, api, docs});
        QVERIFY(m_fixture->scan());
    }
    m_view->serviceModel()->sync();
    shot(); // the motion starts with the first paint after the change
    QVERIFY(m_view->isInMotion());

    const ServiceListModel *model = m_view->serviceModel();
    int frames = 0, moving = 0;
    while (m_view->isInMotion()) {
        const QImage frame = shot();
        for (int row = 0; row < model->rowCount(); ++row) {
            const Service &service = model->service(row);
            const int offset = qRound(m_view->rowOffset(service.id()));
            if (offset == 0)
                continue;
            // The moving row alone, drawn where it is now over the canvas.
            const QRect item = m_view->visualRect(model->index(row)).translated(0, offset);
            QImage alone(frame.size(), QImage::Format_ARGB32_Premultiplied);
            alone.fill(Theme::canvas());
            {
                QPainter painter(&alone);
                painter.setOpacity(m_view->rowOpacity(service.id()));
                m_view->rowDelegate()->paintRow(&painter, item, service, model->isPinned(row), {});
            }
            const QRect card =
                m_view->controlRect(service.id(), Control::body).translated(0, offset) &
                frame.rect();
            QCOMPARE(frame.copy(card), alone.copy(card).convertToFormat(frame.format()));
            ++moving;
        }
        if (change == "replace") {
            // The arriving row shows only once the leaving one has gone.
            QVERIFY(m_view->leavingOpacity(m_web.id()) == 0.0 ||
                    m_view->rowOpacity(early.id()) == 0.0);
        }
        ++frames;
        QTest::qWait(4);
    }
    QVERIFY(frames > 0);
    if (change != "replace")
        QVERIFY(moving > 0);
}

QTEST_MAIN(Tst_listmotion)
#include "tst_listmotion.moc"
