#include "Core/HealthChecker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

namespace {

// What the test server does with one request of a method.
struct Answer
{
    enum Kind
    {
        status,            // a response with `code`
        reset,             // drop the connection with a TCP reset
        hang,              // say nothing, keep the connection open
        garbage,           // a reply that is not HTTP, connection kept open
        trickle,           // a 200 whose long body comes one byte every 200 ms
        redirect,          // 302 to `location` for "/", `code` for any other path
        trickleAll,        // the whole answer, status line included, one byte every 200 ms
        trickleHeaders,    // a status line, then header bytes one every 200 ms
        hugeHeaders,       // a status line and 10 MB of header lines at once
        longHeaderLine,    // a status line and one 1 MB header line
        endlessHeaders,    // a status line, then header lines for as long as anyone reads
        cutInHeaders,      // a status line and one header, then the connection closes
        bigBody,           // a 200 with a 1 MB body
        redirectLoop,      // 302 to the same place, every time
        continues,         // "100 Continue" for as long as anyone reads, never a final answer
        continueThen,      // one "100 Continue", then a response with `code`
        statusThenSilence, // a status line, then nothing, the connection kept open
    };
    Kind kind = status;
    int code = 200;
    int delayMs = 0;
    // "{port}" stands for the server's own port, "{other}" for Behaviour::otherPort.
    QByteArray location = "/final";
};

struct Behaviour
{
    Answer head;
    Answer get;
    quint16 otherPort = 0;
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

// What the server saw of connections.
struct Stats
{
    int connections = 0;
    int open = 0;
    int closed = 0;
    int awaiting = 0; // requests not answered yet
    int peakAwaiting = 0;
};

// The server's side, living on its own thread so that the test's waits never delay it.
class ServerWorker : public QObject
{
public:
    ServerWorker(Behaviour behaviour, QMutex *mutex, QList<Request> *log, Stats *stats)
        : m_behaviour(behaviour), m_mutex(mutex), m_log(log), m_stats(stats)
    {}

    // The servers' sockets go first: closing one reports to this worker.
    ~ServerWorker() override { qDeleteAll(m_servers); }

    ServerWorker(const ServerWorker &) = delete;
    ServerWorker &operator=(const ServerWorker &) = delete;

