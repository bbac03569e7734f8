/*
 * Carries out the command line's stop, open and copy actions on servers found by a fresh scan.
 * Each action builds its own `ServiceStore`, refreshes it once while a local event loop waits, and
 * picks services from the result by port or, for stop, also by process id. Stopping goes in strict
 * phases: match, merge the ports of one process or container, plan, merge overlapping jobs,
 * signal, then report as text or JSON. The plans must be read while the processes still run,
 * because the later phases look up by process key what was planned and what came of it. Opening
 * and copying first probe the one server, so that the address has the right scheme, and then hand
 * it to another program. The int results serve as exit statuses, 1 for a failure.
 */
#include "cli/ActionCommands.h"

#include "cli/HelperProgram.h"
#include "cli/TerminalText.h"
#include "Core/ContainerSource.h"
#include "Core/HealthChecker.h"
#include "Core/Launchers.h"
#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"
#include "Core/StopSequence.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/Spawn.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace {

// How long `open` waits for xdg-open's answer. Outside a desktop it knows, xdg-open may run the
// browser itself and wait for it: still running then counts as started.
constexpr std::chrono::milliseconds openerWait{2000};

// Flushes at each call, so that lines sent to stdout and stderr appear in the order of the calls
// even when both go to the same file or pipe.
void print(const QString &text, FILE *stream = stdout)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Returns 1 so that a caller can end with `return failure(...)`. The whole message is sanitized
// here, so callers may pass text from other programs as it is; the line break is added afterwards.
int failure(const QString &message)
{
    print(QStringLiteral("quillmarctl: ") + TerminalText::sanitized(message) + u'\n', stderr);
    return 1;
}

