/*
 * Runs HealthChecker::check against real server processes on this machine and compares both the
 * verdict and what the server saw. initTestCase makes the certificate and key first; each row then
 * starts a Server, which learns its port from the process's output and collects the other lines as
 * a log. awaitResult waits for the verdict with a bound, and the log is compared last. The logs
 * are compared whole, so the number and order of the probe's attempts are part of the expectation.
 */
#include "Core/HealthChecker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString python = QStringLiteral("/usr/bin/python3");
const QString node = QStringLiteral("/usr/bin/node");
// The macro has to expand to a string literal, since it is joined with the file name at compile
// time.
const QString tlsServer = QStringLiteral(QUILLMAR_FIXTURES_DIR "/tls_server.py");

// A Node.js https server, as webpack-dev-server or Vite run one; logs "request LINE".
const QString nodeServer = QStringLiteral(R"(
const fs = require('fs');
const options = {key: fs.readFileSync(process.argv[1]), cert: fs.readFileSync(process.argv[2])};
const server = require('https').createServer(options, (req, res) => {
    console.log('request ' + req.method + ' ' + req.url);
    res.writeHead(204);
    res.end();
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
)");

// One server process, its log read as it comes.
class Server
{
public:
    // Blocks until the port is known, the process ends or the time is up. It reports no error
    // itself: port() stays 0, which callers check before they probe.
    Server(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        // Standard error goes to the test's own output, so it cannot mix with the log lines read
        // from standard output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_process.waitForStarted(10000);
        QDeadlineTimer deadline(20000);
        while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // Waiting in slices of 100 ms lets the loop notice the deadline or a dead process
            // soon.
            m_process.waitForReadyRead(100);
            readLog();
        }
    }
    ~Server()
    {
        // Waiting after the kill keeps QProcess from being destroyed while its process still runs.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    quint16 port() const { return m_port; }
    // Every line after "port N", as far as it came.
    QStringList log()
    {
        // Gives new output up to 200 ms to arrive. A timeout is no error: the log gathered so far
        // is returned, and a later call adds to it.
        m_process.waitForReadyRead(200);
        readLog();
        return m_log;
    }

private:
    void readLog()
    {
        // Takes whole lines only; a line that has arrived in part stays buffered until its end
        // comes.
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            // "port 8443" gives 8443. Once the port is set, a further line of this form would go
            // to the log.
            if (m_port == 0 && line.startsWith(QStringLiteral("port ")))
                m_port = quint16(line.mid(5).toUInt());
            else
                m_log.append(line);
        }
    }

    QProcess m_process;
    // 0 means not known yet.
    quint16 m_port = 0;
    QStringList m_log;
};

// Waits with qWait so that this thread's event loop keeps running. result() would block on an
// unfinished future, so after boundMs the answer is Health::checking() instead.
Health awaitResult(const QFuture<Health> &future, int boundMs = 15000)
{
    const QDeadlineTimer deadline(boundMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(1);
    return future.isFinished() ? future.result() : Health::checking();
}

} // namespace

class Tst_tlsprobe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answersOverTls_data();
    void answersOverTls();
    void knownProtocolSendsOnlyThatKind_data();
    void knownProtocolSendsOnlyThatKind();
    void boundedWhateverTheServerDoes_data();
    void boundedWhateverTheServerDoes();

private:
    QTemporaryDir m_dir;
    QString m_cert;
    QString m_key;
};

void Tst_tlsprobe::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (!QFile::exists(python) || !QFile::exists(node))
        QSKIP("python3 and node are installed by scripts/install-deps");
    QVERIFY(m_dir.isValid());
    m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
    m_key = m_dir.filePath(QStringLiteral("key.pem"));
    // A self-signed certificate for "localhost", as a dev server makes itself.
    QProcess openssl;
    // "-nodes" leaves the key without a passphrase, so the servers can load it unattended.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost")});
    // Also false when openssl could not be started; the exit code is checked separately because a
    // failed run finishes too.
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
}

void Tst_tlsprobe::answersOverTls_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments"); // {cert} and {key} stand for the files
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("log"); // what the server saw, in order

    // A server that closes on plain HTTP sees two plain attempts before the TLS one.
    const QStringList overTls{QStringLiteral("plain"), QStringLiteral("plain"),
                              QStringLiteral("tls"), QStringLiteral("sni localhost"),
                              QStringLiteral("request HEAD / HTTP/1.1")};
    QTest::newRow("Python ssl server, plain HTTP closed")
        << python << QStringList{tlsServer, "https", "{cert}", "{key}"} << 200 << overTls;
    // The log is the same as for the IPv4 server, so the probe has to find the server on ::1
    // without extra attempts showing up there.
    QTest::newRow("Python ssl server on ::1 only")
        << python << QStringList{tlsServer, "https", "{cert}", "{key}", "--ipv6"} << 200 << overTls;
    // One plain request: the 400 and the close send it to TLS at once.
    QTest::newRow("Go-style server: 400 and a close to plain HTTP")
        << python << QStringList{tlsServer, "go400", "{cert}", "{key}"} << 200
        << QStringList{QStringLiteral("plain"), QStringLiteral("tls"),
                       QStringLiteral("sni localhost"), QStringLiteral("request HEAD / HTTP/1.1")};
    // With "-e" there is no script path in process.argv, so argv[1] is the key and argv[2] the
    // certificate, the reverse of the Python server's order. The handler runs only for decrypted
    // requests, so the plain attempts leave no line in this log.
    QTest::newRow("Node https server") << node << QStringList{"-e", nodeServer, "{key}", "{cert}"}
                                       << 204 << QStringList{QStringLiteral("request HEAD /")};
}

