#include "Core/HealthChecker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>

#include <limits>
#include <memory>

namespace {

// What the test server does with one request of a method.
struct Answer
{
    enum Kind
    {
        status,   // a response with `code`
        reset,    // drop the connection with a TCP reset
        hang,     // say nothing, keep the connection open
        garbage,  // a reply that is not HTTP, connection kept open
        trickle,  // a 200 whose long body comes one byte every 200 ms
        redirect, // 302 to /final for "/", `code` for any other path
    };
    Kind kind = status;
    int code = 200;
    int delayMs = 0;
};

struct Behaviour
{
    Answer head;
    Answer get;
};

struct Request
{
    QByteArray line;                                  // "HEAD / HTTP/1.1"
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
    QString localAddress;
    int connection = 0; // serial number of the connection it came on

    QByteArrayList values(const QByteArray &name) const
    {
        QByteArrayList found;
        for (const auto &[key, value] : headers) {
            if (key == name)
                found.append(value);
        }
        return found;
    }
};

enum class Bind
{
    ipv4,
    ipv6,
    both,
};

// The server's side, living on its own thread so that the test's waits never delay it.
class ServerWorker : public QObject
{
public:
    ServerWorker(Behaviour behaviour, QMutex *mutex, QList<Request> *log)
        : m_behaviour(behaviour), m_mutex(mutex), m_log(log)
    {}

    // Listens on the given loopbacks, on one port for all of them; 0 on failure.
    quint16 listen(Bind bind)
    {
        QList<QHostAddress> addresses;
        if (bind != Bind::ipv6)
            addresses.append(QHostAddress(QHostAddress::LocalHost));
        if (bind != Bind::ipv4)
            addresses.append(QHostAddress(QHostAddress::LocalHostIPv6));
        // The first bind picks a free port; the second may find it taken on its family.
        for (int attempt = 0; attempt < 20; ++attempt) {
            qDeleteAll(m_servers);
            m_servers.clear();
            quint16 port = 0;
            bool bound = true;
            for (const QHostAddress &address : addresses) {
                auto *server = new QTcpServer(this);
                m_servers.append(server);
                if (!server->listen(address, port)) {
                    bound = false;
                    break;
                }
                port = server->serverPort();
                connect(server, &QTcpServer::newConnection, this, [this, server] {
                    while (QTcpSocket *socket = server->nextPendingConnection())
                        serve(socket);
                });
            }
            if (bound)
                return port;
        }
        return 0;
    }

private:
    void serve(QTcpSocket *socket)
    {
        const int connection = ++m_connections;
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection, buffer] {
            buffer->append(socket->readAll());
            qsizetype end;
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                const QByteArrayList lines = buffer->left(end).split('\n');
                buffer->remove(0, end + 4);
                Request request;
                request.line = lines.value(0).trimmed();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    request.headers.append({lines[i].left(colon).trimmed().toLower(),
                                            lines[i].mid(colon + 1).trimmed()});
                }
                request.localAddress = socket->localAddress().toString();
                request.connection = connection;
                {
                    QMutexLocker lock(m_mutex);
                    m_log->append(request);
                }
                respond(socket, request.line);
            }
        });
    }

    void respond(QTcpSocket *socket, const QByteArray &requestLine)
    {
        const QByteArrayList words = requestLine.split(' ');
        const bool head = words.value(0) == "HEAD";
        const QByteArray path = words.value(1);
        const Answer answer = head ? m_behaviour.head : m_behaviour.get;
        auto act = [socket, answer, head, path] {
            switch (answer.kind) {
            case Answer::status:
            case Answer::redirect: {
                const bool moved = answer.kind == Answer::redirect && path == "/";
                const QByteArray body = head || moved || answer.code == 204 ? "" : "ok";
                QByteArray response =
                    "HTTP/1.1 " + QByteArray::number(moved ? 302 : answer.code) +
                    " Test\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
                // The final answer sets a cookie for the next probe to (not) send back.
                if (moved)
                    response += "Location: /final\r\n";
                else
                    response += "Set-Cookie: session=probe; Path=/\r\n";
                if (answer.code == 401)
                    response += "WWW-Authenticate: Basic realm=\"test\"\r\n";
                socket->write(response + "\r\n" + body);
                break;
            }
            case Answer::reset: {
                const linger abortive{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                             sizeof abortive);
                socket->abort();
                break;
            }
            case Answer::hang:
                break;
            case Answer::garbage:
                socket->write("this is not HTTP at all\r\n\r\n");
                break;
            case Answer::trickle: {
                socket->write("HTTP/1.1 200 Test\r\nContent-Length: 100000\r\n\r\n");
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                timer->start(200);
                break;
            }
            }
        };
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, act);
        else
            act();
    }

    const Behaviour m_behaviour;
    QMutex *m_mutex;
    QList<Request> *m_log;
    QList<QTcpServer *> m_servers;
    int m_connections = 0;
};

