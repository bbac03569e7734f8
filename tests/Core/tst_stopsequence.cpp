/*
 * Stops real listening child processes and checks which signals went out, which outcome was
 * reported and when the service list was read again. The helpers start a child, describe it as a
 * listed service and run the stop through a control that records signals while passing them on to
 * the real one. The last two tests put a store with a made-up scanner behind the stop, so that
 * scans can be counted and timed. The stops report through callbacks, so the tests keep the event
 * loop turning until the report has come or a deadline has passed.
 */
#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"
#include "Core/StopSequence.h"
#include "Core/ToolsSource.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"
#include "OwnListeners.h"
#include "ProcStat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <unistd.h>

using ServiceActions::StopOutcome;
// Lets the enum serve as a column type in the data-driven tests; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(StopOutcome)

namespace {

// The real process control, with every signal it sends written down.
class RecordingControl final : public ProcessControl
{
public:
    // Signals in the order they were attempted, gathered from every handle this control opens.
    QList<int> sent;

    std::optional<quint64> startTime(qint32 pid) override { return m_real.startTime(pid); }
    std::optional<QString> commandName(qint32 pid) override { return m_real.commandName(pid); }
    std::unique_ptr<ProcessHandle> open(qint32 pid) override
    {
        std::unique_ptr<ProcessHandle> handle = m_real.open(pid);
        if (!handle)
            return nullptr;
        // The handle keeps a reference to `sent`, so the control must outlive the handles it gives
        // out.
        return std::make_unique<Handle>(std::move(handle), sent);
    }

private:
    class Handle final : public ProcessHandle
    {
    public:
        Handle(std::unique_ptr<ProcessHandle> real, QList<int> &sent)
            : m_real(std::move(real)), m_sent(sent)
        {}
        qint32 pid() const override { return m_real->pid(); }
        int descriptor() const override { return m_real->descriptor(); }
        SignalResult sendSignal(int signal) override
        {
            // Noted before the send, so a signal the system refuses is listed too; the test of a
            // process that cannot be signalled counts on this.
            m_sent.append(signal);
            return m_real->sendSignal(signal);
        }
        bool hasExited() override { return m_real->hasExited(); }

    private:
        std::unique_ptr<ProcessHandle> m_real;
        QList<int> &m_sent;
    };

    LinuxProcessControl m_real;
};

// A listening child of ours; it exits when its standard input closes, so it never outlives
// the test.
struct Child : QProcess
{
    // Runs before the base destructor, while the process can still be asked to end. The state
    // check keeps a child that has already finished away from the wait, which would return false
    // and lead to a needless kill.
    ~Child() override
    {
        closeWriteChannel();
        if (state() != QProcess::NotRunning && !waitForFinished(5000)) {
            kill();
            waitForFinished(5000);
        }
    }
};

// Gives back a child that has printed its first full line, or null when a wait for its start or
// its output fails. The 5 s limit applies to each wait, not to the whole start.
std::unique_ptr<Child> startChild(bool ignoreTerm, const QString &folder = QString())
{
    auto process = std::make_unique<Child>();
    process->setProgram(ListeningFixture::binaryPath());
    process->setArguments({QStringLiteral("127.0.0.1:0")});
    if (!folder.isEmpty())
        process->setWorkingDirectory(folder);
    // The modifier runs in the forked child before exec, so the test process keeps its own
    // handling of SIGTERM.
    if (ignoreTerm) // an ignored signal stays ignored across exec
        process->setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
    process->start();
    if (!process->waitForStarted(5000))
        return nullptr;
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(5000))
            return nullptr;
    }
    process->readLine();
    return process;
}

