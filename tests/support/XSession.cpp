#include "XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Children die with us, even when we are killed.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

QStringList XSession::missingTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing;
}

XSession::XSession(const QString &home) : m_home(home)
{
    const QString runtime = m_home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
}

XSession::~XSession()
{
    stopProcess(m_trayer);
    stopProcess(m_xvfb);
}

bool XSession::start(bool withTray)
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
    QByteArray number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (number.isEmpty())
        return false;
    m_display = u':' + QString::fromLatin1(number);
    if (!withTray)
        return true;

    m_trayer.setProcessEnvironment(environment());
    m_trayer.setChildProcessModifier(dieWithParent);
    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                    QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                    QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    if (!m_trayer.waitForStarted())
        return false;
    return waitForWindow(QStringLiteral("trayer"), [](const QRect &) { return true; }).has_value();
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    env.insert(QStringLiteral("HOME"), m_home);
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