// A real HTTP server on loopback, on a free port, that records every request it gets.
class TestServer
{
public:
    explicit TestServer(Behaviour behaviour, Bind bind = Bind::ipv4)
    {
        m_worker = new ServerWorker(behaviour, &m_mutex, &m_log);
        m_worker->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_worker, [this, bind] { m_port = m_worker->listen(bind); },
            Qt::BlockingQueuedConnection);
    }

    ~TestServer()
    {
        QMetaObject::invokeMethod(
            m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    qint64 port() const { return m_port; }

    QList<Request> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_log;
    }

    // The request lines in order, a repeat of the one before left out: Qt's HTTP channel itself
    // resends a request when the connection drops (or turns out garbage) before any answer,
    // while what counts here is which requests the checker made.
    QStringList requestLines() const
    {
        QStringList lines;
        for (const Request &request : requests()) {
            const QString line = QString::fromLatin1(request.line);
            if (lines.isEmpty() || lines.last() != line)
                lines.append(line);
        }
        return lines;
    }

private:
    QThread m_thread;
    ServerWorker *m_worker = nullptr;
    mutable QMutex m_mutex;
    QList<Request> m_log;
    quint16 m_port = 0;
};

// Runs the event loop until the probe is done; `checking`, which a probe never gives, if it
// does not finish within the bound.
Health awaitResult(const QFuture<Health> &future, int boundMs = 10000)
{
    const QDeadlineTimer deadline(boundMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(1);
    return future.isFinished() ? future.result() : Health::checking();
}

// A port on which nothing listens, on either loopback.
qint64 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, 0))
        return 0;
    return server.serverPort();
}

// "User-Agent: Quillmar" and, besides, only what Qt sends on every request by itself: no
// cookie, no credentials, no cache or upgrade headers.
void verifyHeaders(const QList<Request> &requests)
{
    static const QByteArrayList qtOwn{"host", "connection", "accept-encoding", "accept-language"};
    for (const Request &request : requests) {
        QCOMPARE(request.values("user-agent"), QByteArrayList{"Quillmar"});
        for (const auto &[name, value] : request.headers) {
            QVERIFY2(name == "user-agent" || qtOwn.contains(name),
                     (name + ": " + value).constData());
        }
    }
}

const QString headRoot = QStringLiteral("HEAD / HTTP/1.1");
const QString getRoot = QStringLiteral("GET / HTTP/1.1");

} // namespace

Q_DECLARE_METATYPE(Behaviour)
Q_DECLARE_METATYPE(Bind)

class Tst_healthchecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void invalidPortIsUnknownAtOnce_data();
    void invalidPortIsUnknownAtOnce();
    void answers_data();
    void answers();
    void silentServerIsUnreachableAfterBothTimeOuts();
    void trickleIsCutAtTheResourceBound();
    void nothingListeningIsUnreachableAtOnce();
    void probesWhereTheServerListens_data();
    void probesWhereTheServerListens();
    void eachProbeStartsAfresh();
    void manyProbesRunAtOnce();
};

void Tst_healthchecker::invalidPortIsUnknownAtOnce_data()
{
    QTest::addColumn<qint64>("port");
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("one past the last port") << qint64(65536);
    QTest::newRow("largest integer") << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest integer") << std::numeric_limits<qint64>::min();
}

