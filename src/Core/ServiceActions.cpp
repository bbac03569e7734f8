#include "Core/ServiceActions.h"

#include "Core/ServerStop.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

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

// Whether the process now holding the id is the one listed: the same start time, or, when
// the scan could not read one, the same command. Checked after the handle was opened, so a
// process that passes it is the one the handle holds.
bool isListedProcess(const ProcessRef &process, ProcessControl &processes)
{
    if (process.startTime)
        return processes.startTime(process.pid) == process.startTime;
    return processes.commandName(process.pid) == process.command;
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
    stop(service, processes, StopScope::server, [done = std::move(done)](const StopReport &report) {
        if (done)
            done(report.isEmpty() ? StopOutcome::gone : report.front().outcome);
    });
}

QString shellQuoted(const QList<QByteArray> &arguments)
{
    QStringList words;
    for (const QByteArray &argument : arguments) {
        const bool plain =
            !argument.isEmpty() && std::all_of(argument.cbegin(), argument.cend(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != 0 && std::strchr("@%+=:,./_-", c));
            });
        if (plain) {
            words << QString::fromLatin1(argument);
            continue;
        }
        const bool control = std::any_of(argument.cbegin(), argument.cend(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        });
        if (!control && QByteArrayView(argument).isValidUtf8()) {
            words << u'\'' + QString::fromUtf8(argument).replace(u'\'', QStringLiteral("'\\''")) +
                         u'\'';
            continue;
        }
        QString escaped = QStringLiteral("$'");
        for (const char c : argument) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x7f || c == '\'' || c == '\\')
                escaped += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
            else
                escaped += QLatin1Char(c);
        }
        words << escaped + u'\'';
    }
    return words.join(u' ');
}

void copyCommandLine(const Service &service, Desktop &desktop, ProcessControl &processes)
{
    if (!service.hasProcess())
        return;
    const ProcessRef topmost{service.pid, service.command, service.startTime};
    if (!isListedProcess(topmost, processes))
        return;
    const std::optional<QList<QByteArray>> arguments = processes.commandLine(service.pid);
    // Read again after the read: the id may have passed to another process meanwhile.
    if (!arguments || arguments->isEmpty() || !isListedProcess(topmost, processes))
        return;
    desktop.setClipboardText(shellQuoted(*arguments));
}

StopPlan planStop(const Service &service, ProcessControl &processes, StopScope scope,
                  const QHash<qint32, qint64> &others)
{
    if (!service.hasProcess())
        return {}; // a container's port: nothing of ours to signal
    return ServerStop::plan(service, processes, scope, others);
}

void stop(const Service &service, ProcessControl &processes, StopScope scope,
          std::function<void(const StopReport &)> done, const QHash<qint32, qint64> &others)
{
    if (!service.hasProcess()) {
        // A container's port: only its engine may stop it (StopSequence::runContainer).
        if (done)
            done({});
        return;
    }
    ServerStop::start(service, processes, scope, std::move(done), others);
}

} // namespace ServiceActions
