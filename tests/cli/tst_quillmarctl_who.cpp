/*
 * Starts real listening processes once for all tests, then asks the program who holds their ports
 * and compares its text, JSON and exit codes. One listener works outside the test's home folder,
 * one runs as another user, and one is an HTTP server inside home. The tests share these fixtures,
 * so initTestCase() must succeed first. Queries go through run(), which sets the home folder and
 * can drop to an unprivileged user. The accept queues of the first two show whether a query
 * connected to them.
 */
#include "ListeningFixture.h"
#include "ProgramRun.h"
#include "TestNetwork.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The accept queue of the listening socket on `port`: ss's Recv-Q. A connection to a
// fixture that only listens waits there, so 0 means nobody connected.
int acceptQueue(qint64 port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-Hlnt"), QStringLiteral("sport = :%1").arg(port)});
    // Both a failed start and a timeout end here, and -1 can never pass for an empty queue.
    if (!ss.waitForFinished(10000))
        return -1;
    const QList<QByteArray> fields = ss.readAllStandardOutput().simplified().split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

} // namespace

// `quillmarctl who` as a user runs it: real listeners of this and of another user.
class Tst_quillmarctl_who : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void holders_data();
    void holders();
    void json();

private:
    ProgramRun run(const QStringList &arguments, bool unprivileged = false) const;

    QTemporaryDir m_home;
    QTemporaryDir m_elsewhere;
    QTemporaryDir m_shared;                     // programs another user may run
    std::unique_ptr<ListeningFixture> m_daemon; // outside home, no dev tool
    std::unique_ptr<ListeningFixture> m_other;  // another user's
    std::unique_ptr<ListeningFixture> m_web;    // a listed server
    // Path of the copy in m_shared, which run() starts for both kinds of user.
    QString m_quillmarctl;
};

