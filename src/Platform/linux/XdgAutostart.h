#pragma once

#include "Platform/Autostart.h"

#include <QString>

// Launch at login through an XDG autostart entry: <config home>/autostart/<app id>.desktop,
// which every XDG session starts at login.
//
// The entry's states, read as the login-item states:
// - no file                                              -> notRegistered
// - a file that is no desktop entry of an application, has no Exec line, or whose program
//   is missing or not executable (the application moved)  -> notFound
// - a valid entry the user switched off in the session's startup settings (Hidden=true or
//   X-GNOME-Autostart-enabled=false)                      -> requiresApproval: it stays
//   registered but does not start until the user turns it on again
// - any other valid entry                                 -> enabled
class XdgAutostart final : public Autostart
{
public:
    // Defaults: $XDG_CONFIG_HOME (or ~/.config), "io.quillmar.Quillmar" and the running
    // program's own path.
    XdgAutostart();
    XdgAutostart(QString configHome, QString applicationId, QString executable);

    Status status() override;
    // Writes the entry whole (QSaveFile), so a failed write leaves the old one or none. Only
    // where there is no file or a desktop entry, and through a link only to an entry of ours
    // (saying on stderr why not): false, and nothing written, otherwise.
    bool registerItem() override;
    // Removes the entry (a link, never its target); true when there is none afterwards.
    bool unregisterItem() override;

    QString entryPath() const;
    // The file registerItem() writes.
    QByteArray entryText() const;

private:
    QString m_configHome;
    QString m_applicationId;
    QString m_executable;
};
