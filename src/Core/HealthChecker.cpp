#include "Core/HealthChecker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace HealthChecker {

namespace {

// Idle time-out of one request, and the bound on one request as a whole (redirects included).
constexpr int requestTimeoutMs = 2500;
constexpr int resourceTimeoutMs = 3000;

QUrl probeUrl(qint64 port, bool ipv6)
{
    const QString host = ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1");
    return QUrl(QStringLiteral("http://%1:%2/").arg(host).arg(port), QUrl::StrictMode);
}

// A reply is an answer when a status line arrived and the transfer then ran to its end. Qt
// reports an HTTP error status as an error too (404 as ContentNotFoundError, 500 as
// InternalServerError...); those count as answers. Network-layer and proxy errors (below
// ContentAccessDenied) and malformed responses do not, even after a status line: the response
// never completed.
bool isAnswer(const QNetworkReply &reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    const bool transportFailure =
        (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
        error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
    return !transportFailure;
}

// One probe: its own network client, so no cookie, credential, cache entry or kept-alive
// connection carries over from one probe to the next. It deletes itself when done, and only
// then reports its result, so a finished future means everything the probe allocated is freed.
// Probes alive right now; the probe thread waits for them to wind down before it ends.
std::atomic<int> liveProbes{0};

class Probe : public QObject
{
public:
    Probe(qint64 port, QPromise<Health> &&promise) : m_port(port), m_promise(std::move(promise))
    {
        ++liveProbes;
        m_manager = std::make_unique<QNetworkAccessManager>();
        // Qt already leaves loopback hosts out of proxying; saying so here keeps an application
        // proxy or a user's http_proxy from ever routing a probe to another machine.
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        m_manager->setTransferTimeout(requestTimeoutMs);
        m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (m_reply)
                m_reply->abort();
        });
    }

    ~Probe() override
    {
        m_manager.reset();
        m_promise.addResult(m_result);
        m_promise.finish();
        --liveProbes;
    }

    // Ends the probe now as unreachable, through the reply's own teardown: a network client
    // destroyed with a request still out leaves its HTTP thread's objects behind.
    void abort()
    {
        m_aborting = true;
        if (m_reply)
            m_reply->abort();
    }

    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    void start()
    {
        m_clock.start();
        send();
    }

private:
    void send()
    {
        m_url = probeUrl(m_port, m_ipv6);
        QNetworkRequest request(m_url);
        // The only header of our own. The manager has no cache, so every answer comes from the
        // server; AlwaysNetwork would add "Cache-Control" and "Pragma" headers for nothing.
        request.setRawHeader("User-Agent", "Quillmar");
        // Plain HTTP/1.1, never an HTTP/2 attempt.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setTransferTimeout(requestTimeoutMs);

        m_reply = m_head ? m_manager->head(request) : m_manager->get(request);
        QNetworkReply *reply = m_reply;
        // The body is of no interest; dropping it as it comes keeps a large page from piling up.
        connect(reply, &QIODevice::readyRead, reply,
                [reply] { reply->skip(reply->bytesAvailable()); });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
        m_deadline.start(resourceTimeoutMs);
    }

    void onFinished(QNetworkReply *reply)
    {
        m_deadline.stop();
        m_reply = nullptr;

        if (m_aborting) {
            done(Health::unreachable());
            return;
        }
        if (isAnswer(*reply)) {
            const qint64 status =
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toLongLong();
            done(Health::healthy(status, m_clock.nsecsElapsed() / 1'000'000));
            return;
        }
        // Refused on 127.0.0.1 itself (not on some redirect target): nothing listens there, but
        // the server may well listen on ::1 only, as Node.js servers started on "localhost" do.
        if (!m_ipv6 && reply->error() == QNetworkReply::ConnectionRefusedError &&
            reply->url() == m_url) {
            m_ipv6 = true;
            send();
            return;
        }
        if (m_head) {
            m_head = false;
            send();
            return;
        }
        done(Health::unreachable());
    }

    void done(Health result)
    {
        m_result = result;
        // Not from inside the reply's own signal: the manager and its replies go on the next turn.
        QMetaObject::invokeMethod(
            this, [this] { delete this; }, Qt::QueuedConnection);
    }

    const qint64 m_port;
    QPromise<Health> m_promise;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    QUrl m_url;
    bool m_ipv6 = false;
    bool m_head = true;
    bool m_aborting = false;
    Health m_result = Health::unreachable();
};

// The probes' own thread. Tearing a network client down waits for Qt's per-client HTTP thread
// to stop (up to milliseconds each); with fifty probes per cycle that would stall the interface,
// so clients are created, used and destroyed here, never on the caller's thread.
class ProbeThread final : public QThread
{
public:
    ProbeThread()
    {
        setObjectName(QStringLiteral("HealthChecker"));
        start();
        m_ready.acquire();
    }

    ~ProbeThread() override { shutDown(); }

    // Probes still out are cut short and given a few turns of the loop to tear down their
    // clients cleanly before the thread ends: a client destroyed with a request out leaves its
    // HTTP thread's objects behind. Runs when the application quits, or at exit.
    void shutDown()
    {
        if (!isRunning())
            return;
        QMetaObject::invokeMethod(
            m_context,
            [context = m_context] {
                for (Probe *probe : context->findChildren<Probe *>(Qt::FindDirectChildrenOnly))
                    probe->abort();
            },
            Qt::BlockingQueuedConnection);
        QDeadlineTimer patience(2000);
        while (liveProbes.load() > 0 && !patience.hasExpired())
            QThread::msleep(5);
        quit();
        wait();
    }

    ProbeThread(const ProbeThread &) = delete;
    ProbeThread &operator=(const ProbeThread &) = delete;

    QObject *context() const { return m_context; }

protected:
    void run() override
    {
        // Probes still running when the thread ends are its children: deleting them reports
        // `unreachable` to every waiting future instead of leaving it unfinished.
        QObject context;
        m_context = &context;
        m_ready.release();
        exec();
        m_context = nullptr;
    }

private:
    QObject *m_context = nullptr;
    QSemaphore m_ready;
};

ProbeThread &probeThread()
{
    static ProbeThread thread;
    static const bool watchingQuit = [] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { thread.shutDown(); });
        return true;
    }();
    Q_UNUSED(watchingQuit);
    return thread;
}

} // namespace

QFuture<Health> check(qint64 port)
{
    if (port < 0 || port > 65535 || !probeUrl(port, false).isValid())
        return QtFuture::makeReadyFuture(Health::unknown());

    auto promise = std::make_shared<QPromise<Health>>();
    QFuture<Health> future = promise->future();
    promise->start();
    QObject *context = probeThread().context();
    QMetaObject::invokeMethod(
        context,
        [port, promise, context] {
            auto *probe = new Probe(port, std::move(*promise));
            probe->setParent(context);
            probe->start();
        },
        Qt::QueuedConnection);
    return future;
}

} // namespace HealthChecker
