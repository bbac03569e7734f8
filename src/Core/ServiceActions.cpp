#include "Core/ServiceActions.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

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

// One process of a stop, held from SIGTERM to the forced stop, so both reach the same one.
struct StopTarget
{
    ProcessRef process;
    std::unique_ptr<ProcessHandle> handle;
    bool askNow = false; // SIGTERM at once; the others only meet the forced stop
    std::optional<ServiceActions::StopOutcome> outcome;
};

struct PendingStop
{
    std::vector<StopTarget> targets;
    std::function<void(const ServiceActions::StopReport &)> done;

    void finish()
    {
        ServiceActions::StopReport report;
        for (StopTarget &target : targets) {
            target.handle.reset();
            report.append(
                {target.process, target.outcome.value_or(ServiceActions::StopOutcome::gone)});
        }
        if (done)
            done(report);
    }
};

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

QList<ProcessRef> launcherGroup(const Service &service, ProcessControl &processes)
{
    if (!service.launcher || !service.hasProcess())
        return {};
    const ProcessRef &listed = *service.launcher;
    const std::optional<ProcessInfo> launcher = processes.info(listed.pid);
    if (!launcher || (listed.startTime && launcher->startTime != *listed.startTime))
        return {};
    QHash<qint32, QList<ProcessInfo>> children;
    for (const ProcessInfo &process : processes.allProcesses())
        children[process.ppid].append(process);
    // Its descendants, parents before children.
    QList<ProcessInfo> below;
    QList<qint32> queue{launcher->pid};
    QSet<qint32> seen{launcher->pid};
    while (!queue.isEmpty()) {
        const qint32 pid = queue.takeFirst();
        for (const ProcessInfo &child : children.value(pid)) {
            if (seen.contains(child.pid))
                continue;
            seen.insert(child.pid);
            below.append(child);
            queue.append(child.pid);
        }
    }
    if (!seen.contains(service.pid))
        return {}; // the server left it: not ours to stop through it
    QList<ProcessRef> group{ProcessRef{launcher->pid, launcher->command, launcher->startTime}};
    for (const ProcessInfo &process : std::as_const(below)) {
        if (process.pgrp == launcher->pgrp)
            group.append(ProcessRef{process.pid, process.command, process.startTime});
    }
    return group;
}

void stop(const Service &service, ProcessControl &processes, StopScope scope,
          std::function<void(const StopReport &)> done)
{
    auto pending = std::make_shared<PendingStop>();
    pending->done = std::move(done);
    if (!service.hasProcess()) {
        // A container's port: only its engine may stop it (StopSequence::runContainer).
        pending->finish();
        return;
    }
    const auto add = [&](const ProcessRef &process, bool askNow) {
        for (const StopTarget &target : pending->targets) {
            if (target.process.pid == process.pid)
                return;
        }
        StopTarget target;
        target.process = process;
        target.askNow = askNow;
        target.handle = processes.open(process.pid);
        if (!target.handle || !isListedProcess(process, processes)) {
            target.handle.reset();
            target.outcome = StopOutcome::gone;
        }
        pending->targets.push_back(std::move(target));
    };

    const ProcessRef topmost{service.pid, service.command, service.startTime};
    if (scope == StopScope::withLauncher) {
        // The launcher first, so that it does not start the server again meanwhile.
        for (const ProcessRef &process : launcherGroup(service, processes))
            add(process, true);
    }
    add(topmost, true);
    for (const ProcessRef &worker : service.workers)
        add(worker, false);
    // The topmost holder is the one that was listed first in the report.
    std::stable_partition(
        pending->targets.begin(), pending->targets.end(),
        [&](const StopTarget &target) { return target.process.pid == topmost.pid; });

    const auto ask = [](StopTarget &target) {
        switch (target.handle->sendSignal(SIGTERM)) {
        case SignalResult::delivered:
            return true;
        case SignalResult::gone:
            target.outcome = StopOutcome::gone;
            break;
        case SignalResult::notPermitted:
            // The existence test would fail for it as well: no forced stop either.
            target.outcome = StopOutcome::notPermitted;
            break;
        }
        target.handle.reset();
        return false;
    };
    // In the order they were added: the launcher's group, then the topmost holder.
    std::vector<StopTarget *> order;
    for (StopTarget &target : pending->targets)
        order.push_back(&target);
    std::stable_sort(order.begin(), order.end(), [&](const StopTarget *a, const StopTarget *b) {
        return (a->process.pid == topmost.pid) < (b->process.pid == topmost.pid);
    });
    bool asked = false;
    for (StopTarget *target : order) {
        if (target->askNow && target->handle)
            asked = ask(*target) || asked;
    }
    if (!asked) {
        // The topmost holder is gone already: its workers are the server now.
        for (StopTarget &target : pending->targets) {
            if (!target.askNow && target.handle)
                asked = ask(target) || asked;
        }
    }
    bool anyHeld = false;
    for (const StopTarget &target : pending->targets)
        anyHeld = anyHeld || target.handle;
    if (!anyHeld) {
        pending->finish();
        return;
    }

    // Precise: the refresh that follows a stop is due 0.1 s before this and must stay first.
    QTimer::singleShot(stopGracePeriod, Qt::PreciseTimer, [pending] {
        for (StopTarget &target : pending->targets) {
            if (!target.handle)
                continue;
            ProcessHandle &handle = *target.handle;
            if (handle.sendSignal(0) != SignalResult::delivered || handle.hasExited()) {
                target.outcome = StopOutcome::stopped;
                continue;
            }
            target.outcome = handle.sendSignal(SIGKILL) == SignalResult::delivered
                                 ? StopOutcome::killed
                                 : StopOutcome::stopped;
        }
        pending->finish();
    });
}

} // namespace ServiceActions
