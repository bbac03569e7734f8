#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The user's settings file, behind the guards of a file that someone may have replaced. The
// store works on a private copy (`settings()`); the file itself is read only when it is a
// regular file within the bound, and `save()` writes the copy back only over a file that is
// absent or reads as settings, so that a file we cannot make sense of is never lost.
class SettingsFile
{
public:
    enum class Access
    {
        readWrite,
        readOnly, // never writes the file (quillmarctl: the settings are the app's)
    };

    SettingsFile(QString path, Access access);
    ~SettingsFile();

    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    // The working copy: what the file held when it read as settings, else nothing.
    QSettings &settings() { return *m_settings; }
    // Writes the working copy to the file, when allowed (see the class comment).
    void save();

    // Where the desktop app keeps its settings: <config home>/Quillmar/Quillmar.conf.
    static QString defaultPath();
    static constexpr qint64 maximumSize = 1024 * 1024;

private:
    // The file's bytes when it may be read and written over: absent (empty bytes) or settings.
    std::optional<QByteArray> readUsable() const;
    bool isSettings(const QByteArray &bytes) const;

    QString m_path;
    Access m_access;
    QTemporaryDir m_private;
    std::unique_ptr<QSettings> m_settings;
};
