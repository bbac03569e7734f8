#include "Core/ServiceActions.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <array>
#include <csignal>
#include <memory>

namespace {

const QString addressPrefix = QStringLiteral("http://localhost:");

// A folder action acts only on an absolute path: anything else could be read as an option
// by the program it is handed to.
std::optional<QString> folderOf(const Service &service)
{
    if (!service.folderPath || !service.folderPath->startsWith(u'/'))
        return std::nullopt;
    return service.folderPath;
}

// How each terminal emulator is told its starting folder, besides the working directory it
// is started in (which is all xterm goes by).
struct Terminal
{
    QStringView name;
    QStringView option; // empty: none
    bool joined;        // "--option=DIR" rather than "--option DIR"
    QStringView subcommand = {};
};

// The common emulators, in the order tried when there is no x-terminal-emulator.
constexpr std::array<Terminal, 10> terminals{{
    {u"gnome-terminal", u"--working-directory", true},
    {u"xfce4-terminal", u"--working-directory", true},
    {u"terminator", u"--working-directory", true},
    {u"konsole", u"--workdir", false},
    {u"kitty", u"--directory", false},
    {u"alacritty", u"--working-directory", false},
    {u"foot", u"--working-directory", true},
    {u"tilix", u"--working-directory", true},
    {u"wezterm", u"--cwd", false, u"start"},
    {u"xterm", {}, false},
}};

const Terminal *terminalNamed(QStringView name)
{
    for (const Terminal &terminal : terminals) {
        if (terminal.name == name)
            return &terminal;
    }
    return nullptr;
}

QStringList terminalArguments(const Terminal *terminal, const QString &folder)
{
    if (!terminal || terminal->option.isEmpty())
        return {};
    QStringList arguments;
    if (!terminal->subcommand.isEmpty())
        arguments << terminal->subcommand.toString();
    if (terminal->joined)
        arguments << terminal->option.toString() + u'=' + folder;
    else
        arguments << terminal->option.toString() << folder;
    return arguments;
}

struct Launch
{
    QString program;
    QStringList arguments;
};

// Debian's x-terminal-emulator is a chain of links to the emulator the administrator chose,
// often to a ".wrapper" script that only understands xterm's options; the emulator itself
// sits beside it. An emulator we do not know gets the working directory alone.
std::optional<Launch> chosenTerminal(Desktop &desktop, const QString &folder)
{
    const QString alternative = desktop.findExecutable(QStringLiteral("x-terminal-emulator"));
    if (alternative.isEmpty())
        return std::nullopt;
    QString program = desktop.resolveLinks(alternative);
    if (program.isEmpty() || !desktop.isExecutableFile(program))
        return std::nullopt;
    QString name = QFileInfo(program).fileName();
    if (name.endsWith(QStringLiteral(".wrapper"))) {
        name.chop(8);
        const QString unwrapped = QFileInfo(program).dir().filePath(name);
        if (terminalNamed(name) && desktop.isExecutableFile(unwrapped))
            program = unwrapped;
        else
            name.clear(); // the wrapper stays, with no option it would not know
    }
    return Launch{program, terminalArguments(terminalNamed(name), folder)};
}

std::optional<Launch> installedTerminal(Desktop &desktop, const QString &folder)
{
    for (const Terminal &terminal : terminals) {
        const QString program = desktop.findExecutable(terminal.name.toString());
        if (!program.isEmpty())
            return Launch{program, terminalArguments(&terminal, folder)};
    }
    return std::nullopt;
}

// Holds the process from SIGTERM to the forced stop, so both reach the same one.
struct PendingStop
{
    std::unique_ptr<ProcessHandle> handle;
    std::function<void(ServiceActions::StopOutcome)> done;

