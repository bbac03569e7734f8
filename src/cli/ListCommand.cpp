#include "cli/ListCommand.h"

#include "cli/Output.h"
#include "Core/HealthChecker.h"
#include "Core/PortScanner.h"
#include "Core/ServiceStore.h"
#include "Core/VisibleList.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int usageError = 2;

const char *const usage = R"(Usage: quillmarctl <command> [options]

Lists the development servers listening on this machine.

Commands:
  list                 print the servers found now, probed over HTTP, as a table
  watch                redraw that table at every refresh until interrupted (Ctrl-C)

Options:
  --json               list: print JSON instead of a table, one object per server
  --no-probe           do not probe the servers over HTTP
  --sort <order>       port (the default), name, status or uptime
  --search <text>      only servers whose name, port, folder or framework contains it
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
    print(QStringLiteral("quillmarctl: ") + message + QStringLiteral(" (see quillmarctl --help)\n"),
          stderr);
    return usageError;
}

struct Request
{
    bool watch = false;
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
        return QString::fromUtf8(QJsonDocument(Output::json(shown, options)).toJson());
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

    // Ctrl-C ends the event loop instead of killing us mid-draw.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier interrupt(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupt, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    struct sigaction action
    {};
    action.sa_handler = onInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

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

} // namespace

namespace Cli {

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption noProbe(QStringLiteral("no-probe"), QString());
    const QCommandLineOption sort(QStringLiteral("sort"), QString(), QStringLiteral("order"));
    const QCommandLineOption search(QStringLiteral("search"), QString(), QStringLiteral("text"));
    const QCommandLineOption source(QStringLiteral("source"), QString(), QStringLiteral("source"));
    parser.addOptions({help, json, noProbe, sort, search, source});
    parser.addPositionalArgument(QStringLiteral("command"), QString());

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        print(QString::fromUtf8(usage));
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral("missing command"));
    if (positional.size() > 1)
        return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));

    Request request;
    const QString command = positional.first();
    if (command == QStringLiteral("watch"))
        request.watch = true;
    else if (command != QStringLiteral("list"))
        return fail(QStringLiteral("unknown command '%1'").arg(command));

    request.json = parser.isSet(json);
    if (request.watch && request.json)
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

    return request.watch ? watch(request) : list(request);
}

} // namespace Cli
