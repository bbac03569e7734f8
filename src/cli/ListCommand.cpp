#include "cli/ListCommand.h"

#include "cli/ActionCommands.h"
#include "cli/CommandLine.h"
#include "cli/HttpLoader.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "cli/WaitCommand.h"
#include "cli/WhoCommand.h"
#include "Core/ContainerSource.h"
#include "Core/HealthChecker.h"
#include "Core/PortScanner.h"
#include "Core/ScanMemory.h"
#include "Core/ServiceStore.h"
#include "Core/VisibleList.h"
#include "Platform/linux/LinuxProcessControl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QMutex>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using CommandLine::Command;
using CommandLine::Request;

// Flushes each time because standard output is fully buffered when it is a pipe or a file: without
// it, readers of watch would get the frames late and in lumps.
void print(const QString &text, FILE *stream = stdout)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The listeners the last scan left out, handed from the scan's thread.
struct LeftOut
{
    QMutex mutex;
    QList<PortScanner::Exclusion> listeners;
};

std::unique_ptr<ServiceStore> makeStore(const Request &request,
                                        const std::shared_ptr<LeftOut> &leftOut = {})
{
    ServiceStore::Dependencies deps;
    deps.readOnlySettings = true; // the settings are the app's
    std::shared_ptr<ListenerSource> source = makeListenerSource(request.source);
    auto memory = std::make_shared<ScanMemory>(); // for watch's refreshes
    if (leftOut) {
        // Beside the store, never in it: what the filters drop is never probed.
        deps.scanner = [source, memory, leftOut] {
            LinuxProcessControl processes;
            QList<PortScanner::Exclusion> excluded;
            QList<Service> services = PortScanner::scan(*source, processes, *memory, &excluded);
            const QMutexLocker lock(&leftOut->mutex);
            leftOut->listeners = std::move(excluded);
            return services;
        };
    } else {
        deps.scanner = [source, memory] { return PortScanner::scan(*source, *memory); };
    }
    auto containers = std::make_shared<ContainerSource>();
    deps.containerScanner = [containers] { return containers->services(); };
    if (!request.probe)
        deps.prober = [](qint64, Protocol) { return QtFuture::makeReadyFuture(Health::unknown()); };
    return std::make_unique<ServiceStore>(std::move(deps));
}

// What the table may use of the terminal on standard output; nothing when it is none.
struct Screen
{
    bool terminal = false;
    qsizetype columns = 0;
    qsizetype lines = 0;
    bool colour = false;
};

// Asks anew at each call, which is how a resized window takes effect in the next frame.
Screen screen()
{
    Screen s;
    s.terminal = ::isatty(STDOUT_FILENO) == 1;
    if (!s.terminal)
        return s;
    winsize size{};
    // A terminal may report 0 columns when its size is not known; columns and lines then stay 0,
    // as they do without a terminal.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        s.columns = size.ws_col;
        s.lines = size.ws_row;
    }
    // NO_COLOR counts only when it is not empty, whatever its value.
    s.colour = qEnvironmentVariableIsEmpty("NO_COLOR") &&
               qEnvironmentVariable("TERM") != QStringLiteral("dumb");
    return s;
}

QList<Service> shownServices(const ServiceStore &store, const Request &request)
{
    // The command's own sort and search; the saved settings stay as they are.
    return VisibleList::visible(store.services(), request.search, request.sortOrder,
                                store.pinnedPorts());
}

Output::Options outputOptions(const ServiceStore &store, const Request &request)
{
    Output::Options options;
    options.probed = request.probe;
    options.pinned = store.pinnedPorts();
    return options;
}

// The left-out listeners the search keeps: by port, address, command or folder.
QList<PortScanner::Exclusion> shownExclusions(const QList<PortScanner::Exclusion> &excluded,
                                              const Request &request)
{
    const QString query = VisibleList::query(request.search);
    if (query.isEmpty())
        return excluded;
    QList<PortScanner::Exclusion> shown;
    for (const PortScanner::Exclusion &e : excluded) {
        Service where;
        where.folderPath = e.folderPath;
        const bool matches = QString::number(e.port).contains(query) ||
                             e.addresses.join(u' ').toLower().contains(query) ||
                             (e.process && e.process->command.toLower().contains(query)) ||
                             where.prettyFolder().value_or(QString()).toLower().contains(query);
        if (matches)
            shown.append(e);
    }
    return shown;
}

