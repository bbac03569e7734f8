#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A private X desktop for driving the real app: Xvfb on a free display, trayer as the tray
// host, and xdotool and ImageMagick's import to find, click and photograph windows. Every
// process it starts dies with the process that started it.
class XSession
{
public:
    struct Window
    {
        QString id;
        QRect geometry;
    };

    // Programs this needs on PATH; empty when all are there.
    static QStringList missingTools();

    // `home` becomes HOME, with config and runtime folders under it.
    explicit XSession(const QString &home);
    ~XSession();

    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Starts the X server and, unless told otherwise, the tray; false when either fails.
    bool start(bool withTray = true);

    // The environment a program on this desktop gets: its DISPLAY, no Wayland, no session bus
    // (so the tray is the XEmbed one), and the private HOME.
    QProcessEnvironment environment() const;
    // Starts `program` there; it dies with us.
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments = {});

    // Visible windows of the X class `className`.
    QList<Window> visibleWindows(const QString &className) const;
    // The first visible window of the class that `fits`, waiting up to `timeoutMs`.
    std::optional<Window> waitForWindow(const QString &className,
                                        const std::function<bool(const QRect &)> &fits,
                                        int timeoutMs = 15000) const;
    void click(const QPoint &at) const;
    // The whole screen, also saved to `path` when given.
    QImage screenshot(const QString &path = {}) const;

    // Runs a short helper program against this display; its standard output.
    QString run(const QString &program, const QStringList &arguments) const;

private:
    QString m_home;
    QString m_display;
    QProcess m_xvfb;
    QProcess m_trayer;
};