void Tst_healthchecker::invalidPortIsUnknownAtOnce()
{
    QFETCH(qint64, port);
    const QFuture<Health> future = HealthChecker::check(port);
    QVERIFY(future.isFinished());
    QCOMPARE(future.result(), Health::unknown());
}

void Tst_healthchecker::answers_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<qint64>("minimumMs");
    QTest::addColumn<QStringList>("lines");

    const Answer ok{Answer::status, 200};
    QTest::newRow("200 to HEAD, latency of the answer")
        << Behaviour{{Answer::status, 200, 120}, ok} << "healthy" << qint64(200) << qint64(120)
        << QStringList{headRoot};
    QTest::newRow("404 to HEAD is an answer: no GET")
        << Behaviour{{Answer::status, 404}, ok} << "healthy" << qint64(404) << qint64(0)
        << QStringList{headRoot};
    QTest::newRow("405 to HEAD is an answer: no GET")
        << Behaviour{{Answer::status, 405}, ok} << "healthy" << qint64(405) << qint64(0)
        << QStringList{headRoot};
    QTest::newRow("500 to HEAD is an answer: no GET")
        << Behaviour{{Answer::status, 500}, ok} << "healthy" << qint64(500) << qint64(0)
        << QStringList{headRoot};
    QTest::newRow("401 challenge is an answer, no credentials offered")
        << Behaviour{{Answer::status, 401}, ok} << "healthy" << qint64(401) << qint64(0)
        << QStringList{headRoot};
    QTest::newRow("reset on HEAD, 200 to GET: latency covers both")
        << Behaviour{{Answer::reset, 0, 150}, ok} << "healthy" << qint64(200) << qint64(150)
        << QStringList{headRoot, getRoot};
    QTest::newRow("garbage to HEAD, 200 to GET")
        << Behaviour{{Answer::garbage}, ok} << "healthy" << qint64(200) << qint64(0)
        << QStringList{headRoot, getRoot};
    QTest::newRow("garbage to both")
        << Behaviour{{Answer::garbage}, {Answer::garbage}} << "unreachable" << qint64(0)
        << qint64(0) << QStringList{headRoot, getRoot};
    QTest::newRow("reset on both") << Behaviour{{Answer::reset}, {Answer::reset}} << "unreachable"
                                   << qint64(0) << qint64(0) << QStringList{headRoot, getRoot};
    QTest::newRow("redirect followed, status of the final response")
        << Behaviour{{Answer::redirect, 204}, ok} << "healthy" << qint64(204) << qint64(0)
        << QStringList{headRoot, QStringLiteral("HEAD /final HTTP/1.1")};
}

void Tst_healthchecker::answers()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, state);
    QFETCH(qint64, status);
    QFETCH(qint64, minimumMs);
    QFETCH(QStringList, lines);

    TestServer server(behaviour);
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(server.port()));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health.stateName(), state);
    QCOMPARE(health.status(), status);
    if (health.isHealthy()) {
        QVERIFY2(health.ms() >= minimumMs, qPrintable(QString::number(health.ms())));
        QVERIFY2(health.ms() <= elapsedMs, qPrintable(QString::number(health.ms())));
    }
    QCOMPARE(server.requestLines(), lines);
    verifyHeaders(server.requests());
}

void Tst_healthchecker::silentServerIsUnreachableAfterBothTimeOuts()
{
    // The one slow case: each request waits out its 2.5 s (Qt's coarse timers may fire a few
    // percent early).
    TestServer server({{Answer::hang}, {Answer::hang}});
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(server.port()));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health, Health::unreachable());
    QVERIFY2(elapsedMs >= 4500 && elapsedMs < 7000, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(server.requestLines(), (QStringList{headRoot, getRoot}));
}

void Tst_healthchecker::trickleIsCutAtTheResourceBound()
{
    // Every byte keeps the idle time-out at bay; only the 3 s bound on the whole request ends
    // it, and a status line without its complete response is no answer.
    TestServer server({{Answer::reset}, {Answer::trickle}});
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(server.port()));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health, Health::unreachable());
    QVERIFY2(elapsedMs >= 2900 && elapsedMs < 5000, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(server.requestLines(), (QStringList{headRoot, getRoot}));
}