// `excluded`: also the listeners the list leaves out (list --all).
QString render(const ServiceStore &store, const Request &request, const Screen &where,
               bool fillScreen, const QList<PortScanner::Exclusion> *excluded = nullptr)
{
    Output::Options options = outputOptions(store, request);
    const QList<Service> shown = shownServices(store, request);
    const QList<PortScanner::Exclusion> left =
        excluded ? shownExclusions(*excluded, request) : QList<PortScanner::Exclusion>();
    if (request.json) {
        QJsonArray array = Output::json(shown, options);
        for (const QJsonValue &value : Output::excludedJson(left))
            array.append(value);
        const QJsonDocument document(array);
        // One document per line when watching, for line-based readers.
        return request.command == Command::watch
                   ? QString::fromUtf8(
                         TerminalText::sanitizedJson(document.toJson(QJsonDocument::Compact))) +
                         u'\n'
                   : QString::fromUtf8(TerminalText::sanitizedJson(document.toJson()));
    }
    options.width = where.columns;
    options.colour = where.colour;
    QString text;
    // Servers are listening, but the search left none of them.
    if (shown.isEmpty() && !store.services().isEmpty()) {
        text = QStringLiteral("No listed server matches '%1'.\n")
                   .arg(TerminalText::sanitized(request.search.trimmed()));
    } else {
        if (fillScreen)
            options.lines = where.lines > 1 ? where.lines - 1 : 0; // the cursor's line stays free
        text = Output::table(shown, options);
    }
    if (excluded)
        text += u'\n' + Output::excludedTable(left, options);
    return text;
}

// Waits for one refresh while events keep running, so the application object must exist already.
void runCycle(ServiceStore &store)
{
    QFutureWatcher<void> cycle;
    QEventLoop loop;
    // Connected before the future is set, so the end of the cycle cannot be missed. A future that
    // is already finished skips the loop below, which would otherwise have to wait for the queued
    // notice.
    QObject::connect(&cycle, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    cycle.setFuture(store.refresh());
    if (!cycle.isFinished())
        loop.exec();
}

int list(const Request &request)
{
    // One cycle and out: the scan and the look for container engines take turns on one worker
    // instead of starting a second thread, which costs more than the engines' look itself.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const auto leftOut = request.all ? std::make_shared<LeftOut>() : nullptr;
    const std::unique_ptr<ServiceStore> store = makeStore(request, leftOut);
    // The table is a view: its servers are probed. Without probes it is none, and the store
    // sets up no probe at all.
    if (request.probe)
        store->viewShown();
    runCycle(*store);
    QList<PortScanner::Exclusion> excluded;
    if (leftOut) {
        const QMutexLocker lock(&leftOut->mutex);
        excluded = leftOut->listeners;
    }
    print(render(*store, request, screen(), false, leftOut ? &excluded : nullptr));
    return CommandLine::exitOk;
}

// The read end is 0 and the write end is 1. They are global because a signal handler receives
// nothing but the signal's number.
int signalPipe[2] = {-1, -1};

// Only write() is called here, as a handler may use nothing but async-signal-safe functions. The
// pipe does not block, so a full one cannot hang the handler. The real work is done by the
// notifier in watch().
void onSignal(int signal)
{
    const char byte = signal == SIGWINCH ? 'w' : 'q';
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

int watch(const Request &request)
{
    const std::unique_ptr<ServiceStore> store = makeStore(request);
    if (request.probe)
        store->viewShown(); // on screen until interrupted

    // Ctrl-C, a kill and a closed terminal end the event loop instead of killing us
    // mid-draw; a resize redraws.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return CommandLine::exitFailed;
    QTimer redraw;
    QSocketNotifier signals(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, &redraw, [&redraw] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (byte == 'q')
                QCoreApplication::quit();
            else if (!redraw.isActive())
                redraw.start();
        }
    });
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr); // the terminal went away
    ::sigaction(SIGWINCH, &action, nullptr);

    if (request.json) {
        // One document per completed cycle, probes included, then the next cycle after the
        // interval: never a half-probed list.
        QFutureWatcher<void> cycle;
        QTimer next;
        next.setSingleShot(true);
        next.setInterval(store->autoRefreshInterval());
        QObject::connect(&cycle, &QFutureWatcherBase::finished, &next, [&] {
            print(render(*store, request, Screen{}, false));
            next.start();
        });
        QObject::connect(&next, &QTimer::timeout, &cycle,
                         [&] { cycle.setFuture(store->refresh()); });
        cycle.setFuture(store->refresh());
        QCoreApplication::exec();
        return CommandLine::exitOk;
    }

    // Probe results arrive one by one: draw once they settle, not once per result.
    redraw.setSingleShot(true);
    redraw.setInterval(100);
    QObject::connect(&redraw, &QTimer::timeout, store.get(), [&] {
        const Screen where = screen();
        QString frame = render(*store, request, where, true);
        if (where.terminal)
            frame.prepend(QStringLiteral("\x1b[H\x1b[2J")); // home, clear screen
        else
            frame.append(u'\n');
        print(frame);
    });
    auto schedule = [&redraw] {
        if (!redraw.isActive())
            redraw.start();
    };
    QObject::connect(store.get(), &ServiceStore::servicesChanged, &redraw, schedule);
    QObject::connect(store.get(), &ServiceStore::lastUpdatedChanged, &redraw, schedule);

    // Watching means refreshing, whatever the app's setting (which stays as it is).
    store->setAutoRefresh(true);
    store->start();
    QCoreApplication::exec();
    if (::isatty(STDOUT_FILENO) == 1)
        print(QStringLiteral("\n"));
    return CommandLine::exitOk;
}

