#include "cli/ActionCommands.h"

#include "cli/TerminalText.h"
#include "Core/ContainerSource.h"
#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"
#include "Core/StopSequence.h"
#include "Platform/linux/LinuxDesktop.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/Spawn.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace {

// A clipboard holder that nobody has replaced gives up after this long.
constexpr std::chrono::hours clipboardHoldLimit{8};
// How long `copy` waits to see its text on the clipboard.
constexpr std::chrono::milliseconds clipboardCheckLimit{3000};
// How long `open` waits for xdg-open's answer. Outside a desktop it knows, xdg-open may run the
// browser itself and wait for it: still running then counts as started.
constexpr std::chrono::milliseconds openerWait{2000};

void print(const QString &text, FILE *stream = stdout)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int failure(const QString &message)
{
    print(QStringLiteral("quillmarctl: ") + TerminalText::sanitized(message) + u'\n', stderr);
    return 1;
}

// The services listed now, without probes: acting needs only who listens where.
QList<Service> scanServices(ServiceStore &store)
{
    QFutureWatcher<void> cycle;
    QEventLoop loop;
    QObject::connect(&cycle, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    cycle.setFuture(store.refresh());
    if (!cycle.isFinished())
        loop.exec();
    return store.services();
}

std::unique_ptr<ServiceStore> makeStore(SourceKind kind)
{
    ServiceStore::Dependencies deps;
    deps.readOnlySettings = true; // the settings are the app's
    std::shared_ptr<ListenerSource> source = makeListenerSource(kind);
    deps.scanner = [source] { return PortScanner::scan(*source); };
    auto containers = std::make_shared<ContainerSource>();
    deps.containerScanner = [containers] { return containers->services(); };
    deps.prober = [](qint64) { return QtFuture::makeReadyFuture(Health::unknown()); };
    return std::make_unique<ServiceStore>(std::move(deps));
}

std::optional<Service> serviceOnPort(qint64 port, SourceKind source)
{
    const std::unique_ptr<ServiceStore> store = makeStore(source);
    for (const Service &service : scanServices(*store)) {
        if (service.port == port)
            return service;
    }
    return std::nullopt;
}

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
    }
    return QString();
}

// One process, however many ports it listens on: it gets one SIGTERM, not one per port.
QString processKey(const Service &service)
{
    return QString::number(service.pid) + u'/' +
           (service.startTime ? QString::number(*service.startTime) : QStringLiteral("?"));
}

} // namespace

namespace ActionCommands {

bool hasDisplay()
{
    const QString platform =
        qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Without one, QGuiApplication aborts instead of failing.
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform == QStringLiteral("xcb"))
        return x11;
    if (platform.startsWith(QStringLiteral("wayland")))
        return wayland;
    return true;
}

bool hasClipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