void Tst_healthchecker::nothingListeningIsUnreachableAtOnce()
{
    const qint64 port = freePort();
    QVERIFY(port > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(port));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health, Health::unreachable());
    QVERIFY2(elapsedMs < 1000, qPrintable(QString::number(elapsedMs)));
}

void Tst_healthchecker::probesWhereTheServerListens_data()
{
    QTest::addColumn<Bind>("bind");
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QString>("answeredOn");
    QTest::addColumn<QStringList>("lines");

    const Answer ok{Answer::status, 200};
    QTest::newRow("IPv6 loopback only") << Bind::ipv6 << Behaviour{{Answer::status, 204}, ok}
                                        << qint64(204) << "::1" << QStringList{headRoot};
    QTest::newRow("IPv6 loopback only, reset on HEAD, 200 to GET")
        << Bind::ipv6 << Behaviour{{Answer::reset}, ok} << qint64(200) << "::1"
        << QStringList{headRoot, getRoot};
    QTest::newRow("IPv4 loopback only") << Bind::ipv4 << Behaviour{{Answer::status, 204}, ok}
                                        << qint64(204) << "127.0.0.1" << QStringList{headRoot};
    QTest::newRow("both loopbacks: IPv4 answers")
        << Bind::both << Behaviour{{Answer::status, 204}, ok} << qint64(204) << "127.0.0.1"
        << QStringList{headRoot};
    QTest::newRow("both loopbacks, reset on HEAD: GET still goes to IPv4")
        << Bind::both << Behaviour{{Answer::reset}, ok} << qint64(200) << "127.0.0.1"
        << QStringList{headRoot, getRoot};
}

void Tst_healthchecker::probesWhereTheServerListens()
{
    QFETCH(Bind, bind);
    QFETCH(Behaviour, behaviour);
    QFETCH(qint64, status);
    QFETCH(QString, answeredOn);
    QFETCH(QStringList, lines);

    TestServer server(behaviour, bind);
    if (server.port() == 0 && bind != Bind::ipv4)
        QSKIP("no IPv6 loopback here");
    QVERIFY(server.port() > 0);

    const Health health = awaitResult(HealthChecker::check(server.port()));

    QVERIFY(health.isHealthy());
    QCOMPARE(health.status(), status);
    QCOMPARE(server.requestLines(), lines);
    for (const Request &request : server.requests())
        QCOMPARE(request.localAddress, answeredOn);
    verifyHeaders(server.requests());
}

void Tst_healthchecker::eachProbeStartsAfresh()
{
    // The server sets a cookie and keeps the connection open: a client kept between probes
    // would send the cookie back, or reuse the connection.
    TestServer server({{Answer::status, 200}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);

    QCOMPARE(awaitResult(HealthChecker::check(server.port())).status(), 200);
    QCOMPARE(awaitResult(HealthChecker::check(server.port())).status(), 200);

    const QList<Request> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[1].values("cookie").isEmpty());
    QVERIFY(requests[0].connection != requests[1].connection);
}

void Tst_healthchecker::manyProbesRunAtOnce()
{
    constexpr int count = 50;
    constexpr int delayMs = 300;
    TestServer server({{Answer::status, 200, delayMs}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    QList<QFuture<Health>> futures;
    for (int i = 0; i < count; ++i)
        futures.append(HealthChecker::check(server.port()));
    // The caller is never held up: no answer can have come yet.
    for (const QFuture<Health> &future : futures)
        QVERIFY(!future.isFinished());

    for (const QFuture<Health> &future : futures) {
        const Health health = awaitResult(future);
        QVERIFY(health.isHealthy());
        QCOMPARE(health.status(), 200);
        QVERIFY(health.ms() >= delayMs);
    }
    // One after another they would take count × delay.
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(elapsedMs < 10 * delayMs, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(server.requests().size(), count);
}

QTEST_GUILESS_MAIN(Tst_healthchecker)
#include "tst_healthchecker.moc"
