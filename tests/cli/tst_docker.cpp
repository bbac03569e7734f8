// Containers with a real engine: Debian's dockerd with its own data root, exec root and socket,
// in this test's network namespace (tests/support/netns_run.c) and a mount namespace of its own,
// so its bridge, its proxies and its mounts exist nowhere else. The image comes from the static
// busybox (docker import, no registry); quillmarctl lists, probes and stops what it runs.
#include "ProgramRun.h"
#include "TestNetwork.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Absolute paths, so the programs checked at the start of initTestCase are the very ones run or
// copied later. The busybox must be static, because the image holds that one binary and no
// libraries.
const QString dockerd = QStringLiteral("/usr/sbin/dockerd");
const QString docker = QStringLiteral("/usr/bin/docker"); // Debian's, whatever PATH says
const QString busybox = QStringLiteral("/bin/busybox");

// Ports on the host side; each container serves on its own port 80, so shop is published as
// 40200:80. The last check in stopsThroughTheEngine spells 40200 out as text and has to change
// along with shopPort.
constexpr qint64 shopPort = 40200;
constexpr qint64 cachePort = 40300;
constexpr qint64 apiPort = 40400;

} // namespace

// One daemon and its three containers serve both tests, and Qt Test runs the slots in declared
// order. Listing comes first because it expects all three containers, and the stop test then takes
// shop away for good.
class Tst_docker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void listsPublishedPorts();
    void stopsThroughTheEngine();

private:
    ProgramRun dockerRun(const QStringList &arguments, int timeoutMs = 60000) const;
    ProgramRun ctl(const QStringList &arguments) const;
    QJsonArray listed() const;
    // Starts a detached container and returns its id, or an empty string on failure. Ids are kept
    // in starting order, and listsPublishedPorts relies on the first being shop's.
    QString runContainer(const QStringList &arguments);

    // Linux allows 108 bytes for a socket path, and docker.sock in here takes 33. The directory's
    // path also marks the daemon's helpers for cleanupTestCase, which searches command lines for
    // it. Declared before m_daemon, it is destroyed after it.
    QTemporaryDir m_dir{QStringLiteral("/tmp/qm-docker-XXXXXX")}; // short: a socket path
    QProcess m_daemon;
    QString m_socket;
    QStringList m_containers;
};

// The client looks for its .docker folder under HOME, so it gets the test's own instead of the
// user's. The -H option belongs to docker itself and has to stand before the subcommand.
ProgramRun Tst_docker::dockerRun(const QStringList &arguments, int timeoutMs) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    return ProgramRun::of(
        docker, QStringList{QStringLiteral("-H"), QStringLiteral("unix://") + m_socket} + arguments,
        env, timeoutMs);
}

// Points quillmarctl at the test's engine through DOCKER_HOST, where dockerRun uses an option, and
// moves its home and configuration folders into the temporary directory.
ProgramRun Tst_docker::ctl(const QStringList &arguments) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("DOCKER_HOST"), QStringLiteral("unix://") + m_socket);
    return ProgramRun::of(QStringLiteral(QUILLMARCTL), arguments, env, 60000);
}

// Output that is no JSON array gives an empty array, so a failed run reads as "nothing listed" and
// a polling caller just tries again.
QJsonArray Tst_docker::listed() const
{
    const ProgramRun run = ctl({QStringLiteral("list"), QStringLiteral("--json")});
    if (run.exitCode != 0)
        qWarning("quillmarctl list: %s", run.err.constData());
    return QJsonDocument::fromJson(run.out).array();
}

