/*
 * Checks the footer bar: how an age is worded, when the text is shown, what makes it advance, and
 * that clicking Quit ends the event loop. The wording is tested through the static relativeTime
 * with a fixed "now". The other tests build a FooterView and reach its label and button by object
 * name, so those names are part of what they rely on.
 */
#include "Views/FooterButton.h"
#include "Views/FooterView.h"

#include <QLabel>
#include <QtTest>

class Tst_footerview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relativeTime_data();
    void relativeTime();
    void textOnlyAfterAnUpdate();
    void textAdvancesOnlyWithATick();
    // Last: it ends the event loop of the application.
    void quitEndsTheApplication();
};

void Tst_footerview::relativeTime_data()
{
    QTest::addColumn<qint64>("msAgo");
    QTest::addColumn<QString>("text");

    QTest::newRow("0 s") << qint64(0) << "Updated just now";
    QTest::newRow("1 s") << qint64(1000) << "Updated just now";
    QTest::newRow("2 s") << qint64(2000) << "Updated just now";
    // Ages are cut to whole seconds, not rounded: 2900 ms counts as 2 and stays under the
    // threshold of 3, as 59990 ms stays at 59s.
    QTest::newRow("2.9 s counts as 2") << qint64(2900) << "Updated just now";
    QTest::newRow("3 s") << qint64(3000) << "Updated 3s ago";
    QTest::newRow("59 s") << qint64(59000) << "Updated 59s ago";
    QTest::newRow("59.99 s") << qint64(59990) << "Updated 59s ago";
    QTest::newRow("60 s") << qint64(60000) << "Updated 1m ago";
    QTest::newRow("119 s") << qint64(119000) << "Updated 1m ago";
    QTest::newRow("120 s") << qint64(120000) << "Updated 2m ago";
    QTest::newRow("two hours, no larger unit") << qint64(7200000) << "Updated 120m ago";
    QTest::newRow("a day, no digit grouping") << qint64(86400000) << "Updated 1440m ago";
    QTest::newRow("in the future") << qint64(-30000) << "Updated just now";
}

void Tst_footerview::relativeTime()
{
    QFETCH(qint64, msAgo);
    QFETCH(QString, text);
    // A fixed "now" keeps the rows independent of the clock.
    const QDateTime now(QDate(2024, 3, 9), QTime(12, 0, 0));
    QCOMPARE(FooterView::relativeTime(now.addMSecs(-msAgo), now), text);
}

void Tst_footerview::textOnlyAfterAnUpdate()
{
    FooterView footer;
    footer.resize(384, FooterView::barHeight);
    footer.show();
    auto *text = footer.findChild<QLabel *>(QStringLiteral("lastUpdated"));
    auto *quit = footer.findChild<FooterButton *>(QStringLiteral("quitButton"));
    QVERIFY(text && quit);
    QVERIFY(!text->isVisible());
    QVERIFY(quit->isVisible());
    QCOMPARE(quit->text(), QStringLiteral("Quit"));
    // Taken while the label is hidden, to compare once it takes up room.
    const int quitRight = quit->geometry().right();

    footer.setLastUpdated(QDateTime::currentDateTime().addSecs(-12));
    QVERIFY(text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("Updated 12s ago"));
    // "Quit" keeps its place at the right end either way.
    QCOMPARE(quit->geometry().right(), quitRight);

    footer.setLastUpdated(std::nullopt);
    QVERIFY(!text->isVisible());
}

void Tst_footerview::textAdvancesOnlyWithATick()
{
    FooterView footer;
    auto *text = footer.findChild<QLabel *>(QStringLiteral("lastUpdated"));
    // 2.5 s is under the 3-second mark; the one-second wait below takes the age to at least 3.5 s.
    const QDateTime updated = QDateTime::currentDateTime().addMSecs(-2500);
    footer.setLastUpdated(updated);
    QCOMPARE(text->text(), QStringLiteral("Updated just now"));

    // Past the 3-second mark: the text stands until something makes the footer work it out.
    QTest::qWait(1000);
    QCOMPARE(text->text(), QStringLiteral("Updated just now"));
    footer.setTick(1);
    // Worked out afresh because the wait may overrun; the next check rules out that both still say
    // "just now".
    QCOMPARE(text->text(), FooterView::relativeTime(updated));
    QVERIFY(text->text().endsWith(QStringLiteral("s ago")));
}

void Tst_footerview::quitEndsTheApplication()
{
    FooterView footer;
    footer.show();
    auto *quit = footer.findChild<FooterButton *>(QStringLiteral("quitButton"));
    // Queued, because an exit requested before exec() has no effect.
    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    // Ends a stuck run with 1, which fails the comparison.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

QTEST_MAIN(Tst_footerview)
#include "tst_footerview.moc"