    // Listens on the given addresses, on one port for all of them (a free one for 0); 0 on
    // failure.
    quint16 listen(const QList<QHostAddress> &addresses, quint16 wanted)
    {
        // The first bind picks a free port; the second may find it taken on its family.
        for (int attempt = 0; attempt < 20; ++attempt) {
            qDeleteAll(m_servers);
            m_servers.clear();
            quint16 port = wanted;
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
            if (wanted != 0)
                break;
        }
        return 0;
    }

private:
    void serve(QTcpSocket *socket)
    {
        const int connection = ++m_connections;
        {
            QMutexLocker lock(m_mutex);
            ++m_stats->connections;
            ++m_stats->open;
        }
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            {
                QMutexLocker lock(m_mutex);
                --m_stats->open;
                ++m_stats->closed;
            }
            socket->deleteLater();
        });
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
                    m_stats->peakAwaiting = std::max(m_stats->peakAwaiting, ++m_stats->awaiting);
                }
                respond(socket, request.line);
            }
        });
    }

    // Writes `text` one byte every 200 ms.
    static void trickle(QTcpSocket *socket, const QByteArray &text)
    {
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, text, sent] {
            socket->write(text.mid((*sent)++ % text.size(), 1));
        });
        timer->start(200);
    }

    void respond(QTcpSocket *socket, const QByteArray &requestLine)
    {
        const QByteArrayList words = requestLine.split(' ');
        const bool head = words.value(0) == "HEAD";
        const QByteArray path = words.value(1);
        const Answer answer = head ? m_behaviour.head : m_behaviour.get;
        const QByteArray location =
            QByteArray(answer.location)
                .replace("{port}", QByteArray::number(socket->localPort()))
                .replace("{other}", QByteArray::number(m_behaviour.otherPort));
        auto act = [this, socket, answer, head, path, location] {
            {
                QMutexLocker lock(m_mutex);
                --m_stats->awaiting;
            }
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
                    response += "Location: " + location + "\r\n";
                else
                    response += "Set-Cookie: session=probe; Path=/\r\n";
                if (answer.code == 401)
                    response += "WWW-Authenticate: Basic realm=\"test\"\r\n";
                if (answer.code == 407)
                    response += "Proxy-Authenticate: Basic realm=\"test\"\r\n";
                socket->write(response + "\r\n" + body);
                break;
            }
            case Answer::redirectLoop:
                socket->write("HTTP/1.1 302 Test\r\nContent-Length: 0\r\nLocation: " + location +
                              "\r\n\r\n");
                break;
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
            case Answer::trickle:
                socket->write("HTTP/1.1 200 Test\r\nContent-Length: 100000\r\n\r\n");
                trickle(socket, "x");
                break;
            case Answer::trickleAll:
                trickle(socket, "HTTP/1.1 200 Test\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::trickleHeaders:
                socket->write("HTTP/1.1 200 Test\r\n");
                trickle(socket, "X-Slow: y\r\n");
                break;
            case Answer::hugeHeaders: {
                const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
                socket->write("HTTP/1.1 200 Test\r\n" + line.repeated(10 * 1024 * 1024 / 1012) +
                              "Content-Length: 0\r\n\r\n");
                break;
            }
            case Answer::longHeaderLine:
                socket->write("HTTP/1.1 200 Test\r\nX-Long: " + QByteArray(1024 * 1024, 'a') +
                              "\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::endlessHeaders: {
                socket->write("HTTP/1.1 200 Test\r\n");
                const QByteArray lines = QByteArray("X-More: yes\r\n").repeated(256);
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, lines] {
                    // Only as fast as the other end reads.
                    if (socket->bytesToWrite() < 64 * 1024)
                        socket->write(lines);
                });
                timer->start(1);
                break;
            }
            case Answer::cutInHeaders:
                socket->write("HTTP/1.1 200 Test\r\nX-Half: yes\r\n");
                socket->disconnectFromHost();
                break;
            case Answer::continues: {
                const QByteArray interim = QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(64);
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [socket, interim] {
                    if (socket->bytesToWrite() < 64 * 1024)
                        socket->write(interim);
                });
                timer->start(1);
                break;
            }
            case Answer::continueThen:
                socket->write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 " +
                              QByteArray::number(answer.code) +
                              " Test\r\nContent-Length: 0\r\n\r\n");
                break;
            case Answer::statusThenSilence:
                socket->write("HTTP/1.1 " + QByteArray::number(answer.code) + " Test\r\n");
                break;
            case Answer::bigBody:
                socket->write("HTTP/1.1 200 Test\r\nContent-Length: 1048576\r\n\r\n" +
                              QByteArray(1024 * 1024, 'b'));
                break;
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
    Stats *m_stats;
    QList<QTcpServer *> m_servers;
    int m_connections = 0;
};

// A real HTTP server on loopback, on a free port, that records every request it gets.
class TestServer
{
public:
    explicit TestServer(Behaviour behaviour, Bind bind = Bind::ipv4)
        : TestServer(behaviour, loopbacks(bind), 0)
    {}

