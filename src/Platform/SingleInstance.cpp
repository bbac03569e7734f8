#include "Platform/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView activateMessage = "activate\n";
constexpr int answerTimeoutMs = 2000;

QString socketPath(const QString &folder, const QString &name)
{
    return folder + u'/' + name + QStringLiteral(".socket");
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name))
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder()
{
    // The runtime folder is the user's own (0700), so no other user can reach the socket.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return runtime;
    const QString fallback = QDir::tempPath() + QStringLiteral("/quillmar-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    // Someone else's folder of that name, or one others may enter, is not ours to trust.
    struct stat info
    {};
    if (::lstat(QFile::encodeName(fallback).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return {};
    return fallback;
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
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // Read a bounded line; anything else a peer sends is dropped.
                if (!client->canReadLine() && client->bytesAvailable() < 64)
                    return;
                const QByteArray line = client->read(64);
                client->disconnectFromServer();
                if (line == activateMessage)
                    Q_EMIT activationRequested();
            });
        }
    });
    return true;
}

bool SingleInstance::askPrimary()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(runtimeFolder(), m_name));
    if (!socket.waitForConnected(answerTimeoutMs))
        return false;
    socket.write(activateMessage.data(), activateMessage.size());
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    // The primary hangs up once it has read the request.
    socket.waitForDisconnected(answerTimeoutMs);
    return true;
}
