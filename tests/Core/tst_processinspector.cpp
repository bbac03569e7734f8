/*
 * Tests the reading of process statistics: an elapsed-time text becomes seconds, and a line of
 * three columns becomes uptime, CPU share and memory. Table rows drive the two parsers, which need
 * no running process for that. In both, an unreadable piece is expected to count as zero, while
 * too few columns give no result at all. One last test asks the live system, about the test
 * process itself and about a pid that is not in use.
 */
#include "Core/ProcessInspector.h"

#include <QtTest>

#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<ProcessStats>)

class Tst_processinspector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseETime_data();
    void parseETime();
    void parseStats_data();
    void parseStats();
    void statsOfLiveAndVanishedProcesses();
};

void Tst_processinspector::parseETime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");

    QTest::newRow("seconds of a minute") << "00:05" << qint64(5);
    QTest::newRow("minutes and seconds") << "05:23" << qint64(323);
    QTest::newRow("hours") << "01:02:03" << qint64(3723);
    QTest::newRow("days") << "2-03:04:05" << qint64(2 * 86400 + 3 * 3600 + 4 * 60 + 5);
    QTest::newRow("one day exactly") << "1-00:00:00" << qint64(86400);
    QTest::newRow("bare seconds") << "42" << qint64(42);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("unreadable day count") << "x-01:00" << qint64(60);
    // Dropping the empty piece leaves 1 and 05, so 60 + 5; kept as zero, it would make the 1 an
    // hour and give 3605.
    QTest::newRow("empty piece is dropped") << "1::05" << qint64(65);
    QTest::newRow("unreadable piece counts as zero") << "ab:05" << qint64(5);
    QTest::newRow("signed piece") << "+1:+5" << qint64(65);
    // Split at the first dash: "+1:" is no day count and gives 0, and the clock is a plain 5.
    QTest::newRow("a minus sign is the day separator") << "+1:-5" << qint64(5);
    QTest::newRow("second dash belongs to the clock") << "1-2-3" << qint64(86400);
    // The day count times 86400 is about 8.6e20, well beyond the 64-bit maximum near 9.2e18.
    QTest::newRow("saturates instead of overflowing")
        << "9999999999999999-99999999999:99" << std::numeric_limits<qint64>::max();
}

void Tst_processinspector::parseETime()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    QCOMPARE(ProcessInspector::parseETime(text), seconds);
}

void Tst_processinspector::parseStats_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<ProcessStats>>("stats");

    const std::optional<ProcessStats> none;
    // Memory is divided by 1024: 2048 becomes 2.0.
    QTest::newRow("typical, padded") << "      05:23 12.5  2048\n"
                                     << std::optional(ProcessStats{323, 12.5, 2.0});
    QTest::newRow("days and many cores")
        << "2-00:00:00 350.0 1572864" << std::optional(ProcessStats{172800, 350.0, 1536.0});
    QTest::newRow("extra columns ignored")
        << "00:01 0.0 1024 surplus" << std::optional(ProcessStats{1, 0.0, 1.0});
    QTest::newRow("empty") << "" << none;
    QTest::newRow("white space only") << " \n\t \n" << none;
    QTest::newRow("two columns") << "05:23 12.5" << none;
    QTest::newRow("memory not a number")
        << "05:23 12.5 lots" << std::optional(ProcessStats{323, 12.5, 0.0});
    QTest::newRow("decimal comma is not a number")
        << "05:23 12,5 2048" << std::optional(ProcessStats{323, 0.0, 2.0});
    // A tab does not end a column, so the first one holds the time and 12.5 together. Its seconds
    // are unreadable and 5 * 60 = 300 remains; 2048 moves into CPU, and x, read as memory, gives
    // 0.
    QTest::newRow("tabs do not split")
        << "05:23\t12.5 2048 x" << std::optional(ProcessStats{300, 2048.0, 0.0});
    QTest::newRow("exponent") << "1 1e1 2048" << std::optional(ProcessStats{1, 10.0, 2.0});
}

void Tst_processinspector::parseStats()
{
    QFETCH(QString, output);
    QFETCH(std::optional<ProcessStats>, stats);
    QCOMPARE(ProcessInspector::parseStats(output), stats);
}

void Tst_processinspector::statsOfLiveAndVanishedProcesses()
{
    const std::optional<ProcessStats> own =
        ProcessInspector::stats(static_cast<qint32>(::getpid()));
    QVERIFY(own.has_value());
    // The process may be younger than a second, so 0 is allowed.
    QVERIFY(own->uptimeSeconds >= 0);
    QVERIFY(own->memoryMB > 0.0);

    // A pid past the kernel's pid_max is never in use.
    QCOMPARE(ProcessInspector::stats(std::numeric_limits<qint32>::max()), std::nullopt);
}

QTEST_GUILESS_MAIN(Tst_processinspector)
#include "tst_processinspector.moc"