    TestServer(Behaviour behaviour, const QList<QHostAddress> &addresses, quint16 port)
    {
        m_worker = new ServerWorker(behaviour, &m_mutex, &m_log, &m_stats);
        m_worker->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_worker, [&] { m_port = m_worker->listen(addresses, port); },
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

    QStringList requestLines() const
    {
        QStringList lines;
        for (const Request &request : requests())
            lines.append(QString::fromLatin1(request.line));
        return lines;
    }

    Stats stats() const
    {
        QMutexLocker lock(&m_mutex);
        return m_stats;
    }

private:
    static QList<QHostAddress> loopbacks(Bind bind)
    {
        QList<QHostAddress> addresses;
        if (bind != Bind::ipv6)
            addresses.append(QHostAddress(QHostAddress::LocalHost));
        if (bind != Bind::ipv4)
            addresses.append(QHostAddress(QHostAddress::LocalHostIPv6));
        return addresses;
    }

    QThread m_thread;
    ServerWorker *m_worker = nullptr;
    mutable QMutex m_mutex;
    QList<Request> m_log;
    Stats m_stats;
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

// "User-Agent: Quillmar" and "Host", which HTTP/1.1 requires, and nothing else: no cookie,
// no credentials, no accept, cache or upgrade headers.
void verifyHeaders(const QList<Request> &requests)
{
    for (const Request &request : requests) {
        QCOMPARE(request.values("user-agent"), QByteArrayList{"Quillmar"});
        QCOMPARE(request.values("host").size(), 1);
        for (const auto &[name, value] : request.headers) {
            QVERIFY2(name == "user-agent" || name == "host", (name + ": " + value).constData());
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
    void latencyRunsToTheStatusLine();
    void headRefusedTriesGetWhenAsked_data();
    void headRefusedTriesGetWhenAsked();
    void probeWithoutADescriptorSaysNothing();
    void hostileServers_data();
    void hostileServers();
    void redirects_data();
    void redirects();
    void cancellingSendsNothingMore();
    void probesBeyondTheBoundWaitTheirTurn();
    void nothingListeningIsUnreachableAtOnce();
    void probesWhereTheServerListens_data();
    void probesWhereTheServerListens();
    void eachProbeStartsAfresh();
    void proxyInTheEnvironmentIsNotUsed();
    void manyProbesRunAtOnce();
    void probesGoOnAcrossThousandsOfRequests();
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
    QTest::newRow("407 is an answer like any other status")
        << Behaviour{{Answer::status, 407}, ok} << "healthy" << qint64(407) << qint64(0)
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
    QTest::newRow("100 Continue, then 204: the final status")
        << Behaviour{{Answer::continueThen, 204}, ok} << "healthy" << qint64(204) << qint64(0)
        << QStringList{headRoot};
    QTest::newRow("100 Continue for ever, to both: no answer")
        << Behaviour{{Answer::continues}, {Answer::continues}} << "unreachable" << qint64(0)
        << qint64(0) << QStringList{headRoot, getRoot};
    QTest::newRow("100 Continue for ever to HEAD, 200 to GET")
        << Behaviour{{Answer::continues}, ok} << "healthy" << qint64(200) << qint64(0)
        << QStringList{headRoot, getRoot};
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
    QVERIFY2(elapsedMs >= 4500 && elapsedMs < 10000, qPrintable(QString::number(elapsedMs)));
    QCOMPARE(server.requestLines(), (QStringList{headRoot, getRoot}));
}

void Tst_healthchecker::latencyRunsToTheStatusLine()
{
    // The status line comes after 300 ms, then nothing: the request waits out its 2.5 s, but
    // the answer came long before.
    TestServer server({{Answer::statusThenSilence, 200, 300}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(server.port()));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health.stateName(), QStringLiteral("healthy"));
    QCOMPARE(health.status(), 200);
    QVERIFY2(elapsedMs >= 2400, qPrintable(QString::number(elapsedMs)));
    QVERIFY2(health.ms() >= 300 && health.ms() < elapsedMs - 1000,
             qPrintable(QStringLiteral("%1 of %2 ms").arg(health.ms()).arg(elapsedMs)));
    QCOMPARE(server.requestLines(), QStringList{headRoot});
}

void Tst_healthchecker::headRefusedTriesGetWhenAsked_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QStringList>("lines");

    const Answer ok{Answer::status, 200};
    QTest::newRow("405 to HEAD: the answer to GET")
        << Behaviour{{Answer::status, 405}, ok} << qint64(200) << QStringList{headRoot, getRoot};
    QTest::newRow("501 to HEAD: the answer to GET")
        << Behaviour{{Answer::status, 501}, {Answer::status, 204}} << qint64(204)
        << QStringList{headRoot, getRoot};
    QTest::newRow("405 to both: one GET only")
        << Behaviour{{Answer::status, 405}, {Answer::status, 405}} << qint64(405)
        << QStringList{headRoot, getRoot};
    QTest::newRow("405 to HEAD, GET reset: the answer to HEAD")
        << Behaviour{{Answer::status, 405}, {Answer::reset}} << qint64(405)
        << QStringList{headRoot, getRoot};
    QTest::newRow("405 to HEAD, 100 Continue for ever to GET: the answer to HEAD")
        << Behaviour{{Answer::status, 405}, {Answer::continues}} << qint64(405)
        << QStringList{headRoot, getRoot};
    QTest::newRow("404 to HEAD is the answer: no GET")
        << Behaviour{{Answer::status, 404}, ok} << qint64(404) << QStringList{headRoot};
    QTest::newRow("405 to HEAD after a redirect: GET from the root")
        << Behaviour{{Answer::redirect, 405}, ok} << qint64(200)
        << QStringList{headRoot, QStringLiteral("HEAD /final HTTP/1.1"), getRoot};
}

void Tst_healthchecker::headRefusedTriesGetWhenAsked()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(qint64, status);
    QFETCH(QStringList, lines);

    TestServer server(behaviour);
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health =
        awaitResult(HealthChecker::check(server.port(), {.getAfterHeadRefused = true}));
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health.stateName(), QStringLiteral("healthy"));
    QCOMPARE(health.status(), status);
    QVERIFY2(health.ms() <= elapsedMs, qPrintable(QString::number(health.ms())));
    QCOMPARE(server.requestLines(), lines);
    verifyHeaders(server.requests());
}

void Tst_healthchecker::probeWithoutADescriptorSaysNothing()
{
    // Every descriptor taken: the probe cannot open its socket, which tells nothing about the
    // server: `unknown`, never `unreachable`.
    TestServer server({{Answer::status, 200}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    QList<int> taken;
    const auto restore = qScopeGuard([&] {
        for (int fd : std::as_const(taken))
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    });
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.append(fd);
    QCOMPARE(errno, EMFILE);

    QCOMPARE(awaitResult(HealthChecker::check(server.port())), Health::unknown());
    QCOMPARE(server.stats().connections, 0);

    // With descriptors again, the same server answers.
    for (int fd : std::as_const(taken))
        ::close(fd);
    taken.clear();
    QCOMPARE(awaitResult(HealthChecker::check(server.port())).status(), 200);
}

void Tst_healthchecker::hostileServers_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<Health>("expected"); // `ms` not compared
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qint64>("boundMs"); // only to catch a probe that does not end

    const Answer ok{Answer::status, 200};
    const Health answered = Health::healthy(200, 0);
    // Well past the probe's 5 s, well short of what an unbounded read takes.
    constexpr qint64 deadline = 10000;
    QTest::newRow("trickles its whole answer: no status line within either request")
        << Behaviour{{Answer::trickleAll}, {Answer::trickleAll}} << Health::unreachable()
        << QStringList{headRoot, getRoot} << deadline;
    QTest::newRow("status line, then header bytes trickling: the status is the answer")
        << Behaviour{{Answer::trickleHeaders}, ok} << answered << QStringList{headRoot} << deadline;
    QTest::newRow("reset on HEAD, a body trickling after the GET's status line")
        << Behaviour{{Answer::reset}, {Answer::trickle}} << answered
        << QStringList{headRoot, getRoot} << deadline;
    QTest::newRow("10 MB of headers")
        << Behaviour{{Answer::hugeHeaders}, ok} << answered << QStringList{headRoot} << deadline;
    QTest::newRow("one header line of 1 MB")
        << Behaviour{{Answer::longHeaderLine}, ok} << answered << QStringList{headRoot} << deadline;
    QTest::newRow("headers for ever")
        << Behaviour{{Answer::endlessHeaders}, ok} << answered << QStringList{headRoot} << deadline;
    QTest::newRow("closed in the middle of the headers: the status line arrived")
        << Behaviour{{Answer::cutInHeaders}, ok} << answered << QStringList{headRoot} << deadline;
    QTest::newRow("reset on HEAD, 1 MB body to GET: read only in part")
        << Behaviour{{Answer::reset}, {Answer::bigBody}} << answered
        << QStringList{headRoot, getRoot} << deadline;
    QTest::newRow("silent on HEAD, trickling the GET's answer")
        << Behaviour{{Answer::hang}, {Answer::trickleAll}} << Health::unreachable()
        << QStringList{headRoot, getRoot} << deadline;
    const QString loop = QStringLiteral("HEAD /loop HTTP/1.1");
    QTest::newRow("redirects in a loop: five hops, then the redirect is the answer")
        << Behaviour{{Answer::redirectLoop, 0, 0, "/loop"}, ok} << Health::healthy(302, 0)
        << QStringList{headRoot, loop, loop, loop, loop, loop} << deadline;
}

void Tst_healthchecker::hostileServers()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(Health, expected);
    QFETCH(QStringList, lines);
    QFETCH(qint64, boundMs);

    TestServer server(behaviour);
    QVERIFY(server.port() > 0);

    QElapsedTimer clock;
    clock.start();
    const Health health = awaitResult(HealthChecker::check(server.port()), int(boundMs) + 5000);
    const qint64 elapsedMs = clock.elapsed();

    QCOMPARE(health.stateName(), expected.stateName());
    QCOMPARE(health.status(), expected.status());
    QVERIFY2(elapsedMs < boundMs, qPrintable(QString::number(elapsedMs)));
    if (health.isHealthy())
        QVERIFY2(health.ms() <= elapsedMs, qPrintable(QString::number(health.ms())));
    QCOMPARE(server.requestLines(), lines);
    verifyHeaders(server.requests());
    // Every connection the probe opened is closed once it is done.
    QTRY_COMPARE(server.stats().open, 0);
}

void Tst_healthchecker::redirects_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("elsewhere"); // where a listener records connections, or empty
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QStringList>("lines");

