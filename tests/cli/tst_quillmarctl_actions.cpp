/*
 * Starts real listening processes, runs the quillmarctl binary on them as a child process, and
 * compares its exit code, output and error text with what is expected. In the simple cases
 * startServer hands back a server with its port, run() passes that port or the process id to the
 * binary, and the test then looks at the server itself. The larger cases put a reloader, a
 * watcher, a shell runner, a supervisor or an X session around the server. The tests share one
 * temporary home, so a link made under its bin folder by one test is found there by the next.
 * Processes are ended by destructors and scope guards, because a failed check returns from the
 * test at once.
 */
#include "ListeningFixture.h"
#include "ProgramRun.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A stand-in dev server named "node" in a folder of the test's home; it exits when its
// standard input closes, so it never outlives the test.
struct Server : QProcess
{
    // Stays 0 until startServer has read the port from the process's first line of output.
    qint64 port = 0;
    ~Server() override
    {
        // Closing the input also ends a server that ignores SIGTERM. A process already known to
        // have ended skips the wait, since waitForFinished() returns false for it just as it does
        // on a timeout. The second wait collects the killed process before QProcess is destroyed.
        closeWriteChannel();
        if (state() != QProcess::NotRunning && !waitForFinished(5000)) {
            kill();
            waitForFinished(5000);
        }
    }
};

// `command` names the process: the kernel takes the name of the file it was started from.
std::unique_ptr<Server> startServer(const QString &home, bool ignoreTerm,
                                    const QString &command = QStringLiteral("node"))
{
    // One symbolic link per name, all pointing at the same fixture binary, so the process is
    // called "node" or whatever else the test asks for.
    const QString node = home + QStringLiteral("/bin/") + command;
    // QFile::link fails when the name is already taken, so a link left by an earlier call is
    // reused instead of made again.
    if (!QFile::exists(node) && !(QDir().mkpath(home + QStringLiteral("/bin")) &&
                                  QFile::link(ListeningFixture::binaryPath(), node)))
        return nullptr;
    auto server = std::make_unique<Server>();
    server->setProgram(node);
    // With port 0 the kernel picks a free port, so servers running side by side do not collide.
    // The chosen number comes back on the server's output.
    server->setArguments({QStringLiteral("127.0.0.1:0")});
    // The same folder that environment() gives to quillmarctl as HOME.
    server->setWorkingDirectory(home);
    // Has to be set before start(): the modifier runs in the child between fork and exec, so the
    // test's own handling of SIGTERM does not change.
    if (ignoreTerm) // an ignored signal stays ignored across exec
        server->setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
    server->start();
    // Failures from here on return null, which callers must check. The local pointer then destroys
    // the server, and its destructor ends the process.
    if (!server->waitForStarted(5000))
        return nullptr;
    // waitForReadyRead() may return with half a line, hence the loop on canReadLine(). The five
    // seconds apply to each wait, not to the whole loop.
    while (!server->canReadLine()) {
        if (!server->waitForReadyRead(5000))
            return nullptr;
    }
    // Text that is not a number converts to 0, which the next line turns into a null result.
    server->port = server->readLine().trimmed().toLongLong();
    // The explicit move is needed: inside a conditional expression the local pointer would be
    // copied, which unique_ptr forbids.
    return server->port > 0 ? std::move(server) : nullptr;
}

} // namespace

// quillmarctl's acting commands as a user runs them: the real binary against real servers.
class Tst_quillmarctl_actions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this slot before the tests and runs none of them if it fails. A slot ending in
    // _data supplies the rows for the test of the same name.
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void stopReports_data();
    void stopReports();
    void stopSeveral();
    void stopReportsEachProcessOfAServer();
    void stopLooksFirstAndNamesTheLauncher();
    void stopTwoServersWithTheirRunner();
    void bareNumberIsNeverAProcessId();
    void stopReportShowsHostileNamesHarmlessly();
    void stopWithoutMatch();
    void stopLeavesTheSupervisor_data();
    void stopLeavesTheSupervisor();
    void desktopCommandsWithoutDisplay_data();
    void desktopCommandsWithoutDisplay();
    void openTellsWhatTheOpenerSaid_data();
    void openTellsWhatTheOpenerSaid();
    void copyReturnsOnceTheKeeperHoldsIt();
    void copyProbesTheScheme();

private:
    using Run = ProgramRun;
    Run run(const QStringList &arguments, const QProcessEnvironment &environment);
    // The plain form runs with the test's own home. Tests that change the display, PATH or Qt
    // platform pass an environment of their own.
    Run run(const QStringList &arguments) { return run(arguments, environment()); }
    QProcessEnvironment environment() const;

    // Serves as HOME for quillmarctl and as the working directory of most servers. It lasts as
    // long as the test object, so files put there by one test are visible to later ones.
    QTemporaryDir m_home;
};

void Tst_quillmarctl_actions::initTestCase()
{
    // If the folder could not be created, path() is empty, and startServer would then look for its
    // link at /bin/node.
    QVERIFY(m_home.isValid());
}

