/*
 * Runs the built command-line program as a child process against small HTTP servers living in the
 * test process, and checks its exit code, its output and how often it connected. Each server
 * reserves its port first and listens later, at once or not at all. Since the servers answer from
 * the test's own event loop, the tests must keep that loop turning while the child runs. Table
 * rows supply server behaviour, options and expected text, and a separate case waits on two ports
 * together.
 */
#include "ProgramRun.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An HTTP server on a port taken at once but listened on only when asked: until then a
// connection is refused, as to a dev server still starting. It answers `status`, and
// `headStatus` to "HEAD" when that is not 0; status 100 is an endless stream of "100 Continue".
class LateServer : public QObject
{
public:
    explicit LateServer(int status, int headStatus = 0) : m_status(status), m_headStatus(headStatus)
    {
        // Close-on-exec keeps the child started by QProcess from inheriting this descriptor and
        // holding the port itself.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 lets the kernel choose a free port, and getsockname reads the choice back.
        // Binding without listening reserves the port while connections to it are still refused.
        // On any failure m_port stays 0, which waits() checks before going on.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LateServer() override
    {
        // Once listen() has succeeded the descriptor belongs to m_server, which closes it; closing
        // it here too would be a double close.
        if (!m_server.isListening() && m_fd >= 0)
            ::close(m_fd);
    }

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }

    // status 0: accept and never answer.
    bool listen()
    {
        // The descriptor must already be listening when QTcpServer adopts it, so the system call
        // comes first.
        if (::listen(m_fd, 16) != 0 || !m_server.setSocketDescriptor(m_fd))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several queued connections, so the queue is drained each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // With status 200 and headStatus 405, a HEAD request gets 405 and a GET gets
                    // 200.
                    const int status =
                        m_headStatus != 0 && request.startsWith("HEAD ") ? m_headStatus : m_status;
                    // Returning without closing leaves the client connected and waiting, which is
                    // how status 0 stays silent.
                    if (status == 0 || !request.contains("\r\n\r\n"))
                        return;
                    if (status == 100) {
                        // The timer is a child of the socket, so the stream ends when the socket
                        // is destroyed.
                        auto *timer = new QTimer(socket);
                        QObject::connect(timer, &QTimer::timeout, socket, [socket] {
                            // The cap keeps the write buffer from growing without bound if the
                            // client stops reading.
                            if (socket->bytesToWrite() < 64 * 1024)
                                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                        });
                        timer->start(1);
                        return;
                    }
                    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status) +
                                  " Whatever\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Pending bytes are still sent before the connection closes, so the answer is
                    // not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
        return true;
    }

private:
    int m_status;
    int m_headStatus;
    int m_fd = -1;
    // Stays 0 if the constructor could not get a port.
    quint16 m_port = 0;
    // Counts accepted connections, not requests, so a client reusing one connection counts once.
    int m_connections = 0;
    QTcpServer m_server;
};

} // namespace

// quillmarctl wait against real HTTP servers on loopback, as a script that has just started
// one would run it.
class Tst_quillmarctl_wait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with waits() by name and runs waits() once for each row.
    void waits_data();
    void waits();
    void oneProbeAtATimePerPort();
};

