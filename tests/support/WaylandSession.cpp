/*
 * Builds a desktop without a screen for end-to-end tests: a private D-Bus daemon, a headless sway
 * and a waybar with a tray, under a home folder of its own. start() brings them up in that order
 * and records the bus address, display and sway socket, which environment() then hands to the
 * programs started later, so start() comes before launch(), run() for session tools, or
 * startPointer(). Windows are read through swaymsg, pictures through grim, and clicks go to a
 * helper process over its standard input and output. When the test runs as root, the programs are
 * started through setpriv as an unprivileged user.
 */
#include "WaylandSession.h"

#include "SessionProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr uid_t sessionUid = 65534; // nobody
constexpr gid_t sessionGid = 65534; // nogroup

using SessionProcess::dieWithParent;

void stopProcess(QProcess &process)
{
    SessionProcess::stop(process, 5000);
}

// Only root needs this, and only root may do it: otherwise the session runs as the test's own
// user, who owns the file already.
void handOver(const QString &path)
{
    if (::geteuid() == 0) [[maybe_unused]]
        const int rc = ::chown(QFile::encodeName(path).constData(), sessionUid, sessionGid);
}

// Writes a file the session's user will own; false when it cannot be opened or takes fewer bytes
// than given.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    handOver(path);
    return true;
}

} // namespace

QStringList WaylandSession::missingTools()
{
    return SessionProcess::missing(
        {"sway", "swaymsg", "waybar", "grim", "dbus-daemon", "dbus-send", "setpriv"});
}

WaylandSession::WaylandSession(const QString &home)
    : m_home(home), m_runtime(home + QStringLiteral("/runtime"))
{
    // Without root the launcher stays empty, and the lines built as launcher plus program start
    // the program directly.
    if (::geteuid() == 0) {
        // setpriv drops the parent-death signal with the change of user: ask it to set one
        // again for the program it runs.
        m_launcher = {QStringLiteral("setpriv"),
                      QStringLiteral("--reuid=%1").arg(sessionUid),
                      QStringLiteral("--regid=%1").arg(sessionGid),
                      QStringLiteral("--clear-groups"),
                      QStringLiteral("--pdeathsig=KILL"),
                      QStringLiteral("--")};
    }
    // The home comes first, as the others lie inside it. Each folder is handed over by itself
    // because chown here does not reach into subfolders.
    for (const QString &folder : {m_home, m_runtime, m_home + QStringLiteral("/.config"),
                                  m_home + QStringLiteral("/bin")}) {
        QDir().mkpath(folder);
        handOver(folder);
    }
    // Mode 755: others may enter and read the home, but only its owner may write there.
    QFile::setPermissions(m_home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther);
    // Mode 700, as the XDG base directory specification demands of a runtime folder.
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

WaylandSession::~WaylandSession()
{
    // The pointer helper gets 3 seconds to end by itself once its input closes, before it is
    // stopped by signal.
    if (m_pointer.state() != QProcess::NotRunning) {
        m_pointer.closeWriteChannel();
        if (!m_pointer.waitForFinished(3000))
            stopProcess(m_pointer);
    }
    // waybar and the app lose their display with sway and end.
    stopProcess(m_sway);
    // The bus goes last, since sway and the programs in the session were given its address.
    stopProcess(m_dbus);
}

// Copies a program into the session's bin folder, where the session's user can reach and run it
// even if the build tree is closed to that user. Returns the copy's path, or an empty string when
// copying failed.
QString WaylandSession::install(const QString &program) const
{
    const QString copy = m_home + QStringLiteral("/bin/") + QFileInfo(program).fileName();
    // QFile::copy does not overwrite, so a copy left from an earlier call would make it fail.
    QFile::remove(copy);
    if (!QFile::copy(program, copy))
        return {};
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther);
    return copy;
}

// Starts from the test's own environment and swaps out what ties it to the surrounding desktop.
// The result depends on how far start() has come, so take a fresh one for each program rather than
// keeping an old one.
QProcessEnvironment WaylandSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left in place, these could lead a program to the desktop of whoever runs the tests instead
    // of this session.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK", "QT_QPA_PLATFORM",
                             "SESSION_MANAGER", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    // Until the bus is up, an address that leads nowhere keeps programs from finding or launching
    // another bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_bus.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : m_bus);
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("none"));
    if (!m_wayland.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_wayland);
    if (!m_swaySocket.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    return env;
}

