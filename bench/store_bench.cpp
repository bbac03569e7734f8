// One refresh cycle of the real store (native scan, real HTTP probes) against 50 listening
// fixtures that answer HTTP, and how long the main thread is ever busy at a stretch,
// measured as the lateness of a 1 ms timer. Run on demand: build/bench/bench_store [cycles]
#include "Core/ServiceStore.h"
#include "ListeningFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of 10 sorted values, the one at index 5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The floor of 1 also ensures that lateness has an entry when its maximum is read at the end.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    constexpr int fixtures = 50;

    QTemporaryDir home;
    // Set before the first scan, because the scanner accepts project folders inside HOME and the
    // fixtures run from there.
    qputenv("HOME", home.path().toUtf8());
    std::vector<std::unique_ptr<ListeningFixture>> servers;
    for (int i = 0; i < fixtures; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = home.filePath(QStringLiteral("app%1").arg(i));
        options.http = true;
        QDir().mkpath(options.workingDirectory);
        auto server = ListeningFixture::start(options);
        if (!server) {
            std::fprintf(stderr, "could not start fixture %d\n", i);
            return 1;
        }
        servers.push_back(std::move(server));
    }

    // Neither scanner nor prober is replaced, so the store uses its own; only the settings are
    // redirected, to a file that goes away with the temporary home.
    ServiceStore::Dependencies deps;
    deps.settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("bench.conf")),
                                                QSettings::IniFormat);
    ServiceStore store(std::move(deps));
    store.setAutoRefresh(false);
    // Probes belong to an open view; without this a refresh would be a scan alone.
    store.viewShown();

    // A 1 ms heartbeat: any tick later than that means the main thread was busy.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    double worstLatenessMs = 0.0;
    bool measuring = false;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    // The timer shares the main thread, so it cannot fire while that thread is busy. A tick 6 ms
    // after the last one counts as 5 ms late; an early tick gives a negative value, which loses to
    // the maximum so far.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring)
            worstLatenessMs = std::max(worstLatenessMs, (now - lastTick) / 1e6 - 1.0);
        // Updated even when not measuring, so the next gap is counted from the latest tick.
        lastTick = now;
    });
    heartbeat.start();

    std::vector<double> toMerge;
    std::vector<double> toLastProbe;
    std::vector<double> lateness;
    int healthy = 0;
    // Runs cycles + 1 times; the warm-up goes through the whole refresh but leaves before its
    // figures are stored.
    for (int cycle = -1; cycle < cycles; ++cycle) { // cycle -1 warms up
        QElapsedTimer wall;
        double mergedAt = 0.0;
        auto connection = QObject::connect(&store, &ServiceStore::lastUpdatedChanged,
                                           [&] { mergedAt = wall.nsecsElapsed() / 1e6; });
        worstLatenessMs = 0.0;
        // No tick arrives between cycles, so without this reset the first one would be charged
        // with the time since the previous cycle's last tick.
        lastTick = clock.nsecsElapsed();
        measuring = true;
        wall.start();
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // Measuring is already on, so work that refresh() does before returning shows up in the
        // first tick once the loop runs.
        watcher.setFuture(store.refresh());
        loop.exec();
        const double done = wall.nsecsElapsed() / 1e6;
        measuring = false;
        // The slot refers to locals of this iteration, and the store outlives them.
        QObject::disconnect(connection);
        if (cycle < 0)
            continue;
        toMerge.push_back(mergedAt);
        toLastProbe.push_back(done);
        lateness.push_back(worstLatenessMs);
        healthy = store.runningCount();
    }

    std::printf("store refresh cycle, %d HTTP fixtures, %d cycles (medians; worst of all)\n",
                fixtures, cycles);
    std::printf("  services listed          %lld, healthy %d\n",
                static_cast<long long>(store.services().size()), healthy);
    std::printf("  until lastUpdated        %8.2f ms\n", median(toMerge));
    std::printf("  until the last probe     %8.2f ms\n", median(toLastProbe));
    std::printf("  main thread busiest      %8.2f ms median, %.2f ms worst\n", median(lateness),
                *std::max_element(lateness.begin(), lateness.end()));
    // Judged on the single latest tick of all measured cycles, so one long stretch misses the
    // target even when the median is low.
    const bool met = *std::max_element(lateness.begin(), lateness.end()) <= 4.0;
    std::printf("  target: busy <= 4 ms     %s\n", met ? "met" : "NOT met");
    return 0;
}