QProcessEnvironment Tst_quillmarctl_actions::environment() const
{
    // Starts from the caller's environment, so PATH and the display variables are kept unless a
    // test removes them. XDG_CONFIG_HOME is replaced as well as HOME, because an inherited value
    // would still lead to the user's real settings.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    return env;
}

Tst_quillmarctl_actions::Run Tst_quillmarctl_actions::run(const QStringList &arguments,
                                                          const QProcessEnvironment &environment)
{
    // QUILLMARCTL must be defined by the build as a quoted string, since QStringLiteral accepts a
    // literal only. In this method the parameter hides the member function environment().
    return ProgramRun::of(QStringLiteral(QUILLMARCTL), arguments, environment);
}

void Tst_quillmarctl_actions::usageErrors_data()
{
    // No server is started for these rows; the arguments alone must be enough to refuse the
    // command.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("stop without target") << QStringList{"stop"};
    QTest::newRow("stop a name") << QStringList{"stop", "vite"};
    // After "--" the -5 arrives as a target, while in the next row -1 has the form of an option.
    // Both have to end as the same kind of error.
    QTest::newRow("stop a negative number") << QStringList{"stop", "--", "-5"};
    QTest::newRow("stop a negative number, no --") << QStringList{"stop", "-1"};
    QTest::newRow("stop zero") << QStringList{"stop", "0"};
    QTest::newRow("stop --pid without a value") << QStringList{"stop", "--pid"};
    QTest::newRow("stop --pid a name") << QStringList{"stop", "--pid", "vite"};
    // The valid port 3000 stands beside a bad process id: one bad argument refuses the whole
    // command.
    QTest::newRow("stop --pid zero") << QStringList{"stop", "3000", "--pid", "0"};
    QTest::newRow("open --pid") << QStringList{"open", "--pid", "3000"};
    QTest::newRow("copy a port and --pid") << QStringList{"copy", "3000", "--pid", "1"};
    QTest::newRow("stop with a list option") << QStringList{"stop", "3000", "--sort", "port"};
    QTest::newRow("open without port") << QStringList{"open"};
    QTest::newRow("open two ports") << QStringList{"open", "3000", "3001"};
    QTest::newRow("copy a word") << QStringList{"copy", "port"};
    QTest::newRow("open a word") << QStringList{"open", "abc"};
    // Above 65535, the highest port number, so it is refused although it is a number.
    QTest::newRow("open no port") << QStringList{"open", "99999"};
    QTest::newRow("list with a target") << QStringList{"list", "3000"};
}

// Told as a usage error, before the display is looked for.
void Tst_quillmarctl_actions::usageErrors()
{
    QFETCH(QStringList, arguments);
    // With both display variables gone, a command that looked for the display first would complain
    // about that, and the last check below would catch it.
    QProcessEnvironment env = environment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const Run r = run(arguments, env);
    // The exit codes told apart in these tests: 2 for a command that cannot be understood, 1 when
    // nothing matched or the action failed, 0 when it was done.
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(r.err.startsWith("quillmarctl: "), r.err.constData());
    QVERIFY2(!r.err.contains("display"), r.err.constData());
}

void Tst_quillmarctl_actions::stopReports_data()
{
    QTest::addColumn<bool>("ignoreTerm");
    QTest::addColumn<bool>("byPid");
    QTest::addColumn<QByteArray>("outcome");
    // Two rows cover both ways to name a server and both ways it can end, without running all four
    // combinations.
    QTest::newRow("by port, ends on SIGTERM") << false << false << QByteArray("stopped");
    QTest::newRow("by pid, ignores SIGTERM")
        << true << true << QByteArray("killed after the grace period");
}

void Tst_quillmarctl_actions::stopReports()
{
    QFETCH(bool, ignoreTerm);
    QFETCH(bool, byPid);
    QFETCH(QByteArray, outcome);
    const std::unique_ptr<Server> server = startServer(m_home.path(), ignoreTerm);
    QVERIFY(server);
    // Kept now, because processId() returns 0 once QProcess has noticed that the process ended.
    const qint64 pid = server->processId();
    const Run r = run(byPid ? QStringList{"stop", "--pid", QString::number(pid)}
                            : QStringList{"stop", QString::number(server->port)});
    QCOMPARE(r.exitCode, 0);
    // For port 40123 and process 812 the first row expects "40123 (pid 812, node): stopped" and a
    // line break, with nothing before or after it.
    QCOMPARE(r.out, QStringLiteral("%1 (pid %2, node): ").arg(server->port).arg(pid).toUtf8() +
                        outcome + '\n');
    // The retrying macro runs the event loop, which lets QProcess notice the end of a process that
    // something else stopped.
    QTRY_COMPARE_WITH_TIMEOUT(server->state(), QProcess::NotRunning, 5000);
    // For a process ended by a signal, QProcess on Unix leaves the signal number in exitCode().
    // The comparison therefore tells 9 (SIGKILL) from 15 (SIGTERM) and confirms the reported
    // outcome from the server's side.
    QCOMPARE(server->exitCode(), ignoreTerm ? SIGKILL : SIGTERM);

    // Stopped, it is not listed any more: nothing matches a second time.
    const Run again = run({"stop", QString::number(server->port)});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.out.isEmpty());
}

