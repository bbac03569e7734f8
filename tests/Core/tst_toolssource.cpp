#include "Core/PortScanner.h"
#include "Core/ToolsSource.h"
#include "ListeningFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QList<Service> servicesOf(const QList<Service> &all, const QList<qint32> &pids)
{
    QList<Service> mine;
    for (const Service &s : all) {
        if (pids.contains(s.pid))
            mine.append(s);
    }
    return mine;
}

} // namespace

// The scanner over lsof and ps, against real listening processes.
class Tst_toolssource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void acceptsAndDrops_data();
    void acceptsAndDrops();
    void oneSocketPairIsOneService();
    void oneProcessOnTwoPorts();

private:
    std::unique_ptr<ListeningFixture> start(const QString &command, const QStringList &addresses,
                                            const QString &folder);

    QTemporaryDir m_home;
    QTemporaryDir m_outside;
};

void Tst_toolssource::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_outside.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    if (!QFileInfo::exists(ToolsSource::lsofPath()))
        QFAIL("lsof is not installed");
}

std::unique_ptr<ListeningFixture>
Tst_toolssource::start(const QString &command, const QStringList &addresses, const QString &folder)
{
    QDir().mkpath(folder);
    ListeningFixture::Options options;
    options.command = command;
    options.addresses = addresses;
    options.workingDirectory = folder;
    return ListeningFixture::start(options);
}

void Tst_toolssource::acceptsAndDrops_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("atHome");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("dev command anywhere") << "node" << false << true;
    QTest::newRow("system daemon at home") << "ControlCenter" << true << false;
    QTest::newRow("other command outside home") << "postgres" << false << false;
    QTest::newRow("other command at home") << "postgres" << true << true;
}

void Tst_toolssource::acceptsAndDrops()
{
    QFETCH(QString, command);
    QFETCH(bool, atHome);
    QFETCH(bool, accepted);

    const QString folder = (atHome ? m_home.path() : m_outside.path()) + "/it's a \"project\"";
    const auto fixture = start(command, {"127.0.0.1:0"}, folder);
    QVERIFY(fixture);

    ToolsSource source;
    const QList<Service> mine = servicesOf(PortScanner::scan(source), {fixture->pid()});
    QCOMPARE(mine.size(), accepted ? 1 : 0);
    if (!accepted)
        return;
    const Service &s = mine.first();
    QCOMPARE(s.port, fixture->port());
    QCOMPARE(s.command, command);
    QCOMPARE(s.folderPath, std::optional<QString>(folder));
    QCOMPARE(s.health, Health::unknown());
    QVERIFY(s.stats.has_value());
    QVERIFY(s.stats->memoryMB > 0.0);
}

void Tst_toolssource::oneSocketPairIsOneService()
{
    const auto fixture = start("node", {"127.0.0.1:0", "[::1]:same"}, m_home.filePath("web"));
    QVERIFY(fixture);
    ToolsSource source;
    const QList<RawListener> raw = source.listeners();
    int sockets = 0;
    for (const RawListener &l : raw)
        sockets += l.pid == fixture->pid() ? 1 : 0;
    QCOMPARE(sockets, 2);

    const QList<Service> mine = servicesOf(PortScanner::scan(source), {fixture->pid()});
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().port, fixture->port());
}

void Tst_toolssource::oneProcessOnTwoPorts()
{
    const auto fixture = start("python3", {"[::]:0", "*:0"}, m_outside.path());
    QVERIFY(fixture);
    ToolsSource source;
    const QList<Service> mine = servicesOf(PortScanner::scan(source), {fixture->pid()});
    QCOMPARE(mine.size(), 2);
    QList<qint64> expected = fixture->ports();
    std::sort(expected.begin(), expected.end());
    QCOMPARE(mine[0].port, expected[0]);
    QCOMPARE(mine[1].port, expected[1]);
    QCOMPARE(mine[0].folderPath, mine[1].folderPath);
}

QTEST_GUILESS_MAIN(Tst_toolssource)
#include "tst_toolssource.moc"
