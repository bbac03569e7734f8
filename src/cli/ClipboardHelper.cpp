// quillmarctl-clipboard: the clipboard behind `quillmarctl copy`, the one part of quillmarctl
// that needs QtGui, in a program of its own so that no other command loads it. quillmarctl
// runs it in its own place once it knows the address:
//
//   quillmarctl-clipboard --copy URL            puts URL on the clipboard, prints it, exits
//   quillmarctl-clipboard --hold-clipboard URL  the detached keeper that serves it meanwhile
//
// URL is http://localhost:PORT or https://localhost:PORT, nothing else.
#include "cli/ActionCommands.h"
#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "Core/ServiceActions.h"
#include "Platform/linux/LinuxDesktop.h"
#include "Platform/linux/Spawn.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <variant>

namespace {

// A clipboard holder that nobody has replaced gives up after this long.
constexpr std::chrono::hours clipboardHoldLimit{8};
// How long `copy` waits to see its text on the clipboard.
constexpr std::chrono::milliseconds clipboardCheckLimit{3000};

int failure(const QString &message)
{
    const QByteArray bytes =
        (QStringLiteral("quillmarctl: ") + TerminalText::sanitized(message) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return 1;
}

bool hasClipboard()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

// An X11 or Wayland clipboard is served by the program that set it and empties when that
// program ends, so a detached copy of ourselves holds it; we return once it shows. Fully
// detached: holding our stdout would keep `out=$(quillmarctl copy 3000)` waiting.
int copy(const QString &text)
{
    if (!hasClipboard())
        return failure(QStringLiteral("no clipboard on this display"));
    if (!Spawn::detached(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--hold-clipboard"), text}))
        return failure(QStringLiteral("could not start the clipboard holder"));
    QClipboard *clipboard = QGuiApplication::clipboard();
    QElapsedTimer waited;
    waited.start();
    while (clipboard->text() != text) {
        if (waited.elapsed() > clipboardCheckLimit.count())
            return failure(QStringLiteral("the clipboard did not take the address"));
        QEventLoop pause;
        QTimer::singleShot(50, &pause, &QEventLoop::quit);
        pause.exec();
    }
    const QByteArray line = (text + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

// Serves the address as the clipboard's contents until another program takes the clipboard
// over.
int hold(const Service &service)
{
    if (!hasClipboard())
        return 1;
    LinuxDesktop desktop;
    ServiceActions::copyURL(service, desktop);
    QClipboard *clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, QCoreApplication::instance(),
                     [clipboard](QClipboard::Mode mode) {
                         if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
                             QCoreApplication::quit();
                     });
    QTimer::singleShot(clipboardHoldLimit, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return CommandLine::exitUsage;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode != QStringLiteral("--copy") && mode != QStringLiteral("--hold-clipboard"))
        return CommandLine::exitUsage;
    // The address, read as quillmarctl reads the keeper's.
    const std::variant<CommandLine::Request, CommandLine::Exit> parsed =
        CommandLine::parse({QStringLiteral("--hold-clipboard"), QString::fromLocal8Bit(argv[2])});
    const CommandLine::Request *request = std::get_if<CommandLine::Request>(&parsed);
    if (!request || request->command != CommandLine::Command::holdClipboard)
        return CommandLine::exitUsage;
    Service service;
    service.port = request->ports.first();
    service.protocol = request->tls ? Protocol::https : Protocol::http;

    // Without a display QGuiApplication aborts instead of failing.
    if (!ActionCommands::hasDisplay())
        return failure(QStringLiteral("no display to reach a clipboard through (neither DISPLAY "
                                      "nor WAYLAND_DISPLAY is set)"));
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    if (mode == QStringLiteral("--copy"))
        return copy(service.url().toString());
    return hold(service);
}