void Tst_quillmarctl_wait::waits_data()
{
    QTest::addColumn<int>("status");        // what the server answers
    QTest::addColumn<int>("headStatus");    // to "HEAD", if not the same
    QTest::addColumn<int>("listenAfterMs"); // -1: never
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said"); // on stdout when it answered, else on stderr

    QTest::newRow("up after a delay") << 200 << 0 << 1500 << QStringList{"--timeout", "30"} << 0
                                      << QByteArray(": answered 200 in ");
    QTest::newRow("up at once, quietly")
        << 204 << 0 << 0 << QStringList{"--quiet"} << 0 << QByteArray();
    // The port is bound but never listened on, so each attempt is refused until the 1.5 s are
    // over.
    QTest::newRow("never up") << 200 << 0 << -1 << QStringList{"--timeout", "1.5"} << 1
                              << QByteArray(": no answer within 1.5 s");
    QTest::newRow("500 is an answer by default")
        << 500 << 0 << 0 << QStringList{"--timeout", "30"} << 0 << QByteArray(": answered 500 in ");
    // Answers do arrive but none matches, so the message names the last status instead of claiming
    // silence.
    QTest::newRow("500 is not 2xx")
        << 500 << 0 << 0 << QStringList{"--timeout", "2", "--status", "2xx"} << 1
        << QByteArray(": answered only 500, not 2xx within 2 s");
    QTest::newRow("exact status") << 201 << 0 << 500 << QStringList{"--status", "201"} << 0
                                  << QByteArray(": answered 201 in ");
    // Were the 405 to HEAD taken as the answer, it would not match 2xx and the run would end with
    // exit code 1.
    QTest::newRow("405 to HEAD: the status of GET")
        << 200 << 405 << 0 << QStringList{"--status", "2xx", "--timeout", "30"} << 0
        << QByteArray(": answered 200 in ");
    QTest::newRow("501 to HEAD: the status of GET")
        << 204 << 501 << 0 << QStringList{"--status", "204", "--timeout", "30"} << 0
        << QByteArray(": answered 204 in ");
    QTest::newRow("405 to both: 405 all the same")
        << 405 << 0 << 0 << QStringList{"--timeout", "30"} << 0 << QByteArray(": answered 405 in ");
    // Bytes keep coming here, so the time limit has to hold however much data is received.
    QTest::newRow("100 Continue for ever is no answer")
        << 100 << 0 << 0 << QStringList{"--timeout", "2"} << 1
        << QByteArray(": no answer within 2 s");
}

void Tst_quillmarctl_wait::waits()
{
    QFETCH(int, status);
    QFETCH(int, headStatus);
    QFETCH(int, listenAfterMs);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);

    LateServer server(status, headStatus);
    QVERIFY(server.port() != 0);
    // A value of -1 takes neither branch and leaves the port refusing connections. The timer is
    // tied to the server, so it cannot fire after the server is gone.
    if (listenAfterMs == 0)
        QVERIFY(server.listen());
    else if (listenAfterMs > 0)
        QTimer::singleShot(listenAfterMs, &server, [&server] { QVERIFY(server.listen()); });

    QProcess process;
    process.start(QStringLiteral(QUILLMARCTL),
                  QStringList{"wait", QString::number(server.port())} + options);
    QVERIFY(process.waitForStarted());
    // This macro runs the event loop while it polls. A blocking wait would stop LateServer in this
    // same thread from accepting or answering. The 60 s only bound a hung child and lie well above
    // the longest --timeout of 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 60000);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), exitCode);
    // For port 41234 and the first row this gives "41234: answered 200 in ". Only the start is
    // compared, because the elapsed time that follows varies.
    const QByteArray expected =
        said.isEmpty() ? QByteArray() : QByteArray::number(server.port()) + said;
    if (exitCode == 0) {
        QVERIFY(err.isEmpty());
        QVERIFY2(said.isEmpty() ? out.isEmpty() : out.startsWith(expected), out.constData());
    } else {
        // With a single port, a failure leaves stdout empty and reports on stderr alone.
        QVERIFY(out.isEmpty());
        QVERIFY2(err.startsWith("quillmarctl: port " + expected), err.constData());
    }
}

// A server that takes its time is not asked again while the first probe is out.
void Tst_quillmarctl_wait::oneProbeAtATimePerPort()
{
    LateServer silent(0);
    LateServer ready(200);
    // Both listen before the child starts, so neither port can be refused and retried, which would
    // blur the connection counts.
    QVERIFY(silent.listen() && ready.listen());
    QProcess process;
    process.start(QStringLiteral(QUILLMARCTL), {"wait", QString::number(ready.port()),
                                                QString::number(silent.port()), "--timeout", "2"});
    QVERIFY(process.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 60000);
    // One port answered and one did not, and the missing answer decides the exit code.
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(err,
             "quillmarctl: port " + QByteArray::number(silent.port()) + ": no answer within 2 s\n");
    // The port that answered is still reported on stdout although the run as a whole fails.
    QVERIFY(process.readAllStandardOutput().startsWith(QByteArray::number(ready.port())));
    QCOMPARE(ready.connections(), 1);  // answered: not asked again
    QCOMPARE(silent.connections(), 1); // 8 polls, one probe
}

QTEST_GUILESS_MAIN(Tst_quillmarctl_wait)
#include "tst_quillmarctl_wait.moc"