    const QString final = QStringLiteral("HEAD /final HTTP/1.1");
    QTest::newRow("relative, same server: followed")
        << QByteArray("/final") << QString() << qint64(204) << QStringList{headRoot, final};
    QTest::newRow("absolute, same address and port: followed")
        << QByteArray("http://127.0.0.1:{port}/final?x=1") << QString() << qint64(204)
        << QStringList{headRoot, QStringLiteral("HEAD /final?x=1 HTTP/1.1")};
    QTest::newRow("another loopback address: not connected to")
        << QByteArray("http://127.0.0.2:{other}/final") << QStringLiteral("127.0.0.2")
        << qint64(302) << QStringList{headRoot};
    QTest::newRow("another port on the same address: not connected to")
        << QByteArray("http://127.0.0.1:{other}/final") << QStringLiteral("127.0.0.1")
        << qint64(302) << QStringList{headRoot};
    QTest::newRow("the same port on the other loopback family: not connected to")
        << QByteArray("http://[::1]:{port}/final") << QStringLiteral("::1") << qint64(302)
        << QStringList{headRoot};
    QTest::newRow("a host name: not looked up, not connected to")
        << QByteArray("http://localhost:{port}/final") << QString() << qint64(302)
        << QStringList{headRoot};
    QTest::newRow("credentials in the target: not sent")
        << QByteArray("http://user:secret@127.0.0.1:{port}/final") << QString() << qint64(302)
        << QStringList{headRoot};
    QTest::newRow("another scheme: not followed")
        << QByteArray("https://127.0.0.1:{port}/final") << QString() << qint64(302)
        << QStringList{headRoot};
    QTest::newRow("not a URL: the redirect is the answer")
        << QByteArray("http://[zz/") << QString() << qint64(302) << QStringList{headRoot};
}