QString Tst_docker::runContainer(const QStringList &arguments)
{
    // With --init a small init process is process 1 and passes SIGTERM on. As process 1 itself,
    // httpd would not be ended by a SIGTERM it has no handler for, and each stop would last until
    // the engine's grace period ran out.
    const ProgramRun run = dockerRun(
        QStringList{QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--init")} +
        arguments);
    if (run.exitCode != 0) {
        qWarning("docker run: %s", run.err.constData());
        return {};
    }
    // With -d, docker run prints the full container id and a newline. The trimmed id later has to
    // match the one inside quillmarctl's row id exactly.
    const QString id = QString::fromUtf8(run.out).trimmed();
    m_containers << id;
    return id;
}

void Tst_docker::initTestCase()
{
    // A skip in here skips the tests too, while cleanupTestCase still runs and finds no daemon.
    // These checks come before anything is created or started.
    if (::geteuid() != 0)
        QSKIP("dockerd needs root; CI runs as root");
    if (!TestNetwork::isPrivate())
        QSKIP("no network namespace of the test's own: dockerd would make its bridge in the "
              "machine's network");
    for (const QString &program : {dockerd, docker, busybox}) {
        if (!QFileInfo(program).isExecutable())
            QSKIP(qPrintable(program + QStringLiteral(" is missing (scripts/install-deps "
                                                      "installs docker.io and busybox-static)")));
    }
    QVERIFY(m_dir.isValid());
    m_socket = m_dir.filePath(QStringLiteral("docker.sock"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));

    // The daemon ends with this test, however it ends: a parent-death signal it keeps across
    // the execs of unshare and sh. SIGTERM lets it stop its containers and its containerd.
    const QString tag = QStringLiteral("qm%1").arg(::getpid());
    // Its own /run and /etc/docker too: what it keeps there (plugin sockets, its key) stays
    // in the namespace and goes with it.
    const QString wrapper = QStringLiteral(
        "mount -t tmpfs -o mode=755 tmpfs /run && "
        "{ [ ! -d /etc/docker ] || mount -t tmpfs -o mode=700 tmpfs /etc/docker; } && "
        "exec \"$@\"");
    // An empty configuration of its own keeps the machine's daemon.json out of play: dockerd
    // refuses to start when a setting stands both there and on its command line.
    QFile config(m_dir.filePath(QStringLiteral("daemon.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{}\n");
    config.close();
    m_daemon.setProgram(QStringLiteral("unshare"));
    // unshare, sh and dockerd replace one another by exec, so m_daemon's process id ends up being
    // dockerd's and terminate() reaches it directly. The "sh" after the script becomes $0, which
    // makes "$@" begin at dockerd. Without iptables rules, published ports are served by the
    // engine's docker-proxy processes.
    m_daemon.setArguments(
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("/bin/sh"), QStringLiteral("-c"), wrapper, QStringLiteral("sh"), dockerd,
         QStringLiteral("--config-file=") + config.fileName(),
         QStringLiteral("--data-root=") + m_dir.filePath(QStringLiteral("data")),
         QStringLiteral("--exec-root=") + m_dir.filePath(QStringLiteral("exec")),
         QStringLiteral("--host=unix://") + m_socket,
         QStringLiteral("--pidfile=") + m_dir.filePath(QStringLiteral("docker.pid")),
         QStringLiteral("--iptables=false"), QStringLiteral("--ip6tables=false"),
         QStringLiteral("--ip-forward=false"), QStringLiteral("--ip-masq=false"),
         QStringLiteral("--containerd-namespace=") + tag,
         QStringLiteral("--containerd-plugins-namespace=") + tag + QStringLiteral("p")});
    m_daemon.setStandardOutputFile(m_dir.filePath(QStringLiteral("dockerd.log")));
    // Appends because standard output goes to the same file; truncating here could lose what was
    // already written.
    m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("dockerd.log")), QIODevice::Append);
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start();
    // This only shows that unshare was launched. Whether the engine answers is found out by the
    // loop below.
    QVERIFY2(m_daemon.waitForStarted(), "unshare");

    QElapsedTimer waited;
    waited.start();
    // "docker version" fails as long as the client can't reach the engine, so exit code 0 means
    // ready. The wait ends early if the daemon's process has exited, and the time limit is looked
    // at only after a failed try.
    while (dockerRun({QStringLiteral("version")}, 10000).exitCode != 0) {
        if (m_daemon.state() == QProcess::NotRunning || waited.elapsed() > 60000) {
            QFile log(m_dir.filePath(QStringLiteral("dockerd.log")));
            log.open(QIODevice::ReadOnly);
            QSKIP(qPrintable(QStringLiteral("dockerd does not start here (no cgroups?): ") +
                             QString::fromUtf8(log.readAll().right(800))));
        }
        QTest::qWait(200);
    }

    // An image of one static busybox and a page to serve.
    const QString root = m_dir.filePath(QStringLiteral("image"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/www")));
    // QFile::copy carries the permissions over, so the binary stays executable in the image.
    QVERIFY(QFile::copy(busybox, root + QStringLiteral("/bin/busybox")));
    QFile page(root + QStringLiteral("/www/index.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<h1>shop</h1>\n");
    page.close();
    const QString tar = m_dir.filePath(QStringLiteral("image.tar"));
    // Packing "." from inside the folder puts bin and www at the root of the image's file system.
    QCOMPARE(ProgramRun::of(
                 QStringLiteral("tar"),
                 {QStringLiteral("-C"), root, QStringLiteral("-cf"), tar, QStringLiteral(".")},
                 QProcessEnvironment::systemEnvironment())
                 .exitCode,
             0);
    const ProgramRun imported =
        dockerRun({QStringLiteral("import"), tar, QStringLiteral("qm-busybox:1")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());

    // A compose project's folder, as compose labels its containers.
    const QString shop = m_dir.filePath(QStringLiteral("home/shop"));
    QVERIFY(QDir().mkpath(shop));
    // The listing test expects both values back: "@acme/shop-front" becomes "Shop Front", and the
    // dependency on next becomes "Next.js".
    QFile package(shop + QStringLiteral("/package.json"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(R"({"name":"@acme/shop-front","dependencies":{"next":"14.2.0"}})");
    package.close();

    // An imported image has no default command, so the whole command line follows the image name.
    // With -f httpd stays in the foreground; otherwise it would detach and the container would end
    // at once.
    const QStringList httpd{QStringLiteral("qm-busybox:1"), QStringLiteral("/bin/busybox"),
                            QStringLiteral("httpd"),        QStringLiteral("-f"),
                            QStringLiteral("-p"),           QStringLiteral("80"),
                            QStringLiteral("-h"),           QStringLiteral("/www")};
    // Started first, so its id is m_containers[0]. Given no address, -p publishes on all IPv4 and
    // IPv6 addresses, the case in which the listing must still show one row.
    QVERIFY(
        !runContainer(QStringList{QStringLiteral("--name"), QStringLiteral("shop-frontend-1"),
                                  QStringLiteral("--label"),
                                  QStringLiteral("com.docker.compose.project.working_dir=") + shop,
                                  QStringLiteral("--label"),
                                  QStringLiteral("com.docker.compose.service=frontend"),
                                  QStringLiteral("-p"), QStringLiteral("%1:80").arg(shopPort)} +
                      httpd)
             .isEmpty());
    // Loopback only and without compose labels, so only the container's own name is left to show.
    QVERIFY(!runContainer(QStringList{QStringLiteral("--name"), QStringLiteral("cache"),
                                      QStringLiteral("-p"),
                                      QStringLiteral("127.0.0.1:%1:80").arg(cachePort)} +
                          httpd)
                 .isEmpty());
    // A working_dir that names nothing here: the compose service names it.
    QVERIFY(!runContainer(QStringList{QStringLiteral("--name"), QStringLiteral("shop-api-1"),
                                      QStringLiteral("--label"),
                                      QStringLiteral("com.docker.compose.project.working_dir=/"
                                                     "nonexistent/shop"),
                                      QStringLiteral("--label"),
                                      QStringLiteral("com.docker.compose.service=api"),
                                      QStringLiteral("-p"), QStringLiteral("%1:80").arg(apiPort)} +
                          httpd)
                 .isEmpty());
}

void Tst_docker::cleanupTestCase()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // Removal goes through the engine and so has to come before the daemon is told to end.
    if (!m_containers.isEmpty())
        dockerRun(QStringList{QStringLiteral("rm"), QStringLiteral("-f")} + m_containers);
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(40000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    // Its containerd and shims end just after it; whatever is left of them then is killed.
    const QByteArray root = QFile::encodeName(m_dir.path());
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The list is built afresh on each pass. Entries that aren't numbers are passed over, as
        // are processes that ended before their cmdline could be opened.
        QList<pid_t> left;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (number && pid != ::getpid() && cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().contains(root))
                left << pid;
        }
        if (left.isEmpty())
            break;
        // From 15 seconds on, each pass kills what it finds; the loop is left only once a pass
        // finds nothing. By then no such process still uses the directory that m_dir removes.
        if (waited.elapsed() > 15000) {
            for (const pid_t pid : std::as_const(left))
                ::kill(pid, SIGKILL);
        }
        QTest::qWait(100);
    }
}

void Tst_docker::listsPublishedPorts()
{
    // Declared outside the polled expression so that the checks below use the same snapshot that
    // satisfied the wait. The extra parentheses keep the assignment and the search one macro
    // argument.
    QJsonArray rows;
    // The engine's proxies may take a moment to listen; the rows themselves come at once.
    QTRY_VERIFY_WITH_TIMEOUT(
        (rows = listed(), std::any_of(rows.begin(), rows.end(),
                                      [](const QJsonValue &row) {
                                          return row[u"port"].toInteger() == shopPort &&
                                                 row[u"health"][u"state"].toString() == u"healthy";
                                      })),
        30000);

    QHash<qint64, QJsonObject> byPort;
    for (const QJsonValue &row : std::as_const(rows)) {
        QVERIFY2(row[u"command"].toString() != u"docker-proxy",
                 "the engine's proxy is not a service of its own");
        // Checked before the insert, which would silently replace an earlier row for the same
        // port.
        QVERIFY2(!byPort.contains(row[u"port"].toInteger()), "one row for 0.0.0.0 and ::");
        byPort.insert(row[u"port"].toInteger(), row.toObject());
    }
    // An exact count works because the private network namespace holds no listeners of the
    // machine.
    QCOMPARE(byPort.size(), 3);

    const QJsonObject shop = byPort.value(shopPort);
    QCOMPARE(shop[u"displayName"].toString(), QStringLiteral("Shop Front"));
    QCOMPARE(shop[u"framework"].toString(), QStringLiteral("Next.js"));
    QCOMPARE(shop[u"folderPath"].toString(), m_dir.filePath(QStringLiteral("home/shop")));
    QCOMPARE(shop[u"pid"].toInteger(), 0);
    QCOMPARE(shop[u"command"].toString(), QStringLiteral("qm-busybox:1"));
    QCOMPARE(shop[u"container"][u"name"].toString(), QStringLiteral("shop-frontend-1"));
    // The form is "container:", the full id, a dash and the host port, here ending in "-40200".
    QCOMPARE(shop[u"id"].toString(), QStringLiteral("container:") + m_containers.value(0) + u'-' +
                                         QString::number(shopPort));
    QVERIFY(shop[u"stats"][u"uptimeSeconds"].isDouble());
    // isNull() is false for a missing key, so the field has to be present and null. The same goes
    // for folderPath below.
    QVERIFY(shop[u"stats"][u"cpuPercent"].isNull());

    const QJsonObject cache = byPort.value(cachePort);
    QCOMPARE(cache[u"displayName"].toString(), QStringLiteral("cache"));
    QCOMPARE(cache[u"framework"].toString(), QStringLiteral("Docker"));
    QVERIFY(cache[u"folderPath"].isNull());
    const QJsonObject api = byPort.value(apiPort);
    QCOMPARE(api[u"displayName"].toString(), QStringLiteral("api"));
    QVERIFY(api[u"folderPath"].isNull());

    // The table names the container where a process id would stand.
    const ProgramRun table = ctl({QStringLiteral("list"), QStringLiteral("--no-probe")});
    QCOMPARE(table.exitCode, 0);
    QVERIFY2(table.out.contains("shop-frontend-1"), table.out.constData());
}

void Tst_docker::stopsThroughTheEngine()
{
    const ProgramRun stopped = ctl({QStringLiteral("stop"), QString::number(shopPort)});
    QCOMPARE(stopped.exitCode, 0);
    QCOMPARE(stopped.out, QByteArray("container shop-frontend-1: stopped\n"));
    // Asks the engine itself, not quillmarctl, whether the container stopped. It can still be
    // inspected because it was run without --rm.
    const ProgramRun state =
        dockerRun({QStringLiteral("inspect"), QStringLiteral("-f"),
                   QStringLiteral("{{.State.Running}}"), QStringLiteral("shop-frontend-1")});
    QCOMPARE(state.out.trimmed(), QByteArray("false"));

    // Listed once without polling: the row must be gone as soon as the stop command has returned.
    // Comparing sets leaves the order of rows open.
    const QJsonArray rows = listed();
    QSet<qint64> ports;
    for (const QJsonValue &row : rows)
        ports.insert(row[u"port"].toInteger());
    QCOMPARE(ports, (QSet<qint64>{cachePort, apiPort}));

    // Stopped already: the engine says so, and nothing else is touched.
    const ProgramRun again = ctl({QStringLiteral("stop"), QString::number(shopPort)});
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains("no listed server on port 40200"));
}

// No window or display is needed, only the event loop that QProcess and the timed waits use.
QTEST_GUILESS_MAIN(Tst_docker)
#include "tst_docker.moc"