bool WaylandSession::start()
{
    // The bus first: sway hands its environment, the bus address with it, to waybar.
    int fds[2];
    if (::pipe(fds) != 0) {
        m_error = QStringLiteral("no pipe");
        return false;
    }
    m_dbus.setProcessEnvironment(environment());
    // This runs in the child between fork and exec, so it must keep to plain system calls.
    // Clearing the descriptor's flags keeps the pipe's write end open across exec, for the daemon
    // to print its address to.
    m_dbus.setChildProcessModifier([fd = fds[1]] {
        ::fcntl(fd, F_SETFD, 0);
        dieWithParent();
    });
    m_dbus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList dbusArguments = {
        QStringLiteral("dbus-daemon"), QStringLiteral("--session"), QStringLiteral("--nofork"),
        QStringLiteral("--address=unix:path=") + m_runtime + QStringLiteral("/bus"),
        QStringLiteral("--print-address=%1").arg(fds[1])};
    // As root the first word is setpriv and dbus-daemon one of its arguments; otherwise
    // dbus-daemon itself is the first word.
    const QStringList dbusLine = m_launcher + dbusArguments;
    m_dbus.start(dbusLine.first(), dbusLine.mid(1));
    ::close(fds[1]);
    const bool dbusStarted = m_dbus.waitForStarted();
    QByteArray address;
    char c = 0;
    // Reads up to the newline, or to end of file if the daemon dies first. That end of file can
    // only come because our own copy of the write end was closed above; with it open, this read
    // would block for good.
    while (dbusStarted && ::read(fds[0], &c, 1) == 1 && c != '\n')
        address.append(c);
    ::close(fds[0]);
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    m_bus = QString::fromUtf8(address);

    const QString waybarConfig = m_home + QStringLiteral("/waybar.json");
    const QString swayConfig = m_home + QStringLiteral("/sway.conf");
    if (!writeFile(waybarConfig,
                   QStringLiteral(R"({ "layer": "top", "position": "top", "height": %1,
  "modules-right": ["tray"], "tray": { "icon-size": 20, "spacing": 6 } }
)")
                       .arg(barHeight)
                       .toUtf8()) ||
        !writeFile(swayConfig, QStringLiteral("output HEADLESS-1 resolution 1280x800\n"
                                              "xwayland disable\n"
                                              "default_border none\n"
                                              "exec waybar -c %1\n")
                                   .arg(waybarConfig)
                                   .toUtf8())) {
        m_error = QStringLiteral("could not write the configuration");
        return false;
    }

    QProcessEnvironment swayEnv = environment();
    // The headless backend needs no screen and names its first output HEADLESS-1, the name the
    // configuration above sets the size for. Pixman renders in software, so no GPU is needed
    // either.
    swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    // Lets the compositor start although the machine offers it no input devices.
    swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    m_sway.setProcessEnvironment(swayEnv);
    m_sway.setChildProcessModifier(dieWithParent);
    m_sway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sway.setStandardOutputFile(QProcess::nullDevice());
    const QStringList swayLine =
        m_launcher + QStringList{QStringLiteral("sway"), QStringLiteral("-c"), swayConfig};
    m_sway.start(swayLine.first(), swayLine.mid(1));
    if (!m_sway.waitForStarted()) {
        m_error = QStringLiteral("sway did not start");
        return false;
    }

    // Sway's sockets appear in the runtime folder, which is ours alone; then waybar's tray
    // takes the watcher's name.
    QElapsedTimer waited;
    waited.start();
    // Gives up after 30 seconds, or as soon as sway ends. The time is checked between rounds, so a
    // slow dbus-send can stretch the wait beyond that.
    while (waited.elapsed() < 30000 && m_sway.state() == QProcess::Running) {
        const QDir runtime(m_runtime);
        // QDir::System is what makes the listing include sockets. The pattern keeps a name like
        // wayland-1 and drops wayland-1.lock.
        const QStringList displays =
            runtime.entryList({QStringLiteral("wayland-*")}, QDir::System)
                .filter(QRegularExpression(QStringLiteral("^wayland-\\d+$")));
        const QStringList ipc =
            runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (!displays.isEmpty() && !ipc.isEmpty()) {
            m_wayland = displays.first();
            m_swaySocket = m_runtime + u'/' + ipc.first();
            // Both sockets can exist well before waybar has its tray, so readiness is the
            // watcher's name having an owner on the bus. A program started earlier might find no
            // tray to put its icon in. A failed call returns no text and simply leads to another
            // round.
            if (run(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"),
                     QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                     QStringLiteral("string:org.kde.StatusNotifierWatcher")})
                    .contains("boolean true"))
                return true;
        }
        QThread::msleep(100);
    }
    m_error = m_sway.state() == QProcess::Running
                  ? QStringLiteral("waybar's tray did not come up")
                  : QStringLiteral("sway ended: ") + QString::number(m_sway.exitCode());
    return false;
}

