/*
 * Performs one blocking HTTP exchange with an engine through a libcurl easy handle made for that
 * call. While curl_easy_perform() runs, libcurl calls openSocket() for the descriptor and
 * onHeader() and onBody() for what arrives; the last two share the Transfer on request()'s stack.
 * Either ends the exchange by returning fewer bytes than it was given. A failed exchange yields a
 * Reply with answered false and no partial body.
 */
#include "Core/ContainerEngine.h"

#include <QFile>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <sys/socket.h>

// The engine's HTTP over libcurl, apart from the rest of ContainerEngine: it is built into the
// HTTP library, which quillmarctl loads only when it is asked for.
namespace ContainerEngine {

namespace {

constexpr qsizetype headerCap = 64 * 1024;

struct Transfer
{
    QByteArray body;
    qsizetype cap = 0;
    qsizetype headerBytes = 0;
    bool overflow = false;
};

// Counts header bytes without keeping them, so that endless headers cannot hold the exchange open
// until the deadline.
size_t onHeader(char *, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t length = size * count;
    transfer->headerBytes += qsizetype(length);
    if (transfer->headerBytes > headerCap) {
        transfer->overflow = true;
        return 0;
    }
    return length;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t length = size * count;
    // Checked before appending, so the body never grows past the cap. With a cap of 65536 and
    // 60000 bytes held, 5536 more fit and 5537 end the transfer.
    if (transfer->body.size() + qsizetype(length) > transfer->cap) {
        transfer->overflow = true;
        return 0;
    }
    transfer->body.append(data, qsizetype(length));
    return length;
}

// Only ever a unix socket, and never inherited by a program started meanwhile: whatever the
// environment says about proxies, no TCP connection is made.
curl_socket_t openSocket(void *, curlsocktype purpose, curl_sockaddr *address)
{
    if (purpose != CURLSOCKTYPE_IPCXN || address->family != AF_UNIX)
        return CURL_SOCKET_BAD;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

} // namespace

Reply request(const QString &socket, const QByteArray &method, const QByteArray &path,
              std::chrono::milliseconds deadline, qsizetype cap)
{
    static std::once_flag initialised;
    // Concurrent first requests must not race through libcurl's global setup. Plain HTTP needs no
    // TLS initialisation.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_NOTHING); });

    Reply reply;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!easy)
        return reply;
    Transfer transfer;
    transfer.cap = cap;
    const QByteArray socketName = QFile::encodeName(socket);
    const QByteArray url = QByteArrayLiteral("http://localhost") + apiPrefix + path;
    CURL *e = easy.get();
    curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, socketName.constData());
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the data, which a literal outlives. The
        // explicit size of 0 sends a POST without a body.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillmar");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(deadline.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(deadline.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    if (curl_easy_perform(e) != CURLE_OK || transfer.overflow)
        return reply;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    // An HTTP error still counts as answered: a 404 arrives here with its body, and the caller
    // must look at the status.
    reply.answered = reply.status >= 100;
    reply.body = std::move(transfer.body);
    return reply;
}

} // namespace ContainerEngine
