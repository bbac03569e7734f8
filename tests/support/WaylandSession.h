#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A private headless Wayland desktop: sway (headless backend, software rendering) with waybar
// as its bar and StatusNotifierItem host, on a session bus of its own, in a runtime folder of
// its own. Sway refuses to run as root, so when we are root every process of the session runs
// as the unprivileged "nobody" (uid 65534), in a home that this class hands over to it; the
// programs it is to run are copied there, since that user may not reach the build tree. grim
// takes the screenshots, swaymsg reads the window tree. Everything it starts dies with us.
class WaylandSession
{
public:
    struct Window
    {
        QString appId;
        QRect geometry;
        bool floating = false;
    };

    // Programs this needs on PATH; empty when all are there.
    static QStringList missingTools();

    // `home` (an empty folder) becomes HOME, with the runtime folder under it.
    explicit WaylandSession(const QString &home);
    ~WaylandSession();

    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // Starts the bus, sway and waybar; false, with `error()` saying why, when any fails.
    bool start();
    QString error() const { return m_error; }

    // The command line prefix that runs a program as the session's user (empty when that is
    // us).
    QStringList launcher() const { return m_launcher; }
    // A copy of `program` the session's user may run, in the session's home.
    QString install(const QString &program) const;
    QString home() const { return m_home; }

    // The environment of a program on this desktop.
    QProcessEnvironment environment() const;
    // Starts `program` there, as the session's user; it dies with us.
    std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments = {},
                                     const QProcessEnvironment &extra = {});
    // Runs a short helper there; its standard output (empty after a time-out).
    QByteArray run(const QString &program, const QStringList &arguments) const;

    QList<Window> windows() const;
    std::optional<Window> waitForWindow(const std::function<bool(const Window &)> &fits,
                                        int timeoutMs = 15000) const;
    // The whole output, also saved to `path` when given.
    QImage screenshot(const QString &path = {}) const;

    // The headless backend has no input devices: a virtual pointer (the wl_pointer fixture,
    // `tool`) stands in. False when the compositor offers none.
    bool startPointer(const QString &tool);
    // Moves the pointer there and presses and releases `button` (1 left, 3 right).
    bool click(const QPoint &at, int button = 1);

    // The bar's height along the top edge.
    static constexpr int barHeight = 30;

private:
    QString m_home;
    QString m_runtime;
    QString m_error;
    QStringList m_launcher;
    QString m_bus;
    QString m_wayland;
    QString m_swaySocket;
    QProcess m_dbus;
    QProcess m_sway;
    QProcess m_pointer;

    bool pointerCommand(const QByteArray &command);
};
