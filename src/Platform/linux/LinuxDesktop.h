#pragma once

#include "Platform/Desktop.h"

#include <QDBusConnection>

#include <chrono>
#include <optional>

// The desktop of a Linux session: the default browser through QDesktopServices, the
// clipboard of the running QGuiApplication, folders through the session's file manager.
class LinuxDesktop final : public Desktop
{
public:
    // How long the file manager gets to answer before the folder is opened as a file URL
    // instead; it may first have to be started by the bus.
    static constexpr std::chrono::milliseconds defaultRevealTimeout{5000};

    // Connects to the session bus only when a folder is first revealed.
    LinuxDesktop();
    explicit LinuxDesktop(QDBusConnection bus,
                          std::chrono::milliseconds revealTimeout = defaultRevealTimeout);

    bool openUrl(const QUrl &url) override;
    void setClipboardText(const QString &text) override;
    // org.freedesktop.FileManager1.ShowFolders on the session bus, asked without waiting;
    // when no file manager answers, the folder's file URL is opened instead.
    void revealFolder(const QString &path) override;

    bool isExecutableFile(const QString &path) override;
    QString findExecutable(const QString &name) override;
    QString resolveLinks(const QString &path) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;

private:
    std::optional<QDBusConnection> m_bus;
    std::chrono::milliseconds m_revealTimeout;
};
