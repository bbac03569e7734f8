/*
 * Reads the settings once when the object is made, and on each set value reads the file afresh,
 * lays the keys set so far over its bytes and replaces it. Each save passes the same checks in
 * order (state, INI form, link target, folder, write, commit), and the first that fails ends it
 * with a message.
 */
#include "Core/SettingsFile.h"

#include "Platform/linux/GuardedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <sys/stat.h>

namespace {

bool isLink(const QString &path)
{
    // lstat looks at the link itself, where stat would follow it; a path that cannot be examined
    // counts as no link.
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

SettingsFile::SettingsFile(QString path, Access access) : m_path(std::move(path)), m_access(access)
{
    // Values stay empty unless the file was read and is INI.
    const GuardedFile::Contents contents = GuardedFile::read(m_path, maximumSize);
    if (contents.state == GuardedFile::State::read) {
        const StoredSettings::Document document = StoredSettings::parse(contents.bytes);
        if (document.isIni)
            m_values = document.values;
    }
}

QString SettingsFile::defaultPath()
{
    // Where QSettings(organization "Quillmar", application "Quillmar") keeps them.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillmar/Quillmar.conf");
}

void SettingsFile::setValue(const QString &key, const QByteArray &encoded)
{
    if (m_access == Access::readOnly)
        return;
    // Keys pile up here and each save applies them all. If saving one key fails and a second is
    // set later, that second save carries both.
    m_written.insert(key, encoded);
    save();
}

void SettingsFile::tell(const QString &why)
{
    // One message per object, however many saves fail or for whatever reasons.
    if (m_told)
        return;
    m_told = true;
    std::fprintf(stderr, "Quillmar: settings not saved: %s\n", qUtf8Printable(why));
}

void SettingsFile::save()
{
    // Looked at again for every write: what is there may have changed since we read it.
    const bool link = isLink(m_path);
    const GuardedFile::Contents contents = GuardedFile::read(m_path, maximumSize);
    QString target = m_path;
    switch (contents.state) {
    case GuardedFile::State::absent:
        break;
    case GuardedFile::State::unusable:
        tell(link ? m_path + QStringLiteral(" is a link to no regular file of settings")
                  : m_path + QStringLiteral(" is no regular file of settings (at most 1 MiB)"));
        return;
    case GuardedFile::State::read: {
        const StoredSettings::Document document = StoredSettings::parse(contents.bytes);
        if (!document.isIni) {
            tell(m_path + QStringLiteral(" does not read as a settings file"));
            return;
        }
        // From here on the target is the resolved path, which is empty when nothing exists there.
        if (link) {
            target = QFileInfo(m_path).canonicalFilePath();
            if (!document.onlyOurs || target.isEmpty()) {
                tell(m_path + QStringLiteral(" is a link to ") + target +
                     QStringLiteral(", which holds more than Quillmar's settings"));
                return;
            }
        }
        break;
    }
    }
    // Built on the bytes just read, not those from construction, so lines changed by others
    // meanwhile are kept.
    const QByteArray bytes = StoredSettings::withValues(contents.bytes, m_written);
    if (!QDir().mkpath(QFileInfo(target).path())) {
        tell(QStringLiteral("cannot create the folder of ") + target);
        return;
    }
    // The link's target is replaced whole, the link itself stays.
    QSaveFile file(target);
    // A short write counts as a failure; cancelling keeps the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        tell(target + QStringLiteral(": ") + file.errorString());
        return;
    }
    if (!file.commit())
        tell(target + QStringLiteral(": ") + file.errorString());
}
