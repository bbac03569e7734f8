#include "Core/HealthChecker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QPromise>

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace HealthChecker {

namespace {

// Each request may wait this long; the probe as a whole, "HEAD" and "GET" and any redirects
// together, ends at the deadline.
constexpr qint64 requestTimeoutMs = 2500;
constexpr qint64 probeDeadlineMs = 5000;
// What a server may make us read: a status line is all we need, the rest is bounded.
constexpr qint64 headerCap = 64 * 1024;
constexpr qint64 bodyCap = 16 * 1024;
constexpr int maxRedirects = 5;

struct Probe
{
    qint64 port = 0;
    Options options;
    // What the socket is known to speak: which of the two phases, plain and TLS, run.
    Protocol speaks = Protocol::unknown;
    QPromise<Health> promise;
    QElapsedTimer clock;
    CURL *easy = nullptr;
    bool ipv6 = false;
    bool tls = false; // the current phase
    bool head = true;
    int hops = 0;
    QByteArray target = "/"; // path and query of the current request
    QByteArray url;
    curl_slist *connectTo = nullptr; // "localhost:<port>:<address>:<port>" in the TLS phase
    // The answer to "HEAD" while "GET" is asked after it refused the method.
    std::optional<Health> headAnswer;
    // The plain phase's answer when it was a 400 from a server that closed: a TLS port's
    // reply to plain HTTP (Go's servers, nginx), kept when TLS does not answer either.
    std::optional<Health> plainAnswer;
    // No socket could be made for a request: the probe says nothing about the server.
    bool noDescriptor = false;
    // Some request timed out or found nothing listening: no verdict on what the socket
    // speaks.
    bool inconclusive = false;
    // What the current request has read so far.
    int status = 0;      // of the last final status line, 0 before one arrived
    qint64 statusMs = 0; // when it arrived, from the probe's start
    bool closes = false; // the server said it closes the connection after this answer
    qint64 headerBytes = 0;
    qint64 bodyBytes = 0;

    // The URL's host: over TLS the name "localhost", so that the server gets it as the SNI
    // (a literal address sends none); the connection still goes to the address alone.
    QByteArray host() const
    {
        if (tls)
            return QByteArrayLiteral("localhost");
        return QByteArray(ipv6 ? "[::1]" : "127.0.0.1");
    }
    QByteArray address() const { return QByteArray(ipv6 ? "[::1]" : "127.0.0.1"); }
};

int parseStatusLine(const char *data, size_t length)
{
    // "HTTP/1.1 200 OK": three digits after the first space.
    if (length < 12 || std::memcmp(data, "HTTP/", 5) != 0)
        return 0;
    const char *space = static_cast<const char *>(std::memchr(data, ' ', length));
    if (!space || size_t(space - data) + 4 > length)
        return 0;
    int status = 0;
    for (int i = 1; i <= 3; ++i) {
        const char c = space[i];
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

// "Connection: close" among the header lines of one answer.
bool saysClose(const char *data, size_t length)
{
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(length)).trimmed().toLower();
    if (!line.startsWith("connection:"))
        return false;
    const QByteArrayList tokens = line.sliced(11).split(',');
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [](const QByteArray &token) { return token.trimmed() == "close"; });
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *probe = static_cast<Probe *>(user);
    const size_t length = size * count;
    // An interim 1xx ("100 Continue", "103 Early Hints") is no answer yet.
    if (const int status = parseStatusLine(data, length); status >= 200) {
        probe->status = status;
        probe->statusMs = probe->clock.nsecsElapsed() / 1'000'000;
        // HTTP/1.0 closes unless it says otherwise; no server here would.
        probe->closes = std::memcmp(data, "HTTP/1.0", std::min<size_t>(length, 8)) == 0;
    } else if (saysClose(data, length)) {
        probe->closes = true;
    }
    probe->headerBytes += qint64(length);
    // Ends the transfer; a status line already read stays the answer.
    return probe->headerBytes > headerCap ? 0 : length;
}

size_t onBody(char *, size_t size, size_t count, void *user)
{
    auto *probe = static_cast<Probe *>(user);
    const size_t length = size * count;
    probe->bodyBytes += qint64(length);
    return probe->bodyBytes > bodyCap ? 0 : length;
}

// The one place a probe's sockets are made: only to the probed loopback address and port,
// whatever URL the transfer holds, and never inherited by a program started meanwhile.
curl_socket_t openSocket(void *user, curlsocktype purpose, curl_sockaddr *address)
{
    auto *probe = static_cast<Probe *>(user);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    bool allowed = false;
    if (!probe->ipv6 && address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, &address->addr, sizeof in);
        allowed = in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in.sin_port) == probe->port;
    } else if (probe->ipv6 && address->family == AF_INET6 &&
               address->addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address->addr, sizeof in6);
        allowed = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) && ntohs(in6.sin6_port) == probe->port;
    }
    if (!allowed) {
        errno = EACCES;
        return CURL_SOCKET_BAD;
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
        probe->noDescriptor = true;
    return fd;
}

