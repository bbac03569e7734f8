// Dev servers as a developer runs them: typed at a prompt with job control, in a terminal
// (tmux), under their usual launchers. Stop with Its Launcher ends the job for good and
// nothing else: the shell, its other jobs, what left the session, an editor or an IDE above
// the server, another server of the same runner, a pid namespace's other processes.

#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "ListeningFixture.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"
#include "ProcStat.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QList<Service> scan()
{
    NativeSource source;
    LinuxProcessControl processes;
    return PortScanner::scan(source, processes);
}

std::optional<Service> serviceOn(qint64 port, const QList<Service> &services = scan())
{
    for (const Service &service : services) {
        if (service.port == port)
            return service;
    }
    return std::nullopt;
}

// What every process this run starts inherits (through tmux's environment): processes of
// another run on the same machine, or left over from one, are never counted nor signalled.
QByteArray runMark()
{
    static const QByteArray mark = "QUILLMAR_TST_JOBS_RUN=" + QByteArray::number(::getpid());
    return mark;
}

bool isOfThisRun(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    return file.open(QIODevice::ReadOnly) && file.readAll().split('\0').contains(runMark());
}

// This run's processes whose arguments hold `marker` as a whole word, by pid.
QList<qint32> processesWith(const QByteArray &marker)
{
    QList<qint32> found;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &name : names) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        if (arguments.contains(marker) && isOfThisRun(pid))
            found.append(pid);
    }
    return found;
}

// `pid`'s descendants, by pid.
QList<qint32> descendantsOf(qint32 pid)
{
    QMultiHash<qint32, qint32> children;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &name : names) {
        bool ok = false;
        const qint32 child = name.toInt(&ok);
        const QList<QByteArray> fields = ok ? procStatFields(child) : QList<QByteArray>{};
        if (fields.size() > 1)
            children.insert(fields[1].toInt(), child);
    }
    QList<qint32> found;
    QList<qint32> pending{pid};
    while (!pending.isEmpty()) {
        const QList<qint32> next = children.values(pending.takeFirst());
        found += next;
        pending += next;
    }
    return found;
}

// Every process that holds the socket of the service on `port`, sorted.
QList<qint32> holdersOf(qint64 port)
{
    const std::optional<Service> service = serviceOn(port);
    if (!service)
        return {};
    QList<qint32> holders{service->pid};
    for (const ProcessRef &worker : service->workers)
        holders.append(worker.pid);
    std::sort(holders.begin(), holders.end());
    return holders;
}

// A terminal window with a login shell at its prompt, job control on: tmux on a socket of
// its own.
class Terminal
{
public:
    explicit Terminal(const QString &folder)
        : m_socket(m_dir.filePath(QStringLiteral("tmux.sock"))), m_folder(folder)
    {}
    ~Terminal()
    {
        tmux({QStringLiteral("kill-server")});
        for (const qint32 pid : std::as_const(m_strays))
            ::kill(pid, SIGKILL);
    }