// Starts a program in the session and returns at once, without checking that it came up. The
// caller owns the process, and destroying the QProcess kills a program still running.
std::unique_ptr<QProcess> WaylandSession::launch(const QString &program,
                                                 const QStringList &arguments,
                                                 const QProcessEnvironment &extra)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    // Inserted last, so the caller's values win over the session's.
    env.insert(extra);
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_home);
    process->setChildProcessModifier(dieWithParent);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList line = m_launcher + QStringList{program} + arguments;
    process->start(line.first(), line.mid(1));
    return process;
}

// Runs a tool in the session and returns its standard output, blocking for up to 15 seconds. A
// tool that cannot start or takes too long gives an empty result; the exit code is not looked at,
// so callers judge by the text.
QByteArray WaylandSession::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(m_home);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList line = m_launcher + QStringList{program} + arguments;
    process.start(line.first(), line.mid(1));
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

// Lists the windows in sway's layout tree, in the order of a depth-first walk. If swaymsg gives no
// usable JSON, the tree is an empty object and so is the list.
QList<WaylandSession::Window> WaylandSession::windows() const
{
    QList<Window> found;
    const QJsonObject tree =
        QJsonDocument::fromJson(
            run(QStringLiteral("swaymsg"),
                {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")}))
            .object();
    // A std::function because the lambda has to call itself. The flag travels down with the walk:
    // everything below a floating node counts as floating, even when it sits in that node's
    // ordinary child list.
    const std::function<void(const QJsonObject &, bool)> walk = [&](const QJsonObject &node,
                                                                    bool floating) {
        // Outputs, workspaces and plain containers carry no app_id, so they are walked through but
        // not listed.
        if (node.contains(QLatin1String("app_id")) &&
            !node.value(QLatin1String("app_id")).isNull()) {
            const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
            found.append({node.value(QLatin1String("app_id")).toString(),
                          QRect(rect.value(QLatin1String("x")).toInt(),
                                rect.value(QLatin1String("y")).toInt(),
                                rect.value(QLatin1String("width")).toInt(),
                                rect.value(QLatin1String("height")).toInt()),
                          floating});
        }
        for (const QJsonValue &child : node.value(QLatin1String("nodes")).toArray())
            walk(child.toObject(), floating);
        for (const QJsonValue &child : node.value(QLatin1String("floating_nodes")).toArray())
            walk(child.toObject(), true);
    };
    walk(tree, false);
    return found;
}

// Asks for the windows again about every 100 ms until one fits. The list is checked at least once,
// even with a time-out of 0, and the first fitting window in tree order is returned.
std::optional<WaylandSession::Window>
WaylandSession::waitForWindow(const std::function<bool(const Window &)> &fits, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    do {
        for (const Window &window : windows()) {
            if (fits(window))
                return window;
        }
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return std::nullopt;
}

bool WaylandSession::startPointer(const QString &tool)
{
    const QString program = install(tool);
    m_pointer.setProcessEnvironment(environment());
    m_pointer.setChildProcessModifier(dieWithParent);
    m_pointer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The size must match the output resolution in sway.conf, or positions would land elsewhere on
    // the screen.
    const QStringList line =
        m_launcher + QStringList{program, QStringLiteral("1280"), QStringLiteral("800")};
    m_pointer.start(line.first(), line.mid(1));
    if (!m_pointer.waitForStarted())
        return false;
    // Each wait gets a fresh 15 seconds, and fails early if the helper ends. The helper has to
    // announce itself with a line saying ready before commands are sent.
    while (!m_pointer.canReadLine()) {
        if (!m_pointer.waitForReadyRead(15000))
            return false;
    }
    return m_pointer.readLine().trimmed() == "ready";
}

// Sends one line and takes one line back. Reading the answer keeps the two in step: left unread,
// it would be taken for the answer to the next command.
bool WaylandSession::pointerCommand(const QByteArray &command)
{
    m_pointer.write(command + '\n');
    while (!m_pointer.canReadLine()) {
        if (!m_pointer.waitForReadyRead(15000))
            return false;
    }
    return m_pointer.readLine().trimmed() == "ok";
}

// Clicking at (100, 20) with button 1 sends "move 100 20", then "click 1". When the move is not
// confirmed, the click is not sent, so it cannot hit whatever lies under the old position.
bool WaylandSession::click(const QPoint &at, int button)
{
    return pointerCommand("move " + QByteArray::number(at.x()) + ' ' +
                          QByteArray::number(at.y())) &&
           pointerCommand("click " + QByteArray::number(button));
}

QImage WaylandSession::screenshot(const QString &path) const
{
    // grim runs as the session's user and may not write our folders: it hands the PNG over.
    const QByteArray png = run(QStringLiteral("grim"), {QStringLiteral("-")});
    // A failed grim leaves no data and so a null image.
    QImage image = QImage::fromData(png, "PNG");
    // The file gets the PNG bytes as grim made them. Failing to write it does not affect the
    // returned image.
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(png);
    }
    return image;
}