// The path and query of a redirect target on the probed server itself, or nothing when the
// target is anywhere else: another address (even on loopback), port or scheme, or one that
// carries credentials.
std::optional<QByteArray> sameServerTarget(const Probe &probe, const char *location)
{
    if (!location)
        return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, location, 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<QByteArray> {
        char *text = nullptr;
        if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        QByteArray value(text);
        curl_free(text);
        return value;
    };
    const QByteArray scheme = probe.tls ? QByteArrayLiteral("https") : QByteArrayLiteral("http");
    if (part(CURLUPART_SCHEME) != scheme || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) ||
        part(CURLUPART_OPTIONS) || part(CURLUPART_ZONEID) || part(CURLUPART_HOST) != probe.host() ||
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT) != QByteArray::number(probe.port))
        return std::nullopt;
    QByteArray target = part(CURLUPART_PATH).value_or("/");
    if (const std::optional<QByteArray> query = part(CURLUPART_QUERY))
        target += '?' + *query;
    return target;
}

// All probes, on the probe thread: one libcurl multi handle driven by an epoll loop of the
// thread's own, which waits only on the sockets libcurl asks about and wakes for new probes;
// one easy handle per request.
class ProbeEngine
{
public:
    ProbeEngine()
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_SSL); });
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_multi = newMulti();
        if (m_epoll < 0 || m_wake < 0 || !m_multi)
            return;
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = m_wake;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0)
            return;
        // No header of ours beyond the user agent: without this, libcurl adds "Accept: */*".
        m_headers = curl_slist_append(nullptr, "Accept:");
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "HealthChecker");
    }

    // Every probe still out reports `unreachable`, its connection closed.
    ~ProbeEngine()
    {
        shutDown();
        if (m_multi)
            curl_multi_cleanup(m_multi);
        curl_slist_free_all(m_headers);
        if (m_wake >= 0)
            ::close(m_wake);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    ProbeEngine(const ProbeEngine &) = delete;
    ProbeEngine &operator=(const ProbeEngine &) = delete;

    // Runs when the application quits, or at exit. The thread is joined, not only told to
    // end, so that whatever it holds per thread (OpenSSL's state among it) is gone after.
    void shutDown()
    {
        {
            const std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
    }

    // False once the engine has stopped or could not start: the probe is then not taken.
    bool submit(qint64 port, Options options, QPromise<Health> &&promise)
    {
        bool wasEmpty = false;
        {
            const std::lock_guard lock(m_lock);
            if (m_stopping || !m_thread.joinable())
                return false;
            wasEmpty = m_submitted.empty();
            m_submitted.push_back(Submission{port, options, std::move(promise)});
        }
        // One wake for a run of submissions: the loop takes all that came meanwhile.
        if (wasEmpty)
            wake();
        return true;
    }

private:
    struct Answered
    {
        QPromise<Health> promise;
        Health health;
    };

    struct Submission
    {
        qint64 port = 0;
        Options options;
        QPromise<Health> promise;
    };

    // How often running probes are looked at for a cancelled future.
    static constexpr int cancelCheckMs = 100;
    // Requests a multi handle serves before a fresh one takes over, once none is running.
    static constexpr int requestsPerMulti = 4096;

    CURLM *newMulti()
    {
        CURLM *multi = curl_multi_init();
        if (!multi)
            return nullptr;
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &ProbeEngine::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &ProbeEngine::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        return multi;
    }

    // The multi handle's resolver cache holds an entry for each address and port it has
    // connected to (numeric ones: nothing is looked up). Its entries are kept for good, since
    // pruning them walks the whole cache for every request, which made the probes quadratic
    // in servers; a fresh handle, taken while no request runs, bounds it.
    void renewMulti()
    {
        if (m_requests < requestsPerMulti || !m_running.isEmpty())
            return;
        if (CURLM *fresh = newMulti()) {
            curl_multi_cleanup(m_multi);
            m_multi = fresh;
            m_timerDue.reset();
            m_requests = 0;
        }
    }

    void wake()
    {
        if (m_wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        }
    }

    void run()
    {
        std::array<epoll_event, 64> events{};
        for (;;) {
            std::vector<Submission> submitted;
            {
                const std::lock_guard lock(m_lock);
                if (m_stopping)
                    break;
                submitted.swap(m_submitted);
            }
            for (Submission &submission : submitted)
                accept(submission);
            startWaiting();
            handOver();

            int waitMs = -1;
            if (m_timerDue) {
                // Rounded up: waking before the time only to wait again costs a round.
                const qint64 leftMs = (m_timerDue->remainingTimeNSecs() + 999'999) / 1'000'000;
                waitMs = int(std::clamp<qint64>(leftMs, 0, probeDeadlineMs));
            }
            if (!m_running.isEmpty())
                waitMs = waitMs < 0 ? cancelCheckMs : std::min(waitMs, cancelCheckMs);
            const int ready = ::epoll_wait(m_epoll, events.data(), int(events.size()), waitMs);
            for (int i = 0; i < ready; ++i) {
                const epoll_event &event = events[size_t(i)];
                if (event.data.fd == m_wake) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
                    continue;
                }
                int action = 0;
                if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    action |= CURL_CSELECT_IN;
                if (event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                    action |= CURL_CSELECT_OUT;
                if (event.events & EPOLLERR)
                    action |= CURL_CSELECT_ERR;
                drive(event.data.fd, action);
            }
            if (m_timerDue && m_timerDue->hasExpired()) {
                // Cleared first: libcurl sets the next one from inside.
                m_timerDue.reset();
                drive(CURL_SOCKET_TIMEOUT, 0);
            }
            if (!m_sinceCancelCheck.isValid() || m_sinceCancelCheck.hasExpired(cancelCheckMs)) {
                m_sinceCancelCheck.start();
                abandonCancelled();
            }
        }
        const QList<Probe *> running = m_running;
        for (Probe *probe : running)
            finish(probe, Health::unreachable(), false);
        const QList<Probe *> waiting = m_waiting;
        for (Probe *probe : waiting)
            finish(probe, Health::unreachable(), false);
        std::vector<Submission> late;
        {
            const std::lock_guard lock(m_lock);
            late.swap(m_submitted);
        }
        for (Submission &submission : late)
            m_answered.push_back(Answered{std::move(submission.promise), Health::unreachable()});
        handOver();
    }

    void accept(Submission &submission)
    {
        auto *probe = new Probe;
        probe->port = submission.port;
        probe->options = submission.options;
        probe->speaks = submission.options.speaks;
        probe->tls = submission.options.speaks == Protocol::https;
        probe->promise = std::move(submission.promise);
        m_waiting.append(probe);
    }

    // The answers of one round of the loop, handed over together: whoever waits on them is
    // woken once for the lot rather than once for each.
    void handOver()
    {
        for (Answered &answered : m_answered) {
            answered.promise.addResult(answered.health);
            answered.promise.finish();
        }
        m_answered.clear();
    }

    // A cancelled future: its connection closed, nothing more sent, its turn given on.
    void abandonCancelled()
    {
        for (QList<Probe *> *probes : {&m_running, &m_waiting}) {
            // finish() takes the probe out of its list.
            for (qsizetype i = 0; i < probes->size();) {
                Probe *probe = probes->at(i);
                if (probe->promise.isCanceled())
                    finish(probe, Health::unreachable(), false);
                else
                    ++i;
            }
        }
    }

    void startWaiting()
    {
        if (m_waiting.isEmpty())
            return;
        renewMulti();
        const qsizetype bound = maxInFlight();
        while (!m_waiting.isEmpty() && m_running.size() < bound) {
            Probe *probe = m_waiting.takeFirst();
            m_running.append(probe);
            probe->clock.start();
            // Known to speak neither: nothing more is sent to it while the socket lasts.
            if (probe->speaks == Protocol::neither)
                finish(probe, Health::unreachable(Protocol::neither));
            else
                send(probe);
        }
    }

    void send(Probe *probe)
    {
        if (probe->promise.isCanceled()) {
            finish(probe, Health::unreachable());
            return;
        }
        const qint64 remaining = probeDeadlineMs - probe->clock.elapsed();
        if (remaining <= 0) {
            finish(probe,
                   probe->headAnswer.value_or(probe->plainAnswer.value_or(Health::unreachable())));
            return;
        }
        probe->status = 0;
        probe->closes = false;
        probe->headerBytes = 0;
        probe->bodyBytes = 0;
        const QByteArray port = QByteArray::number(probe->port);
        probe->url =
            (probe->tls ? "https://" : "http://") + probe->host() + ':' + port + probe->target;

        CURL *easy = curl_easy_init();
        if (!easy) {
            finish(probe, Health::unknown());
            return;
        }
        probe->easy = easy;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, probe);
        curl_easy_setopt(easy, CURLOPT_URL, probe->url.constData());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, probe->tls ? "https" : "http");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, probe->tls ? "https" : "http");
        if (probe->tls) {
            // "localhost" pinned to the probed address, per transfer: no name is looked up
            // and nothing lands in the shared resolver cache.
            const QByteArray pin = "localhost:" + port + ':' + probe->address() + ':' + port;
            probe->connectTo = curl_slist_append(nullptr, pin.constData());
            curl_easy_setopt(easy, CURLOPT_CONNECT_TO, probe->connectTo);
            curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
            // Dev servers present certificates of their own making; the peer is the probed
            // loopback socket and all it gets is the request line.
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            // Nothing carries over from one probe to the next, TLS sessions included.
            curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        }
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_NOBODY, long(probe->head));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quillmar");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
        // Never through a proxy, whatever the environment says.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        // A connection of its own, closed after the request.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
        const long timeoutMs = long(std::min(requestTimeoutMs, remaining));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, probe);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, probe);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, probe);
        ++m_requests;
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
            finish(probe, Health::unknown());
    }

    // A probe runs up to two phases, each "HEAD" and then "GET" if no status line came:
    // plain HTTP, then TLS on the same address and port when plain got no status line (or a
    // 400 and a close). A socket known to speak one of them gets only that phase.
    void onDone(Probe *probe, CURLcode result)
    {
        long osError = 0;
        curl_easy_getinfo(probe->easy, CURLINFO_OS_ERRNO, &osError);
        curl_off_t connectedUs = 0;
        curl_off_t handshakeUs = 0;
        curl_easy_getinfo(probe->easy, CURLINFO_CONNECT_TIME_T, &connectedUs);
        curl_easy_getinfo(probe->easy, CURLINFO_APPCONNECT_TIME_T, &handshakeUs);
        std::optional<QByteArray> redirect;
        if (result == CURLE_OK && probe->status >= 300 && probe->status < 400 &&
            probe->hops < maxRedirects) {
            char *location = nullptr;
            curl_easy_getinfo(probe->easy, CURLINFO_REDIRECT_URL, &location);
            redirect = sameServerTarget(*probe, location);
        }
        releaseEasy(probe);

        if (probe->status > 0) {
            if (redirect) {
                ++probe->hops;
                probe->target = *redirect;
                send(probe);
                return;
            }
            const Health answer = Health::healthy(probe->status, probe->statusMs,
                                                  probe->tls ? Protocol::https : Protocol::http);
            if (probe->head && probe->options.getAfterHeadRefused &&
                (probe->status == 405 || probe->status == 501)) {
                probe->headAnswer = answer;
                probe->head = false;
                probe->hops = 0;
                probe->target = "/";
                send(probe);
                return;
            }
            if (!probe->tls && probe->speaks == Protocol::unknown && probe->status == 400 &&
                probe->closes) {
                probe->plainAnswer = answer;
                startTls(probe);
                return;
            }
            finish(probe, answer);
            return;
        }
        if (probe->headAnswer) {
            finish(probe, *probe->headAnswer);
            return;
        }
        if (probe->noDescriptor) {
            finish(probe, Health::unknown());
            return;
        }
        // Refused on 127.0.0.1 itself: nothing listens there, but the server may well listen
        // on ::1 only, as Node.js servers started on "localhost" do.
        if (!probe->ipv6 && probe->head && probe->hops == 0 && result == CURLE_COULDNT_CONNECT &&
            osError == ECONNREFUSED) {
            probe->ipv6 = true;
            send(probe);
            return;
        }
        // Over TLS, libcurl counts the handshake as part of connecting: a refused hello
        // reports no connect time, yet reached the socket.
        if (result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT ||
            (!probe->tls && connectedUs <= 0))
            probe->inconclusive = true;
        // A TLS hello that got no handshake is not tried again with "GET".
        const bool handshakeFailed = probe->tls && handshakeUs <= 0;
        if (probe->head && !handshakeFailed) {
            probe->head = false;
            probe->hops = 0;
            probe->target = "/";
            send(probe);
            return;
        }
        if (!probe->tls && probe->speaks == Protocol::unknown && connectedUs > 0) {
            startTls(probe);
            return;
        }
        finish(probe, probe->plainAnswer.value_or(Health::unreachable(verdict(*probe))));
    }

    void startTls(Probe *probe)
    {
        probe->tls = true;
        probe->head = true;
        probe->hops = 0;
        probe->target = "/";
        send(probe);
    }

    // Neither phase answered: the socket speaks neither when every request reached it and
    // was turned away, none of them timed out.
    static Protocol verdict(const Probe &probe)
    {
        return probe.speaks == Protocol::unknown && probe.tls && !probe.inconclusive
                   ? Protocol::neither
                   : Protocol::unknown;
    }

    void releaseEasy(Probe *probe)
    {
        if (!probe->easy)
            return;
        curl_multi_remove_handle(m_multi, probe->easy);
        curl_easy_cleanup(probe->easy);
        probe->easy = nullptr;
        curl_slist_free_all(probe->connectTo);
        probe->connectTo = nullptr;
    }

    void finish(Probe *probe, Health result, bool startNext = true)
    {
        releaseEasy(probe);
        m_running.removeOne(probe);
        m_waiting.removeOne(probe);
        m_answered.push_back(Answered{std::move(probe->promise), result});
        delete probe;
        if (startNext)
            startWaiting();
    }

    void drive(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, events, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Probe *probe = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &probe);
            if (probe)
                onDone(probe, message->data.result);
        }
    }

    // libcurl's interest in a socket, kept in the epoll set; a socket it no longer asks about
    // is taken out before libcurl closes it.
    static int onSocket(CURL *, curl_socket_t socket, int what, void *user, void *watched)
    {
        auto *self = static_cast<ProbeEngine *>(user);
        if (what == CURL_POLL_REMOVE) {
            if (watched)
                ::epoll_ctl(self->m_epoll, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
            event.events |= EPOLLIN;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
            event.events |= EPOLLOUT;
        if (watched) {
            ::epoll_ctl(self->m_epoll, EPOLL_CTL_MOD, socket, &event);
        } else if (::epoll_ctl(self->m_epoll, EPOLL_CTL_ADD, socket, &event) == 0) {
            curl_multi_assign(self->m_multi, socket, self);
        }
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *user)
    {
        auto *self = static_cast<ProbeEngine *>(user);
        if (timeoutMs < 0) {
            self->m_timerDue.reset();
        } else {
            self->m_timerDue.emplace(std::min<long>(timeoutMs, probeDeadlineMs), Qt::PreciseTimer);
        }
        return 0;
    }

    int m_epoll = -1;
    int m_wake = -1;
    CURLM *m_multi = nullptr;
    int m_requests = 0; // sent through m_multi
    curl_slist *m_headers = nullptr;
    // When libcurl wants to be called back without socket activity.
    std::optional<QDeadlineTimer> m_timerDue;
    QElapsedTimer m_sinceCancelCheck;
    QList<Probe *> m_running;
    QList<Probe *> m_waiting;
    std::vector<Answered> m_answered; // to hand over at the end of the loop's round
    std::mutex m_lock;
    std::vector<Submission> m_submitted; // by m_lock
    bool m_stopping = false;             // by m_lock
    std::thread m_thread;
};

ProbeEngine &probeEngine()
{
    static ProbeEngine engine;
    static const bool watchingQuit = [] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { engine.shutDown(); });
        return true;
    }();
    Q_UNUSED(watchingQuit);
    return engine;
}

} // namespace

qsizetype maxInFlight()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return std::max<qsizetype>(8, qsizetype(limit.rlim_cur / 4));
}

QFuture<Health> check(qint64 port, Options options)
{
    if (port < 0 || port > 65535)
        return QtFuture::makeReadyFuture(Health::unknown());

    QPromise<Health> promise;
    QFuture<Health> future = promise.future();
    promise.start();
    if (!probeEngine().submit(port, options, std::move(promise)))
        return QtFuture::makeReadyFuture(Health::unreachable());
    return future;
}

} // namespace HealthChecker
