#include "Platform/linux/XdgAutostart.h"

#include "Platform/linux/DesktopEntry.h"
#include "Platform/linux/GuardedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger than any autostart entry; a bigger file is not one of ours.
constexpr qint64 maximumEntrySize = 64 * 1024;

bool isExecutable(const QString &path)
{
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool isLink(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An entry as we write it, perhaps switched off by the session's startup settings: nothing of
// another program's. Only such an entry may be rewritten through a link.
bool isOurEntry(const QHash<QString, QString> &keys)
{
    static const QStringList ours{
        QStringLiteral("Type"),     QStringLiteral("Name"),
        QStringLiteral("Comment"),  QStringLiteral("Exec"),
        QStringLiteral("Terminal"), QStringLiteral("X-GNOME-Autostart-enabled"),
        QStringLiteral("Hidden"),
    };
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (!ours.contains(it.key()))
            return false;
    }
    return keys.value(QStringLiteral("Name"), QStringLiteral("Quillmar")) ==
           QStringLiteral("Quillmar");
}

} // namespace

XdgAutostart::XdgAutostart()
    : XdgAutostart(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                   QStringLiteral("io.quillmar.Quillmar"), QCoreApplication::applicationFilePath())
{}

XdgAutostart::XdgAutostart(QString configHome, QString applicationId, QString executable)
    : m_configHome(std::move(configHome)), m_applicationId(std::move(applicationId)),
      m_executable(std::move(executable))
{}

QString XdgAutostart::entryPath() const
{
    return m_configHome + QStringLiteral("/autostart/") + m_applicationId +
           QStringLiteral(".desktop");
}

QByteArray XdgAutostart::entryText() const
{
    using DesktopEntry::escapeValue;
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Quillmar\n"
                                  "Comment=Lists the development servers running on this "
                                  "machine\n");
    text += QStringLiteral("Exec=") + escapeValue(DesktopEntry::execValue({m_executable})) + u'\n';
    text += QStringLiteral("Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

Autostart::Status XdgAutostart::status()
{
    const GuardedFile::Contents entry = GuardedFile::read(entryPath(), maximumEntrySize);
    if (entry.state == GuardedFile::State::absent)
        return Status::notRegistered;
    if (entry.state != GuardedFile::State::read)
        return Status::notFound;
    const std::optional<QHash<QString, QString>> keys = DesktopEntry::parse(entry.bytes);
    if (!keys || keys->value(QStringLiteral("Type")) != QStringLiteral("Application"))
        return Status::notFound;
    const std::optional<QStringList> arguments =
        DesktopEntry::execArguments(keys->value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty())
        return Status::notFound;
    QString program = arguments->first();
    if (!program.startsWith(u'/'))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !isExecutable(program))
        return Status::notFound;
    if (keys->value(QStringLiteral("Hidden")) == QStringLiteral("true") ||
        keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
        return Status::requiresApproval;
    return Status::enabled;
}

bool XdgAutostart::registerItem()
{
    // Ours to replace only when nothing is there or it is a desktop entry: anything else by
    // that name (another kind of file, or a link to one) is the user's and stays.
    const GuardedFile::Contents entry = GuardedFile::read(entryPath(), maximumEntrySize);
    if (entry.state == GuardedFile::State::unusable)
        return false;
    const std::optional<QHash<QString, QString>> keys =
        entry.state == GuardedFile::State::read ? DesktopEntry::parse(entry.bytes) : std::nullopt;
    if (entry.state == GuardedFile::State::read && !keys)
        return false;
    // Through a link only to an entry of ours (a dotfile manager's): never over another
    // program's entry, nor over the link.
    QString target = entryPath();
    if (isLink(target)) {
        target = QFileInfo(target).canonicalFilePath();
        if (!keys || !isOurEntry(*keys) || target.isEmpty()) {
            std::fprintf(stderr,
                         "Quillmar: Launch at Login not saved: %s is a link to %s, which is not "
                         "Quillmar's entry\n",
                         qUtf8Printable(entryPath()), qUtf8Printable(target));
            return false;
        }
    }
    if (!QDir().mkpath(QFileInfo(target).path()))
        return false;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = entryText();
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool XdgAutostart::unregisterItem()
{
    // The entry by our name goes; when that is a link, the link and never what it points to.
    const QByteArray path = QFile::encodeName(entryPath());
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    return ::unlink(path.constData()) == 0;
}