void Tst_quillmarctl_actions::stopSeveral()
{
    const std::unique_ptr<Server> first = startServer(m_home.path(), false);
    const std::unique_ptr<Server> second = startServer(m_home.path(), true);
    QVERIFY(first && second);
    // Three targets in one command: a port, a process id, and a bare 1, which is again read as a
    // port because --pid takes just the value after it.
    const Run r = run(
        {"stop", QString::number(first->port), "--pid", QString::number(second->processId()), "1"});
    // Still 0, although the target 1 matched nothing; the miss shows up in the error text alone.
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    // Two report lines, each closed by a line break, split into three parts, the last one empty.
    QCOMPARE(lines.size(), 3);
    // In port order, each with its own outcome; the target that matched nothing is named.
    QVERIFY(r.out.contains(QByteArray::number(first->port) + " (pid " +
                           QByteArray::number(first->processId()) + ", node): stopped\n"));
    QVERIFY(r.out.contains(QByteArray::number(second->port) + " (pid " +
                           QByteArray::number(second->processId()) +
                           ", node): killed after the grace period\n"));
    // The two servers that were found leave no trace here: the single line is about port 1.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY(r.err.contains(" 1\n"));
}

void Tst_quillmarctl_actions::stopReportsEachProcessOfAServer()
{
    // A reloader that ends on SIGTERM and leaves its worker serving: both are named, the
    // worker asked once its reloader has ended, and the port is free afterwards. No watcher
    // above it: --with-launcher says so.
    ListeningFixture::Options options;
    options.command = QStringLiteral("flask");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workers = 1;
    options.respawn = true;
    const std::unique_ptr<ListeningFixture> reloader = ListeningFixture::start(options);
    QVERIFY(reloader);
    // If the fixture had no worker, value(0) gives 0 and the comparison of the report below fails.
    const qint32 worker = reloader->workers().value(0);

    const Run r = run({"stop", QString::number(reloader->port()), "--with-launcher"});
    QCOMPARE(r.exitCode, 0);
    // A server of several processes gets one line, with the port first and the processes after it.
    // For port 40123, reloader 812 and worker 813 it reads "40123: 812 flask: stopped; 813 flask:
    // stopped".
    QCOMPARE(r.out, QStringLiteral("%1: %2 flask: stopped; %3 flask: stopped\n")
                        .arg(reloader->port())
                        .arg(reloader->pid())
                        .arg(worker)
                        .toUtf8());
    // Asking for a launcher where there is none is a remark on the error output, not a failure:
    // the exit code above is still 0.
    QVERIFY2(r.err.contains("no watcher or script runner restarts the server"), r.err.constData());
    const Run again = run({"stop", QString::number(reloader->port())});
    QCOMPARE(again.exitCode, 1);
}