void Tst_quillmarctl_who::initTestCase()
{
    // Skipping here, before any fixture exists, skips the whole test class.
    if (!TestNetwork::isPrivate())
        QSKIP("another user's listener needs root and a network of the test's own");
    QVERIFY(m_home.isValid() && m_elsewhere.isValid() && m_shared.isValid());
    // A QTemporaryDir is open to its owner only, so other users need read and enter rights to run
    // programs from it.
    QVERIFY(QFile::setPermissions(m_shared.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
    // A copy anyone may run: the build tree need not be open to the other user.
    m_quillmarctl = m_shared.filePath(QStringLiteral("quillmarctl"));
    QVERIFY(QFile::copy(QStringLiteral(QUILLMARCTL), m_quillmarctl));
    // QFile::copy carries over the source's permissions, which may shut others out, so they are
    // set explicitly.
    QVERIFY(QFile::setPermissions(m_quillmarctl, QFile::ReadOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));

    ListeningFixture::Options daemon;
    daemon.command = QStringLiteral("postgres");
    // Port 0 lets the kernel choose; the tests ask the fixture for the real number through port().
    daemon.addresses = {QStringLiteral("127.0.0.1:0")};
    daemon.workingDirectory = m_elsewhere.path();
    m_daemon = ListeningFixture::start(daemon);
    QVERIFY(m_daemon);

    ListeningFixture::Options other;
    other.command = QStringLiteral("rackup");
    other.addresses = {QStringLiteral("127.0.0.1:0")};
    // The root folder can be entered by any user, unlike the temporary folders left at their
    // default rights.
    other.workingDirectory = QStringLiteral("/");
    other.programFolder = m_shared.path();
    // setpriv changes user and group and drops the supplementary groups before the listener
    // starts, so its socket belongs to nobody.
    other.launcher = {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                      QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    m_other = ListeningFixture::start(other);
    QVERIFY(m_other);

    ListeningFixture::Options web;
    web.command = QStringLiteral("node");
    web.addresses = {QStringLiteral("[::1]:0")};
    // Being inside the home folder that run() sets is what separates this server from the daemon
    // in m_elsewhere.
    web.workingDirectory = m_home.path();
    web.http = true;
    m_web = ListeningFixture::start(web);
    QVERIFY(m_web);
}

void Tst_quillmarctl_who::cleanupTestCase()
{
    // The fixtures go while their working folders still exist. Resetting one that was never
    // started does nothing.
    m_daemon.reset();
    m_other.reset();
    m_web.reset();
}

ProgramRun Tst_quillmarctl_who::run(const QStringList &arguments, bool unprivileged) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing both variables into m_home keeps the result independent of the settings of whoever
    // runs the tests.
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    if (!unprivileged)
        return ProgramRun::of(m_quillmarctl, arguments, env);
    // m_home is closed to uid 12345, so the unprivileged run gets a home that does not exist.
    env.insert("HOME", QStringLiteral("/nonexistent"));
    env.insert("XDG_CONFIG_HOME", QStringLiteral("/nonexistent"));
    return ProgramRun::of(
        QStringLiteral("setpriv"),
        QStringList{"--reuid=12345", "--regid=12345", "--clear-groups", m_quillmarctl} + arguments,
        env);
}

void Tst_quillmarctl_who::holders_data()
{
    // Real ports and pids are known only once the fixtures run, so rows use names and placeholders
    // that holders() fills in.
    QTest::addColumn<QString>("port"); // a fixture's name, or the port itself
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // {port} and {pid} stand for the fixture's

    QTest::newRow("a daemon outside home")
        << "daemon" << false << 0 << "{port} on 127.0.0.1: held by pid {pid} postgres\n";
    // The owner is still named, but no pid can be given, so this text has no {pid}.
    QTest::newRow("another user's socket, asked by an unprivileged user")
        << "other" << true << 0
        << "{port} on 127.0.0.1: held by user nobody (uid 65534); its process is not visible "
           "to you\n";
    QTest::newRow("a free port") << "free" << false << 1
                                 << "no TCP listener on port {port} (a connection may still use "
                                    "it)\n";
    // Ports run from 1 to 65535. The values just outside both ends give exit code 2 and an empty
    // stdout.
    QTest::newRow("port 0") << "0" << false << 2 << "";
    QTest::newRow("port 65536") << "65536" << false << 2 << "";
}

void Tst_quillmarctl_who::holders()
{
    QFETCH(QString, port);
    QFETCH(bool, unprivileged);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    qint32 pid = 0;
    // Names become real ports here, while "0" and "65536" match no branch and are passed on as
    // they are.
    if (port == u"daemon") {
        port = QString::number(m_daemon->port());
        pid = m_daemon->pid();
    } else if (port == u"other") {
        port = QString::number(m_other->port());
        pid = m_other->pid();
    } else if (port == u"free") {
        // The kernel picks an unused port, and probe closes at the end of this block, before the
        // program is run.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = QString::number(probe.serverPort()); // free once it closes
    }
    const ProgramRun r = run({QStringLiteral("who"), port}, unprivileged);
    QCOMPARE(r.exitCode, exitCode);
    said.replace(QStringLiteral("{port}"), port)
        .replace(QStringLiteral("{pid}"), QString::number(pid));
    // The whole output is compared, final newline included, so an extra line would fail too.
    QCOMPARE(QString::fromUtf8(r.out), said);
    if (exitCode == 2)
        QVERIFY(r.err.contains("not a port"));
    // Nothing was sent to any of them: no connection waits in their queues.
    QCOMPARE(acceptQueue(m_daemon->port()), 0);
    QCOMPARE(acceptQueue(m_other->port()), 0);
}

// A listed server is shown as `list` shows it; several ports, and one free, fail together.
void Tst_quillmarctl_who::json()
{
    const qint64 web = m_web->port();
    const ProgramRun r =
        run({"who", QString::number(web), QString::number(m_daemon->port()), "--json"});
    QCOMPARE(r.exitCode, 0);
    // Invalid JSON yields an empty array, which the size check below catches.
    const QJsonArray ports = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(ports.size(), 2);
    const QJsonObject first = ports.at(0).toObject();
    QCOMPARE(first["port"].toInteger(), web);
    const QJsonArray listeners = first["listeners"].toArray();
    QCOMPARE(listeners.size(), 1);
    // The address is given without the brackets used to start the fixture at "[::1]:0".
    QCOMPARE(listeners.at(0)["address"].toString(), QStringLiteral("::1"));
    QCOMPARE(listeners.at(0)["visible"].toBool(), true);
    // A missing key or index gives an undefined value that converts to 0, so a wrong shape fails
    // the comparison instead of crashing.
    QCOMPARE(listeners.at(0)["processes"][0]["pid"].toInt(), m_web->pid());
    const QJsonArray services = first["services"].toArray();
    QCOMPARE(services.size(), 1);
    // The id joins pid and port: pid 4321 on port 40000 gives "4321-40000".
    QCOMPARE(services.at(0)["id"].toString(), QStringLiteral("%1-%2").arg(m_web->pid()).arg(web));
    QCOMPARE(services.at(0)["health"]["state"].toString(), QStringLiteral("unknown")); // unprobed
    // The daemon is no listed server, yet it holds its port.
    const QJsonObject second = ports.at(1).toObject();
    QCOMPARE(second["listeners"].toArray().size(), 1);
    QVERIFY(second["services"].toArray().isEmpty());

    // Port 1 is expected to have no listener, and that one free port makes the exit code 1
    // although the web port is held.
    QCOMPARE(run({"who", QString::number(web), "1"}).exitCode, 1);
}

QTEST_GUILESS_MAIN(Tst_quillmarctl_who)
#include "tst_quillmarctl_who.moc"
