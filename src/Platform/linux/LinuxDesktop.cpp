#include "Platform/linux/LinuxDesktop.h"

#include "Platform/linux/Spawn.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// xdg-open ourselves rather than through QDesktopServices, which starts it with what we
// inherited and raised.
bool openWithXdgOpen(const QUrl &url)
{
    return Spawn::detached(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())});
}

} // namespace

LinuxDesktop::LinuxDesktop() : m_revealTimeout(defaultRevealTimeout) {}

LinuxDesktop::LinuxDesktop(QDBusConnection bus, std::chrono::milliseconds revealTimeout)
    : m_bus(std::move(bus)), m_revealTimeout(revealTimeout)
{}

bool LinuxDesktop::openUrl(const QUrl &url)
{
    return openWithXdgOpen(url);
}

void LinuxDesktop::setClipboardText(const QString &text)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return; // no clipboard without a display connection
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void LinuxDesktop::revealFolder(const QString &path)
{
    const QUrl folder = QUrl::fromLocalFile(path);
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    if (!m_bus->isConnected()) {
        openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    call << QStringList{QString::fromLatin1(folder.toEncoded())} << QString();
    const QDBusPendingCall pending =
        m_bus->asyncCall(call, static_cast<int>(m_revealTimeout.count()));
    auto *watcher = new QDBusPendingCallWatcher(pending);
    // Captures no `this`: the answer may come after this object is gone.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        watcher->deleteLater();
        if (watcher->isError()) // no file manager on the bus, or none that answered in time
            openWithXdgOpen(folder);
    });
}

bool LinuxDesktop::isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    // access() asks the kernel, which knows about root, ACLs and noexec mounts.
    return ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString LinuxDesktop::findExecutable(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString LinuxDesktop::resolveLinks(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool LinuxDesktop::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory)
{
    return Spawn::detached(program, arguments, workingDirectory);
}