void Tst_quillmarctl_actions::stopLooksFirstAndNamesTheLauncher()
{
    // A watcher in the manner of nodemon: runs the server and runs it again whenever a signal
    // ends it. The server listens on a port of its own choosing, so the restart is told by
    // its process id.
    const QString watcher = m_home.filePath(QStringLiteral("bin/nodemon"));
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("bin"))));
    QVERIFY(ListeningFixture::writeRestartingWatcher(watcher));
    const QString node = m_home.filePath(QStringLiteral("bin/node"));
    // An earlier test may have left this link in the shared home. Making it when absent lets this
    // test also run alone.
    if (!QFile::exists(node))
        QVERIFY(QFile::link(ListeningFixture::binaryPath(), node));
    QProcess launcher;
    launcher.setProgram(watcher);
    launcher.setArguments({node, QStringLiteral("127.0.0.1:0")});
    launcher.setWorkingDirectory(m_home.path());
    launcher.start();
    QVERIFY(launcher.waitForStarted(5000));
    // Runs on an early return from a failed check too. It is declared after the launcher, so it
    // runs before the launcher's destructor.
    const auto cleanup = qScopeGuard([&] {
        launcher.closeWriteChannel(); // the server ends on it, and the watcher with it
        if (!launcher.waitForFinished(5000))
            launcher.kill();
        launcher.waitForFinished(5000);
    });
    // The watcher's output carries the port line of the server it runs, and one more such line
    // after a restart.
    QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 10000);
    const QString port = QString::fromLatin1(launcher.readLine().trimmed());
    // Finds the process id behind the first port by asking `list`. It returns 0 when the port is
    // not listed or the output is not valid JSON, because the array is then empty. It keeps
    // looking for the first port, even after the server has been restarted on another.
    const auto serverPid = [&]() -> qint64 {
        const Run listed = run({"list", "--no-probe", "--json"});
        for (const QJsonValue &service : QJsonDocument::fromJson(listed.out).array()) {
            if (QString::number(service[QStringLiteral("port")].toInteger()) == port)
                return service[QStringLiteral("pid")].toInteger();
        }
        return 0;
    };
    const qint64 first = serverPid();
    QVERIFY(first > 0);

    // Looked at first: the watcher and the server, and nothing is signalled.
    const Run look = run({"stop", port, "--with-launcher", "--dry-run", "--json"});
    QCOMPARE(look.exitCode, 0);
    // Reading past the end of a JSON array or asking for an absent key gives an undefined value,
    // which converts to an empty object or 0. A wrong answer therefore fails a comparison below
    // instead of crashing the test.
    const QJsonObject plan = QJsonDocument::fromJson(look.out).array().at(0).toObject();
    QCOMPARE(plan[QStringLiteral("launcher")][QStringLiteral("pid")].toInteger(),
             launcher.processId());
    QVERIFY(plan[QStringLiteral("launcher")][QStringLiteral("commandLine")].toString().contains(
        QStringLiteral("nodemon")));
    // The order is checked as well: launcher first, server second. A watcher still running when
    // its server ends would start the next one.
    const QJsonArray planned = plan[QStringLiteral("processes")].toArray();
    QCOMPARE(planned.size(), 2);
    QCOMPARE(planned.at(0)[QStringLiteral("pid")].toInteger(), launcher.processId());
    QCOMPARE(planned.at(0)[QStringLiteral("reason")].toString(), QStringLiteral("the launcher"));
    QCOMPARE(planned.at(1)[QStringLiteral("pid")].toInteger(), first);
    for (const QJsonValue &process : planned) {
        // A dry run has nothing to report yet, so the outcome is null rather than a word.
        QVERIFY(process[QStringLiteral("outcome")].isNull());
        QCOMPARE(process[QStringLiteral("signalled")].toBool(), false);
    }
    // The same process id on the same port shows that the server was not touched; a restarted one
    // would have a new id.
    QCOMPARE(serverPid(), first);

    // The server alone: the report says what is left to start it again.
    const Run alone = run({"stop", port});
    QCOMPARE(alone.exitCode, 0);
    // The call with four arguments fills %1 to %4 in one pass, and the process id then takes %5.
    // The command line begins with /bin/sh because the watcher is a script, which the kernel
    // starts through its interpreter.
    QVERIFY2(alone.out.contains(
                 QStringLiteral("%1: its launcher `%2 %3 %4 127.0.0.1:0` (pid %5) is still running "
                                "and will start it again; `quillmarctl stop %1 --with-launcher` "
                                "stops both\n")
                     .arg(port, QStringLiteral("/bin/sh"), watcher, node)
                     .arg(launcher.processId())
                     .toUtf8()),
             alone.out.constData());
    // The first port line was read above, so another line means that the watcher has started a new
    // server. Its port may differ, and the next stop has to use the new one.
    QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 10000);
    const QString again = QString::fromLatin1(launcher.readLine().trimmed());

    // With its launcher: both end, each reported.
    const Run both = run({"stop", again, "--with-launcher", "--json"});
    QCOMPARE(both.exitCode, 0);
    const QJsonArray report =
        QJsonDocument::fromJson(both.out).array().at(0)[QStringLiteral("processes")].toArray();
    QCOMPARE(report.size(), 2);
    for (const QJsonValue &process : report) {
        QCOMPARE(process[QStringLiteral("signalled")].toBool(), true);
        QCOMPARE(process[QStringLiteral("outcome")].toString(), QStringLiteral("stopped"));
    }
    // Had the watcher survived, it would have started a third server and stayed running.
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
}

