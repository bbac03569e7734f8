#include "ListViewFixture.h"

#include <QElapsedTimer>

class Tst_listmotion : public QObject, private ListViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init() { start(); }
    void cleanup() { finish(); }
    void rowsFadeAndMove_data();
    void rowsFadeAndMove();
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

QTEST_MAIN(Tst_listmotion)
#include "tst_listmotion.moc"
