#pragma once

#include "Core/StoredSettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// The user's settings file, behind the guards of a file that someone may have replaced. It is
// read only when it is a regular file within the bound that reads as INI, and only our keys
// are decoded (StoredSettings). A write sets our keys and keeps every other line; it goes only
// over a file that is absent or reads as INI, and through a link only when the link's target
// holds nothing but our keys (a dotfile manager's link to our file), so that no other program's
// file is ever rewritten. When a setting cannot be saved, that is said once on stderr.
class SettingsFile
{
public:
    enum class Access
    {
        readWrite,
        readOnly, // never writes the file (quillmarctl: the settings are the app's)
    };

    SettingsFile(QString path, Access access);

    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    // Our keys as the file held them when it was opened.
    const StoredSettings::Values &values() const { return m_values; }
    // Sets one of our keys to a value encoded as StoredSettings encodes it, and writes the
    // file when allowed (see the class comment).
    void setValue(const QString &key, const QByteArray &encoded);

    // Where the desktop app keeps its settings: <config home>/Quillmar/Quillmar.conf.
    static QString defaultPath();
    static constexpr qint64 maximumSize = 1024 * 1024;

private:
    void save();
    void tell(const QString &why);

    QString m_path;
    Access m_access;
    StoredSettings::Values m_values;
    QMap<QString, QByteArray> m_written; // the keys set so far, encoded
    bool m_told = false;
};
