#include "cli/ListCommand.h"

#include "cli/ActionCommands.h"
#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "Core/HealthChecker.h"
#include "Core/PortScanner.h"
#include "Core/ServiceStore.h"
#include "Core/VisibleList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <variant>

namespace {

constexpr int usageError = 2;

const char *const usage = R"(Usage: quillmarctl <command> [options]

Lists the development servers listening on this machine, and acts on them.

Commands:
  list                 print the servers found now, probed over HTTP, as a table
  watch                redraw that table at every refresh until interrupted (Ctrl-C)
  stop PORT... [--pid PID]...
                       stop every listed server on one of these ports, and every
                       listed server of the processes named with --pid: SIGTERM,
                       then SIGKILL to a process still there 1.5 s later; reports
                       each as stopped, killed after the grace period, not
                       permitted, or gone already. Exits with 1 when nothing
                       matched or a process could not be signalled
  open PORT            open the server on PORT in the default browser
  copy PORT            put the server's address on the clipboard (needs a display)

Options:
  --json               list: print JSON instead of a table, one object per server
  --no-probe           list, watch: do not probe the servers over HTTP
  --sort <order>       list, watch: port (the default), name, status or uptime
  --search <text>      list, watch: only servers whose name, port, folder or
                       framework contains it
  --pid <pid>          stop: also the servers of this process (a bare number is
                       always a port); may be given more than once
  --source <source>    where listening sockets are read from: native (the kernel,
                       the default on Linux) or tools (lsof and ps)
  -h, --help           show this help

Pinned ports (saved in the app's settings) come first and are marked with "*".
)";

void print(const QString &text, FILE *stream = stdout)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString &message)
{
    print(QStringLiteral("quillmarctl: ") + TerminalText::sanitized(message) +
              QStringLiteral(" (see quillmarctl --help)\n"),
          stderr);
    return usageError;
}

enum class Command
{
    list,
    watch,
    stop,
    open,
    copy,
    holdClipboard, // the detached helper behind copy; not for users
};

struct Request
{
    Command command = Command::list;
    QList<qint64> ports; // stop: any number; open, copy: one
    QList<qint64> pids;  // stop only: named with --pid
    bool json = false;
    bool probe = true;
    SortOrder sortOrder = SortOrder::port;
    QString search;
    SourceKind source = defaultSourceKind();
};

std::unique_ptr<ServiceStore> makeStore(const Request &request)
{
    ServiceStore::Dependencies deps;
    std::shared_ptr<ListenerSource> source = makeListenerSource(request.source);
    deps.scanner = [source] { return PortScanner::scan(*source); };
    if (!request.probe)
        deps.prober = [](qint64) { return QtFuture::makeReadyFuture(Health::unknown()); };
    return std::make_unique<ServiceStore>(std::move(deps));
}

QString render(const ServiceStore &store, const Request &request, bool probed)
{
    // The command's own sort and search; the saved settings stay as they are.
    const QList<Service> shown = VisibleList::visible(store.services(), request.search,
                                                      request.sortOrder, store.pinnedPorts());
    Output::Options options;
    options.probed = probed;
    options.pinned = store.pinnedPorts();
    if (request.json)
        return QString::fromUtf8(
            TerminalText::sanitizedJson(QJsonDocument(Output::json(shown, options)).toJson()));
    return Output::table(shown, options);
}

