#include "Platform/linux/XdgAutostart.h"

#include "Platform/linux/DesktopEntry.h"
#include "Platform/linux/GuardedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Larger than any autostart entry; a bigger file is not one of ours.
constexpr qint64 maximumEntrySize = 64 * 1024;

bool isExecutable(const QString &path)
{
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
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
    if (entry.state == GuardedFile::State::unusable ||
        (entry.state == GuardedFile::State::read && !DesktopEntry::parse(entry.bytes)))
        return false;
    if (!QDir().mkpath(QFileInfo(entryPath()).path()))
        return false;
    QSaveFile file(entryPath());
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
    QFile file(entryPath());
    if (!file.exists())
        return true;
    return file.remove();
}
