#include "Core/ContainerEngine.h"

#include "Core/EngineReply.h"
#include "Platform/RuntimeFolder.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ContainerEngine {

namespace {

bool isConnectableSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {};
    // Connecting to a unix socket takes write permission on it.
    return ::stat(name.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           ::access(name.constData(), R_OK | W_OK) == 0;
}

QString printable(const QString &text)
{
    QString shown = text.left(200);
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            c = u'?';
    }
    return shown;
}

} // namespace

Reply stop(const QString &socket, const QString &containerId, int graceSeconds)
{
    // The id goes into the request path unescaped, so it is checked first. A refusal looks like an
    // engine that did not answer.
    if (!EngineReply::isContainerId(containerId) || graceSeconds < 0)
        return Reply{};
    const QByteArray path =
        "/containers/" + containerId.toLatin1() + "/stop?t=" + QByteArray::number(graceSeconds);
    // The engine answers once the container has stopped, so the deadline must outlast the grace
    // period: 10 gives "t=10" and 15 s.
    return request(socket, "POST", path, std::chrono::seconds(graceSeconds + 5), 64 * 1024);
}

Candidates candidates(const QString &dockerHost, const QString &runtimeFolder)
{
    Candidates found;
    if (!dockerHost.isEmpty()) {
        if (dockerHost.startsWith(QStringLiteral("unix://")))
            found.sockets.append(dockerHost.mid(7));
        else
            found.remoteHost = dockerHost;
    }
    found.sockets.append(QStringLiteral("/var/run/docker.sock"));
    if (!runtimeFolder.isEmpty()) {
        found.sockets.append(runtimeFolder + QStringLiteral("/docker.sock"));
        found.sockets.append(runtimeFolder + QStringLiteral("/podman/podman.sock"));
    }
    found.sockets.append(QStringLiteral("/run/podman/podman.sock"));
    return found;
}

QStringList reachable(const QStringList &candidates)
{
    QStringList sockets;
    QList<QPair<dev_t, ino_t>> seen; // /var/run is usually /run: one engine, asked once
    for (const QString &candidate : candidates) {
        if (!candidate.startsWith(u'/') || !isConnectableSocket(candidate))
            continue;
        struct stat info
        {};
        if (::stat(QFile::encodeName(candidate).constData(), &info) != 0)
            continue;
        // Device and inode name the file behind symlinks, so of two paths to one socket the
        // earlier candidate stays.
        const QPair<dev_t, ino_t> key{info.st_dev, info.st_ino};
        if (seen.contains(key))
            continue;
        seen.append(key);
        sockets.append(candidate);
    }
    return sockets;
}

QStringList sockets()
{
    const Candidates found =
        candidates(qEnvironmentVariable("DOCKER_HOST"), RuntimeFolder::privateRuntimeFolder());
    if (!found.remoteHost.isEmpty()) {
        static std::once_flag said;
        std::call_once(said, [&] {
            const QByteArray text = printable(found.remoteHost).toUtf8();
            std::fprintf(stderr,
                         "Quillmar: DOCKER_HOST is %s, not a unix socket; its containers are not "
                         "listed\n",
                         text.constData());
        });
    }
    return reachable(found.sockets);
}

} // namespace ContainerEngine