int list(const Request &request)
{
    const std::unique_ptr<ServiceStore> store = makeStore(request);
    QFutureWatcher<void> cycle;
    QEventLoop loop;
    QObject::connect(&cycle, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    cycle.setFuture(store->refresh());
    if (!cycle.isFinished())
        loop.exec();
    print(render(*store, request, request.probe));
    return 0;
}

int signalPipe[2] = {-1, -1};

void onInterrupt(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

int watch(const Request &request)
{
    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    const std::unique_ptr<ServiceStore> store = makeStore(request);

    // Ctrl-C, a kill and a closed terminal end the event loop instead of killing us mid-draw.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier interrupt(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupt, &QSocketNotifier::activated, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    struct sigaction action
    {};
    action.sa_handler = onInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    // Probe results arrive one by one: draw once they settle, not once per result.
    QTimer redraw;
    redraw.setSingleShot(true);
    redraw.setInterval(100);
    QObject::connect(&redraw, &QTimer::timeout, store.get(), [&] {
        QString frame = render(*store, request, request.probe);
        if (tty)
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

    store->setAutoRefresh(true); // watching means refreshing, whatever the app's setting
    store->start();
    QCoreApplication::exec();
    if (tty)
        print(QStringLiteral("\n"));
    return 0;
}

// A port or process id: decimal digits only, positive.
std::optional<qint64> parseTarget(const QString &text)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 value = text.toLongLong();
    return value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// The request, or the exit status of a usage error already reported.
std::variant<Request, int> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption noProbe(QStringLiteral("no-probe"), QString());
    const QCommandLineOption sort(QStringLiteral("sort"), QString(), QStringLiteral("order"));
    const QCommandLineOption search(QStringLiteral("search"), QString(), QStringLiteral("text"));
    const QCommandLineOption source(QStringLiteral("source"), QString(), QStringLiteral("source"));
    const QCommandLineOption pid(QStringLiteral("pid"), QString(), QStringLiteral("pid"));
    const QCommandLineOption hold(QStringLiteral("hold-clipboard"), QString(),
                                  QStringLiteral("port"));
    parser.addOptions({help, json, noProbe, sort, search, source, pid, hold});
    parser.addPositionalArgument(QStringLiteral("command"), QString());

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        print(QString::fromUtf8(usage));
        return 0;
    }

    Request request;
    if (parser.isSet(hold)) {
        const std::optional<qint64> port = parseTarget(parser.value(hold));
        if (!port)
            return usageError;
        request.command = Command::holdClipboard;
        request.ports = {*port};
        return request;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral("missing command"));
    const QString command = positional.takeFirst();
    if (command == QStringLiteral("list"))
        request.command = Command::list;
    else if (command == QStringLiteral("watch"))
        request.command = Command::watch;
    else if (command == QStringLiteral("stop"))
        request.command = Command::stop;
    else if (command == QStringLiteral("open"))
        request.command = Command::open;
    else if (command == QStringLiteral("copy"))
        request.command = Command::copy;
    else
        return fail(QStringLiteral("unknown command '%1'").arg(command));

    const bool listing = request.command == Command::list || request.command == Command::watch;
    if (listing && !positional.isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'").arg(positional.first()));
    if (parser.isSet(pid) && request.command != Command::stop)
        return fail(QStringLiteral("--pid is for stop only"));
    for (const QString &text : parser.values(pid)) {
        const std::optional<qint64> target = parseTarget(text);
        if (!target)
            return fail(QStringLiteral("'%1' is no process id").arg(text));
        request.pids.append(*target);
    }
    if (!listing) {
        if (positional.isEmpty() && request.pids.isEmpty())
            return fail(QStringLiteral("%1 needs a %2")
                            .arg(command, request.command == Command::stop
                                              ? QStringLiteral("port or --pid")
                                              : QStringLiteral("port")));
        if (request.command != Command::stop && positional.size() > 1)
            return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
        for (const QString &text : std::as_const(positional)) {
            const std::optional<qint64> port = parseTarget(text);
            if (!port)
                return fail(QStringLiteral("'%1' is no port").arg(text));
            request.ports.append(*port);
        }
    }

    request.json = parser.isSet(json);
    if (request.json && request.command != Command::list)
        return fail(QStringLiteral("--json is for list only"));
    request.probe = !parser.isSet(noProbe);
    request.search = parser.value(search);
    if (parser.isSet(sort)) {
        const std::optional<SortOrder> order = SortOrders::fromRawValue(parser.value(sort));
        if (!order)
            return fail(QStringLiteral("unknown sort order '%1'").arg(parser.value(sort)));
        request.sortOrder = *order;
    }
    if (parser.isSet(source)) {
        const QString value = parser.value(source);
        if (value == QStringLiteral("native"))
            request.source = SourceKind::native;
        else if (value == QStringLiteral("tools"))
            request.source = SourceKind::tools;
        else
            return fail(QStringLiteral("unknown source '%1'").arg(value));
    }
    return request;
}

int execute(const Request &request)
{
    switch (request.command) {
    case Command::list:
        return list(request);
    case Command::watch:
        return watch(request);
    case Command::stop:
        return ActionCommands::stop(request.ports, request.pids, request.source);
    case Command::open:
        return ActionCommands::open(request.ports.first(), request.source);
    case Command::copy:
        return ActionCommands::copy(request.ports.first(), request.source);
    case Command::holdClipboard:
        return ActionCommands::holdClipboard(request.ports.first());
    }
    return usageError;
}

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
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::variant<Request, int> parsed = parse(arguments);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    const Request &request = std::get<Request>(parsed);

    std::unique_ptr<QCoreApplication> app;
    if (needsDisplay(request.command)) {
        if (!ActionCommands::hasDisplay()) {
            print(QStringLiteral("quillmarctl: no display to reach a browser or clipboard "
                                 "through (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"),
                  stderr);
            return 1;
        }
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    return execute(request);
}

} // namespace Cli