// Field 22 of /proc/<pid>/stat, read here without the code under test.
std::optional<quint64> statStartTime(qint64 pid)
{
    // The list begins at field 3, so field 22 is at index 19. If the list is too short, value()
    // gives an empty array, the conversion fails and the result is empty rather than 0.
    const QList<QByteArray> fields = procStatFields(pid);
    bool ok = false;
    const quint64 value = fields.value(22 - 3).toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// The port is a fixed 3000, although the child listens on one the system chose. The process id,
// start time and command are what tie the service to the child.
Service serviceOf(const QProcess &process)
{
    Service service;
    service.pid = static_cast<qint32>(process.processId());
    service.port = 3000;
    service.command = QStringLiteral("listen_fixture");
    service.startTime = statStartTime(service.pid);
    return service;
}

// Runs the stop and waits for its outcome.
struct StopRun
{
    // Still empty when the deadline passed without a report, so a comparison with any expected
    // outcome then fails.
    std::optional<StopOutcome> outcome;
    qint64 elapsedMs = -1;
};
StopRun stopAndWait(const Service &service, ProcessControl &processes)
{
    StopRun run;
    QElapsedTimer clock;
    clock.start();
    ServiceActions::stop(service, processes, [&](StopOutcome outcome) {
        run.outcome = outcome;
        run.elapsedMs = clock.elapsed();
    });
    QDeadlineTimer deadline(10000);
    // qWait processes events while it waits; a plain sleep here would hold up timers and
    // notifications on this thread.
    while (!run.outcome && !deadline.hasExpired())
        QTest::qWait(10);
    return run; // the caller compares the outcome
}

// Takes this root process's user and group ids down to nobody's for one scope, keeping root
// as the saved id so that they can be restored.
class AsNobody
{
public:
    // To be constructed as root only: the destructor takes the ids back to 0 and aborts the run if
    // it can't.
    AsNobody()
    {
        // The group goes first, since a process that has given up its root user id may no longer
        // change its group ids freely.
        m_active = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    }
    ~AsNobody()
    {
        // The reverse order: the user id comes back first and brings the right to restore the
        // group. Going on without root would run the remaining tests as nobody, hence the abort.
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0)
            qFatal("could not take back root");
    }
    bool active() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace

class Tst_stopsequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls a slot ending in _data first and then runs the slot of the same name without
    // that ending once for each row.
    void scannerRecordsStartTime_data();
    void scannerRecordsStartTime();
    void stopsTheListedProcess_data();
    void stopsTheListedProcess();
    void neverSignalsAnotherProcess_data();
    void neverSignalsAnotherProcess();
    void processThatCannotBeSignalled();
    void sequenceRemovesThenRefreshesBeforeTheForcedStop();
    void sequenceRefreshesRightAfterTheExit();
};

void Tst_stopsequence::scannerRecordsStartTime_data()
{
    QTest::addColumn<bool>("native");
    QTest::newRow("native source") << true;
    QTest::newRow("tools source") << false;
}

void Tst_stopsequence::scannerRecordsStartTime()
{
    QFETCH(bool, native);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // The variable is process-wide, so the guard below puts it back even when a failed check
    // returns early from the test.
    qputenv("HOME", QFile::encodeName(home.path())); // a folder in home makes it a dev server
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
    const std::unique_ptr<Child> child = startChild(false, home.path());
    QVERIFY(child);

    std::unique_ptr<ListenerSource> source;
    if (native)
        source = std::make_unique<NativeSource>();
    else
        source = std::make_unique<ToolsSource>();
    const qint32 pid = static_cast<qint32>(child->processId());
    std::optional<Service> found;
    OwnListeners own(*source, {pid});
    for (const Service &service : PortScanner::scan(own)) {
        if (service.pid == pid)
            found = service;
    }
    QVERIFY(found);
    // Checked on its own, because two empty values would compare equal below and hide a scanner
    // that records nothing.
    QVERIFY(found->startTime);
    QCOMPARE(found->startTime, statStartTime(pid));
}

void Tst_stopsequence::stopsTheListedProcess_data()
{
    QTest::addColumn<bool>("ignoreTerm");
    QTest::addColumn<StopOutcome>("outcome");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("endedBy");
    QTest::newRow("ends on SIGTERM: no SIGKILL follows")
        << false << StopOutcome::stopped << QList<int>{SIGTERM} << SIGTERM;
    QTest::newRow("ignores SIGTERM: killed after the grace period")
        << true << StopOutcome::killed << QList<int>{SIGTERM, SIGKILL} << SIGKILL;
}

void Tst_stopsequence::stopsTheListedProcess()
{
    QFETCH(bool, ignoreTerm);
    QFETCH(StopOutcome, outcome);
    QFETCH(QList<int>, sent);
    QFETCH(int, endedBy);
    const std::unique_ptr<Child> child = startChild(ignoreTerm);
    QVERIFY(child);
    RecordingControl processes;

    const StopRun run = stopAndWait(serviceOf(*child), processes);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(processes.sent, sent);
    // The stop ends with the process: it sits out the grace period only when it has to.
    QVERIFY2((run.elapsedMs >= ServiceActions::stopGracePeriod.count()) == ignoreTerm,
             qPrintable(QString::number(run.elapsedMs)));
    // The stop can report before QProcess has noticed that its child ended, so the state is given
    // time to catch up.
    QTRY_COMPARE_WITH_TIMEOUT(child->state(), QProcess::NotRunning, 5000);
    QCOMPARE(child->exitStatus(), QProcess::CrashExit);
    // For a process ended by a signal, QProcess on Unix gives the signal number as the exit code:
    // 15 for SIGTERM, 9 for SIGKILL.
    QCOMPARE(child->exitCode(), endedBy);
}