void Tst_healthchecker::redirects()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, elsewhere);
    QFETCH(qint64, status);
    QFETCH(QStringList, lines);

    const Answer ok{Answer::status, 204};
    // A listener where the redirect points, on the server's own port for "::1".
    std::unique_ptr<TestServer> recorder;
    quint16 otherPort = 0;
    if (!elsewhere.isEmpty() && elsewhere != QStringLiteral("::1")) {
        recorder = std::make_unique<TestServer>(Behaviour{ok, ok},
                                                QList<QHostAddress>{QHostAddress(elsewhere)}, 0);
        QVERIFY(recorder->port() > 0);
        otherPort = quint16(recorder->port());
    }
    TestServer server(Behaviour{{Answer::redirect, 204, 0, location}, ok, otherPort});
    QVERIFY(server.port() > 0);
    if (elsewhere == QStringLiteral("::1")) {
        recorder = std::make_unique<TestServer>(Behaviour{ok, ok},
                                                QList<QHostAddress>{QHostAddress(elsewhere)},
                                                quint16(server.port()));
        if (recorder->port() == 0)
            QSKIP("no IPv6 loopback here, or its port is taken");
    }

    const Health health = awaitResult(HealthChecker::check(server.port()));

    QVERIFY(health.isHealthy());
    QCOMPARE(health.status(), status);
    QCOMPARE(server.requestLines(), lines);
    verifyHeaders(server.requests());
    if (recorder)
        QCOMPARE(recorder->stats().connections, 0);
}

