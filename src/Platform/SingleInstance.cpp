#include "Platform/SingleInstance.h"

#include "Platform/RuntimeFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView activateMessage = "activate\n";
constexpr int answerTimeoutMs = 2000;

QString socketPath(const QString &folder, const QString &name)
{
    return folder + u'/' + name + QStringLiteral(".socket");
}

// The other end of a local connection is a process of this user.
bool peerIsUs(qintptr descriptor)
{
    struct ucred peer
    {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name))
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder()
{
    return RuntimeFolder::runtimeFolder();
}

bool SingleInstance::isActivation(QByteArrayView message)
{
    return message == activateMessage;
}

SingleInstance::Role SingleInstance::claim()
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return Role::failed;

    m_lock = std::make_unique<QLockFile>(folder + u'/' + m_name + QStringLiteral(".lock"));
    // Never stale by age (the app runs for days); a lock whose pid is gone is stale anyway.
    m_lock->setStaleLockTime(0);
    QElapsedTimer waited;
    waited.start();
    while (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError)
            return Role::failed;
        // The holder may still be starting up: give it a moment to listen.
        if (askPrimary())
            return Role::secondary;
        if (waited.elapsed() > answerTimeoutMs) {
            // A holder that never answers (hung, or another machine's over NFS) is not ours
            // to wait for: run unguarded rather than not at all.
            return Role::failed;
        }
        QThread::msleep(50);
    }
    return listen() ? Role::primary : Role::failed;
}

bool SingleInstance::listen()
{
    const QString path = socketPath(runtimeFolder(), m_name);
    // We hold the lock, so a socket file left there is a dead instance's.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return false;
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            if (!peerIsUs(client->socketDescriptor())) {
                client->abort();
                client->deleteLater();
                continue;
            }
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // Read a bounded line; anything else a peer sends is dropped.
                if (!client->canReadLine() && client->bytesAvailable() < 64)
                    return;
                const QByteArray line = client->read(64);
                client->disconnectFromServer();
                if (isActivation(line))
                    Q_EMIT activationRequested();
            });
        }
    });
    return true;
}

bool SingleInstance::askPrimary()
{
    // Only a socket of ours, served by a process of ours, gets the request.
    const QString path = socketPath(runtimeFolder(), m_name);
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(answerTimeoutMs))
        return false;
    if (!peerIsUs(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(activateMessage.data(), activateMessage.size());
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    // The primary hangs up once it has read the request.
    socket.waitForDisconnected(answerTimeoutMs);
    return true;
}