void Tst_stopsequence::neverSignalsAnotherProcess_data()
{
    // Selects how the listed service departs from the child: 0 moves the start time by one, 1
    // drops it and changes the command to node, 2 drops it and leaves the command as it was.
    QTest::addColumn<int>("change");
    QTest::addColumn<StopOutcome>("outcome");
    QTest::addColumn<QList<int>>("sent");
    QTest::newRow("started at another time: a reused id") << 0 << StopOutcome::gone << QList<int>{};
    QTest::newRow("no start time, another command") << 1 << StopOutcome::gone << QList<int>{};
    QTest::newRow("no start time, the listed command")
        << 2 << StopOutcome::stopped << QList<int>{SIGTERM};
}

void Tst_stopsequence::neverSignalsAnotherProcess()
{
    QFETCH(int, change);
    QFETCH(StopOutcome, outcome);
    QFETCH(QList<int>, sent);
    const std::unique_ptr<Child> child = startChild(false);
    QVERIFY(child);
    Service service = serviceOf(*child);
    QVERIFY(service.startTime);
    if (change == 0) {
        *service.startTime += 1;
    } else {
        service.startTime.reset();
        if (change == 1)
            service.command = QStringLiteral("node");
    }
    RecordingControl processes;

    const StopRun run = stopAndWait(service, processes);
    QCOMPARE(run.outcome, outcome);
    QCOMPARE(processes.sent, sent);
    // Where no signal was expected, the child must have come through the stop unharmed.
    if (sent.isEmpty())
        QCOMPARE(child->state(), QProcess::Running);
}

void Tst_stopsequence::processThatCannotBeSignalled()
{
    // Root may signal anything, so the child is root's and the stop runs as nobody. Without
    // root, a process of another user stands in; this user cannot signal it whatever we do.
    std::unique_ptr<Child> child;
    Service service;
    if (::geteuid() == 0) {
        child = startChild(true);
        QVERIFY(child);
        service = serviceOf(*child);
    } else {
        service.pid = 1;
        // Signal 0 delivers nothing and just tests permission. The test goes ahead when process 1
        // has another owner and the refusal is EPERM; errno is meaningful here because it is read
        // after kill has failed.
        if (QFileInfo(QStringLiteral("/proc/1")).ownerId() == ::getuid() || ::kill(1, 0) == 0 ||
            errno != EPERM)
            QSKIP("no process of another user to try");
        service.command = LinuxProcessControl().commandName(1).value_or(QString());
        service.startTime = statStartTime(1);
    }
    RecordingControl processes;
    StopRun run;
    {
        // Root comes back at the end of this block, before the wait. The first signal therefore
        // has to go out within the stop call itself; sent later, it would be sent as root and be
        // permitted.
        std::optional<AsNobody> nobody;
        if (child) {
            nobody.emplace();
            QVERIFY(nobody->active());
        }
        ServiceActions::stop(service, processes,
                             [&](StopOutcome outcome) { run.outcome = outcome; });
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.outcome.has_value(), 10000);
    QCOMPARE(run.outcome, StopOutcome::notPermitted);
    // Refused at once, and nothing more is tried after the grace period.
    QTest::qWait(int(ServiceActions::stopGracePeriod.count()) + 300);
    // The refused SIGTERM is the single entry; a forced stop tried after the grace period would
    // have added SIGKILL.
    QCOMPARE(processes.sent, QList<int>{SIGTERM});
    if (child)
        QCOMPARE(child->state(), QProcess::Running);
}