void Tst_healthchecker::cancellingSendsNothingMore()
{
    // HEAD goes unanswered: without the cancel, a GET would follow 2.5 s later.
    TestServer server({{Answer::hang}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);

    QFuture<Health> future = HealthChecker::check(server.port());
    QTRY_COMPARE(server.requestLines(), QStringList{headRoot});
    future.cancel();
    // The connection is closed at once, not at the request's time-out.
    QTRY_COMPARE_WITH_TIMEOUT(server.stats().closed, 1, 2000);
    QTest::qWait(3500);
    QCOMPARE(server.requestLines(), QStringList{headRoot});
    QCOMPARE(server.stats().connections, 1);
}

void Tst_healthchecker::probesBeyondTheBoundWaitTheirTurn()
{
    // A low descriptor limit gives a low bound; every probe still comes back.
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 128);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const int bound = int(HealthChecker::maxInFlight());
    QCOMPARE(bound, int(lowered.rlim_cur / 4));

    TestServer server({{Answer::status, 200, 200}, {Answer::status, 200}});
    QVERIFY(server.port() > 0);
    QList<QFuture<Health>> futures;
    for (int i = 0; i < 2 * bound + 5; ++i)
        futures.append(HealthChecker::check(server.port()));
    for (const QFuture<Health> &future : std::as_const(futures))
        QCOMPARE(awaitResult(future, 30000).status(), 200);
    QCOMPARE(server.stats().connections, 2 * bound + 5);
    // The next probe starts only once one is done, so no more requests than the bound are ever
    // waiting for their answers at once.
    QVERIFY2(server.stats().peakAwaiting <= bound,
             qPrintable(QString::number(server.stats().peakAwaiting)));
    QVERIFY(server.stats().peakAwaiting > bound / 2);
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

void Tst_healthchecker::proxyInTheEnvironmentIsNotUsed()
{
    const Answer ok{Answer::status, 200};
    TestServer proxy({ok, ok});
    TestServer server({{Answer::status, 204}, ok});
    QVERIFY(proxy.port() > 0 && server.port() > 0);
    const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    const QByteArrayList variables{"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const QByteArray &name : variables)
        qputenv(name.constData(), proxyUrl);
    qunsetenv("no_proxy");
    const auto restore = qScopeGuard([&] {
        for (const QByteArray &name : variables)
            qunsetenv(name.constData());
    });

    QCOMPARE(awaitResult(HealthChecker::check(server.port())).status(), 204);
    QCOMPARE(server.requestLines(), QStringList{headRoot});
    QCOMPARE(proxy.stats().connections, 0);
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

void Tst_healthchecker::probesGoOnAcrossThousandsOfRequests()
{
    // More requests than one client handle of the checker serves before a fresh one takes
    // over: the probes after it answer as the ones before it did.
    constexpr int waves = 22;
    constexpr int perWave = 200;
    TestServer server({{Answer::status, 204}, {Answer::status, 204}});
    QVERIFY(server.port() > 0);
    for (int wave = 0; wave < waves; ++wave) {
        QList<QFuture<Health>> futures;
        for (int i = 0; i < perWave; ++i)
            futures.append(HealthChecker::check(server.port()));
        for (const QFuture<Health> &future : futures)
            QCOMPARE(awaitResult(future).status(), 204);
    }
    QCOMPARE(server.requests().size(), waves * perWave);
}

QTEST_GUILESS_MAIN(Tst_healthchecker)
#include "tst_healthchecker.moc"
