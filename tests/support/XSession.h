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

// A private X desktop for driving the real app: Xvfb on a free display, a tray host (trayer
// for an XEmbed tray, or xfce4-panel with its status tray on a session bus of its own), and
// xdotool and ImageMagick's import to find, click and photograph windows. Every process it
// starts dies with the process that started it.
class XSession
{
public:
    struct Window
    {
        QString id;
        QRect geometry;
    };

    enum class TrayHost
    {
        none,
        xembed,         // trayer, no session bus
        statusNotifier, // xfce4-panel along the top edge, with its own session bus
        busOnly         // the session bus, and the panel only when startPanel() is called
    };

    // Programs this needs on PATH; empty when all are there.
    static QStringList missingTools();

    // `home` becomes HOME, with config and runtime folders under it.
    explicit XSession(const QString &home);
    ~XSession();

    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Starts the X server and the tray host; false when either fails.
    bool start(TrayHost host = TrayHost::xembed);
    // Before start(): the screen's background white instead of black, so that what is drawn
    // dark on it shows.
    void setWhiteBackground() { m_whiteBackground = true; }

    // Starts a compositing manager (xcompmgr, which draws no shadows of its own); true once it
    // composites: it paints the screen's background in this grey, whatever the server's.
    static constexpr int compositorGray = 0x80;
    bool startCompositor();
    // Stops it; true once the server draws the screen again.
    bool stopCompositor();

    // The environment a program on this desktop gets: its DISPLAY, no Wayland, the private
    // HOME, and the desktop's session bus (none unless the tray host needs one).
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

    // The panel's height along the top edge (TrayHost::statusNotifier).
    static constexpr int panelHeight = 28;

    // Starts xfce4-panel (again, after stopPanel()); true once its watcher is on the bus.
    bool startPanel();
    void stopPanel();

    // Starts the accessibility bus (at-spi-bus-launcher, which starts its own bus and the
    // registry on it) on the session bus, which it starts too when there is none yet; true
    // once the launcher is on the session bus. Apps started afterwards with
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON export their tree there.
    bool startAccessibility();
    // Programs startAccessibility() needs; empty when all are there.
    static QStringList missingAccessibilityTools();

private:
    // Starts Xvfb on a display of its choosing; its number, or false.
    bool startXvfb(QByteArray &number);
    bool startBus();
    bool waitForBusName(const QString &name, int timeoutMs) const;

    // Waits up to `timeoutMs` for the background's grey, where no window covers it, to fit.
    bool waitForBackground(const std::function<bool(int)> &fits, int timeoutMs) const;

    QString m_home;
    QString m_display;
    bool m_whiteBackground = false;
    QProcess m_compositor;
    QString m_bus = QStringLiteral("unix:path=/nonexistent");
    QProcess m_xvfb;
    QProcess m_trayer;
    QProcess m_dbus;
    QProcess m_panel;
    QProcess m_atspi;
};