void Tst_stopsequence::sequenceRemovesThenRefreshesBeforeTheForcedStop()
{
    // Ignoring SIGTERM makes the stop last the whole grace period, which leaves room for a refresh
    // in the middle of it.
    const std::unique_ptr<Child> child = startChild(true);
    QVERIFY(child);
    const Service stopped = serviceOf(*child);
    Service other = stopped;
    // A different process id and port make this a separate row, which has to stay when the stopped
    // one leaves. Nothing signals this id.
    other.pid = stopped.pid + 1;
    other.port = 4000;

    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Atomic and shared with the scanner's closure, so scans can be counted on whichever thread
    // the store runs them.
    auto scans = std::make_shared<std::atomic<int>>(0);
    ServiceStore::Dependencies deps;
    deps.scanner = [scans, stopped, other] {
        ++*scans;
        return QList<Service>{stopped, other};
    };
    deps.prober = [](qint64, Protocol) { return QtFuture::makeReadyFuture(Health::unknown()); };
    deps.settings =
        std::make_unique<QSettings>(config.filePath("settings.ini"), QSettings::IniFormat);
    ServiceStore store(std::move(deps));
    // Counts finished refreshes: one from the call below, one during the stop and one after the
    // forced stop, hence the 3 expected at the end.
    QSignalSpy cycles(&store, &ServiceStore::lastUpdatedChanged);
    store.refresh();
    QTRY_COMPARE(cycles.count(), 1);

    QElapsedTimer clock;
    clock.start();
    qint64 refreshAt = -1;
    qint64 outcomeAt = -1;
    std::optional<StopOutcome> outcome;
    connect(&store, &ServiceStore::isScanningChanged, this, [&] {
        // The signal fires when a scan starts and when it ends; this keeps the time of the first
        // start after the stop began.
        if (store.isScanning() && refreshAt < 0)
            refreshAt = clock.elapsed();
    });
    RecordingControl processes;
    StopSequence::run(store, stopped, processes, [&](StopOutcome o) {
        outcome = o;
        outcomeAt = clock.elapsed();
    });
    // The row leaves at once; nothing else does.
    QCOMPARE(store.services(), QList<Service>{other});
    // Still the one scan from the first refresh, so the row was taken out without reading the list
    // again.
    QCOMPARE(scans->load(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QCOMPARE(outcome, StopOutcome::killed);
    QVERIFY2(
        refreshAt >= StopSequence::refreshDelay.count() && refreshAt < outcomeAt,
        qPrintable(QStringLiteral("refresh %1 ms, outcome %2 ms").arg(refreshAt).arg(outcomeAt)));
    // The refresh brought the row back, as its process was still listening then; the forced
    // stop is followed by one more, which lists what still holds the socket after it.
    QTRY_COMPARE(cycles.count(), 3);
    QCOMPARE(scans->load(), 3);
    // The scanner returns both rows whatever became of the child, so the stopped one is listed
    // again even after its process was killed.
    QCOMPARE(store.services().size(), 2);
}

void Tst_stopsequence::sequenceRefreshesRightAfterTheExit()
{
    // A server that ends on SIGTERM: the list is read again as soon as it has, not only at
    // the refresh 1.4 s after the stop.
    const std::unique_ptr<Child> child = startChild(false);
    QVERIFY(child);
    const Service stopped = serviceOf(*child);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    ServiceStore::Dependencies deps;
    // Finds nothing, as this test looks at when scans start and not at what they list.
    deps.scanner = [] { return QList<Service>{}; };
    deps.prober = [](qint64, Protocol) { return QtFuture::makeReadyFuture(Health::unknown()); };
    deps.settings =
        std::make_unique<QSettings>(config.filePath("settings.ini"), QSettings::IniFormat);
    ServiceStore store(std::move(deps));

    QElapsedTimer clock;
    clock.start();
    // Start times of scans, in order; the ends are left out by the isScanning check.
    QList<qint64> scansAt;
    connect(&store, &ServiceStore::isScanningChanged, this, [&] {
        if (store.isScanning())
            scansAt.append(clock.elapsed());
    });
    std::optional<qint64> endedAt;
    RecordingControl processes;
    // This form takes a scope and hands over the report on the stopped processes instead of a
    // single outcome.
    StopSequence::run(store, stopped, processes, ServiceActions::StopScope::server,
                      [&](const ServiceActions::StopReport &) { endedAt = clock.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(endedAt.has_value(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(scansAt.size(), 2, 10000);
    // The process ended at once, so a refresh before the one at 1.4 s is the one that its
    // end brought on (started as the stop reported, so no earlier than a few ms before `done`).
    QVERIFY2(*endedAt < StopSequence::refreshDelay.count() &&
                 scansAt.front() < StopSequence::refreshDelay.count(),
             qPrintable(QStringLiteral("ended %1 ms, scans at %2 and %3 ms")
                            .arg(*endedAt)
                            .arg(scansAt.front())
                            .arg(scansAt.back())));
    // The early scan does not replace the delayed one: the second still waits for the full refresh
    // delay.
    QVERIFY(scansAt.back() >= StopSequence::refreshDelay.count());
}

QTEST_GUILESS_MAIN(Tst_stopsequence)
#include "tst_stopsequence.moc"