void Tst_quillmarctl_actions::stopTwoServersWithTheirRunner()
{
    // A runner of two servers in the manner of concurrently. Stopping one with its launcher
    // leaves the runner to the other; stopping both in one command takes the runner along,
    // and each process is signalled by one stop only.
    const QString node = m_home.filePath(QStringLiteral("bin/node"));
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("bin"))));
    if (!QFile::exists(node))
        QVERIFY(QFile::link(ListeningFixture::binaryPath(), node));
    // The script saves its input as descriptor 3 and gives it to both servers as their input, with
    // their own copy of 3 closed. It then closes 3 itself, and `wait` keeps the shell alive until
    // both servers have ended. Closing the runner's input from the test thus reaches both servers.
    const QString script = m_home.filePath(QStringLiteral("run-both.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Each server keeps the runner's input (a background job's own is /dev/null), and ends
    // with the test.
    file.write("exec 3<&0\n\"$1\" 127.0.0.1:0 <&3 3<&- &\n\"$1\" 127.0.0.1:0 <&3 3<&- &\n"
               "exec 3<&-\nwait\n");
    // Closing writes out the buffered text, which has to be on disk before the shell reads the
    // script.
    file.close();
    QProcess runner;
    runner.setProgram(QStringLiteral("/bin/sh"));
    // The shell takes the script's path as $0, so the server binary is the "$1" used in it.
    runner.setArguments({script, node});
    runner.setWorkingDirectory(m_home.path());
    runner.start();
    QVERIFY(runner.waitForStarted(5000));
    const auto cleanup = qScopeGuard([&] {
        runner.closeWriteChannel();
        if (!runner.waitForFinished(5000))
            runner.kill();
        runner.waitForFinished(5000);
    });
    QStringList ports;
    // One deadline for both ports together, which may arrive in either order.
    QDeadlineTimer deadline(10000);
    while (ports.size() < 2 && !deadline.hasExpired()) {
        // Lines already buffered are looked at before waiting. If both ports arrive in one read,
        // the inner loop takes both, as no further data would come to wake a wait.
        if (runner.canReadLine() || runner.waitForReadyRead(100)) {
            while (runner.canReadLine())
                ports << QString::fromLatin1(runner.readLine().trimmed());
        }
    }
    QCOMPARE(ports.size(), 2);

    // Tells the two result documents apart by content, not by position: the one with "stoppedWith"
    // was taken along by the other's stop. An output whose document is absent is left as it was.
    const auto stoppedBy = [&](const QJsonArray &documents, QJsonObject &byRunner,
                               QJsonObject &along) {
        for (const QJsonValue &document : documents) {
            if (document.toObject().contains(QStringLiteral("stoppedWith")))
                along = document.toObject();
            else
                byRunner = document.toObject();
        }
    };
    const Run look = run({"stop", ports[0], ports[1], "--with-launcher", "--dry-run", "--json"});
    QVERIFY2(look.exitCode == 0, look.err.constData());
    QJsonObject byRunner;
    QJsonObject along;
    stoppedBy(QJsonDocument::fromJson(look.out).array(), byRunner, along);
    QVERIFY2(!along.isEmpty(), look.out.constData());
    // "stoppedWith" holds the port of the server whose stop covers this one.
    QCOMPARE(along[QStringLiteral("stoppedWith")].toInteger(),
             byRunner[QStringLiteral("port")].toInteger());
    QVERIFY2(byRunner[QStringLiteral("notes")].toArray().isEmpty(), look.out.constData());
    QList<qint64> planned;
    for (const QJsonValue &process : byRunner[QStringLiteral("processes")].toArray())
        planned << process[QStringLiteral("pid")].toInteger();
    // The runner and both servers: the whole group is planned under one of the two ports, with the
    // runner in front.
    QCOMPARE(planned.size(), 3);
    QCOMPARE(planned.front(), runner.processId());
    QVERIFY(planned.contains(along[QStringLiteral("pid")].toInteger()));

    // The ports are swapped compared with the dry run, so the result must not depend on which is
    // named first.
    const Run both = run({"stop", ports[1], ports[0], "--with-launcher", "--json"});
    QCOMPARE(both.exitCode, 0);
    // stoppedBy assigns only what it finds, so a value left from the dry run could pass the check
    // for an empty object below.
    byRunner = along = QJsonObject();
    stoppedBy(QJsonDocument::fromJson(both.out).array(), byRunner, along);
    QVERIFY2(!along.isEmpty(), both.out.constData());
    const QJsonArray signalled = byRunner[QStringLiteral("processes")].toArray();
    QCOMPARE(signalled.size(), 3);
    for (const QJsonValue &process : signalled) {
        QCOMPARE(process[QStringLiteral("signalled")].toBool(), true);
        QCOMPARE(process[QStringLiteral("outcome")].toString(), QStringLiteral("stopped"));
    }
    // The server taken along reports just its own process, with the outcome it got from the other
    // stop.
    const QJsonArray alongProcesses = along[QStringLiteral("processes")].toArray();
    QCOMPARE(alongProcesses.size(), 1);
    QCOMPARE(alongProcesses.at(0)[QStringLiteral("outcome")].toString(), QStringLiteral("stopped"));
    QTRY_COMPARE_WITH_TIMEOUT(runner.state(), QProcess::NotRunning, 10000);
    const Run after = run({"stop", ports[0], ports[1]});
    QCOMPARE(after.exitCode, 1);
}

void Tst_quillmarctl_actions::bareNumberIsNeverAProcessId()
{
    const std::unique_ptr<Server> server = startServer(m_home.path(), false);
    QVERIFY(server);
    const QByteArray pid = QByteArray::number(server->processId());
    // A listed server whose port happens to equal the pid would rightly be stopped: not ours.
    const Run listed = run({"list", "--json", "--no-probe"});
    QCOMPARE(listed.exitCode, 0);
    for (const QJsonValue &service : QJsonDocument::fromJson(listed.out).array()) {
        if (service["port"].toInteger() == server->processId())
            QSKIP("another listed server listens on a port equal to the fixture's pid");
    }

    // The bare number goes in as a port, though it is the id of a running, listed server; only
    // --pid would make it a process id.
    const Run r = run({"stop", QString::fromLatin1(pid)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err, "quillmarctl: no listed server on port " + pid + '\n');
    QTest::qWait(2000); // past the grace period of a stop that should not have happened
    // The wait above ran the event loop, so an end of the server would have reached state() by
    // now.
    QCOMPARE(server->state(), QProcess::Running);
}

void Tst_quillmarctl_actions::stopReportShowsHostileNamesHarmlessly()
{
    // Clear screen, a line break and a right-to-left override: 12 bytes, within the kernel's
    // 15 for a process name, and starting like a dev server so that it is listed.
    const QString name = QStringLiteral("node\x1b[2J\n\u202e");
    const std::unique_ptr<Server> server = startServer(m_home.path(), false, name);
    QVERIFY(server);

    const Run listed = run({"list", "--json", "--no-probe"});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY(!listed.out.contains('\x1b'));
    QVERIFY(!listed.out.contains("\u202e"));
    bool found = false;
    // Process id and name must match in the same entry. The name is compared after parsing, so
    // escaping in the output must not lose or change a character.
    for (const QJsonValue &service : QJsonDocument::fromJson(listed.out).array())
        found = found || (service["pid"].toInteger() == server->processId() &&
                          service["command"].toString() == name);
    QVERIFY2(found, listed.out.constData()); // the exact name, escaped as JSON

    // The table is read by people on a terminal, where a raw escape sequence would take effect, so
    // it gets the same checks as the JSON.
    const Run table = run({"list", "--no-probe"});
    QCOMPARE(table.exitCode, 0);
    QVERIFY(!table.out.contains('\x1b'));
    QVERIFY(!table.out.contains("\u202e"));

    const Run r = run({"stop", QString::number(server->port)});
    QCOMPARE(r.exitCode, 0);
    // The escape character and the line break each become "?", the printable "[2J" between them
    // stays, and the override is written out as its code point. The report thus remains one line.
    QCOMPARE(r.out, QStringLiteral("%1 (pid %2, node?[2J?<U+202E>): stopped\n")
                        .arg(server->port)
                        .arg(server->processId())
                        .toUtf8());
}

void Tst_quillmarctl_actions::stopWithoutMatch()
{
    // 1 is a valid port number, so this is a search without result and exits with 1, unlike `stop
    // 0`, which is a usage error.
    const Run r = run({"stop", "1"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
}

void Tst_quillmarctl_actions::stopLeavesTheSupervisor_data()
{
    QTest::addColumn<bool>("withLauncher");
    QTest::newRow("stop") << false;
    QTest::newRow("with its launcher") << true;
}

void Tst_quillmarctl_actions::stopLeavesTheSupervisor()
{
    // A daemon outside HOME opened the socket for its python3 child, as socket activation
    // does: the child is the server, the daemon is never signalled.
    QFETCH(bool, withLauncher);
    ListeningFixture::Options options;
    options.command = QStringLiteral("systemd");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workingDirectory = QStringLiteral("/");
    // The child reads its input to the end, so it stays alive until that input closes or a signal
    // ends it.
    options.child = {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                     QStringLiteral("import sys; sys.stdin.read()")};
    const std::unique_ptr<ListeningFixture> supervisor = ListeningFixture::start(options);
    QVERIFY(supervisor);
    const qint32 child = supervisor->workers().value(0);
    // Reads the name the kernel holds for a process, with its closing line break. The result is
    // empty once the process is gone from /proc, and also when the file cannot be opened.
    const auto commandOf = [](qint32 pid) {
        QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Until it has executed python3, the process carries the name it was created with. Stopping it
    // earlier would test a different process name.
    QTRY_COMPARE_WITH_TIMEOUT(commandOf(child), QByteArray("python3\n"), 10000);

    const QString port = QString::number(supervisor->port());
    QStringList arguments{"stop", port};
    if (withLauncher)
        arguments << QStringLiteral("--with-launcher");
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 0);
    // Only the beginning and the end of the report are fixed, so the same checks serve both rows.
    QVERIFY2(r.out.startsWith(
                 QStringLiteral("%1 (pid %2, python3): stopped\n").arg(port).arg(child).toUtf8()),
             r.out.constData());
    QVERIFY2(r.out.endsWith(QStringLiteral("port %1 is still held by systemd (pid %2), which is "
                                           "not a dev server: left running\n")
                                .arg(port)
                                .arg(supervisor->pid())
                                .toUtf8()),
             r.out.constData());
    // An ended child keeps its entry and its name until its parent has collected it, so an empty
    // result means that the supervisor has done so.
    QTRY_COMPARE_WITH_TIMEOUT(commandOf(child), QByteArray(), 5000);
    QTest::qWait(500); // past any forced stop
    QCOMPARE(commandOf(supervisor->pid()), QByteArray("systemd\n"));
    // The name alone does not prove that the supervisor runs, as an ended process that was not
    // collected keeps it. In stat the state follows the name in brackets, so such a process would
    // read "812 (systemd) Z".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(supervisor->pid()));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    QVERIFY2(!stat.readAll().contains(") Z "), "the supervisor ended");
}

void Tst_quillmarctl_actions::desktopCommandsWithoutDisplay_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("platform"); // empty: none set, and no display either
    QTest::newRow("open, no display") << "open" << QString();
    QTest::newRow("copy, no display") << "copy" << QString();
    QTest::newRow("open, X11 asked for without a display") << "open"
                                                           << "xcb";
    QTest::newRow("copy, offscreen has no clipboard") << "copy"
                                                      << "offscreen";
    QTest::newRow("open, offscreen has no browser") << "open"
                                                    << "offscreen";
}

void Tst_quillmarctl_actions::desktopCommandsWithoutDisplay()
{
    QFETCH(QString, command);
    QFETCH(QString, platform);
    const std::unique_ptr<Server> server = startServer(m_home.path(), false);
    QVERIFY(server);
    QProcessEnvironment env = environment();
    // All three are removed so that the desktop the tests run on cannot leak in. The platform is
    // then set only for the rows that name one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    env.insert("XDG_RUNTIME_DIR", m_home.path()); // keeps Qt's warning about it out of stderr

    const Run r = run({command, QString::number(server->port)}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.out.isEmpty());
    // Qt may print messages of its own before the program gives up, so just the last line has to
    // be quillmarctl's.
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    QVERIFY2(lines.last().startsWith("quillmarctl: "), r.err.constData());
    QCOMPARE(server->state(), QProcess::Running);
}

void Tst_quillmarctl_actions::openTellsWhatTheOpenerSaid_data()
{
    QTest::addColumn<QString>("behaviour"); // of the stand-in xdg-open
    QTest::addColumn<int>("exitCode");
    // A part of the expected error text. Empty means that nothing at all may be written to the
    // error output.
    QTest::addColumn<QByteArray>("said");
    // "ok" matches no branch of the script's case, so the script records its arguments and ends
    // with status 0.
    QTest::newRow("a browser took it") << "ok" << 0 << QByteArray();
    // The script ends with status 3 while 1 is expected from quillmarctl: the opener's code is not
    // passed on, but its message is.
    QTest::newRow("no browser")
        << "fail" << 1
        << QByteArray("xdg-open: no method available for opening 'http://localhost:");
    // Outside a desktop it knows, xdg-open runs the browser itself and waits for it.
    QTest::newRow("a browser in the foreground") << "linger" << 0 << QByteArray();
}

// `open` through a stand-in xdg-open on PATH, which notes the descriptor limit it was given.
void Tst_quillmarctl_actions::openTellsWhatTheOpenerSaid()
{
    QFETCH(QString, behaviour);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    const std::unique_ptr<Server> server = startServer(m_home.path(), false);
    QVERIFY(server);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString opener = bin.filePath("xdg-open");
    // The script uses this path for up to three files: its arguments here, the limit in ".limit",
    // and for "linger" its process id in ".pid". Because `exec` replaces the shell with sleep,
    // that id is also the id of the sleeping process.
    const QString record = bin.filePath("opened");
    {
        // The inner block closes the file before it is run: the text must be written out, and
        // Linux refuses to execute a file that is open for writing.
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\n"
            "ulimit -Sn > \"$QUILLMAR_OPENED.limit\"\n"
            "printf '%s\\n' \"$@\" > \"$QUILLMAR_OPENED\"\n"
            "case \"$QUILLMAR_OPENER\" in\n"
            "fail) echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3 ;;\n"
            "linger) echo $$ > \"$QUILLMAR_OPENED.pid\"; exec sleep 60 ;;\n"
            "esac\n");
    }
    // The shell has to read the script, so permission to execute would not be enough.
    QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    QProcessEnvironment env = environment();
    env.insert("PATH", bin.path() + u':' + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", m_home.path());
    env.insert("QUILLMAR_OPENER", behaviour);
    env.insert("QUILLMAR_OPENED", record);

    // quillmarctl raises its own descriptor limit; what it starts gets ours back.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A soft limit above the hard one is refused, hence the minimum: a hard limit of 4096 gives
    // 1000, one of 512 gives 512.
    low.rlim_cur = std::min<rlim_t>(1000, saved.rlim_max);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The limit belongs to the whole test process and is inherited by what it starts. The result
    // is therefore checked only after the old limit is back, since a failed check in between would
    // leave later tests with the low one.
    const Run r = run({"open", QString::number(server->port)}, env);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The file is written in the "linger" row only. The sleeping process is ended before the
    // checks, so a failure does not leave it behind for its sixty seconds.
    QFile pid(record + ".pid");
    if (pid.open(QIODevice::ReadOnly))
        ::kill(pid.readAll().trimmed().toInt(), SIGKILL);

    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.isEmpty());
    if (said.isEmpty())
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    else
        QVERIFY2(r.err.startsWith("quillmarctl: ") && r.err.contains(said), r.err.constData());
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // The script prints one line per argument, so equality also shows that the opener was given
    // the address and nothing else.
    QCOMPARE(opened.readAll(), "http://localhost:" + QByteArray::number(server->port) + '\n');
    QFile limit(record + ".limit");
    QVERIFY(limit.open(QIODevice::ReadOnly));
    QCOMPARE(limit.readAll().trimmed(), QByteArray::number(quint64(low.rlim_cur)));
}

// `out=$(quillmarctl copy PORT)` ends once the address is on the clipboard: the keeper that
// holds it lets go of everything of ours, the pipe of the command substitution included.
void Tst_quillmarctl_actions::copyReturnsOnceTheKeeperHoldsIt()
{
    if (const QStringList missing = XSession::missingTools(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("missing: ") + missing.join(u' ')));
    XSession session(m_home.path());
    QVERIFY(session.start(XSession::TrayHost::none));
    const std::unique_ptr<Server> server = startServer(m_home.path(), false);
    QVERIFY(server);
    const QString port = QString::number(server->port);
    // With `sh -c`, the arguments after the command text become $0 and $1, here the binary and the
    // port, so neither needs quoting inside the text. The substitution reads until the last writer
    // has closed the pipe, so a keeper still holding it would block this call.
    const Run r = ProgramRun::of(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("out=$(\"$0\" copy \"$1\") && printf '%s' \"$out\""),
         QStringLiteral(QUILLMARCTL), port},
        session.environment());
    QCOMPARE(r.exitCode, 0);
    // No line break at the end, unlike a direct `copy`: the command substitution strips it.
    QCOMPARE(r.out, "http://localhost:" + port.toLatin1());

    // The keeper: in a session of its own, with nothing of ours on 0, 1 and 2.
    pid_t keeper = 0;
    // /proc also has folders that are not processes; no cmdline can be opened there, and they are
    // passed over.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().endsWith("\0--hold-clipboard\0http://localhost:" + port.toLatin1() +
                                       '\0'))
            keeper = entry.toInt();
    }
    QVERIFY(keeper > 0);
    // Set up only after the check that a keeper was found: kill() with 0 would signal the test's
    // own process group.
    const auto stopKeeper = qScopeGuard([keeper] { ::kill(keeper, SIGTERM); });
    // A process whose session id equals its own id leads that session, so it is detached from the
    // one the test runs in.
    QCOMPARE(::getsid(keeper), keeper);
    for (int fd = 0; fd < 3; ++fd)
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(keeper).arg(fd)),
                 QStringLiteral("/dev/null"));
}