// first() needs a list that is not empty; parse() ensures exactly one port for open, copy and the
// clipboard helper.
int execute(const Request &request)
{
    switch (request.command) {
    case Command::list:
        return list(request);
    case Command::watch:
        return watch(request);
    case Command::stop:
        return ActionCommands::stop(request.ports, request.pids, request.source,
                                    {request.withLauncher, request.dryRun, request.json});
    case Command::open:
        return ActionCommands::open(request.ports.first(), request.source);
    case Command::copy:
        return ActionCommands::copy(request.ports.first(), request.source);
    case Command::wait:
        return WaitCommand::run(request);
    case Command::who:
        return WhoCommand::run(request);
    case Command::holdClipboard:
        return ActionCommands::holdClipboard(request.ports.first(),
                                             request.tls ? Protocol::https : Protocol::http);
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return CommandLine::exitUsage;
}

// The commands that ask servers over HTTP, which they do through the HTTP library.
bool probes(const Request &request)
{
    switch (request.command) {
    case Command::list:
    case Command::watch:
        return request.probe;
    case Command::open:
    case Command::copy:
    case Command::wait:
        return true;
    case Command::stop:
    case Command::who:
    case Command::holdClipboard:
        return false;
    }
    return false;
}

// Decides in main() both the display check and the kind of application object, so a new command
// that reaches the desktop has to be added here.
bool needsDisplay(Command command)
{
    return command == Command::open || command == Command::copy ||
           command == Command::holdClipboard;
}

} // namespace

namespace Cli {

int main(int &argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::variant<Request, CommandLine::Exit> parsed = CommandLine::parse(arguments);
    if (const CommandLine::Exit *exit = std::get_if<CommandLine::Exit>(&parsed)) {
        print(exit->out);
        print(exit->err, stderr);
        return exit->status;
    }
    const Request &request = std::get<Request>(parsed);

    if (needsDisplay(request.command) && !ActionCommands::hasDisplay()) {
        print(QStringLiteral("quillmarctl: no display to reach a browser or clipboard "
                             "through (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"),
              stderr);
        return CommandLine::exitFailed;
    }
    // A probe that cannot be made says nothing: no table of servers all "unknown".
    if (probes(request)) {
        if (const QString error = HttpLoader::loadError(); !error.isEmpty()) {
            print(QStringLiteral("quillmarctl: cannot probe servers without its HTTP "
                                 "library: %1\n")
                      .arg(TerminalText::sanitized(error)),
                  stderr);
            return CommandLine::exitFailed;
        }
    }
    // QtCore alone: the one command that needs QtGui, copy, runs it in a helper program.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    return execute(request);
}

} // namespace Cli
