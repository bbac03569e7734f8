#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"
#include "Core/ToolsSource.h"
#include "ListeningFixture.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Another source's facts, with something done right after the listing: a process that ends
// between the listing and the look-ups that follow it.
class ListedThenVanished final : public ListenerSource
{
public:
    ListedThenVanished(ListenerSource &inner, std::function<void()> afterListing)
        : m_inner(inner), m_afterListing(std::move(afterListing))
    {}

    QList<RawListener> listeners() override
    {
        QList<RawListener> listed = m_inner.listeners();
        m_afterListing();
        return listed;
    }
    std::optional<QString> workingDirectory(qint32 pid) override
    {
        return m_inner.workingDirectory(pid);
    }
    std::optional<ProcessStats> stats(qint32 pid) override { return m_inner.stats(pid); }

private:
    ListenerSource &m_inner;
    std::function<void()> m_afterListing;
};

std::optional<Service> serviceOf(const QList<Service> &services, qint32 pid)
{
    for (const Service &s : services) {
        if (s.pid == pid)
            return s;
    }
    return std::nullopt;
}

// The soft descriptor limit of a desktop session, for the time of one test.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

// Many HTTP fixtures from one shell, which hands them all its standard input: closing that
// one pipe ends every one of them, also when the test itself dies. The test process holds
// two descriptors for all of them, not three per fixture.
class FixtureFleet
{
public:
    FixtureFleet(int count, const QString &command)
    {
        if (!m_bin.isValid() ||
            !QFile::link(ListeningFixture::binaryPath(), m_bin.filePath(command)))
            return;
        // A background job's input would be /dev/null without the explicit redirection.
        m_shell.setProgram(QStringLiteral("/bin/sh"));
        m_shell.setArguments({QStringLiteral("-c"),
                              QStringLiteral("exec 3<&0; i=0; while [ $i -lt %1 ]; do "
                                             "\"$0\" --http 127.0.0.1:0 <&3 & i=$((i+1)); done; "
                                             "exec 3<&-; wait")
                                  .arg(count),
                              m_bin.filePath(command)});
        m_shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_shell.start();
        if (!m_shell.waitForStarted(5000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (m_ports.size() < count && clock.elapsed() < 20000) {
            if (!m_shell.canReadLine() && !m_shell.waitForReadyRead(1000))
                continue;
            while (m_shell.canReadLine())
                m_ports.insert(m_shell.readLine().trimmed().toLongLong());
        }
    }

    ~FixtureFleet()
    {
        // A stopped fixture would not see its input close.
        m_resumer.waitForFinished(10000);
        m_shell.closeWriteChannel();
        if (!m_shell.waitForFinished(20000)) {
            m_shell.kill();
            m_shell.waitForFinished(5000);
        }
    }

    FixtureFleet(const FixtureFleet &) = delete;
    FixtureFleet &operator=(const FixtureFleet &) = delete;

    const QSet<qint64> &ports() const { return m_ports; }

    // Stops every fixture for a while. A stopped fixture's socket still accepts connections
    // and keeps what is sent; it answers when it goes on. A process of its own lets them go
    // on, so that they do even if this test dies meanwhile.
    void pauseFor(std::chrono::milliseconds pause)
    {
        const QStringList pids = fixturePids();
        for (const QString &pid : pids)
            ::kill(static_cast<pid_t>(pid.toLongLong()), SIGSTOP);
        m_resumer.start(
            QStringLiteral("/bin/sh"),
            QStringList{
                QStringLiteral("-c"),
                QStringLiteral("sleep %1; kill -CONT \"$@\"").arg(double(pause.count()) / 1000.0),
                QStringLiteral("resume")} +
                pids);
    }

private:
    // Only the shell's own children: the fixtures, never another process.
    QStringList fixturePids() const
    {
        const qint64 shell = m_shell.processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell));
        if (shell <= 0 || !children.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(children.readAll()).split(u' ', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_bin;
    QProcess m_shell;
    QProcess m_resumer;
    QSet<qint64> m_ports;
};

// The most descriptors and threads this process held at once while it lived.
class PeakSampler
{
public:
    PeakSampler()
        : m_thread([this] {
              while (!m_stop) {
                  m_descriptors = std::max(m_descriptors.load(), entries("/proc/self/fd"));
                  m_threads = std::max(m_threads.load(), entries("/proc/self/task"));
                  std::this_thread::sleep_for(200us);
              }
          })
    {}
    ~PeakSampler() { stop(); }
    PeakSampler(const PeakSampler &) = delete;
    PeakSampler &operator=(const PeakSampler &) = delete;

    // Stops sampling: the peaks of descriptors and of threads.
    std::pair<int, int> result()
    {
        stop();
        return {m_descriptors, m_threads};
    }

private:
    static int entries(const char *path)
    {
        return int(QDir(QString::fromLatin1(path))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_descriptors{0};
    std::atomic<int> m_threads{0};
    std::thread m_thread;
};

} // namespace

// Faults that cut across the scanner, the sources and the store.
class Tst_faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void processesExitBetweenListingAndLookups_data();
    void processesExitBetweenListingAndLookups();
    void fiveHundredServersAtOnce();

private:
    QTemporaryDir m_home;
};

void Tst_faults::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
}

void Tst_faults::processesExitBetweenListingAndLookups_data()
{
    QTest::addColumn<bool>("native");
    QTest::newRow("native source") << true;
    QTest::newRow("tools source") << false;
}

// A dev server listed and gone before its look-ups is shown without folder and statistics,
// and its stop signals nothing; one that needed its folder to be accepted is dropped; the
// others are untouched.
void Tst_faults::processesExitBetweenListingAndLookups()
{
    QFETCH(bool, native);
    if (!native && !QFileInfo::exists(ToolsSource::lsofPath()))
        QSKIP("lsof is not installed");

    const auto start = [this](const QString &command, const QString &folder) {
        QDir().mkpath(m_home.filePath(folder));
        ListeningFixture::Options options;
        options.command = command;
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = m_home.filePath(folder);
        return ListeningFixture::start(options);
    };
    const auto devServer = start(QStringLiteral("node"), QStringLiteral("web"));
    const auto homeServer = start(QStringLiteral("postgres"), QStringLiteral("db"));
    const auto survivor = start(QStringLiteral("node"), QStringLiteral("api"));
    QVERIFY(devServer && homeServer && survivor);

    std::unique_ptr<ListenerSource> inner;
    if (native)
        inner = std::make_unique<NativeSource>();
    else
        inner = std::make_unique<ToolsSource>();
    ListedThenVanished source(*inner, [&] {
        devServer->stop();
        homeServer->stop();
    });
    LinuxProcessControl processes;
    const QList<Service> services = PortScanner::scan(source, processes);

    const std::optional<Service> gone = serviceOf(services, devServer->pid());
    QVERIFY(gone);
    QCOMPARE(gone->port, devServer->port());
    QCOMPARE(gone->command, QStringLiteral("node"));
    QVERIFY(!gone->folderPath);
    QVERIFY(!gone->stats);
    QVERIFY(!gone->startTime);

    QVERIFY(!serviceOf(services, homeServer->pid()));

    const std::optional<Service> kept = serviceOf(services, survivor->pid());
    QVERIFY(kept);
    QCOMPARE(kept->port, survivor->port());
    QCOMPARE(kept->folderPath, std::optional<QString>(m_home.filePath("api")));
    QVERIFY(kept->stats.has_value());
    QVERIFY(kept->startTime.has_value());

    std::optional<ServiceActions::StopOutcome> outcome;
    ServiceActions::stop(*gone, processes, [&](ServiceActions::StopOutcome o) { outcome = o; });
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(*outcome, ServiceActions::StopOutcome::gone);
}

// 500 servers that answer HTTP, under the soft descriptor limit a desktop session has: the
// scan lists them all, and the store's probes, all asked for at once, bring back every answer.
void Tst_faults::fiveHundredServersAtOnce()
{
    constexpr int count = 500;
    constexpr rlim_t softLimit = 1024;
    const DescriptorLimit limit(softLimit);
    QVERIFY(limit.ok());

    FixtureFleet fleet(count, QStringLiteral("node"));
    QCOMPARE(fleet.ports().size(), count);

    QTemporaryDir config;
    QVERIFY(config.isValid());
    ServiceStore::Dependencies dependencies;
    // The platform's own source over the whole system, narrowed to our servers afterwards:
    // other tests may be listening too.
    std::shared_ptr<ListenerSource> source = makeListenerSource(defaultSourceKind());
    const QSet<qint64> ours = fleet.ports();
    dependencies.scanner = [source, ours] {
        QList<Service> services = PortScanner::scan(*source);
        services.removeIf([&](const Service &s) { return !ours.contains(s.port); });
        return services;
    };
    dependencies.settings =
        std::make_unique<QSettings>(config.filePath("quillmar.ini"), QSettings::IniFormat);
    ServiceStore store(std::move(dependencies));
    store.viewShown();

    // Servers that take a second to answer, as a dev server compiling its first page does,
    // hold every probe's connection open at once. They stop once listed, before any probe.
    QObject::connect(
        &store, &ServiceStore::servicesChanged, &store, [&fleet] { fleet.pauseFor(1000ms); },
        Qt::SingleShotConnection);
    PeakSampler peak;
    const QFuture<void> cycle = store.refresh();
    QVERIFY(QTest::qWaitFor([&] { return cycle.isFinished(); }, 60000));
    const auto [descriptors, threads] = peak.result();

    QCOMPARE(store.services().size(), count);
    QStringList unanswered;
    for (const Service &s : store.services()) {
        if (!s.health.isHealthy() || s.health.status() != 204)
            unanswered << QString::number(s.port);
    }
    QVERIFY2(unanswered.isEmpty(),
             qPrintable(QString::number(unanswered.size()) + " without an answer, such as " +
                        unanswered.mid(0, 5).join(u' ')));
    QCOMPARE(store.runningCount(), count);
    // Most of the limit stays free for the rest of the application.
    QVERIFY2(descriptors < int(softLimit / 2),
             qPrintable(QStringLiteral("%1 descriptors and %2 threads at the peak")
                            .arg(descriptors)
                            .arg(threads)));
}

QTEST_GUILESS_MAIN(Tst_faults)
#include "tst_faults.moc"
