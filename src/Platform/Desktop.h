#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The desktop operations the service actions need. Each does its work, or nothing, at once;
// none reports to the user.
class Desktop
{
public:
    virtual ~Desktop();

    // Hands the address to the user's default browser (or, for a file URL, the file manager);
    // false when there was nothing to hand it to.
    virtual bool openUrl(const QUrl &url) = 0;
    // Replaces the clipboard's contents by the text, as plain text.
    virtual void setClipboardText(const QString &text) = 0;
    // Opens a file-manager window on the folder, with nothing selected.
    virtual void revealFolder(const QString &path) = 0;

    // True only for an existing regular file that this user may execute.
    virtual bool isExecutableFile(const QString &path) = 0;
    // The absolute path of the program `name` in the search path; empty when there is none.
    virtual QString findExecutable(const QString &name) = 0;
    // The path with every symbolic link resolved; empty when it does not exist.
    virtual QString resolveLinks(const QString &path) = 0;
    // Starts the program with exactly these arguments, no shell, in that working directory,
    // and does not wait for it. False when it could not be started.
    virtual bool startDetached(const QString &program, const QStringList &arguments,
                               const QString &workingDirectory) = 0;
};