// `copy` puts the address the server answers on: https:// for a TLS server, http:// for a
// plain one, on a real X clipboard.
void Tst_quillmarctl_actions::copyProbesTheScheme()
{
    if (!XSession::missingTools().isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("Xvfb and python3 are installed by scripts/install-deps");
    QTemporaryDir certs;
    const QString cert = certs.filePath(QStringLiteral("cert.pem"));
    const QString key = certs.filePath(QStringLiteral("key.pem"));
    // A throwaway certificate signed by its own key. -nodes leaves the key unencrypted, so the
    // server can start without asking for a passphrase.
    const Run made = ProgramRun::of(QStringLiteral("openssl"),
                                    {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                                     "-out", cert, "-days", "2", "-subj", "/CN=localhost"},
                                    QProcessEnvironment::systemEnvironment());
    QCOMPARE(made.exitCode, 0);

    QProcess tls;
    tls.setProgram(QStringLiteral("/usr/bin/python3"));
    tls.setArguments({QStringLiteral(QUILLMAR_FIXTURES_DIR "/tls_server.py"),
                      QStringLiteral("https"), cert, key});
    tls.setWorkingDirectory(m_home.path());
    tls.start();
    // Placed before the wait for the port, where a failed check already returns and would
    // otherwise leave the server running.
    const auto stopTls = qScopeGuard([&] {
        tls.kill();
        tls.waitForFinished(5000);
    });
    while (!tls.canReadLine())
        QVERIFY(tls.waitForReadyRead(20000));
    const QByteArray portLine = tls.readLine().trimmed();
    QVERIFY2(portLine.startsWith("port "), portLine.constData());
    // Cuts off the five characters of "port ", so "port 40123" gives "40123".
    const QByteArray tlsPort = portLine.mid(5);
    const std::unique_ptr<Server> plain = startServer(m_home.path(), false);
    QVERIFY(plain);

    XSession session(m_home.path());
    QVERIFY(session.start(XSession::TrayHost::none));
    // Both servers are up at the same time, and the two calls differ in the port alone, so the
    // scheme has to come from what answers there.
    const Run secure = run({"copy", QString::fromLatin1(tlsPort)}, session.environment());
    QVERIFY2(secure.exitCode == 0, secure.err.constData());
    QCOMPARE(secure.out, "https://localhost:" + tlsPort + '\n');
    const Run http = run({"copy", QString::number(plain->port)}, session.environment());
    QCOMPARE(http.exitCode, 0);
    QCOMPARE(http.out, "http://localhost:" + QByteArray::number(plain->port) + '\n');
}

// Without a GUI the test itself needs no display, but it still has the event loop that the
// retrying macros and waits depend on. The include below brings in the moc output, needed here
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(Tst_quillmarctl_actions)
#include "tst_quillmarctl_actions.moc"
