// `quillmarctl watch` beside hostile servers (silent, trickling, 10 MB of headers, endless
// headers, reset, garbage, a redirect loop; two of each) and one that answers: its resident
// memory, threads and CPU, sampled every 10 s. Memory and threads must stay flat. Run on
// demand, best in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_watch [seconds]'
#include "ListeningFixture.h"
#include "ProcessUsage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Starts fifteen local servers and one child process, then sleeps and samples the child by its
// pid, keeping the lowest and highest readings for a closing summary. The servers are started
// before the child, so its first cycles can already meet them. The reading at 10 s is the baseline
// for the spread and the CPU average. A server or child that fails to start ends the run with 1; a
// missed memory target is only printed, and the exit code stays 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With at least 20 the loop takes one sample after the baseline, and the CPU average divides
    // by 10 or more. Text that atoi reads as 0 also becomes 20.
    const int seconds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;

    QTemporaryDir home;
    const QStringList modes{QStringLiteral("silent"), QStringLiteral("trickle"),
                            QStringLiteral("huge"),   QStringLiteral("endless"),
                            QStringLiteral("reset"),  QStringLiteral("garbage"),
                            QStringLiteral("loop")};
    // Declared after home, so the servers are destroyed before the folder that holds their working
    // directories.
    std::vector<std::unique_ptr<ListeningFixture>> servers;
    auto add = [&](const QString &mode, int index) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = home.filePath(QStringLiteral("%1-%2").arg(mode).arg(index));
        if (mode == QStringLiteral("ok"))
            options.http = true;
        else
            options.hostile = mode;
        QDir().mkpath(options.workingDirectory);
        servers.push_back(ListeningFixture::start(options));
        return servers.back() != nullptr;
    };
    for (const QString &mode : modes) {
        for (int i = 0; i < 2; ++i) {
            if (!add(mode, i)) {
                std::fprintf(stderr, "could not start a %s server\n", qPrintable(mode));
                return 1;
            }
        }
    }
    if (!add(QStringLiteral("ok"), 0))
        return 1;

    QProcess watch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both point into the temporary folder: an inherited XDG_CONFIG_HOME would otherwise take
    // precedence over the .config below HOME.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    watch.setProcessEnvironment(environment);
    // Nothing reads the child's output while main sleeps, so a pipe could fill up and block it.
    watch.setStandardOutputFile(QProcess::nullDevice());
    watch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watch.start(QStringLiteral(QUILLMARCTL), {QStringLiteral("watch")});
    if (!watch.waitForStarted(5000)) {
        std::fprintf(stderr, "quillmarctl did not start\n");
        return 1;
    }
    const qint64 pid = watch.processId();

    std::printf("quillmarctl watch beside %zu servers (2 each: %s; 1 answering), %d s\n",
                servers.size(), qPrintable(modes.join(QStringLiteral(", "))), seconds);
    std::printf("  %6s %10s %8s %10s\n", "t (s)", "RSS (MiB)", "threads", "CPU (%)");
    QThread::sleep(10); // first cycles
    const Usage first = usageOf(pid);
    Usage previous = first;
    double lowest = first.rssMiB, highest = first.rssMiB;
    int fewestThreads = first.threads, mostThreads = first.threads;
    std::printf("  %6d %10.1f %8d %10s\n", 10, first.rssMiB, first.threads, "-");
    for (int t = 20; t <= seconds; t += 10) {
        QThread::sleep(10);
        const Usage now = usageOf(pid);
        // CPU seconds used since the previous sample, over the 10 s between them: 0.05 s gives
        // 0.50 %.
        std::printf("  %6d %10.1f %8d %10.2f\n", t, now.rssMiB, now.threads,
                    (now.cpuSeconds - previous.cpuSeconds) / 10.0 * 100.0);
        std::fflush(stdout);
        lowest = std::min(lowest, now.rssMiB);
        highest = std::max(highest, now.rssMiB);
        fewestThreads = std::min(fewestThreads, now.threads);
        mostThreads = std::max(mostThreads, now.threads);
        previous = now;
    }
    // The baseline was taken at 10 s, so a 300 s run averages over 290 s: 2.9 s of CPU time gives
    // 1.00 %.
    const double cpu = (previous.cpuSeconds - first.cpuSeconds) / (seconds - 10) * 100.0;
    std::printf("  RSS %.1f .. %.1f MiB (spread %.1f MiB), threads %d .. %d, CPU %.2f %% of a "
                "core\n",
                lowest, highest, highest - lowest, fewestThreads, mostThreads, cpu);
    std::printf("  target: RSS flat within 4 MiB after the first cycles: %s\n",
                highest - lowest <= 4.0 ? "met" : "NOT met");

    watch.terminate();
    if (!watch.waitForFinished(5000))
        watch.kill();
    return 0;
}
