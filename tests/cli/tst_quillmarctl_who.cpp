/*
 * Starts real listening processes under chosen program names, folders, users and addresses, runs
 * the built quillmarctl against them, and compares its exit code, text and JSON with what each
 * listener should give. initTestCase() prepares a copy of the program that another user can
 * execute and then starts the fixtures, which the test functions share and do not change. The
 * tests go through run(), which gives the program a temporary home, so a fixture's working
 * directory decides whether it counts as inside the home folder. After the program has exited,
 * acceptQueue() asks the kernel whether a connection was left waiting on a listener.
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
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The accept queue of the listening socket on `port`: ss's Recv-Q. A connection to a
// fixture that only listens waits there, so 0 means nobody connected.
int acceptQueue(qint64 port)
{
    // Yields -1 when ss cannot start, takes longer than ten seconds or prints no row. Callers
    // compare with 0, so a listener that has vanished fails the test instead of passing for one
    // that nobody connected to.
    QProcess ss;
    ss.start(QStringLiteral("ss"),
             {QStringLiteral("-Hlnt"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(10000))
        return -1;
    const QList<QByteArray> fields = ss.readAllStandardOutput().simplified().split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

} // namespace

// `quillmarctl who` and `list --all` as a user runs them: real listeners of this and of
// another user, and on an interface of the test's own network.
class Tst_quillmarctl_who : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void holders_data();
    void holders();
    void json();
    void listAll_data();
    void listAll();
    void listAllTable();

private:
    // Nothing was sent to any left-out listener: no connection waits in their queues.
    void verifyNoneProbed() const;
    // Runs the copied program and waits for its result. With `unprivileged` it runs under a uid
    // that is neither root nor the owner of m_other, so that listener's process stays hidden from
    // it.
    ProgramRun run(const QStringList &arguments, bool unprivileged = false) const;

    QTemporaryDir m_home;
    QTemporaryDir m_elsewhere;
    QTemporaryDir m_shared;                        // programs another user may run
    std::unique_ptr<ListeningFixture> m_daemon;    // outside home, no dev tool
    std::unique_ptr<ListeningFixture> m_other;     // another user's
    std::unique_ptr<ListeningFixture> m_web;       // a listed server
    std::unique_ptr<ListeningFixture> m_sshd;      // a system daemon
    std::unique_ptr<ListeningFixture> m_proxy;     // a container engine's proxy
    std::unique_ptr<ListeningFixture> m_interface; // a dev server on one interface only
    QString m_quillmarctl;
};

void Tst_quillmarctl_who::initTestCase()
{
    // A skip here skips the whole class. It has to come before the setup below, which switches
    // users and adds an address to the loopback interface.
    if (!TestNetwork::isPrivate())
        QSKIP("another user's listener needs root and a network of the test's own");
    QVERIFY(m_home.isValid() && m_elsewhere.isValid() && m_shared.isValid());
    // QTemporaryDir creates its folder for the owner alone. Another user needs the execute right
    // on it to reach anything inside.
    QVERIFY(QFile::setPermissions(m_shared.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
    // A copy anyone may run: the build tree need not be open to the other user. Its HTTP
    // library goes where its run path leads, relative to it as in the build tree.
    const QString bin = m_shared.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    m_quillmarctl = bin + QStringLiteral("/quillmarctl");
    QVERIFY(QFile::copy(QStringLiteral(QUILLMARCTL), m_quillmarctl));
    const QFileInfo library(QStringLiteral(QUILLMAR_HTTP_LIBRARY));
    // Keeps the relative step from program to library. If the program were in /build/cli and the
    // library in /build/lib, the step would be "../lib", and bin/../lib cleans up to "lib" inside
    // the shared folder.
    const QString libraryFolder = QDir::cleanPath(
        bin + u'/' + QFileInfo(QStringLiteral(QUILLMARCTL)).dir().relativeFilePath(library.path()));
    // A build tree with more levels between the two, such as "../../lib", would lead out of the
    // temporary folder. Stopping here keeps the copy from being written where QTemporaryDir does
    // not remove it.
    QVERIFY2(libraryFolder.startsWith(QDir(m_shared.path()).absolutePath() + u'/'),
             qPrintable(libraryFolder));
    QVERIFY(QDir().mkpath(libraryFolder));
    QVERIFY(QFile::copy(library.filePath(), libraryFolder + u'/' + library.fileName()));
    // Every folder on the way open to the other user, as the shared one is.
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(bin, open));
    // Walks up from the library's folder, since mkpath() may have created several levels and one
    // closed level blocks the path. The trailing slash in the condition ends the walk below the
    // shared folder, whose rights are already set.
    for (QString folder = libraryFolder; folder.startsWith(m_shared.path() + u'/');
         folder = QFileInfo(folder).path())
        QVERIFY(QFile::setPermissions(folder, open));
    // QFile::copy() carries over the rights of the source file, which may shut out other users, so
    // they are set explicitly.
    QVERIFY(QFile::setPermissions(m_quillmarctl, QFile::ReadOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));

    // Port 0 lets the kernel pick a free port, here and for the other fixtures, so tests must ask
    // port() for the number. The working directory reappears as the last column of the table that
    // listAllTable() checks.
    ListeningFixture::Options daemon;
    daemon.command = QStringLiteral("postgres");
    daemon.addresses = {QStringLiteral("127.0.0.1:0")};
    daemon.workingDirectory = m_elsewhere.path();
    m_daemon = ListeningFixture::start(daemon);
    QVERIFY(m_daemon);

    ListeningFixture::Options other;
    other.command = QStringLiteral("rackup");
    other.addresses = {QStringLiteral("127.0.0.1:0")};
    other.workingDirectory = QStringLiteral("/");
    other.programFolder = m_shared.path();
    // setpriv switches to the user before the fixture runs, and --clear-groups drops root's
    // supplementary groups. The program therefore has to be in the shared folder, which this user
    // can enter.
    other.launcher = {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                      QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    m_other = ListeningFixture::start(other);
    QVERIFY(m_other);

    ListeningFixture::Options web;
    web.command = QStringLiteral("node");
    web.addresses = {QStringLiteral("[::1]:0")};
    web.workingDirectory = m_home.path();
    // Answers HTTP, which listAll() relies on when it expects the state "healthy" for this server.
    web.http = true;
    m_web = ListeningFixture::start(web);
    QVERIFY(m_web);

    ListeningFixture::Options sshd;
    sshd.command = QStringLiteral("sshd");
    sshd.addresses = {QStringLiteral("*:0")};
    sshd.workingDirectory = m_home.path(); // the table drops it even at home
    m_sshd = ListeningFixture::start(sshd);
    QVERIFY(m_sshd);

    ListeningFixture::Options proxy;
    proxy.command = QStringLiteral("docker-proxy");
    proxy.addresses = {QStringLiteral("*:0")};
    proxy.workingDirectory = QStringLiteral("/");
    m_proxy = ListeningFixture::start(proxy);
    QVERIFY(m_proxy);

    // An address of this network's own, as on a machine's LAN interface.
    QProcess ip;
    // Has to be done before the fixture below starts: binding to an address that no interface
    // carries fails.
    ip.start(QStringLiteral("ip"), {"addr", "add", "192.0.2.30/32", "dev", "lo"});
    QVERIFY(ip.waitForFinished(10000) && ip.exitCode() == 0);
    // Same command, folder and HTTP setting as m_web, differing only in the address. The reason
    // "bound to a specific address" can therefore come from nothing else.
    ListeningFixture::Options interface;
    interface.command = QStringLiteral("node");
    interface.addresses = {QStringLiteral("192.0.2.30:0")};
    interface.workingDirectory = m_home.path();
    interface.http = true;
    m_interface = ListeningFixture::start(interface);
    QVERIFY(m_interface);
}

void Tst_quillmarctl_who::cleanupTestCase()
{
    // reset() on an empty pointer does nothing, so this also works when initTestCase() stopped
    // before starting every fixture.
    m_daemon.reset();
    m_other.reset();
    m_web.reset();
    m_sshd.reset();
    m_proxy.reset();
    m_interface.reset();
}

void Tst_quillmarctl_who::verifyNoneProbed() const
{
    // m_web is absent from this set because `list` does probe it.
    for (const ListeningFixture *fixture :
         {m_daemon.get(), m_other.get(), m_sshd.get(), m_proxy.get(), m_interface.get()})
        QCOMPARE(acceptQueue(fixture->port()), 0);
}

ProgramRun Tst_quillmarctl_who::run(const QStringList &arguments, bool unprivileged) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes m_home the home folder for the program, so m_web lies inside it, and keeps the
    // configuration of whoever runs the tests out of the results.
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    if (!unprivileged)
        return ProgramRun::of(m_quillmarctl, arguments, env);
    // insert() replaces the values set above. The temporary home belongs to the user running the
    // tests and is closed to uid 12345, so the program gets a home that does not exist.
    env.insert("HOME", QStringLiteral("/nonexistent"));
    env.insert("XDG_CONFIG_HOME", QStringLiteral("/nonexistent"));
    return ProgramRun::of(
        QStringLiteral("setpriv"),
        QStringList{"--reuid=12345", "--regid=12345", "--clear-groups", m_quillmarctl} + arguments,
        env);
}

void Tst_quillmarctl_who::holders_data()
{
    QTest::addColumn<QString>("port"); // a fixture's name, or the port itself
    QTest::addColumn<bool>("unprivileged");
    // 0 means that a listener was found, 1 that the port is free, and 2 that the argument is no
    // port number.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // {port} and {pid} stand for the fixture's

    QTest::newRow("a daemon outside home")
        << "daemon" << false << 0 << "{port} on 127.0.0.1: held by pid {pid} postgres\n";
    QTest::newRow("another user's socket, asked by an unprivileged user")
        << "other" << true << 0
        << "{port} on 127.0.0.1: held by user nobody (uid 65534); its process is not visible "
           "to you\n";
    QTest::newRow("a free port") << "free" << false << 1
                                 << "no TCP listener on port {port} (a connection may still use "
                                    "it)\n";
    // 0 and 65536 are the nearest values on either side of the valid range 1 to 65535.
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
    // Names are turned into the ports the kernel assigned. "0" and "65536" match no branch and
    // reach the program as they stand.
    if (port == u"daemon") {
        port = QString::number(m_daemon->port());
        pid = m_daemon->pid();
    } else if (port == u"other") {
        port = QString::number(m_other->port());
        pid = m_other->pid();
    } else if (port == u"free") {
        // The kernel picks an unused port, and the server's destructor releases it at the end of
        // this block, before the program runs. Declared outside the block, it would still be
        // listening and the port would not be free.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = QString::number(probe.serverPort()); // free once it closes
    }
    const ProgramRun r = run({QStringLiteral("who"), port}, unprivileged);
    QCOMPARE(r.exitCode, exitCode);
    said.replace(QStringLiteral("{port}"), port)
        .replace(QStringLiteral("{pid}"), QString::number(pid));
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
    const QJsonArray ports = QJsonDocument::fromJson(r.out).array();
    // Output that is not valid JSON gives an empty array, so it fails here. The entries below are
    // expected in the order of the arguments.
    QCOMPARE(ports.size(), 2);
    const QJsonObject first = ports.at(0).toObject();
    QCOMPARE(first["port"].toInteger(), web);
    const QJsonArray listeners = first["listeners"].toArray();
    QCOMPARE(listeners.size(), 1);
    QCOMPARE(listeners.at(0)["address"].toString(), QStringLiteral("::1"));
    QCOMPARE(listeners.at(0)["visible"].toBool(), true);
    // Indexing a missing JSON value gives an undefined one, and its toInt() is 0. An absent
    // process therefore shows up as a mismatch with the real pid, not as a crash.
    QCOMPARE(listeners.at(0)["processes"][0]["pid"].toInt(), m_web->pid());
    const QJsonArray services = first["services"].toArray();
    QCOMPARE(services.size(), 1);
    // The id joins pid and port: pid 4321 on port 40001 gives "4321-40001".
    QCOMPARE(services.at(0)["id"].toString(), QStringLiteral("%1-%2").arg(m_web->pid()).arg(web));
    QCOMPARE(services.at(0)["health"]["state"].toString(), QStringLiteral("unknown")); // unprobed
    // The daemon is no listed server, yet it holds its port.
    const QJsonObject second = ports.at(1).toObject();
    QCOMPARE(second["listeners"].toArray().size(), 1);
    QVERIFY(second["services"].toArray().isEmpty());

    // The web port alone would give 0, so the 1 comes from the second port. Port 1 lies below the
    // range from which the kernel assigns ports, so no fixture can have landed on it.
    QCOMPARE(run({"who", QString::number(web), "1"}).exitCode, 1);
}

void Tst_quillmarctl_who::listAll_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("excluded"); // the reason; empty for a listed server
    QTest::addColumn<QString>("address");

    // Shared by several rows, among them the pairs that ask for the same listener through both
    // sources and must get the same answer.
    const QString outside = QStringLiteral("outside the home folder and not a dev tool");
    QTest::newRow("a daemon outside home")
        << "daemon" << false << "native" << outside << "127.0.0.1";
    QTest::newRow("a daemon outside home, through lsof")
        << "daemon" << false << "tools" << outside << "127.0.0.1";
    QTest::newRow("a system daemon") << "sshd" << false << "native"
                                     << "system daemon"
                                     << "0.0.0.0";
    QTest::newRow("a container engine's proxy") << "proxy" << false << "native"
                                                << "container engine's proxy"
                                                << "0.0.0.0";
    QTest::newRow("a dev server on one interface only") << "interface" << false << "native"
                                                        << "bound to a specific address"
                                                        << "192.0.2.30";
    QTest::newRow("a dev server on one interface only, through lsof")
        << "interface" << false << "tools"
        << "bound to a specific address"
        << "192.0.2.30";
    QTest::newRow("another user's socket, asked by an unprivileged user")
        << "other" << true << "native"
        << "owner not visible (user nobody)"
        << "127.0.0.1";
    // The same socket as in the row before. Root can see the process, so the reason is now about
    // its folder and program instead of its hidden owner.
    QTest::newRow("another user's socket, asked by root")
        << "other" << false << "native" << outside << "127.0.0.1";
    QTest::newRow("a listed server stays as it is, probed") << "web" << false << "native"
                                                            << ""
                                                            << "::1";
}

// Each listener once, with the reason the list leaves it out; only the listed one probed.
void Tst_quillmarctl_who::listAll()
{
    QFETCH(QString, fixture);
    QFETCH(bool, unprivileged);
    QFETCH(QString, source);
    QFETCH(QString, excluded);
    QFETCH(QString, address);

    // A name used in listAll_data() needs an entry here: value() gives a null pointer for an
    // unknown one, and the loop below dereferences it.
    const QHash<QString, const ListeningFixture *> fixtures{
        {"daemon", m_daemon.get()}, {"sshd", m_sshd.get()}, {"proxy", m_proxy.get()},
        {"other", m_other.get()},   {"web", m_web.get()},   {"interface", m_interface.get()}};
    const ListeningFixture *listener = fixtures.value(fixture);
    const ProgramRun r = run({"list", "--all", "--json", "--source", source}, unprivileged);
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error{};
    const QJsonArray rows = QJsonDocument::fromJson(r.out, &error).array();
    // Checked on its own, so that broken JSON is reported as such and not as a listener missing
    // from the rows.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QList<QJsonObject> here;
    for (const QJsonValue &row : rows) {
        if (row["port"].toInteger() == listener->port())
            here.append(row.toObject());
    }
    // The output covers the other fixtures too, so rows are picked by port. Two rows for one port
    // would mean that a listener was reported twice.
    QCOMPARE(here.size(), 1);
    const QJsonObject &row = here.front();
    QCOMPARE(row["addresses"].toArray(), QJsonArray{address});
    if (excluded.isEmpty()) {
        QVERIFY(!row.contains("excluded"));
        QCOMPARE(row["id"].toString(),
                 QStringLiteral("%1-%2").arg(listener->pid()).arg(listener->port()));
        QCOMPARE(row["health"]["state"].toString(), QStringLiteral("healthy"));
    } else {
        QCOMPARE(row["excluded"].toString(), excluded);
        QVERIFY(!row.contains("health"));
        if (unprivileged) {
            // isNull() is true for a JSON null but not for a missing key, so the row must carry
            // "pid" even when the process cannot be seen.
            QVERIFY(row["pid"].isNull());
            QCOMPARE(row["user"].toString(), QStringLiteral("nobody"));
            QCOMPARE(row["uid"].toInteger(), 65534);
        } else {
            QCOMPARE(row["pid"].toInteger(), listener->pid());
        }
    }
    verifyNoneProbed();
}

// The table for people, after the servers'; the plain list leaves every one of them out.
void Tst_quillmarctl_who::listAllTable()
{
    const ProgramRun r = run({"list", "--all"});
    QCOMPARE(r.exitCode, 0);
    const QString out = QString::fromUtf8(r.out);
    const qsizetype leftOut =
        out.indexOf(QStringLiteral("\nLeft out of the list (never probed):\n"));
    // indexOf() gives -1 without the heading, and 0 would mean that nothing precedes it. Passing
    // this check also makes leftOut a valid length for first() and sliced() below.
    QVERIFY2(leftOut > 0, r.out.constData());
    QVERIFY(out.first(leftOut).contains(QStringLiteral("%1  ::1").arg(m_web->port())));
    // MultilineOption lets ^ and $ match at each line of the table, so the pattern has to cover
    // one whole row. The folder is escaped because a path may contain characters with a meaning in
    // a pattern, such as a dot.
    const QRegularExpression daemon(
        QStringLiteral("^%1 +127\\.0\\.0\\.1 +%2 +postgres +outside the home folder and not a "
                       "dev tool +%3$")
            .arg(m_daemon->port())
            .arg(m_daemon->pid())
            .arg(QRegularExpression::escape(m_elsewhere.path())),
        QRegularExpression::MultilineOption);
    QVERIFY2(daemon.match(out.sliced(leftOut)).hasMatch(), r.out.constData());

    const ProgramRun plain = run({"list", "--json"});
    QCOMPARE(plain.exitCode, 0);
    const QJsonArray listed = QJsonDocument::fromJson(plain.out).array();
    // Six fixtures are listening, yet m_web is the only one expected without --all.
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0)["port"].toInteger(), m_web->port());
    verifyNoneProbed();
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(Tst_quillmarctl_who)
#include "tst_quillmarctl_who.moc"
