/*
 * Serves canned replies on a unix socket, one connection at a time, from a thread that the
 * constructor starts and the destructor ends. A pipe carries the end signal: the thread polls it
 * beside whatever else it waits for. The recorded request lines are shared with the caller's
 * thread under a mutex.
 */
#include "ReplayEngine.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

ReplayEngine::ReplayEngine(const QString &socketPath, QList<Reply> replies)
    : m_replies(std::move(replies))
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which leaves room for its closing zero. On a failure
    // here or below, m_listener stays -1 and no thread starts.
    if (size_t(path.size()) >= sizeof address.sun_path || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    m_listener = fd;
    m_thread = std::thread([this] { serve(); });
}

ReplayEngine::~ReplayEngine()
{
    // The byte is never read back, so the pipe stays readable and later polls see the end as well.
    if (m_wake[1] >= 0 && ::write(m_wake[1], "x", 1) < 0) {
    }
    // Join before closing: the thread still polls these descriptors.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

QList<QByteArray> ReplayEngine::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

QByteArray ReplayEngine::http(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void ReplayEngine::serve()
{
    qsizetype next = 0;
    // Waits for `fd` to be readable, or for the end; false at the end.
    const auto wait = [this](int fd, int timeoutMs) {
        pollfd polled[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(polled, 2, timeoutMs);
        return !(ready > 0 && (polled[1].revents & POLLIN));
    };
    while (wait(m_listener, -1)) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // With two replies, connections 0, 1, 2 and 3 get replies 0, 1, 1 and 1. An empty list
        // gives index -1 and so a default Reply: nothing is sent and the connection closes.
        const Reply reply = m_replies.value(std::min(next, m_replies.size() - 1));
        ++next;
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && wait(client, 5000)) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            head.append(buffer, n);
        }
        {
            const std::lock_guard lock(m_mutex);
            m_requests.append(head.left(head.indexOf("\r\n")));
        }
        bool open = true;
        if (reply.hang) {
            // Holds the connection open, discarding input, until the client hangs up or the engine
            // ends.
            while (open && wait(client, -1))
                open = ::read(client, buffer, sizeof buffer) > 0;
        } else {
            // Ten bytes with a chunk of 4 and a pause go out as 4, 4 and 2, with two pauses
            // between them.
            const qsizetype step =
                reply.pause.count() > 0 && reply.chunk > 0 ? reply.chunk : reply.bytes.size();
            for (qsizetype at = 0; open && at < reply.bytes.size(); at += step) {
                const qsizetype length = std::min(step, reply.bytes.size() - at);
                // Without MSG_NOSIGNAL, a client that hung up early would end the whole test with
                // SIGPIPE.
                open = ::send(client, reply.bytes.constData() + at, size_t(length), MSG_NOSIGNAL) ==
                       length;
                if (open && reply.pause.count() > 0 && at + length < reply.bytes.size()) {
                    pollfd polled{m_wake[0], POLLIN, 0};
                    // The pause is a poll on the wake pipe, so the destructor cuts it short; 0
                    // means the time ran out and sending goes on.
                    open = ::poll(&polled, 1, int(reply.pause.count())) == 0;
                }
            }
        }
        ::close(client);
    }
}