    void finish(ServiceActions::StopOutcome outcome)
    {
        handle.reset();
        if (done)
            done(outcome);
    }
};

// Whether the process behind `handle` is the one the scan listed: the same start time, or,
// when the scan could not read one, the same command. The handle was opened before this
// check, so a process that passes it is the one the handle holds.
bool isListedProcess(const Service &service, ProcessControl &processes)
{
    if (service.startTime)
        return processes.startTime(service.pid) == service.startTime;
    return processes.commandName(service.pid) == service.command;
}

} // namespace

namespace ServiceActions {

QStringList editorLaunchers()
{
    return {
        QStringLiteral("/usr/local/bin/code"),
        QStringLiteral("/opt/homebrew/bin/code"),
        QStringLiteral("/usr/local/bin/cursor"),
        QStringLiteral("/opt/homebrew/bin/cursor"),
        // Where Linux packages put them: Debian's and Microsoft's packages, snaps, flatpaks.
        QStringLiteral("/usr/bin/code"),
        QStringLiteral("/snap/bin/code"),
        QStringLiteral("/var/lib/flatpak/exports/bin/com.visualstudio.code"),
        QStringLiteral("/usr/bin/cursor"),
    };
}

void openInBrowser(const Service &service, Desktop &desktop)
{
    desktop.openUrl(service.url());
}

void copyURL(const Service &service, Desktop &desktop)
{
    desktop.setClipboardText(addressPrefix + QString::number(service.port));
}

void copyPort(const Service &service, Desktop &desktop)
{
    desktop.setClipboardText(QString::number(service.port));
}

void revealInFinder(const Service &service, Desktop &desktop)
{
    if (const std::optional<QString> folder = folderOf(service))
        desktop.revealFolder(*folder);
}

void openInTerminal(const Service &service, Desktop &desktop)
{
    const std::optional<QString> folder = folderOf(service);
    if (!folder)
        return;
    std::optional<Launch> launch = chosenTerminal(desktop, *folder);
    if (!launch)
        launch = installedTerminal(desktop, *folder);
    if (launch)
        desktop.startDetached(launch->program, launch->arguments, *folder);
}

void openInEditor(const Service &service, Desktop &desktop)
{
    openInEditor(service, desktop, editorLaunchers());
}

void openInEditor(const Service &service, Desktop &desktop, const QStringList &launchers)
{
    const std::optional<QString> folder = folderOf(service);
    if (!folder)
        return;
    for (const QString &launcher : launchers) {
        if (desktop.isExecutableFile(launcher)) {
            // Detached: a launcher that keeps its output open would otherwise hold the
            // interface until it exits.
            desktop.startDetached(launcher, {*folder}, QString());
            return;
        }
    }
    desktop.revealFolder(*folder);
}

void stop(const Service &service, ProcessControl &processes, std::function<void(StopOutcome)> done)
{
    auto pending = std::make_shared<PendingStop>();
    pending->done = std::move(done);
    pending->handle = processes.open(service.pid);
    if (!pending->handle || !isListedProcess(service, processes)) {
        pending->finish(StopOutcome::gone);
        return;
    }

    switch (pending->handle->sendSignal(SIGTERM)) {
    case SignalResult::delivered:
        break;
    case SignalResult::gone:
        pending->finish(StopOutcome::gone);
        return;
    case SignalResult::notPermitted:
        // The existence test would fail for it as well: no forced stop either.
        pending->finish(StopOutcome::notPermitted);
        return;
    }

    // Precise: the refresh that follows a stop is due 0.1 s before this and must stay first.
    QTimer::singleShot(stopGracePeriod, Qt::PreciseTimer, [pending] {
        ProcessHandle &handle = *pending->handle;
        if (handle.sendSignal(0) != SignalResult::delivered || handle.hasExited()) {
            pending->finish(StopOutcome::stopped);
            return;
        }
        const SignalResult killed = handle.sendSignal(SIGKILL);
        pending->finish(killed == SignalResult::delivered ? StopOutcome::killed
                                                          : StopOutcome::stopped);
    });
}

} // namespace ServiceActions