void Tst_tlsprobe::answersOverTls()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, log);
    // Only the exact tokens are replaced; the "{key:" inside the Node script is left alone.
    arguments.replaceInStrings(QStringLiteral("{cert}"), m_cert);
    arguments.replaceInStrings(QStringLiteral("{key}"), m_key);

    Server server(program, arguments);
    QVERIFY(server.port() > 0);
    // No protocol is given, so the probe has to find out for itself that the port speaks TLS.
    const Health health = awaitResult(HealthChecker::check(server.port()));
    QCOMPARE(health.stateName(), QStringLiteral("healthy"));
    QCOMPARE(health.status(), status);
    QCOMPARE(health.protocol(), Protocol::https);
    // The log comes through a pipe and may lag behind the verdict, so the comparison is retried.
    QTRY_COMPARE(server.log(), log);
}

void Tst_tlsprobe::knownProtocolSendsOnlyThatKind_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Protocol>("speaks");
    QTest::addColumn<Health>("expected"); // `ms` not compared
    QTest::addColumn<QStringList>("log");

    // The 0 fills the place of the measured time.
    QTest::newRow("https: straight to TLS")
        << "https" << Protocol::https << Health::healthy(200, 0, Protocol::https)
        << QStringList{QStringLiteral("tls"), QStringLiteral("sni localhost"),
                       QStringLiteral("request HEAD / HTTP/1.1")};
    // The server does speak TLS, but the probe has been told http, so it ends as unreachable after
    // the two plain attempts.
    QTest::newRow("http: no TLS hello, though plain gets nothing")
        << "https" << Protocol::http << Health::unreachable()
        << QStringList{QStringLiteral("plain"), QStringLiteral("plain")};
    // The same server counts as https with status 200 when its protocol is not known; here the 400
    // is not taken as a sign of TLS.
    QTest::newRow("go400 known as http: its 400 is the answer")
        << "go400" << Protocol::http << Health::healthy(400, 0, Protocol::http)
        << QStringList{QStringLiteral("plain")};
    QTest::newRow("neither: nothing sent at all")
        << "garbage" << Protocol::neither << Health::unreachable(Protocol::neither)
        << QStringList();
}

void Tst_tlsprobe::knownProtocolSendsOnlyThatKind()
{
    QFETCH(QString, mode);
    QFETCH(Protocol, speaks);
    QFETCH(Health, expected);
    QFETCH(QStringList, log);

    Server server(python, {tlsServer, mode, m_cert, m_key});
    QVERIFY(server.port() > 0);
    const Health health = awaitResult(HealthChecker::check(server.port(), {.speaks = speaks}));
    // Compared part by part, since the measured time differs from run to run.
    QCOMPARE(health.stateName(), expected.stateName());
    QCOMPARE(health.status(), expected.status());
    QCOMPARE(health.protocol(), expected.protocol());
    // Whatever else would come has come by now.
    QTest::qWait(300);
    // A plain comparison after the pause, not a retried one: a retry would pass as soon as the
    // expected lines were there and miss an extra one that came later.
    QCOMPARE(server.log(), log);
}

void Tst_tlsprobe::boundedWhateverTheServerDoes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Health>("expected"); // `ms` not compared
    QTest::addColumn<QStringList>("log");

    // Silence proves nothing about the protocol, so the verdict names none.
    QTest::newRow("TLS hello never answered: no verdict, within the deadline")
        << "stall" << Health::unreachable()
        << QStringList{QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("tls")};
    QTest::newRow("endless headers over TLS: the status line is the answer")
        << "endless" << Health::healthy(200, 0, Protocol::https)
        << QStringList{QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("tls"),
                       QStringLiteral("sni localhost"), QStringLiteral("request HEAD / HTTP/1.1")};
    // The log is the same as for the stalled server. The difference is that wrong bytes came back,
    // which rules out both protocols.
    QTest::newRow("garbage to everything: speaks neither")
        << "garbage" << Health::unreachable(Protocol::neither)
        << QStringList{QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("tls")};
}

void Tst_tlsprobe::boundedWhateverTheServerDoes()
{
    QFETCH(QString, mode);
    QFETCH(Health, expected);
    QFETCH(QStringList, log);

    Server server(python, {tlsServer, mode, m_cert, m_key});
    QVERIFY(server.port() > 0);
    // Started once the server has its port, so the server's start-up time is not counted.
    QElapsedTimer clock;
    clock.start();
    // awaitResult's own bound of 15 s lies above the 10 s limit checked below, so it does not hide
    // a probe that runs too long.
    const Health health = awaitResult(HealthChecker::check(server.port()));
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(health.stateName(), expected.stateName());
    QCOMPARE(health.status(), expected.status());
    QCOMPARE(health.protocol(), expected.protocol());
    // Well past the probe's 5 s deadline, well short of what an unbounded wait takes.
    QVERIFY2(elapsedMs < 10000, qPrintable(QString::number(elapsedMs)));
    QTRY_COMPARE(server.log(), log);
}

QTEST_GUILESS_MAIN(Tst_tlsprobe)
#include "tst_tlsprobe.moc"
