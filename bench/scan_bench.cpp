// One full scan (listing, working directories, statistics, detection) of 10 real listening
// fixtures through the native source and through the tools source, against `ss -ltnp` on
// the same machine in the same run; then the same beside 1,000 idle processes holding 50
// descriptors each, as on a busy desktop. Run on demand: build/bench/bench_scan (as root,
// `unshare -n sh -c 'ip link set lo up; build/bench/bench_scan'` leaves the machine's other
// listeners out of it). Last, the sweep that looks at every process again within a minute:
// its CPU per minute of 5-second cycles beside the same 1,000 processes, the clock run forward,
// with the kernel's descriptor counts where it gives them (Linux 6.2 on) and without.

#include "Core/PortScanner.h"
#include "Core/Shell.h"
#include "Core/ToolsSource.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <ctime>
#include <sys/resource.h>

namespace {

constexpr int listeningFixtures = 10;
constexpr int idleProcesses = 1000;
constexpr int descriptorsPerIdleProcess = 50;

// CPU time of this thread, in milliseconds: the listing runs on it.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct SweepCost
{
    double msPerMinute = 0;     // the sweep's CPU over one minute of cycles
    double fullWalkMs = 0;      // one walk of every process's table, for comparison
    int processesPerMinute = 0; // processes the sweep looked at in that minute
    int tablesPerMinute = 0;    // of those, descriptor tables it listed
};

// Twelve calls 5 s apart against twelve with the clock standing still, over `minutes`
// simulated minutes: the difference is what the sweep costs. Averages over the minutes, which
// should span a table's forced listing (every tenth look). `kernelCounts` off: as on a kernel
// that gives no descriptor count (before 6.2, Debian 12's 6.1 among them).
SweepCost measureSweep(int minutes, bool kernelCounts)
{
    using namespace std::chrono_literals;
    NativeSource source;
    source.setKernelCountsUsed(kernelCounts);
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    source.setClock([&] { return now; });
    double start = threadCpuMs();
    source.listeners(); // places every owner: a full walk
    SweepCost cost;
    cost.fullWalkMs = threadCpuMs() - start;
    double total = 0;
    int sweptTotal = 0;
    int listedTotal = 0;
    for (int minute = 0; minute < minutes; ++minute) {
        start = threadCpuMs();
        for (int call = 0; call < 12; ++call)
            source.listeners();
        const double still = threadCpuMs() - start;
        int swept = 0;
        int listed = 0;
        start = threadCpuMs();
        for (int call = 0; call < 12; ++call) {
            now += 5s;
            source.listeners();
            swept += source.lastScanCost().processesSwept;
            listed += source.lastScanCost().tablesListed;
        }
        total += threadCpuMs() - start - still;
        sweptTotal += swept;
        listedTotal += listed;
    }
    cost.msPerMinute = total / minutes;
    cost.processesPerMinute = sweptTotal / minutes;
    cost.tablesPerMinute = listedTotal / minutes;
    return cost;
}

double milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Median wall time of `runs` calls, in milliseconds.
double median(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(milliseconds(timer));
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

QString ssPath()
{
    for (const char *path : {"/usr/bin/ss", "/bin/ss", "/usr/sbin/ss", "/sbin/ss"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString();
}

struct Round
{
    double native = 0;
    double tools = 0;
    double ss = 0;
    int services = 0;
    NativeSource::ScanCost steadyCost;
};

Round measure(int nativeRuns, int toolsRuns, int ssRuns)
{
    Round round;
    NativeSource native;
    round.services = int(PortScanner::scan(native).size()); // warm-up: places every owner
    round.native = median(nativeRuns, [&] { PortScanner::scan(native); });
    round.steadyCost = native.lastScanCost();
    ToolsSource tools;
    round.tools = median(toolsRuns, [&] { PortScanner::scan(tools); });
    const QString ss = ssPath();
    if (!ss.isEmpty())
        round.ss = median(ssRuns, [&] { Shell::run(ss, {QStringLiteral("-ltnp")}); });
    return round;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

void report(const Round &round)
{
    std::printf("  services found            %d\n", round.services);
    std::printf("  native full scan          %10.3f ms   (steady state: %d process walks, %d "
                "descriptor readlinks, %d new processes read)\n",
                round.native, round.steadyCost.processWalks, round.steadyCost.descriptorLinksRead,
                round.steadyCost.newProcessesRead);
    std::printf("  tools full scan           %10.3f ms\n", round.tools);
    if (round.ss > 0)
        std::printf("  ss -ltnp                  %10.3f ms\n", round.ss);
    else
        std::printf("  ss -ltnp                  not installed\n");
    std::printf("  tools / native            %10.1f x\n", round.tools / round.native);
    if (round.ss > 0)
        std::printf("  ss / native               %10.1f x\n", round.ss / round.native);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // Each fixture keeps a few pipes open in this process; 1,000 of them need more than the
    // usual soft limit of 1,024 descriptors.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // The fixtures run from project folders inside HOME, so the scanner accepts them all.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmar-bench-home-XXXXXX"));
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));

    const QStringList commands{"node", "python3", "ruby", "java", "vite",
                               "deno", "bun",     "php",  "go",   "postgres"};
    std::vector<std::unique_ptr<ListeningFixture>> fixtures;
    for (int i = 0; i < listeningFixtures; ++i) {
        const QString folder = home.filePath(QStringLiteral("project-%1").arg(i));
        QDir().mkpath(folder);
        QFile package(folder + QStringLiteral("/package.json"));
        if (package.open(QIODevice::WriteOnly))
            package.write(R"({"name": "bench", "dependencies": {"vite": "^5.0.0"}})");
        ListeningFixture::Options options;
        options.command = commands[i % commands.size()];
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = folder;
        fixtures.push_back(ListeningFixture::start(options));
        if (!fixtures.back()) {
            std::fprintf(stderr, "bench_scan: fixture %d did not start\n", i);
            return 1;
        }
    }

    std::printf("Full scan of %d listening fixtures (medians; native after a warm-up scan)\n",
                listeningFixtures);
    const Round quiet = measure(201, 5, 31);
    report(quiet);

    std::printf("\nStarting %d idle processes with %d open descriptors each...\n", idleProcesses,
                descriptorsPerIdleProcess);
    std::vector<std::unique_ptr<ListeningFixture>> idle;
    idle.reserve(idleProcesses);
    for (int i = 0; i < idleProcesses; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("desktop-helper");
        options.extraDescriptors = descriptorsPerIdleProcess;
        idle.push_back(ListeningFixture::start(options));
        if (!idle.back()) {
            std::fprintf(stderr, "bench_scan: idle process %d did not start\n", i);
            return 1;
        }
    }

    // A source that has never seen these sockets has to walk every process once.
    NativeSource cold;
    QElapsedTimer timer;
    timer.start();
    PortScanner::scan(cold);
    const double coldScan = milliseconds(timer);
    const NativeSource::ScanCost coldCost = cold.lastScanCost();

    std::printf("Full scan of %d listening fixtures beside %d busy-desktop processes\n",
                listeningFixtures, idleProcesses);
    const Round busy = measure(201, 3, 11);
    std::printf("  native first scan         %10.3f ms   (walks %d processes, %d descriptor "
                "readlinks)\n",
                coldScan, coldCost.processesWalked, coldCost.descriptorLinksRead);
    report(busy);

    // 0.02 % of a core is 12 ms of CPU per minute.
    double sweepShare = 0;
    for (const bool kernelCounts : {true, false}) {
        const SweepCost sweep = measureSweep(20, kernelCounts);
        const double share = sweep.msPerMinute / 60'000.0 * 100.0;
        if (kernelCounts)
            sweepShare = share;
        std::printf("\nSweep beside %d busy-desktop processes (average of 20 simulated minutes), "
                    "%s\n",
                    idleProcesses,
                    kernelCounts ? "descriptor counts from the kernel where it gives them"
                                 : "no descriptor counts (as before Linux 6.2)");
        std::printf("  full walk of every table  %10.3f ms CPU\n", sweep.fullWalkMs);
        std::printf("  sweep, per minute         %10.3f ms CPU   (%d processes looked at, %d "
                    "tables listed)\n",
                    sweep.msPerMinute, sweep.processesPerMinute, sweep.tablesPerMinute);
        std::printf("  sweep, share of a core    %10.4f %%\n", share);
    }

    const bool halfOfSs = quiet.ss > 0 && quiet.native <= quiet.ss / 2;
    const bool hundredfold = quiet.native * 100 <= quiet.tools;
    const bool steadyUnderOneMs = busy.native < 1.0;
    std::printf("\nTargets\n");
    std::printf("  native <= 1/2 of ss -ltnp                    %s\n", verdict(halfOfSs));
    std::printf("  native <= 1/100 of the tools source          %s\n", verdict(hundredfold));
    std::printf("  native steady scan < 1 ms beside %d procs  %s\n", idleProcesses,
                verdict(steadyUnderOneMs));
    std::printf("  sweep < 0.02 %% of a core (with counts)       %s\n", verdict(sweepShare < 0.02));

    idle.clear();
    fixtures.clear();
    return halfOfSs && hundredfold && steadyUnderOneMs && sweepShare < 0.02 ? 0 : 2;
}
