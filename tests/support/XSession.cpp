#include "XSession.h"

#include "SessionProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SessionProcess::dieWithParent;

void stopProcess(QProcess &process)
{
    SessionProcess::stop(process, 3000);
}

} // namespace

QStringList XSession::missingTools()
{
    return SessionProcess::missing({"Xvfb", "trayer", "xdotool", "import", "xfce4-panel",
                                    "dbus-daemon", "dbus-send", "xprop", "xcompmgr"});
}

XSession::XSession(const QString &home) : m_home(home)
{
    const QString runtime = m_home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
}

XSession::~XSession()
{
    // It ends its own bus, and the registry ends with that bus.
    stopProcess(m_atspi);
    stopProcess(m_panel);
    stopProcess(m_trayer);
    stopProcess(m_compositor);
    // The bus's own children (xfconfd) end with their bus.
    stopProcess(m_dbus);
    stopProcess(m_xvfb);
}

bool XSession::startBus()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    m_dbus.setProcessEnvironment(environment());
    m_dbus.setChildProcessModifier([fd = fds[1]] {
        ::fcntl(fd, F_SETFD, 0);
        dieWithParent();
    });
    m_dbus.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--address=unix:path=") + m_home + QStringLiteral("/runtime/bus"),
                  QStringLiteral("--print-address=%1").arg(fds[1])});
    ::close(fds[1]);
    if (!m_dbus.waitForStarted()) {
        ::close(fds[0]);
        return false;
    }
    QByteArray address;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        address.append(c);
    ::close(fds[0]);
    if (address.isEmpty())
        return false;
    m_bus = QString::fromUtf8(address);
    return true;
}

bool XSession::startPanel()
{
    // One panel along the top edge holding only the status tray (which is also the
    // StatusNotifierWatcher), configured through the private config folder.
    const QString folder = m_home + QStringLiteral("/.config/xfce4/xfconf/xfce-perchannel-xml");
    QDir().mkpath(folder);
    QFile config(folder + QStringLiteral("/xfce4-panel.xml"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%1"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)")
                     .arg(panelHeight)
                     .toUtf8());
    config.close();
    if (m_dbus.state() == QProcess::NotRunning && !startBus())
        return false;
    m_panel.setProcessEnvironment(environment());
    m_panel.setChildProcessModifier(dieWithParent);
    m_panel.setProcessChannelMode(QProcess::ForwardedChannels);
    m_panel.start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
    if (!m_panel.waitForStarted())
        return false;
    return waitForBusName(QStringLiteral("org.kde.StatusNotifierWatcher"), 30000);
}

bool XSession::waitForBusName(const QString &name, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                 QStringLiteral("string:") + name})
                .contains(QLatin1String("boolean true")))
            return true;
        QThread::msleep(100);
    }
    return false;
}

QStringList XSession::missingAccessibilityTools()
{
    QStringList absent;
    if (!QFile::exists(QStringLiteral(ATSPI_BUS_LAUNCHER)))
        absent << QStringLiteral(ATSPI_BUS_LAUNCHER);
    return absent;
}

bool XSession::startAccessibility()
{
    if (m_dbus.state() == QProcess::NotRunning && !startBus())
        return false;
    m_atspi.setProcessEnvironment(environment());
    // SIGTERM rather than SIGKILL when we die: then it ends the bus it started, which would
    // outlive it otherwise.
    m_atspi.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_atspi.setProcessChannelMode(QProcess::ForwardedChannels);
    // Its bus and registry at once, rather than when the first app asks.
    m_atspi.start(QStringLiteral(ATSPI_BUS_LAUNCHER), {QStringLiteral("--launch-immediately")});
    if (!m_atspi.waitForStarted())
        return false;
    // A bound for hangs: beside other desktops starting at once, the launcher may be slow.
    return waitForBusName(QStringLiteral("org.a11y.Bus"), 30000);
}

void XSession::stopPanel()
{
    stopProcess(m_panel);
}

bool XSession::startXvfb(QByteArray &number)
{
    // Xvfb picks a free display itself and tells us its number, so sessions run in parallel.
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    if (m_whiteBackground)
        m_xvfb.setArguments(m_xvfb.arguments() << QStringLiteral("-wr"));
    m_xvfb.setChildProcessModifier([fd = fds[1]] {
        ::fcntl(fd, F_SETFD, 0);
        dieWithParent();
    });
    m_xvfb.start();
    ::close(fds[1]);
    if (!m_xvfb.waitForStarted()) {
        ::close(fds[0]);
        return false;
    }
    number.clear();
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    return !number.isEmpty();
}