// The services listed now, without probes: acting needs only who listens where.
QList<Service> scanServices(ServiceStore &store)
{
    // The signal is connected before the future is set, since a watcher given its future first
    // could finish unnoticed.
    QFutureWatcher<void> cycle;
    QEventLoop loop;
    QObject::connect(&cycle, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    cycle.setFuture(store.refresh());
    // A refresh that is already done needs no loop. One that finishes between this check and
    // exec() is not lost: the watcher reports through events, which are delivered only once the
    // loop runs.
    if (!cycle.isFinished())
        loop.exec();
    return store.services();
}

// The lambdas hold their sources by shared pointer, so these live as long as the store that calls
// them. The prober answers `unknown` at once instead of connecting to the server; an action that
// needs the protocol asks for it through withProbedProtocol().
std::unique_ptr<ServiceStore> makeStore(SourceKind kind)
{
    ServiceStore::Dependencies deps;
    deps.readOnlySettings = true; // the settings are the app's
    std::shared_ptr<ListenerSource> source = makeListenerSource(kind);
    deps.scanner = [source] { return PortScanner::scan(*source); };
    auto containers = std::make_shared<ContainerSource>();
    deps.containerScanner = [containers] { return containers->services(); };
    deps.prober = [](qint64, Protocol) { return QtFuture::makeReadyFuture(Health::unknown()); };
    return std::make_unique<ServiceStore>(std::move(deps));
}

// Returns a copy of the first listed service on the port, since the store it came from ends with
// this call; nullopt when nothing is listed there.
std::optional<Service> serviceOnPort(qint64 port, SourceKind source)
{
    const std::unique_ptr<ServiceStore> store = makeStore(source);
    for (const Service &service : scanServices(*store)) {
        if (service.port == port)
            return service;
    }
    return std::nullopt;
}

// The service with what its socket speaks, from one probe: its address is https:// when
// the server answers only over TLS.
Service withProbedProtocol(Service service)
{
    // Waits as scanServices() does: connect, set the future, and run the loop only if the probe is
    // still under way.
    QFutureWatcher<Health> probe;
    QEventLoop loop;
    QObject::connect(&probe, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    probe.setFuture(HealthChecker::check(service.port));
    if (!probe.isFinished())
        loop.exec();
    // A cancelled probe finishes without a result, and result() may not be called then; the
    // service keeps the protocol it was listed with.
    if (probe.future().resultCount() > 0)
        service.protocol = probe.future().result().protocol();
    return service;
}

// The wording for people; JSON gets outcomeKey() instead. Without a default case the compiler can
// point out an outcome that was added but not handled here, so the final return serves only a
// value outside the enumeration.
QString outcomeText(ServiceActions::StopOutcome outcome)
{
    switch (outcome) {
    case ServiceActions::StopOutcome::stopped:
        return QStringLiteral("stopped");
    case ServiceActions::StopOutcome::killed:
        return QStringLiteral("killed after the grace period");
    case ServiceActions::StopOutcome::notPermitted:
        return QStringLiteral("not permitted");
    case ServiceActions::StopOutcome::gone:
        return QStringLiteral("gone already");
    case ServiceActions::StopOutcome::left:
        return QStringLiteral("left running");
    }
    return QString();
}

// One process, however many ports it listens on: it gets one SIGTERM, not one per port.
QString processKey(const Service &service)
{
    // The start time tells a process from a later one that was given the same pid. Process 4120
    // started at 88213 gives "4120/88213", and "4120/?" when the start time is not known.
    return QString::number(service.pid) + u'/' +
           (service.startTime ? QString::number(*service.startTime) : QStringLiteral("?"));
}

// The JSON names of the outcomes, single words that scripts compare against: changing one changes
// the output format, while outcomeText() can be reworded freely.
QString outcomeKey(ServiceActions::StopOutcome outcome)
{
    switch (outcome) {
    case ServiceActions::StopOutcome::stopped:
        return QStringLiteral("stopped");
    case ServiceActions::StopOutcome::killed:
        return QStringLiteral("killed");
    case ServiceActions::StopOutcome::notPermitted:
        return QStringLiteral("notPermitted");
    case ServiceActions::StopOutcome::gone:
        return QStringLiteral("gone");
    case ServiceActions::StopOutcome::left:
        return QStringLiteral("left");
    }
    return QString();
}

// Every other listed server's holders, with their ports: a job never takes one along. The
// servers stopped by the same command are no others: a runner of two servers both stopped
// with their launcher goes too.
QHash<qint32, qint64> othersOf(const Service &service, const QList<Service> &listed,
                               const QSet<QString> &stopping)
{
    // Keyed by pid, with the port as the value. A pid met under several ports keeps the last one
    // listed, because insert() replaces the earlier value.
    QHash<qint32, qint64> others;
    for (const Service &other : listed) {
        if (other.id() == service.id() || other.container || stopping.contains(other.id()))
            continue;
        others.insert(other.pid, other.port);
        for (const ProcessRef &worker : other.workers)
            others.insert(worker.pid, other.port);
    }
    return others;
}

// Prefers the full command line and falls back to the short command name when there is none. Both
// are set by the process itself, hence the sanitizing before they reach the terminal.
QString processText(const ServiceActions::StoppedProcess &p)
{
    return TerminalText::sanitized(p.commandLine.isEmpty() ? p.process.command : p.commandLine);
}

// `%1` occurs twice in the text and a single arg() fills both places, so the suggested command
// names the same port as the message.
QString launcherLeftText(const Service &service, const ProcessRef &launcher)
{
    return QStringLiteral("%1: its launcher `%2` (pid %3) is still running and will start it "
                          "again; `quillmarctl stop %1 --with-launcher` stops both\n")
        .arg(service.port)
        .arg(TerminalText::sanitized(service.launcherCommand))
        .arg(launcher.pid);
}

// Has two forms. A dry run, or a stop that includes a launcher, gets a heading and one line per
// process with the reason for it; any other stop gets one line, such as "3000 (pid 4120, node):
// stopped". Asking for the launcher when the service has none therefore still gives the short
// form. `launcherLeft` is printed only in the short form, and stop() sets it only for that one.
QString stopText(const Service &service, const ServiceActions::StopReport &report,
                 const QStringList &notes, const ActionCommands::StopOptions &options,
                 const std::optional<ProcessRef> &launcherLeft)
{
    QString text;
    const bool job = options.withLauncher && service.launcher;
    if (options.dryRun || job) {
        // One line per process: what it is to the server, and what came of it.
        const QString launcher = job ? QStringLiteral(" with its launcher `%1`")
                                           .arg(TerminalText::sanitized(service.launcherCommand))
                                     : QString();
        // The three strings go in through one arg() call, which substitutes them in a single pass:
        // a "%5" inside a command name stays as it is instead of being replaced by the launcher's
        // text.
        text +=
            QStringLiteral("%1 (pid %2, %3)%4%5:\n")
                .arg(service.port)
                .arg(service.pid)
                .arg(TerminalText::sanitized(service.command),
                     options.dryRun ? QStringLiteral(" would be stopped") : QString(), launcher);
        // `left` is tested before the dry run, because a plan already marks the processes it would
        // spare, and these must not read as if they would be stopped.
        for (const ServiceActions::StoppedProcess &p : report) {
            const QString note = TerminalText::sanitized(p.note);
            QString how;
            if (p.outcome == ServiceActions::StopOutcome::left)
                how = QStringLiteral("left running: %1").arg(note);
            else if (options.dryRun)
                how = note;
            else
                how = QStringLiteral("%1 (%2)").arg(outcomeText(p.outcome), note);
            text += QStringLiteral("  %1 %2: %3\n").arg(p.process.pid).arg(processText(p), how);
        }
        for (const QString &note : notes)
            text += QStringLiteral("  note: %1\n").arg(TerminalText::sanitized(note));
        return text;
    }
    // An empty report means that no process was found to act on, which is told as "gone already";
    // this check also keeps front() from being called on an empty list.
    if (report.size() <= 1) {
        const ServiceActions::StopOutcome outcome =
            report.isEmpty() ? ServiceActions::StopOutcome::gone : report.front().outcome;
        text += QStringLiteral("%1 (pid %2, %3): %4\n")
                    .arg(service.port)
                    .arg(service.pid)
                    .arg(TerminalText::sanitized(service.command), outcomeText(outcome));
    } else {
        // A server of several processes: each one, the topmost first.
        QStringList parts;
        // Gives, for example, "3000: 4100 npm: stopped; 4120 node: killed after the grace period".
        for (const ServiceActions::StoppedProcess &p : report)
            parts << QStringLiteral("%1 %2: %3")
                         .arg(p.process.pid)
                         .arg(TerminalText::sanitized(p.process.command), outcomeText(p.outcome));
        text += QStringLiteral("%1: %2\n").arg(service.port).arg(parts.join(QStringLiteral("; ")));
    }
    for (const QString &note : notes)
        text += QStringLiteral("%1: %2\n").arg(service.port).arg(TerminalText::sanitized(note));
    if (launcherLeft)
        text += launcherLeftText(service, *launcherLeft);
    return text;
}

// Strings go in unsanitized here: stop() passes the finished JSON through sanitizedJson() as a
// whole. A service without a launcher gets null for it, and likewise a process without a known
// start time.
QJsonObject stopDocument(const Service &service, const ServiceActions::StopReport &report,
                         const QStringList &notes, const ActionCommands::StopOptions &options,
                         const std::optional<ProcessRef> &launcherLeft)
{
    QJsonArray processes;
    for (const ServiceActions::StoppedProcess &p : report) {
        // A process left alone keeps the outcome "left" even in a dry run, which sets it apart
        // from those with null, the ones that would be signalled.
        const bool left = p.outcome == ServiceActions::StopOutcome::left;
        processes.append(QJsonObject{
            {QStringLiteral("pid"), p.process.pid},
            {QStringLiteral("startTime"), p.process.startTime
                                              ? QJsonValue(qint64(*p.process.startTime))
                                              : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("command"), p.process.command},
            {QStringLiteral("commandLine"), p.commandLine},
            {QStringLiteral("reason"), p.note},
            {QStringLiteral("signalled"),
             !left && !options.dryRun && p.outcome != ServiceActions::StopOutcome::gone},
            // In a dry run: null for a process that would be signalled.
            {QStringLiteral("outcome"), options.dryRun && !left
                                            ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(outcomeKey(p.outcome))},
        });
    }
    // `stillRunning` speaks of a real stop of the server alone, since stop() passes a remaining
    // launcher only after one.
    QJsonValue launcher(QJsonValue::Null);
    if (service.launcher)
        launcher = QJsonObject{{QStringLiteral("pid"), service.launcher->pid},
                               {QStringLiteral("commandLine"), service.launcherCommand},
                               {QStringLiteral("stillRunning"), launcherLeft.has_value()}};
    return QJsonObject{
        {QStringLiteral("port"), service.port},
        {QStringLiteral("pid"), service.pid},
        {QStringLiteral("command"), service.command},
        {QStringLiteral("withLauncher"), options.withLauncher},
        {QStringLiteral("dryRun"), options.dryRun},
        {QStringLiteral("launcher"), launcher},
        {QStringLiteral("processes"), processes},
        {QStringLiteral("notes"), QJsonArray::fromStringList(notes)},
    };
}

} // namespace

namespace ActionCommands {

bool hasDisplay()
{
    // Qt accepts a list of platforms separated by semicolons, each with options after a colon.
    // Only the first name counts here: "wayland;xcb" gives "wayland", and "offscreen:size=800x600"
    // would give "offscreen".
    const QString platform =
        qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    // A variable that is set but empty counts as no display.
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Without one, QGuiApplication aborts instead of failing.
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform == QStringLiteral("xcb"))
        return x11;
    // Matches by prefix, so that variants such as "wayland-egl" are held to the same condition.
    if (platform.startsWith(QStringLiteral("wayland")))
        return wayland;
    // Other platforms, offscreen among them, are taken to need neither display server.
    return true;
}

// Builds on hasDisplay(), which lets offscreen and minimal through because they can start without
// a display server; they have to be excluded here by name.
bool hasClipboard()
{
    // The platforms without one; the clipboard helper asks the platform it gets.
    const QString platform =
        qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    return hasDisplay() && platform != QStringLiteral("offscreen") &&
           platform != QStringLiteral("minimal");
}

// Returns 1 when nothing matched, when a process could not be signalled for lack of permission, or
// when a container's engine refused or did not answer. A port or pid that is not listed only gets
// a line on stderr: for ports 3000 and 9999 with only 3000 listed, 3000 is stopped and the result
// depends on that stop alone.
int stop(const QList<qint64> &ports, const QList<qint64> &pids, SourceKind source,
         const StopOptions &options)
{
    const std::unique_ptr<ServiceStore> store = makeStore(source);
    QList<Service> matched;
    QSet<qint64> foundPorts;
    QSet<qint64> foundPids;
    // Kept as a whole for the rest of the function: othersOf() needs the complete scan, while the
    // store's own list shrinks with each removeService() below.
    const QList<Service> listed = scanServices(*store);
    for (const Service &service : listed) {
        const bool byPort = ports.contains(service.port);
        // A container has no process: no process id names it.
        const bool byPid = service.hasProcess() && pids.contains(service.pid);
        if (!byPort && !byPid)
            continue;
        // Added once even when both its port and its pid were asked for. The two sets below are
        // filled separately, so that neither request is reported as not found.
        matched.append(service);
        if (byPort)
            foundPorts.insert(service.port);
        if (byPid)
            foundPids.insert(service.pid);
    }
    for (qint64 port : ports) {
        if (!foundPorts.contains(port))
            print(QStringLiteral("quillmarctl: no listed server on port %1\n").arg(port), stderr);
    }
    for (qint64 pid : pids) {
        if (!foundPids.contains(pid))
            print(QStringLiteral("quillmarctl: no listed server has process id %1\n").arg(pid),
                  stderr);
    }
    if (matched.isEmpty())
        return 1;

    // The stops started below get this object and the store by reference. Both have to outlive
    // them, which the wait for every answer ensures.
    LinuxProcessControl processes;
    const ServiceActions::StopScope scope = options.withLauncher
                                                ? ServiceActions::StopScope::withLauncher
                                                : ServiceActions::StopScope::server;
    QHash<QString, ServiceActions::StopReport> reports; // by topmost process
    QHash<QString, ServiceActions::StopPlan> plans;
    QList<Service> stopped; // one per process, in port order
    // Holds what has been accepted for stopping, process keys and container ids alike; nothing is
    // signalled until the plans are complete.
    QSet<QString> started;
    QList<Service> containers; // one per container, however many ports it publishes
    QSet<QString> stopping;
    // Filled completely before the next loop, because othersOf() must know every server being
    // stopped even while the first one is handled.
    for (const Service &service : std::as_const(matched))
        stopping.insert(service.id());
    // Taken by value, since its launcher may be replaced below; the entries in `matched` and
    // `listed` stay as scanned.
    for (Service service : std::as_const(matched)) {
        if (service.container) {
            if (started.contains(service.container->id))
                continue;
            started.insert(service.container->id);
            containers.append(service);
            if (options.withLauncher)
                print(QStringLiteral("quillmarctl: port %1 is a container's; its engine stops "
                                     "it, without a launcher\n")
                          .arg(service.port),
                      stderr);
            continue;
        }
        const QString key = processKey(service);
        // A further port of a process already accepted. With process 4120 on ports 3000 and 3001,
        // the first one listed stands for both, and the other only leaves the store's list.
        if (started.contains(key)) {
            store->removeService(service);
            continue;
        }
        started.insert(key);
        if (options.withLauncher && stopping.size() > 1) {
            // The listing held each job below every other server; the servers stopped with
            // this one no longer count, so a runner of them all is the job's top now.
            const std::optional<Launchers::Top> top =
                Launchers::findTop(service, othersOf(service, listed, stopping), processes);
            // Only a top that restarts its server replaces the launcher from the listing;
            // otherwise that one stays. The plan, the merging of jobs and the report all use the
            // launcher set here.
            if (top && top->restarts) {
                service.launcher =
                    ProcessRef{top->process.pid, top->process.command, top->process.startTime};
                service.launcherCommand = Launchers::commandText(top->arguments);
            }
        }
        stopped.append(service);
        if (options.withLauncher && !service.launcher)
            print(QStringLiteral("quillmarctl: no watcher or script runner restarts the server "
                                 "on port %1; stopping the server alone\n")
                      .arg(service.port),
                  stderr);
    }
    // What each is and what it leaves, read before anything is signalled.
    for (const Service &service : std::as_const(stopped))
        plans.insert(processKey(service),
                     ServiceActions::planStop(service, processes, scope,
                                              othersOf(service, listed, stopping)));
    // A server whose holder another one's job takes along is stopped by that job alone, so
    // that no process is signalled twice.
    QHash<QString, QString> stoppedWith; // by topmost process: the key of the stop that does it
    // Only jobs that include a launcher are compared. takes() tells whether the plan of `by` would
    // signal the process of `service`; a process the plan merely lists as left does not count.
    if (options.withLauncher) {
        const auto takes = [&](const Service &by, const Service &service) {
            const ServiceActions::StopReport &planned = plans[processKey(by)].processes;
            return std::any_of(planned.cbegin(), planned.cend(), [&](const auto &p) {
                return p.process.pid == service.pid &&
                       p.outcome != ServiceActions::StopOutcome::left;
            });
        };
        for (qsizetype i = 0; i < stopped.size(); ++i) {
            // Say servers A and B share one runner, so each plan takes the other along. For A, B
            // comes later and the taking is mutual, so A keeps its own stop; for B, A comes
            // earlier, so B is stopped with A. A one-way taking counts in either order. `j != i`
            // is needed because a job's plan includes its own server.
            for (qsizetype j = 0; j < stopped.size(); ++j) {
                // One job taking the other along both ways: the first one stops it.
                if (j != i && takes(stopped[j], stopped[i]) &&
                    (j < i || !takes(stopped[i], stopped[j]))) {
                    stoppedWith.insert(processKey(stopped[i]), processKey(stopped[j]));
                    break;
                }
            }
        }
        // A job taken along by one that is itself taken along: the outermost one.
        for (auto it = stoppedWith.begin(); it != stoppedWith.end(); ++it) {
            // Follows the chain to its end: with C stopped with B and B with A, C's entry becomes
            // A, the only one of the three with a report of its own. The step count bounds the
            // walk should the entries form a ring.
            for (qsizetype step = 0; step < stopped.size() && stoppedWith.contains(it.value());
                 ++step)
                it.value() = stoppedWith.value(it.value());
        }
    }
    QHash<QString, qint64> portOf; // by topmost process
    for (const Service &service : std::as_const(stopped)) {
        portOf.insert(processKey(service), service.port);
        // Out of the list before any stop starts: each one's others leave them out too.
        store->removeService(service);
    }

    QHash<QString, StopSequence::ContainerOutcome> containerOutcomes; // by container id
    // A dry run skips all of this and reports from the plans alone.
    if (!options.dryRun) {
        QEventLoop loop;
        // Counts the stops not yet answered and is raised before each start, so that an answer
        // given within the call itself is counted correctly. Such an answer may bring the count to
        // 0 early; its quit() has no effect then, because the loop is not running yet.
        qsizetype pending = 0;
        for (const Service &service : std::as_const(containers)) {
            ++pending;
            // The id is captured by copy because the callback may run after this iteration, when
            // `service` no longer refers to anything; the other captures are locals that last
            // until the loop has ended. The key in the process stops below is copied for the same
            // reason.
            StopSequence::runContainer(
                *store, service,
                [&, id = service.container->id](StopSequence::ContainerOutcome outcome) {
                    containerOutcomes.insert(id, outcome);
                    if (--pending == 0)
                        loop.quit();
                });
        }
        for (const Service &service : std::as_const(stopped)) {
            const QString key = processKey(service);
            if (stoppedWith.contains(key))
                continue;
            ++pending;
            StopSequence::run(*store, service, processes, scope,
                              [&, key](const ServiceActions::StopReport &report) {
                                  reports.insert(key, report);
                                  if (--pending == 0)
                                      loop.quit();
                              });
        }
        // Entered only while answers are outstanding; with none, nothing would be left to end the
        // loop.
        if (pending > 0)
            loop.exec();
    }

    bool refused = false;
    QJsonArray documents;
    QString text;
    for (const Service &service : std::as_const(containers)) {
        const ContainerRef &container = *service.container;
        // An unnamed container is shown by the first 12 characters of its id.
        const QString name = container.name.isEmpty() ? container.id.left(12) : container.name;
        std::optional<StopSequence::ContainerOutcome> outcome;
        if (!options.dryRun) {
            // A container without a recorded answer counts as `noAnswer`, which makes the command
            // return 1 just as a refusal does.
            outcome =
                containerOutcomes.value(container.id, StopSequence::ContainerOutcome::noAnswer);
            refused = refused || outcome == StopSequence::ContainerOutcome::refused ||
                      outcome == StopSequence::ContainerOutcome::noAnswer;
        }
        const QString how = outcome ? StopSequence::outcomeText(*outcome)
                                    : QStringLiteral("its engine would be asked to stop it");
        if (options.json)
            documents.append(
                QJsonObject{{QStringLiteral("port"), service.port},
                            {QStringLiteral("container"), name},
                            {QStringLiteral("dryRun"), options.dryRun},
                            {QStringLiteral("outcome"), outcome ? QJsonValue(how) : QJsonValue()}});
        else
            text += QStringLiteral("container %1: %2\n").arg(TerminalText::sanitized(name), how);
    }
    for (const Service &service : std::as_const(stopped)) {
        const QString key = processKey(service);
        // The key is that of the stop that did the work, as `reports` has no entry under this
        // server's own. `refused` is not updated here: the other server's turn in this loop goes
        // through the full report, these processes included.
        if (const auto with = stoppedWith.constFind(key); with != stoppedWith.cend()) {
            // Its processes as the other stop reports them.
            const ServiceActions::StopReport all =
                options.dryRun ? plans.value(*with).processes : reports.value(*with);
            // Narrowed to this server's holder and workers; the rest of the job appears under the
            // other port.
            ServiceActions::StopReport report;
            for (const ServiceActions::StoppedProcess &p : all) {
                if (p.process.pid == service.pid ||
                    std::any_of(service.workers.cbegin(), service.workers.cend(),
                                [&](const ProcessRef &w) { return w.pid == p.process.pid; }))
                    report.append(p);
            }
            const qint64 port = portOf.value(*with);
            if (options.json) {
                // Notes and a remaining launcher are left out, and `stoppedWith` names the port
                // whose entry covers the whole job.
                QJsonObject document = stopDocument(service, report, {}, options, std::nullopt);
                document.insert(QStringLiteral("stoppedWith"), port);
                documents.append(document);
                continue;
            }
            // Reads, for example, "3001 (pid 4130, node): stopped with the job of port 3000". An
            // empty report has no front() to ask, so it is told as gone.
            const QString how = options.dryRun     ? QStringLiteral("would be stopped")
                                : report.isEmpty() ? outcomeText(ServiceActions::StopOutcome::gone)
                                                   : outcomeText(report.front().outcome);
            text += QStringLiteral("%1 (pid %2, %3): %4 with the job of port %5\n")
                        .arg(service.port)
                        .arg(service.pid)
                        .arg(TerminalText::sanitized(service.command), how)
                        .arg(port);
            continue;
        }
        // The notes come from the plan in either case, while the processes come from the plan in a
        // dry run and from the actual stop otherwise.
        const ServiceActions::StopPlan plan = plans.value(key);
        const ServiceActions::StopReport report =
            options.dryRun ? plan.processes : reports.value(key);
        for (const ServiceActions::StoppedProcess &p : report)
            refused = refused || p.outcome == ServiceActions::StopOutcome::notPermitted;
        // After a stop of the server alone, its launcher is what is left to start it again.
        std::optional<ProcessRef> launcherLeft;
        if (service.launcher && !options.withLauncher && !options.dryRun) {
            // The start time must match as well, or an unrelated process that got the launcher's
            // pid would be reported as the launcher. If either start time is unknown, nothing is
            // claimed.
            const std::optional<quint64> start = processes.startTime(service.launcher->pid);
            if (start && start == service.launcher->startTime)
                launcherLeft = service.launcher;
        }
        if (options.json) {
            documents.append(stopDocument(service, report, plan.notes, options, launcherLeft));
            continue;
        }
        text += stopText(service, report, plan.notes, options, launcherLeft);
    }
    // Holders that are no dev server were never signalled: say what still holds the port.
    for (const Service &service : std::as_const(stopped)) {
        for (const ProcessRef &holder : service.filteredHolders) {
            // Compares start times where the scan recorded one, and falls back to the command name
            // where it did not, so that a reused pid is not mistaken for the holder in the first
            // case.
            const bool running = holder.startTime
                                     ? processes.startTime(holder.pid) == holder.startTime
                                     : processes.commandName(holder.pid) == holder.command;
            // Told only in the text of a real stop; the JSON documents carry no such entry.
            if (!running || options.json || options.dryRun)
                continue;
            text += QStringLiteral("port %1 is still held by %2 (pid %3), which is not a dev "
                                   "server: left running\n")
                        .arg(service.port)
                        .arg(TerminalText::sanitized(holder.command))
                        .arg(holder.pid);
        }
    }
    // The JSON is one array even for a single server, with containers first. Text and JSON alike
    // are printed once, after every stop has ended.
    if (options.json)
        print(QString::fromUtf8(TerminalText::sanitizedJson(QJsonDocument(documents).toJson())));
    else
        print(text);
    return refused ? 1 : 0;
}

int open(qint64 port, SourceKind source)
{
    std::optional<Service> service = serviceOnPort(port, source);
    if (!service)
        return failure(QStringLiteral("no listed server on port %1").arg(port));
    // The scan did not probe, so without this step a server that speaks only TLS would be opened
    // under the wrong scheme.
    service = withProbedProtocol(*service);
    // What openInBrowser does, but waiting a little for xdg-open's verdict.
    const QString url = QString::fromLatin1(service->url().toEncoded());
    // Waits no longer than `openerWait`. The outcome tells a program that could not be started
    // from one still running and one that has ended, and only the last has an exit status to look
    // at.
    const Spawn::Outcome outcome =
        Spawn::startAndWait(QStringLiteral("xdg-open"), {url}, openerWait);
    switch (outcome.state) {
    case Spawn::Outcome::State::notStarted:
        return failure(QStringLiteral("could not start xdg-open to open %1").arg(url));
    case Spawn::Outcome::State::running:
        return 0;
    case Spawn::Outcome::State::exited:
        break;
    }
    if (outcome.exitCode == 0)
        return 0;
    // Its own words, such as "xdg-open: no method available for opening '...'".
    QString reason;
    // The last line that is not blank wins, as each one replaces the one before; blank lines at
    // the end of the output do not erase it.
    for (const QByteArray &line : outcome.errorOutput.split('\n')) {
        if (!line.trimmed().isEmpty())
            reason = QString::fromUtf8(line.trimmed());
    }
    // With no words from xdg-open the exit code has to explain the failure; a negative one stands
    // for a process that was killed.
    if (reason.isEmpty())
        reason = outcome.exitCode < 0
                     ? QStringLiteral("xdg-open was killed")
                     : QStringLiteral("xdg-open ended with status %1").arg(outcome.exitCode);
    return failure(QStringLiteral("no browser could be started for %1: %2").arg(url, reason));
}

int copy(qint64 port, SourceKind source)
{
    // Checked before the scan and the probe, whose result would be of no use without a clipboard.
    if (!hasClipboard())
        return failure(QStringLiteral("no clipboard on this display"));
    std::optional<Service> service = serviceOnPort(port, source);
    if (!service)
        return failure(QStringLiteral("no listed server on port %1").arg(port));
    service = withProbedProtocol(*service);
    // The clipboard needs QtGui: its helper takes over from here.
    return HelperProgram::exec(QString::fromLatin1(HelperProgram::clipboard),
                               {QStringLiteral("--copy"), service->url().toString()});
}

// Neither scans nor probes: the caller already knows port and protocol. A `Service` with just
// these two set is enough for url(), so the address is built by the same code as in copy().
int holdClipboard(qint64 port, Protocol protocol)
{
    Service service;
    service.port = port;
    service.protocol = protocol;
    return HelperProgram::exec(QString::fromLatin1(HelperProgram::clipboard),
                               {QStringLiteral("--hold-clipboard"), service.url().toString()});
}

} // namespace ActionCommands
