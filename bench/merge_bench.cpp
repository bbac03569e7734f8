// The store's own share of a refresh: merging a scan of N services and their probe answers on
// the main thread, with the scan and the probes themselves taken out (a canned list, answers
// that are ready at once), at 10, 100 and 1,000 services. Prints the main thread's CPU time
// per cycle. Run on demand: build/bench/bench_merge [cycles]
#include "Core/ServiceStore.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QList<Service> services(int count)
{
    QList<Service> list;
    for (int i = 0; i < count; ++i) {
        Service service;
        service.pid = 10000 + i;
        service.port = 20000 + i;
        service.command = QStringLiteral("node");
        service.displayName = QStringLiteral("app %1").arg(i);
        list.append(service);
    }
    return list;
}

double medianCycleMs(int count, int cycles)
{
    QTemporaryDir dir;
    ServiceStore::Dependencies deps;
    const QList<Service> scanned = services(count);
    deps.scanner = [scanned] { return scanned; };
    deps.containerScanner = [] { return QList<Service>{}; };
    // Each answer differs from the last, so every cycle writes every row.
    auto latency = std::make_shared<int>(0);
    deps.prober = [latency](qint64, Protocol) {
        return QtFuture::makeReadyFuture(Health::healthy(200, ++*latency % 50));
    };
    deps.settingsPath = dir.filePath(QStringLiteral("Quillmar.conf"));
    ServiceStore store(std::move(deps));
    store.viewShown();

    std::vector<double> times;
    for (int cycle = 0; cycle < cycles + 1; ++cycle) {
        const double start = threadCpuMs();
        QFuture<void> done = store.refresh();
        while (!done.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (cycle > 0) // the first fills the list
            times.push_back(threadCpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("store merge, main thread CPU per cycle (median of %d):\n", cycles);
    for (int count : {10, 100, 1000})
        std::printf("  %5d services: %8.3f ms\n", count, medianCycleMs(count, cycles));
    return 0;
}
