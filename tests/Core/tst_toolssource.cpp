#include "Core/PortScanner.h"
#include "Core/ToolsSource.h"
#include "ListeningFixture.h"
#include "OwnListeners.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

constexpr int hangSeconds = 60;

// What a scan made of a process's statistics.
enum class Stats
{
    absent,
    zero, // present, every column unreadable
    read,
};

// A scan that looks at the given processes only.
QList<Service> servicesOf(ListenerSource &source, const QSet<qint32> &pids)
{
    OwnListeners own(source, pids);
    return PortScanner::scan(own);
}

// A stand-in tool: `body` runs first, then the real tool. In `body`, `mine "$@"` is true
// when the tool was asked about process `pid`. A null body leaves no file: the tool is missing.
bool writeStandIn(const QString &path, const QString &real, qint32 pid, const QString &body)
{
    if (body.isNull())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString script =
        QStringLiteral("#!/bin/sh\n"
                       "real='%1'\n"
                       "mine() { case \" $* \" in *' %2 '*) return 0;; esac; return 1; }\n"
                       "%3\n"
                       "exec \"$real\" \"$@\"\n")
            .arg(real)
            .arg(pid)
            .arg(body);
    file.write(script.toUtf8());
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

Q_DECLARE_METATYPE(Stats)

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
    void faultyTools_data();
    void faultyTools();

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
    const QList<Service> mine = servicesOf(source, {fixture->pid()});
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

    const QList<Service> mine = servicesOf(source, {fixture->pid()});
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.first().port, fixture->port());
}

void Tst_toolssource::oneProcessOnTwoPorts()
{
    const auto fixture = start("python3", {"[::]:0", "*:0"}, m_outside.path());
    QVERIFY(fixture);
    ToolsSource source;
    const QList<Service> mine = servicesOf(source, {fixture->pid()});
    QCOMPARE(mine.size(), 2);
    QList<qint64> expected = fixture->ports();
    std::sort(expected.begin(), expected.end());
    QCOMPARE(mine[0].port, expected[0]);
    QCOMPARE(mine[1].port, expected[1]);
    QCOMPARE(mine[0].folderPath, mine[1].folderPath);
}

void Tst_toolssource::faultyTools_data()
{
    QTest::addColumn<QString>("lsof");
    QTest::addColumn<QString>("ps");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<Stats>("stats");

    // The listing faults for everyone; a look-up only for the fixture, since other tests'
    // servers may be listening too.
    const QString missing;
    const QString real = QStringLiteral(":");
    const QString invalidUtf8 = QStringLiteral("{ \"$real\" \"$@\"; printf '\\377\\n'; exit 0; }");
    // Far longer than a scan takes even on a loaded machine, so a scan that waited for it
    // shows as one.
    const QString hang = QStringLiteral("exec sleep %1").arg(hangSeconds);
    QTest::newRow("lister missing") << missing << real << false << false << Stats::absent;
    QTest::newRow("lister hangs: killed at the bound")
        << hang << real << false << false << Stats::absent;
    // Almost field output: a "p" without a number, a name before any process, a bare colon.
    QTest::newRow("lister prints garbage")
        << QStringLiteral("printf 'lsof: WARNING: can\\047t stat() fuse file system\\n"
                          "\\001\\002\\033[0m\\np\\ncnode\\nn*:3000\\npnode\\nn*:3001\\n:::\\n'; "
                          "exit 1")
        << real << false << false << Stats::absent;
    QTest::newRow("lister prints invalid UTF-8")
        << invalidUtf8 << real << false << false << Stats::absent;
    QTest::newRow("working-directory look-up hangs")
        << QStringLiteral("case \"$*\" in *cwd*) mine \"$@\" && %1;; esac").arg(hang) << real
        << true << false << Stats::read;
    QTest::newRow("process-status tool missing")
        << real << missing << true << true << Stats::absent;
    QTest::newRow("process-status tool hangs")
        << real << QStringLiteral("mine \"$@\" && ") + hang << true << true << Stats::absent;
    QTest::newRow("process-status tool prints garbage")
        << real << QStringLiteral("mine \"$@\" && { echo 'ps: error'; exit 1; }") << true << true
        << Stats::absent;
    QTest::newRow("process-status tool prints words where numbers belong")
        << real << QStringLiteral("mine \"$@\" && { echo 'error: unsupported option'; exit 1; }")
        << true << true << Stats::zero;
    QTest::newRow("process-status tool prints invalid UTF-8")
        << real << QStringLiteral("mine \"$@\" && ") + invalidUtf8 << true << true << Stats::absent;
}

// Each fault during one scan: the scan ends within the bound with what could be read. Then
// the tools are mended, and the next scan through the same source lists everything.
void Tst_toolssource::faultyTools()
{
    QFETCH(QString, lsof);
    QFETCH(QString, ps);
    QFETCH(bool, listed);
    QFETCH(bool, folder);
    QFETCH(Stats, stats);

    const QString projectFolder = m_outside.filePath("faults");
    const auto fixture = start("node", {"127.0.0.1:0"}, projectFolder);
    QVERIFY(fixture);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString lsofPath = bin.filePath("lsof");
    const QString psPath = bin.filePath("ps");
    QVERIFY(writeStandIn(lsofPath, ToolsSource::lsofPath(), fixture->pid(), lsof));
    QVERIFY(writeStandIn(psPath, ToolsSource::psPath(), fixture->pid(), ps));

    // Ample for the real tools on a loaded machine; the hung stand-ins are cut at it.
    constexpr auto bound = 5000ms;
    ToolsSource source(lsofPath, psPath, bound);
    QElapsedTimer clock;
    clock.start();
    const QList<Service> first = servicesOf(source, {fixture->pid()});
    // The hung tool was cut at the bound: the scan did not wait for it to end.
    QVERIFY2(clock.elapsed() < hangSeconds * 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(first.size(), listed ? 1 : 0);
    if (listed) {
        QCOMPARE(first[0].port, fixture->port());
        QCOMPARE(first[0].folderPath.has_value(), folder);
        const std::optional<ProcessStats> &seen = first[0].stats;
        QCOMPARE(seen.has_value(), stats != Stats::absent);
        if (stats == Stats::zero)
            QCOMPARE(*seen, ProcessStats{});
        if (stats == Stats::read)
            QVERIFY(seen->memoryMB > 0.0);
    }

    const QString mended = QStringLiteral(":");
    QVERIFY(writeStandIn(lsofPath, ToolsSource::lsofPath(), fixture->pid(), mended));
    QVERIFY(writeStandIn(psPath, ToolsSource::psPath(), fixture->pid(), mended));
    const QList<Service> next = servicesOf(source, {fixture->pid()});
    QCOMPARE(next.size(), 1);
    QCOMPARE(next[0].port, fixture->port());
    QCOMPARE(next[0].folderPath, std::optional<QString>(projectFolder));
    QVERIFY(next[0].stats.has_value());
}

QTEST_GUILESS_MAIN(Tst_toolssource)
#include "tst_toolssource.moc"
