#include "Core/SettingsFile.h"

#include "Platform/linux/GuardedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

SettingsFile::SettingsFile(QString path, Access access) : m_path(std::move(path)), m_access(access)
{
    const QString copy = m_private.filePath(QStringLiteral("settings.ini"));
    const std::optional<QByteArray> bytes = readUsable();
    if (bytes)
        writeFile(copy, *bytes);
    m_settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::defaultPath()
{
    // Where QSettings(organization "Quillmar", application "Quillmar") keeps them.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillmar/Quillmar.conf");
}

bool SettingsFile::isSettings(const QByteArray &bytes) const
{
    // The same reader that reads them decides; an empty file is empty settings.
    const QString probe = m_private.filePath(QStringLiteral("probe.ini"));
    if (!writeFile(probe, bytes))
        return false;
    const QSettings::Status status = QSettings(probe, QSettings::IniFormat).status();
    QFile::remove(probe);
    return status == QSettings::NoError;
}

std::optional<QByteArray> SettingsFile::readUsable() const
{
    if (!m_private.isValid())
        return std::nullopt;
    const GuardedFile::Contents contents = GuardedFile::read(m_path, maximumSize);
    switch (contents.state) {
    case GuardedFile::State::absent:
        return QByteArray();
    case GuardedFile::State::read:
        if (isSettings(contents.bytes))
            return contents.bytes;
        return std::nullopt;
    case GuardedFile::State::unusable:
        break;
    }
    return std::nullopt;
}

void SettingsFile::save()
{
    m_settings->sync();
    if (m_access == Access::readOnly || m_settings->status() != QSettings::NoError)
        return;
    // Looked at again now: what is there may have changed since we read it.
    if (!readUsable())
        return;
    const QByteArray bytes = readFile(m_settings->fileName());
    if (!QDir().mkpath(QFileInfo(m_path).path()))
        return;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}