bool XSession::start(TrayHost host)
{
    // With many sessions starting at once on a loaded machine, Xvfb now and then gives up
    // before it has a display (seen under stress-ng with the suite repeated in parallel).
    QByteArray number;
    for (int attempt = 1; !startXvfb(number); ++attempt) {
        m_xvfb.waitForFinished(2000);
        qWarning("Xvfb did not start (attempt %d): %s", attempt,
                 m_xvfb.readAllStandardError().right(400).constData());
        stopProcess(m_xvfb);
        if (attempt == 3)
            return false;
    }
    m_display = u':' + QString::fromLatin1(number);
    if (host == TrayHost::none)
        return true;
    if (host == TrayHost::statusNotifier)
        return startPanel();
    if (host == TrayHost::busOnly)
        return startBus();

    m_trayer.setProcessEnvironment(environment());
    m_trayer.setChildProcessModifier(dieWithParent);
    // Under heavy load trayer now and then never maps its window (seen with stress-ng on every
    // core): a second trayer gets the chance the first one missed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        stopProcess(m_trayer);
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"),
                        QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                        QStringLiteral("--height"), QStringLiteral("24"),
                        QStringLiteral("--SetDockType"), QStringLiteral("true")});
        if (!m_trayer.waitForStarted())
            return false;
        // A bound for hangs: beside other desktops starting at once, the tray may take a while.
        if (waitForWindow(
                QStringLiteral("trayer"), [](const QRect &) { return true; }, 45000))
            return true;
        qWarning("trayer showed no window (%s); starting it again",
                 m_trayer.state() == QProcess::NotRunning ? "it ended" : "still running");
    }
    return false;
}

bool XSession::startCompositor()
{
    m_compositor.setProcessEnvironment(environment());
    m_compositor.setChildProcessModifier(dieWithParent);
    m_compositor.setProcessChannelMode(QProcess::ForwardedChannels);
    m_compositor.start(QStringLiteral("xcompmgr"), QStringList());
    if (!m_compositor.waitForStarted())
        return false;
    // Its own background, a mid grey, where nothing sets one (a bound for hangs).
    return waitForBackground([](int gray) { return gray == compositorGray; }, 20000);
}

bool XSession::stopCompositor()
{
    stopProcess(m_compositor);
    // Until the server draws the screen again, it shows the compositor's last picture.
    return waitForBackground([](int gray) { return gray != compositorGray; }, 20000);
}

bool XSession::waitForBackground(const std::function<bool(int)> &fits, int timeoutMs) const
{
    // The bottom left corner: the panel is at the top, the tray icon's popover near it.
    QElapsedTimer waited;
    waited.start();
    do {
        const QImage shot = screenshot();
        if (!shot.isNull() && fits(qGray(shot.pixel(2, shot.height() - 3))))
            return true;
        QThread::msleep(100);
    } while (waited.elapsed() < timeoutMs);
    return false;
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
    // No accessibility bus, which GTK would start on the side and leave behind.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/runtime"));
    return env;
}

std::unique_ptr<QProcess> XSession::launch(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setChildProcessModifier(dieWithParent);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, arguments);
    return process;
}

QString XSession::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QList<XSession::Window> XSession::visibleWindows(const QString &className) const
{
    // By class: a window's X name may be empty, its class is the program's.
    const QStringList ids =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--class"), u'^' + className + u'$'})
            .split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    QList<Window> windows;
    for (const QString &id : ids) {
        const QString info =
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id});
        const auto p = position.match(info);
        const auto s = size.match(info);
        if (p.hasMatch() && s.hasMatch())
            windows.append({id, QRect(p.captured(1).toInt(), p.captured(2).toInt(),
                                      s.captured(1).toInt(), s.captured(2).toInt())});
    }
    return windows;
}

std::optional<XSession::Window>
XSession::waitForWindow(const QString &className, const std::function<bool(const QRect &)> &fits,
                        int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    do {
        for (const Window &window : visibleWindows(className)) {
            if (fits(window.geometry))
                return window;
        }
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return std::nullopt;
}

void XSession::click(const QPoint &at) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

QImage XSession::screenshot(const QString &path) const
{
    QString target = path;
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/quillmar-shot-XXXXXX.png"));
    if (target.isEmpty()) {
        temporary.open();
        target = temporary.fileName();
    }
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), target});
    return QImage(target);
}
