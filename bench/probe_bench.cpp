// One refresh cycle of the real store (native scan, real HTTP probes) over 1,000 listening
// sockets, half of which answer HTTP and half of which never do: how long until every probe
// is in, and the probe thread's peak descriptors and threads. Run on demand, best in a network
// namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_probe [servers] [cycles]'
#include "Core/HealthChecker.h"
#include "Core/PortScanner.h"
#include "Core/ServiceStore.h"
#include "ListeningFixture.h"
#include "Platform/linux/DescriptorLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A directory that cannot be listed counts as 0.
int countEntries(const QString &path)
{
    return int(QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs before the fixtures start and before the probes' ceiling is read, since that ceiling is
    // a quarter of the descriptor limit.
    DescriptorLimit::raise();
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, which the floor turns into 2 sockets; the same
    // happens to cycles, with a floor of 1.
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 1000;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    constexpr int perFixture = 60; // a fixture holds up to 64 sockets

    QTemporaryDir home;
    // The fixtures' folders lie inside this temporary home, and the scanner accepts project
    // folders inside HOME, so it has to be set before the first scan.
    qputenv("HOME", home.path().toUtf8());
    std::vector<std::unique_ptr<ListeningFixture>> fixtures;
    QSet<qint64> ports;
    // made counts sockets and index counts fixtures. With 1000 sockets, sixteen fixtures take 60
    // each (960) and the seventeenth takes the remaining 40; the even indexes answer, which makes
    // 520 answering sockets and 480 silent ones.
    for (int made = 0, index = 0; made < count; ++index) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        const int here = std::min(perFixture, count - made);
        // Port 0 lets the kernel pick a free port, so the real numbers are known only once the
        // fixture has started.
        for (int i = 0; i < here; ++i)
            options.addresses << QStringLiteral("127.0.0.1:0");
        options.workingDirectory = home.filePath(QStringLiteral("app%1").arg(index));
        // Every other fixture answers; the rest only listen, their connections left waiting.
        options.http = index % 2 == 0;
        QDir().mkpath(options.workingDirectory);
        auto fixture = ListeningFixture::start(options);
        if (!fixture) {
            std::fprintf(stderr, "could not start fixture %d\n", index);
            return 1;
        }
        for (qint64 port : fixture->ports())
            ports.insert(port);
        made += here;
        fixtures.push_back(std::move(fixture));
    }

    ServiceStore::Dependencies deps;
    // Shared, so that the scanner callable can be copied and still keep one source alive for every
    // cycle.
    std::shared_ptr<ListenerSource> source = makeListenerSource(defaultSourceKind());
    deps.scanner = [source, ports] {
        QList<Service> services = PortScanner::scan(*source);
        // Drops the machine's other listeners, so the counts below cover the fixtures' ports
        // alone.
        services.removeIf([&](const Service &s) { return !ports.contains(s.port); });
        return services;
    };
    deps.settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("bench.conf")),
                                                QSettings::IniFormat);
    ServiceStore store(std::move(deps));
    // Cycles start only from the explicit refresh calls below, so a timed one cannot overlap a
    // measurement.
    store.setAutoRefresh(false);
    // With the view closed a refresh only scans; showing it brings in the probes that are being
    // timed.
    store.viewShown();

    int peakDescriptors = 0;
    int peakThreads = 0;
    QTimer sampler;
    // Fires on the main thread while an event loop runs, so a peak between two samples 50 ms apart
    // goes unseen. The counts cover the whole process, including the pipes it holds to its
    // fixtures.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peakDescriptors = std::max(peakDescriptors, countEntries(QStringLiteral("/proc/self/fd")));
        peakThreads = std::max(peakThreads, countEntries(QStringLiteral("/proc/self/task")));
    });
    sampler.start(50);

    std::printf("store refresh cycle over %d listening sockets, half of them silent\n", count);
    std::printf("  probes in flight at most %lld (a quarter of the descriptor limit)\n",
                static_cast<long long>(HealthChecker::maxInFlight()));
    double worst = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        QElapsedTimer wall;
        double mergedAt = 0;
        auto merged = QObject::connect(&store, &ServiceStore::lastUpdatedChanged,
                                       [&] { mergedAt = wall.nsecsElapsed() / 1e6; });
        wall.start();
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        // Connected before the future is set, so the end cannot be missed. The watcher delivers it
        // through the event loop, so a future that is already finished still ends loop.exec().
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(store.refresh());
        loop.exec();
        const double done = wall.nsecsElapsed() / 1e6;
        // The slot refers to this cycle's wall and mergedAt, which go out of scope at the end of
        // the iteration while the store lives on.
        QObject::disconnect(merged);
        // The first cycle counts too: there is no warm-up here, and the target is judged on the
        // slowest.
        worst = std::max(worst, done);
        int unreachable = 0;
        for (const Service &s : store.services())
            unreachable += s.health == Health::unreachable() ? 1 : 0;
        std::printf("  cycle %d: %lld listed, %d online, %d unreachable; scan merged %.0f ms, "
                    "last probe in %.0f ms\n",
                    cycle + 1, static_cast<long long>(store.services().size()),
                    store.runningCount(), unreachable, mergedAt, done);
    }
    std::printf("  peak descriptors %d, peak threads %d\n", peakDescriptors, peakThreads);
    std::printf("  target: a cycle under 5500 ms: %s (worst %.0f ms)\n",
                worst < 5500 ? "met" : "NOT met", worst);
    return 0;
}