int stop(const QList<qint64> &ports, const QList<qint64> &pids, SourceKind source,
         bool withLauncher)
{
    const std::unique_ptr<ServiceStore> store = makeStore(source);
    QList<Service> matched;
    QSet<qint64> foundPorts;
    QSet<qint64> foundPids;
    for (const Service &service : scanServices(*store)) {
        const bool byPort = ports.contains(service.port);
        // A container has no process: no process id names it.
        const bool byPid = service.hasProcess() && pids.contains(service.pid);
        if (!byPort && !byPid)
            continue;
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

    LinuxProcessControl processes;
    QHash<QString, ServiceActions::StopReport> reports; // by topmost process
    QSet<QString> started;
    QEventLoop loop;
    qsizetype pending = 0;
    QHash<QString, StopSequence::ContainerOutcome> containerOutcomes; // by container id
    for (const Service &service : std::as_const(matched)) {
        if (service.container) {
            // One request per container, however many ports it publishes.
            const QString id = service.container->id;
            if (started.contains(id))
                continue;
            started.insert(id);
            ++pending;
            if (withLauncher)
                print(QStringLiteral("quillmarctl: port %1 is a container's; its engine stops "
                                     "it, without a launcher\n")
                          .arg(service.port),
                      stderr);
            StopSequence::runContainer(*store, service,
                                       [&, id](StopSequence::ContainerOutcome outcome) {
                                           containerOutcomes.insert(id, outcome);
                                           if (--pending == 0)
                                               loop.quit();
                                       });
            continue;
        }
        const QString key = processKey(service);
        if (started.contains(key)) {
            store->removeService(service);
            continue;
        }
        started.insert(key);
        ++pending;
        if (withLauncher && !service.launcher)
            print(QStringLiteral("quillmarctl: no watcher or script runner restarts the server "
                                 "on port %1; stopping the server alone\n")
                      .arg(service.port),
                  stderr);
        const ServiceActions::StopScope scope = withLauncher
                                                    ? ServiceActions::StopScope::withLauncher
                                                    : ServiceActions::StopScope::server;
        StopSequence::run(*store, service, processes, scope,
                          [&, key](const ServiceActions::StopReport &report) {
                              reports.insert(key, report);
                              if (--pending == 0)
                                  loop.quit();
                          });
    }
    if (pending > 0)
        loop.exec();

    bool refused = false;
    QSet<QString> told;
    for (const Service &service : std::as_const(matched)) {
        if (service.container) {
            const ContainerRef &container = *service.container;
            if (told.contains(container.id))
                continue;
            told.insert(container.id);
            const StopSequence::ContainerOutcome outcome =
                containerOutcomes.value(container.id, StopSequence::ContainerOutcome::noAnswer);
            refused = refused || outcome == StopSequence::ContainerOutcome::refused ||
                      outcome == StopSequence::ContainerOutcome::noAnswer;
            print(QStringLiteral("container %1: %2\n")
                      .arg(TerminalText::sanitized(container.name.isEmpty() ? container.id.left(12)
                                                                            : container.name),
                           StopSequence::outcomeText(outcome)));
            continue;
        }
        const ServiceActions::StopReport report = reports.value(processKey(service));
        for (const ServiceActions::StoppedProcess &stopped : report)
            refused = refused || stopped.outcome == ServiceActions::StopOutcome::notPermitted;
        if (report.size() <= 1) {
            const ServiceActions::StopOutcome outcome =
                report.isEmpty() ? ServiceActions::StopOutcome::gone : report.front().outcome;
            print(QStringLiteral("%1 (pid %2, %3): %4\n")
                      .arg(service.port)
                      .arg(service.pid)
                      .arg(TerminalText::sanitized(service.command), outcomeText(outcome)));
            continue;
        }
        // A server of several processes: each one, the topmost first.
        QStringList parts;
        for (const ServiceActions::StoppedProcess &stopped : report)
            parts << QStringLiteral("%1 %2: %3")
                         .arg(stopped.process.pid)
                         .arg(TerminalText::sanitized(stopped.process.command),
                              outcomeText(stopped.outcome));
        print(QStringLiteral("%1: %2\n").arg(service.port).arg(parts.join(QStringLiteral("; "))));
    }
    return refused ? 1 : 0;
}

int open(qint64 port, SourceKind source)
{
    const std::optional<Service> service = serviceOnPort(port, source);
    if (!service)
        return failure(QStringLiteral("no listed server on port %1").arg(port));
    // What openInBrowser does, but waiting a little for xdg-open's verdict.
    const QString url = QString::fromLatin1(service->url().toEncoded());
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
    for (const QByteArray &line : outcome.errorOutput.split('\n')) {
        if (!line.trimmed().isEmpty())
            reason = QString::fromUtf8(line.trimmed());
    }
    if (reason.isEmpty())
        reason = outcome.exitCode < 0
                     ? QStringLiteral("xdg-open was killed")
                     : QStringLiteral("xdg-open ended with status %1").arg(outcome.exitCode);
    return failure(QStringLiteral("no browser could be started for %1: %2").arg(url, reason));
}

int copy(qint64 port, SourceKind source)
{
    if (!hasClipboard())
        return failure(QStringLiteral("no clipboard on this display"));
    const std::optional<Service> service = serviceOnPort(port, source);
    if (!service)
        return failure(QStringLiteral("no listed server on port %1").arg(port));

    // An X11 or Wayland clipboard is served by the program that set it and empties when that
    // program ends, so a detached copy of ourselves holds it; we return once it shows. Fully
    // detached: holding our stdout would keep `out=$(quillmarctl copy 3000)` waiting.
    if (!Spawn::detached(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--hold-clipboard"), QString::number(port)}))
        return failure(QStringLiteral("could not start the clipboard holder"));
    const QString text = service->url().toString();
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
    print(text + u'\n');
    return 0;
}

int holdClipboard(qint64 port)
{
    if (!hasClipboard())
        return 1;
    Service service;
    service.port = port;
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

} // namespace ActionCommands
