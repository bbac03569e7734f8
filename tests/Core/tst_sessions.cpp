// Dev servers as their own tools run them: a reloader whose worker serves the socket it
// opened, a pre-fork master with its workers, a watcher that restarts its server. Each is
// one service, and stopping it stops the server.

#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The services on `port` that a scan lists now.
QList<Service> servicesOn(NativeSource &source, qint64 port)
{
    LinuxProcessControl processes;
    QList<Service> found;
    for (const Service &service : PortScanner::scan(source, processes)) {
        if (service.port == port)
            found.append(service);
    }
    return found;
}

// Runs the stop and waits for its report.
ServiceActions::StopReport stopped(const Service &service, ServiceActions::StopScope scope)
{
    LinuxProcessControl processes;
    std::optional<ServiceActions::StopReport> report;
    ServiceActions::stop(service, processes, scope,
                         [&](const ServiceActions::StopReport &r) { report = r; });
    const QDeadlineTimer deadline(30000);
    while (!report && !deadline.hasExpired())
        QTest::qWait(20);
    return report.value_or(ServiceActions::StopReport{});
}

QString described(const ServiceActions::StopReport &report)
{
    QStringList parts;
    for (const ServiceActions::StoppedProcess &p : report)
        parts << QStringLiteral("%1:%2").arg(p.process.pid).arg(int(p.outcome));
    return parts.join(u' ');
}

} // namespace

class Tst_sessions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reloaderIsOneServiceAndStopsForGood();
    void preforkMasterWithThreeWorkers();
    void launcherRestartsUntilStoppedWithIt();
};

void Tst_sessions::reloaderIsOneServiceAndStopsForGood()
{
    // The reloader holds the socket and starts a worker that serves it, and starts another
    // whenever the worker dies. It ends on SIGTERM without taking the worker along, so the
    // worker is asked once its reloader has ended.
    ListeningFixture::Options options;
    options.command = QStringLiteral("flask");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workers = 1;
    options.respawn = true;
    options.http = true;
    const std::unique_ptr<ListeningFixture> reloader = ListeningFixture::start(options);
    QVERIFY(reloader);
    const qint32 worker = reloader->workers().value(0);

    NativeSource source;
    const QList<Service> listed = servicesOn(source, reloader->port());
    QCOMPARE(listed.size(), 1);
    const Service &service = listed.front();
    QCOMPARE(service.pid, reloader->pid());
    QCOMPARE(service.workers.size(), 1);
    QCOMPARE(service.workers.front().pid, worker);
    // The same id on the next refresh.
    QCOMPARE(servicesOn(source, reloader->port()).value(0).id(), service.id());

    const ServiceActions::StopReport report = stopped(service, ServiceActions::StopScope::server);
    QCOMPARE(described(report), QStringLiteral("%1:%2 %3:%4")
                                    .arg(reloader->pid())
                                    .arg(int(ServiceActions::StopOutcome::stopped))
                                    .arg(worker)
                                    .arg(int(ServiceActions::StopOutcome::stopped)));
    // Nothing holds the port any more, and nothing comes back to it.
    QTRY_VERIFY_WITH_TIMEOUT(servicesOn(source, reloader->port()).isEmpty(), 10000);
    QTest::qWait(500);
    QVERIFY(servicesOn(source, reloader->port()).isEmpty());
}

void Tst_sessions::preforkMasterWithThreeWorkers()
{
    ListeningFixture::Options options;
    options.command = QStringLiteral("gunicorn");
    options.addresses = {QStringLiteral("127.0.0.1:0"), QStringLiteral("[::1]:same")};
    options.workers = 3;
    const std::unique_ptr<ListeningFixture> master = ListeningFixture::start(options);
    QVERIFY(master);

    NativeSource source;
    const QList<Service> listed = servicesOn(source, master->port());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.front().pid, master->pid());
    QList<qint32> workers;
    for (const ProcessRef &worker : listed.front().workers)
        workers.append(worker.pid);
    QList<qint32> expected = master->workers();
    std::sort(expected.begin(), expected.end());
    QCOMPARE(workers, expected);

    // A fourth worker joins the same service on the next refresh.
    const qint32 fourth = master->forkWorker();
    QVERIFY(fourth > 0);
    const QList<Service> after = servicesOn(source, master->port());
    QCOMPARE(after.size(), 1);
    QCOMPARE(after.front().id(), listed.front().id());
    QCOMPARE(after.front().workers.size(), 4);
}

void Tst_sessions::launcherRestartsUntilStoppedWithIt()
{
    // A watcher in the manner of nodemon: runs the server and runs it again whenever a
    // signal ends it. It shares the test's process group, as would a watcher and its editor.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString watcher = bin.filePath(QStringLiteral("nodemon"));
    QVERIFY(ListeningFixture::writeRestartingWatcher(watcher));
    const QString server = bin.filePath(QStringLiteral("node"));
    QVERIFY(QFile::link(ListeningFixture::binaryPath(), server));
    const qint64 port = ListeningFixture::freeLoopbackPort();
    QVERIFY(port > 0);

    QProcess launcher;
    launcher.setProgram(watcher);
    launcher.setArguments({server, QStringLiteral("127.0.0.1:%1").arg(port)});
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A process of the same group that is no descendant of the watcher.
    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    const auto cleanup = qScopeGuard([&] {
        launcher.closeWriteChannel(); // the server ends on it, and the watcher with it
        if (!launcher.waitForFinished(5000))
            launcher.kill();
        launcher.waitForFinished(5000);
        bystander.kill();
        bystander.waitForFinished(5000);
    });
    launcher.start();
    QVERIFY(launcher.waitForStarted(5000));
    QVERIFY(bystander.waitForStarted(5000));
    const qint32 launcherPid = qint32(launcher.processId());

    NativeSource source;
    QTRY_COMPARE_WITH_TIMEOUT(servicesOn(source, port).size(), 1, 10000);
    const Service first = servicesOn(source, port).front();
    QVERIFY(first.launcher);
    QCOMPARE(first.launcher->pid, launcherPid);

    // The server alone: the watcher starts it again.
    const ServiceActions::StopReport plain = stopped(first, ServiceActions::StopScope::server);
    QCOMPARE(plain.size(), 1);
    QCOMPARE(plain.front().process.pid, first.pid);
    QTRY_VERIFY_WITH_TIMEOUT(servicesOn(source, port).size() == 1 &&
                                 servicesOn(source, port).front().pid != first.pid,
                             10000);
    QCOMPARE(launcher.state(), QProcess::Running);

    // With its launcher: both end, and nothing else.
    const Service second = servicesOn(source, port).front();
    const ServiceActions::StopReport all = stopped(second, ServiceActions::StopScope::withLauncher);
    QList<qint32> signalled;
    for (const ServiceActions::StoppedProcess &p : all)
        signalled.append(p.process.pid);
    std::sort(signalled.begin(), signalled.end());
    QList<qint32> expected{launcherPid, second.pid};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(signalled, expected);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QVERIFY(servicesOn(source, port).isEmpty());
    QCOMPARE(bystander.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(Tst_sessions)
#include "tst_sessions.moc"
