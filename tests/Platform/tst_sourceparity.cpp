#include "Core/PortScanner.h"
#include "Core/ToolsSource.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"
#include "OwnListeners.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// The native source must be a drop-in for lsof and ps: the same services come out of the
// shared scanner whichever source feeds it.
class Tst_sourceparity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sameServices_data();
    void sameServices();

private:
    std::unique_ptr<ListeningFixture> start(const QString &command, const QStringList &addresses,
                                            const QString &folder, bool busy = false);

    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/quillmar-home-XXXXXX")};
    QTemporaryDir m_elsewhere{QDir::tempPath() + QStringLiteral("/quillmar-elsewhere-XXXXXX")};
    QByteArray m_savedHome;
    std::vector<std::unique_ptr<ListeningFixture>> m_fixtures;
    QSet<qint32> m_pids;
};

std::unique_ptr<ListeningFixture> Tst_sourceparity::start(const QString &command,
                                                          const QStringList &addresses,
                                                          const QString &folder, bool busy)
{
    ListeningFixture::Options options;
    options.command = command;
    options.addresses = addresses;
    options.workingDirectory = folder;
    options.busy = busy;
    return ListeningFixture::start(options);
}

void Tst_sourceparity::initTestCase()
{
    if (!QFile::exists(ToolsSource::lsofPath()))
        QSKIP("lsof is not installed");
    QVERIFY(m_home.isValid() && m_elsewhere.isValid());
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_home.path()));

    const QString web = m_home.filePath(QStringLiteral("web"));
    const QString api = m_home.filePath(QStringLiteral("api"));
    const QString db = m_home.filePath(QStringLiteral("db"));
    QVERIFY(QDir().mkpath(web) && QDir().mkpath(api) && QDir().mkpath(db));
    QFile package(web + QStringLiteral("/package.json"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(R"({"name": "shop-front", "devDependencies": {"vite": "^5.0.0"}})");
    package.close();
    QFile requirements(api + QStringLiteral("/requirements.txt"));
    QVERIFY(requirements.open(QIODevice::WriteOnly));
    requirements.write("fastapi\n");
    requirements.close();

    // One process on two ports (IPv4 loopback and dual-stack wildcard); IPv6 loopback; a
    // busy one so the CPU figures are more than zeros; a command no table knows, inside
    // HOME (kept) and outside it (dropped); IPv4 and IPv6-only wildcards; an address that
    // is not local.
    m_fixtures.push_back(start(QStringLiteral("node"), {"127.0.0.1:0", "[::]:0"}, web));
    m_fixtures.push_back(start(QStringLiteral("python3"), {"[::1]:0"}, api, true));
    m_fixtures.push_back(start(QStringLiteral("postgres"), {"*:0", "[::v6only]:0"}, db));
    m_fixtures.push_back(start(QStringLiteral("postgres"), {"0.0.0.0:0"}, m_elsewhere.path()));
    m_fixtures.push_back(start(QStringLiteral("node"), {"127.0.0.2:0"}, web));
    // A reloader and its worker on one socket; a supervisor outside HOME that opened a
    // socket for its python3 child, as socket activation does (both sources list the child
    // and leave the supervisor out of it).
    ListeningFixture::Options reloader;
    reloader.command = QStringLiteral("flask");
    reloader.addresses = {QStringLiteral("127.0.0.1:0")};
    reloader.workingDirectory = api;
    reloader.workers = 1;
    m_fixtures.push_back(ListeningFixture::start(reloader));
    ListeningFixture::Options supervisor;
    supervisor.command = QStringLiteral("systemd");
    supervisor.addresses = {QStringLiteral("127.0.0.1:0")};
    supervisor.workingDirectory = m_elsewhere.path();
    supervisor.child = {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                        QStringLiteral("import sys; sys.stdin.read()")};
    m_fixtures.push_back(ListeningFixture::start(supervisor));
    for (const auto &fixture : m_fixtures) {
        QVERIFY(fixture);
        m_pids.insert(fixture->pid());
        for (const qint32 worker : fixture->workers())
            m_pids.insert(worker);
    }
    // The child is python3 once it has run the program.
    const QString comm = QStringLiteral("/proc/%1/comm").arg(m_fixtures.back()->workers().value(0));
    const auto commandOfChild = [&] {
        QFile file(comm);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(commandOfChild(), QByteArray("python3\n"), 10000);
    // Let the busy one run long enough for its share of CPU to settle.
    QTest::qWait(1500);
}

void Tst_sourceparity::cleanupTestCase()
{
    m_fixtures.clear();
    if (!m_savedHome.isNull())
        qputenv("HOME", m_savedHome);
}

void Tst_sourceparity::sameServices_data()
{
    QTest::addColumn<bool>("netlink");
    QTest::newRow("netlink") << true;
    QTest::newRow("/proc/net fallback") << false;
}

void Tst_sourceparity::sameServices()
{
    QFETCH(bool, netlink);

    const auto ours = [&](ListenerSource &source) {
        OwnListeners own(source, m_pids);
        return PortScanner::scan(own);
    };
    NativeSource native;
    native.setNetlinkAllowed(netlink);
    ToolsSource tools;
    QElapsedTimer between;
    between.start();
    const QList<Service> fromNative = ours(native);
    const QList<Service> fromTools = ours(tools);
    // The tools run one after another, and slowly on a loaded machine: the uptimes may part by
    // as much as the two scans took, plus a second for each side's truncation.
    const qint64 betweenMs = between.elapsed();
    const qint64 uptimeTolerance = 2 + betweenMs / 1000;

    // node twice, python3, and postgres inside HOME over IPv4 and IPv6-only wildcards; the
    // reloader; the supervisor's child.
    QCOMPARE(fromNative.size(), 7);
    QCOMPARE(fromTools.size(), fromNative.size());
    for (qsizetype i = 0; i < fromNative.size(); ++i) {
        const Service &a = fromNative[i];
        const Service &b = fromTools[i];
        QCOMPARE(a.id(), b.id());
        QCOMPARE(a.command, b.command);
        QCOMPARE(a.folderPath, b.folderPath);
        QCOMPARE(a.displayName, b.displayName);
        QCOMPARE(a.framework, b.framework);
        QCOMPARE(a.health, b.health);
        QCOMPARE(a.workers, b.workers);
        QCOMPARE(a.filteredHolders, b.filteredHolders);
        QCOMPARE(a.addresses, b.addresses);
        QVERIFY(a.stats && b.stats);
        QVERIFY2(std::abs(a.stats->uptimeSeconds - b.stats->uptimeSeconds) <= uptimeTolerance,
                 qPrintable(a.id()));
        // A lifetime average of one thread drifts by at most 100 % times the gap over the age.
        const double drift = 100.0 * double(betweenMs) / 1000.0 /
                             double(std::max<qint64>(1, a.stats->uptimeSeconds));
        const double cpuTolerance =
            1.0 + 0.1 * std::max(a.stats->cpuPercent, b.stats->cpuPercent) + drift;
        QVERIFY2(std::abs(a.stats->cpuPercent - b.stats->cpuPercent) <= cpuTolerance,
                 qPrintable(QStringLiteral("%1: %2 vs %3")
                                .arg(a.id())
                                .arg(a.stats->cpuPercent)
                                .arg(b.stats->cpuPercent)));
        QVERIFY2(std::abs(a.stats->memoryMB - b.stats->memoryMB) <= 0.5, qPrintable(a.id()));
    }
    // The busy fixture shows as busy through both.
    const qint32 busyPid = m_fixtures[1]->pid();
    const auto busy = std::find_if(fromNative.cbegin(), fromNative.cend(),
                                   [&](const Service &s) { return s.pid == busyPid; });
    QVERIFY(busy != fromNative.cend());
    QVERIFY(busy->stats->cpuPercent > 10);

    // The groups themselves: the reloader with its worker, the child without its supervisor.
    ListeningFixture &flask = *m_fixtures[m_fixtures.size() - 2];
    ListeningFixture &systemd = *m_fixtures.back();
    const auto onPort = [&](qint64 port) {
        return std::find_if(fromTools.cbegin(), fromTools.cend(),
                            [&](const Service &s) { return s.port == port; });
    };
    const auto reloaded = onPort(flask.port());
    QVERIFY(reloaded != fromTools.cend());
    QCOMPARE(reloaded->pid, flask.pid());
    QCOMPARE(reloaded->workers.size(), 1);
    QCOMPARE(reloaded->workers.front().pid, flask.workers().value(0));
    const auto activated = onPort(systemd.port());
    QVERIFY(activated != fromTools.cend());
    QCOMPARE(activated->pid, systemd.workers().value(0));
    QCOMPARE(activated->command, QStringLiteral("python3"));
    QVERIFY(activated->workers.isEmpty());
    QCOMPARE(activated->filteredHolders.size(), 1);
    QCOMPARE(activated->filteredHolders.front().pid, systemd.pid());
}

QTEST_GUILESS_MAIN(Tst_sourceparity)
#include "tst_sourceparity.moc"