    // The window runs `command`: a shell at its prompt, or a program that leads the window's
    // session itself, with `environment` (NAME=value) added.
    bool start(const QString &command = QStringLiteral("bash --norc --noprofile -i"),
               const QStringList &environment = {})
    {
        QStringList arguments{QStringLiteral("-f"),          QStringLiteral("/dev/null"),
                              QStringLiteral("new-session"), QStringLiteral("-d"),
                              QStringLiteral("-x"),          QStringLiteral("200"),
                              QStringLiteral("-y"),          QStringLiteral("50"),
                              QStringLiteral("-c"),          m_folder};
        for (const QString &variable : environment)
            arguments << QStringLiteral("-e") << variable;
        if (!tmux(arguments << command))
            return false;
        bool ok = false;
        QProcess display;
        display.start(QStringLiteral("tmux"),
                      {QStringLiteral("-S"), m_socket, QStringLiteral("display"),
                       QStringLiteral("-p"), QStringLiteral("#{pane_pid}")});
        display.waitForFinished(10000);
        m_shell = display.readAllStandardOutput().trimmed().toInt(&ok);
        return ok && m_shell > 0;
    }
    // Types the line at the prompt and presses Enter.
    void type(const QString &line)
    {
        tmux({QStringLiteral("send-keys"), QStringLiteral("-l"), line});
        tmux({QStringLiteral("send-keys"), QStringLiteral("Enter")});
    }
    qint32 shell() const { return m_shell; }
    // Killed at the end whatever happened: processes that left the session.
    void strays(const QList<qint32> &pids) { m_strays += pids; }

private:
    bool tmux(QStringList arguments)
    {
        arguments.prepend(m_socket);
        arguments.prepend(QStringLiteral("-S"));
        QProcess process;
        process.start(QStringLiteral("tmux"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_socket;
    QString m_folder;
    qint32 m_shell = 0;
    QList<qint32> m_strays;
};

// A project of a server that listens on $PORT and answers every request.
struct Project
{
    QTemporaryDir root; // the project in project/, tools from elsewhere in tools/
    QString folder;

    Project()
    {
        QDir(root.path()).mkpath(QStringLiteral("project"));
        QDir(root.path()).mkpath(QStringLiteral("tools"));
        folder = root.filePath(QStringLiteral("project"));
        write(QStringLiteral("project/server.js"),
              "require('http').createServer((q, r) => r.end('ok'))\n"
              "    .listen(Number(process.env.PORT), '127.0.0.1');\n");
    }
    void write(const QString &path, const QByteArray &text)
    {
        QFile file(root.filePath(path));
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
    // A save: what a watcher restarts the server on. The line is a comment in JavaScript and
    // in Python.
    void save(const QString &name = QStringLiteral("server.js"))
    {
        const QString path = QStringLiteral("project/") + name;
        write(path,
              read(path) + (name.endsWith(QStringLiteral(".py")) ? "# saved\n" : "// saved\n"));
    }
    QByteArray read(const QString &path)
    {
        QFile file(root.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

ServiceActions::StopReport stopWithLauncher(const Service &service, const QList<Service> &listed)
{
    QHash<qint32, qint64> others;
    for (const Service &other : listed) {
        if (other.id() == service.id())
            continue;
        others.insert(other.pid, other.port);
        for (const ProcessRef &worker : other.workers)
            others.insert(worker.pid, other.port);
    }
    LinuxProcessControl processes;
    std::optional<ServiceActions::StopReport> report;
    ServiceActions::stop(
        service, processes, ServiceActions::StopScope::withLauncher,
        [&](const ServiceActions::StopReport &r) { report = r; }, others);
    const QDeadlineTimer deadline(20000);
    while (!report && !deadline.hasExpired())
        QTest::qWait(20);
    return report.value_or(ServiceActions::StopReport{});
}

QString described(const ServiceActions::StopReport &report)
{
    QStringList lines;
    for (const ServiceActions::StoppedProcess &p : report)
        lines << QStringLiteral("%1 %2: %3 (%4)")
                     .arg(p.process.pid)
                     .arg(p.commandLine)
                     .arg(int(p.outcome))
                     .arg(p.note);
    return lines.join(u'\n');
}

bool haveTools(QString &missing)
{
    for (const char *tool : {"tmux", "node", "npm", "bash"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing = QString::fromLatin1(tool);
            return false;
        }
    }
    return true;
}

} // namespace

class Tst_jobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void npmRunDevWithNodeWatch();
    void realLaunchers_data();
    void realLaunchers();
    void guards_data();
    void guards();
};

void Tst_jobs::initTestCase()
{
    const qsizetype split = runMark().indexOf('=');
    qputenv(runMark().left(split).constData(), runMark().mid(split + 1));
    QString missing;
    if (!haveTools(missing))
        QSKIP(qPrintable(
            QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(missing)));
}

void Tst_jobs::npmRunDevWithNodeWatch()
{
    // Express's usual set-up: npm run dev runs node --watch, which runs the server and runs it
    // again on every save. Beside it, the shell's other job, and a helper of the dev script
    // that left the session with setsid.
    Project project;
    const qint64 port = ListeningFixture::freeLoopbackPort();
    project.write(
        QStringLiteral("project/package.json"),
        R"({"name": "shop", "scripts": {"dev": "setsid sleep 7002 & node --watch server.js"}})");
    Terminal terminal(project.folder);
    QVERIFY(terminal.start());
    terminal.type(QStringLiteral("sleep 7001 &"));
    terminal.type(QStringLiteral("PORT=%1 npm run dev").arg(port));
    QTRY_VERIFY_WITH_TIMEOUT(serviceOn(port).has_value(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(processesWith("7002").size() == 1, 30000);
    terminal.strays(processesWith("7002"));
    const QList<Service> listed = scan();
    const Service service = *serviceOn(port, listed);
    QVERIFY(service.launcher);
    QCOMPARE(service.launcherCommand, QStringLiteral("npm run dev"));
    const QList<qint32> sibling = processesWith("7001");
    QCOMPARE(sibling.size(), 1);

    const ServiceActions::StopReport report = stopWithLauncher(service, listed);
    // npm, its shell, node --watch and the server, parents first, all ended.
    QCOMPARE(report.size(), 4);
    QCOMPARE(report.front().process.pid, service.launcher->pid);
    QCOMPARE(report.back().process.pid, service.pid);
    for (const ServiceActions::StoppedProcess &p : report) {
        QVERIFY2(p.outcome == ServiceActions::StopOutcome::stopped ||
                     p.outcome == ServiceActions::StopOutcome::killed,
                 qPrintable(described(report)));
        QVERIFY2(!isRunning(p.process.pid), qPrintable(described(report)));
    }
    QVERIFY(!serviceOn(port));
    // A save brings nothing back.
    project.save();
    QTest::qWait(1500);
    QVERIFY(!serviceOn(port));
    QVERIFY(isRunning(terminal.shell()));
    QVERIFY(isRunning(sibling.front()));
    QCOMPARE(processesWith("7002").size(), 1);
}

void Tst_jobs::realLaunchers_data()
{
    QTest::addColumn<QString>("window");   // what the terminal window runs; "" a shell
    QTest::addColumn<QString>("command");  // typed at the shell's prompt; PORT set
    QTest::addColumn<QString>("launcher"); // how the listed launcher's command line ends; "" none
    QTest::addColumn<int>("holders");      // the processes holding the one service's socket
    QTest::addColumn<int>("scope");        // the stop
    QTest::addColumn<QString>("saved");    // the file a save of which restarts the server
    QTest::addColumn<QString>("needs");    // the program the row runs, by path or on PATH

    const int server = int(ServiceActions::StopScope::server);
    const int withLauncher = int(ServiceActions::StopScope::withLauncher);
    // Debian's flask and uvicorn, whatever else PATH finds first.
    const QString flask = QStringLiteral("/usr/bin/flask");
    const QString uvicorn = QStringLiteral("/usr/bin/uvicorn");
    const QString flaskRun = flask + QStringLiteral(" --app app --debug run --port $PORT");
    const QString uvicornRun = uvicorn + QStringLiteral(" --reload --port $PORT asgi:app");

    QTest::newRow("nodemon leading its terminal window")
        << QStringLiteral("exec nodemon server.js") << QString()
        << QStringLiteral("nodemon server.js") << 1 << withLauncher << QStringLiteral("server.js")
        << QStringLiteral("nodemon");
    QTest::newRow("flask's debug reloader, Stop Server")
        << QString() << flaskRun << QString() << 2 << server << QStringLiteral("app.py") << flask;
    QTest::newRow("flask's debug reloader, with its launcher")
        << QString() << flaskRun << QString() << 2 << withLauncher << QStringLiteral("app.py")
        << flask;
    QTest::newRow("uvicorn --reload, Stop Server")
        << QString() << uvicornRun << QString() << 2 << server << QStringLiteral("asgi.py")
        << uvicorn;
    QTest::newRow("uvicorn --reload, with its launcher")
        << QString() << uvicornRun << QString() << 2 << withLauncher << QStringLiteral("asgi.py")
        << uvicorn;
    QTest::newRow("the project's watcher script, the server in a group of its own")
        << QString() << QStringLiteral("./watch.sh") << QStringLiteral("sh ./watch.sh") << 1
        << withLauncher << QStringLiteral("server.js") << QStringLiteral("sh");
    QTest::newRow("the project's Python watcher, the server in a group of its own")
        << QString() << QStringLiteral("python3 watch.py") << QStringLiteral("python3 watch.py")
        << 1 << withLauncher << QStringLiteral("server.js") << QStringLiteral("python3");
}

void Tst_jobs::realLaunchers()
{
    // After the stop the job is gone and nothing serves the port, a save included; the shell
    // it was typed at lives on.
    QFETCH(QString, window);
    QFETCH(QString, command);
    QFETCH(QString, launcher);
    QFETCH(int, holders);
    QFETCH(int, scope);
    QFETCH(QString, saved);
    QFETCH(QString, needs);
    if (QStandardPaths::findExecutable(needs).isEmpty())
        QSKIP(qPrintable(
            QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(needs)));

    Project project;
    project.write(QStringLiteral("project/app.py"), "from flask import Flask\n"
                                                    "app = Flask(__name__)\n"
                                                    "\n"
                                                    "@app.route('/')\n"
                                                    "def index():\n"
                                                    "    return 'ok'\n");
    project.write(QStringLiteral("project/asgi.py"),
                  "async def app(scope, receive, send):\n"
                  "    await send({'type': 'http.response.start', 'status': 200, 'headers': []})\n"
                  "    await send({'type': 'http.response.body', 'body': b'ok'})\n");
    // Job control on, so each run of the server is a job of the script's, in a group of its
    // own.
    project.write(QStringLiteral("project/watch.sh"),
                  "#!/bin/sh\n"
                  "set -m\n"
                  "while :; do\n"
                  "    node server.js &\n"
                  "    server=$!\n"
                  "    seen=$(stat -c %Y.%s server.js)\n"
                  "    while [ \"$(stat -c %Y.%s server.js)\" = \"$seen\" ]; do sleep 0.2; done\n"
                  "    kill $server\n"
                  "    wait $server\n"
                  "done\n");
    project.write(QStringLiteral("project/watch.py"),
                  "import os, subprocess, time\n"
                  "\n"
                  "def seen():\n"
                  "    s = os.stat('server.js')\n"
                  "    return s.st_mtime_ns, s.st_size\n"
                  "\n"
                  "while True:\n"
                  "    last = seen()\n"
                  "    server = subprocess.Popen(['node', 'server.js'], process_group=0)\n"
                  "    while seen() == last:\n"
                  "        time.sleep(0.2)\n"
                  "    server.terminate()\n"
                  "    server.wait()\n");
    QFile::setPermissions(project.root.filePath(QStringLiteral("project/watch.sh")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const qint64 port = ListeningFixture::freeLoopbackPort();
    const QString portVariable = QStringLiteral("PORT=%1").arg(port);

    Terminal terminal(project.folder);
    if (window.isEmpty()) {
        QVERIFY(terminal.start());
        terminal.type(QStringLiteral("export ") + portVariable);
        terminal.type(command);
    } else {
        QVERIFY(terminal.start(window, {portVariable}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(holdersOf(port).size(), holders, 30000);
    // It is a watcher: a save starts the server again. Saved again every few seconds, since a
    // reloader takes the files' times as it starts watching, which may be after the server
    // listens.
    const QList<qint32> first = holdersOf(port);
    QDeadlineTimer nextSave;
    const auto restarted = [&] {
        if (nextSave.hasExpired()) {
            project.save(saved);
            nextSave.setRemainingTime(3000);
        }
        const QList<qint32> now = holdersOf(port);
        return now.size() == holders && now != first;
    };
    QTRY_VERIFY_WITH_TIMEOUT(restarted(), 30000);

    const QList<Service> listed = scan();
    QCOMPARE(std::count_if(listed.cbegin(), listed.cend(),
                           [&](const Service &s) { return s.port == port; }),
             1);
    const Service service = *serviceOn(port, listed);
    QCOMPARE(1 + service.workers.size(), holders);
    QCOMPARE(service.launcher.has_value(), !launcher.isEmpty());
    QVERIFY2(service.launcherCommand.endsWith(launcher), qPrintable(service.launcherCommand));
    // The job: all the window runs but the shell at its prompt.
    QList<qint32> job = descendantsOf(terminal.shell());
    if (!window.isEmpty())
        job.append(terminal.shell());

    std::optional<ServiceActions::StopReport> report;
    LinuxProcessControl processes;
    ServiceActions::stop(service, processes, ServiceActions::StopScope(scope),
                         [&](const ServiceActions::StopReport &r) { report = r; }, {});
    QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), 30000);
    QVERIFY2(!report->isEmpty(), "nothing was reported");
    for (const ServiceActions::StoppedProcess &p : *report) {
        QVERIFY2(p.outcome == ServiceActions::StopOutcome::stopped ||
                     p.outcome == ServiceActions::StopOutcome::killed,
                 qPrintable(described(*report)));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(std::none_of(job.cbegin(), job.cend(), isRunning),
                              qPrintable(described(*report)), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!serviceOn(port), 30000);
    project.save(saved);
    QTest::qWait(1500);
    QVERIFY2(!serviceOn(port), qPrintable(described(*report)));
    if (window.isEmpty())
        QVERIFY(isRunning(terminal.shell()));
}

void Tst_jobs::guards_data()
{
    QTest::addColumn<QString>("command");     // typed at the prompt; PORT and PORT2 set
    QTest::addColumn<QString>("launcher");    // the listed launcher's command line; "" none
    QTest::addColumn<QByteArray>("survivor"); // a marker argument of what must live on
    QTest::addColumn<bool>("freeAfterSave");  // nothing serves the port after a save
    QTest::addColumn<bool>("enter");          // a process entered into the server's pid namespace

    QTest::newRow("an editor running the server: the editor lives")
        << QStringLiteral("node ../tools/editor.js 7101 &") << QString() << QByteArray("7101")
        << true << false;
    QTest::newRow("an IDE leading its session, the server in a group of its own: the IDE lives")
        << QStringLiteral("setsid bash ../tools/ide.sh 7102 &") << QString() << QByteArray("7102")
        << true << false;
    QTest::newRow("a runner of two servers: the other one keeps listening")
        << QStringLiteral("node run-both.js 7103 &") << QString() << QByteArray("7103") << true
        << false;
    QTest::newRow("a restart loop sent to the background: stopped for good")
        << QStringLiteral("while :; do node server.js; sleep 0.2; done &")
        << QStringLiteral("bash --norc --noprofile -i") << QByteArray() << true << false;
    QTest::newRow("a watcher as pid 1 of its namespace, alone: stopped for good")
        << QStringLiteral("unshare -p -f node --watch server.js &")
        << QStringLiteral("node --watch server.js") << QByteArray() << true << false;
    QTest::newRow("a watcher as pid 1 beside an entered process: both live on")
        << QStringLiteral("unshare -p -f node --watch server.js &")
        << QStringLiteral("node --watch server.js") << QByteArray("7105") << false << true;
}

void Tst_jobs::guards()
{
    QFETCH(QString, command);
    QFETCH(QString, launcher);
    QFETCH(QByteArray, survivor);
    QFETCH(bool, freeAfterSave);
    QFETCH(bool, enter);
    if (command.startsWith(QStringLiteral("unshare")) && ::geteuid() != 0)
        QSKIP("a pid namespace needs root here");

    Project project;
    project.write(QStringLiteral("tools/editor.js"),
                  "require('child_process').spawn('node', ['server.js'], {stdio: 'inherit'});\n"
                  "setInterval(() => {}, 1000);\n");
    // The IDE's wait carries the marker too, so that it is killed with the IDE at the end.
    project.write(QStringLiteral("tools/ide.sh"), "set -m\nnode server.js &\nsleep \"$1\"\n");
    project.write(QStringLiteral("project/run-both.js"),
                  "const {spawn} = require('child_process');\n"
                  "spawn('sh', ['-c', 'node server.js'], {stdio: 'inherit'});\n"
                  "spawn('sh', ['-c', 'node server.js'], {stdio: 'inherit',\n"
                  "    env: {...process.env, PORT: process.env.PORT2}});\n"
                  "setInterval(() => {}, 1000);\n");
    const qint64 port = ListeningFixture::freeLoopbackPort();
    qint64 port2 = ListeningFixture::freeLoopbackPort();
    while (port2 == port)
        port2 = ListeningFixture::freeLoopbackPort();

    Terminal terminal(project.folder);
    QVERIFY(terminal.start());
    terminal.type(QStringLiteral("export PORT=%1 PORT2=%2").arg(port).arg(port2));
    terminal.type(command);
    QTRY_VERIFY_WITH_TIMEOUT(serviceOn(port).has_value(), 30000);
    const bool twoServers = command.contains(QStringLiteral("run-both"));
    if (twoServers) // the runner's job holds both once both listen
        QTRY_VERIFY_WITH_TIMEOUT(serviceOn(port2).has_value(), 30000);
    QList<Service> listed = scan();
    Service service = *serviceOn(port, listed);
    if (!survivor.isEmpty() && !enter)
        terminal.strays(processesWith(survivor));
    if (enter) {
        // Beside the watcher in its namespace, entered from outside its job.
        QVERIFY(service.launcher);
        QVERIFY(QProcess::startDetached(
            QStringLiteral("nsenter"),
            {QStringLiteral("-t"), QString::number(service.launcher->pid), QStringLiteral("-p"),
             QStringLiteral("--"), QStringLiteral("sleep"), QString::fromLatin1(survivor)}));
        // nsenter waits for the sleep it started in the namespace: both carry the marker.
        QTRY_COMPARE_WITH_TIMEOUT(processesWith(survivor).size(), 2, 30000);
        terminal.strays(processesWith(survivor));
        terminal.strays({service.launcher->pid});
    }
    QCOMPARE(service.launcherCommand, launcher);
    QCOMPARE(service.launcher.has_value(), !launcher.isEmpty());
    const QList<qint32> survivors = survivor.isEmpty() ? QList<qint32>{} : processesWith(survivor);

    const ServiceActions::StopReport report = stopWithLauncher(service, listed);
    QVERIFY2(!report.isEmpty(), "nothing was reported");
    QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(service.pid), qPrintable(described(report)), 10000);
    for (const ServiceActions::StoppedProcess &p : report) {
        if (p.outcome == ServiceActions::StopOutcome::left)
            QVERIFY2(isRunning(p.process.pid), qPrintable(described(report)));
    }
    if (enter) {
        const auto init = std::find_if(report.cbegin(), report.cend(), [&](const auto &p) {
            return p.process.pid == service.launcher->pid;
        });
        QVERIFY2(init != report.cend() && init->outcome == ServiceActions::StopOutcome::left,
                 qPrintable(described(report)));
    }
    for (const qint32 pid : survivors)
        QVERIFY2(isRunning(pid), qPrintable(described(report)));
    if (twoServers)
        QVERIFY(serviceOn(port2).has_value());
    QVERIFY(isRunning(terminal.shell()));

    project.save();
    QTest::qWait(1500);
    if (freeAfterSave)
        QVERIFY2(!serviceOn(port), qPrintable(described(report)));
}

QTEST_GUILESS_MAIN(Tst_jobs)
#include "tst_jobs.moc"
