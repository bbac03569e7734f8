// How long `quillmarctl stop PORT` takes for a server that ends at once on SIGTERM, against
// `quillmarctl list --no-probe` in the same run (a stop is a listing plus the stop itself),
// and how long the stop itself takes from SIGTERM to the report. Run on demand, best in a
// network namespace of its own:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_stop [rounds]'
#include "Core/PortScanner.h"
#include "Core/ServiceActions.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

struct Spread
{
    QList<double> ms;
    void add(double value) { ms.append(value); }
    QString text()
    {
        std::sort(ms.begin(), ms.end());
        return QString::asprintf("median %7.1f  min %7.1f  max %7.1f", ms[ms.size() / 2],
                                 ms.front(), ms.back());
    }
};

// Wall time of one quillmarctl run, in ms; negative when it failed.
double timed(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QUILLMARCTL), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

std::unique_ptr<ListeningFixture> server(const QString &folder)
{
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workingDirectory = folder;
    return ListeningFixture::start(options);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("shop")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    qputenv("HOME", home.path().toUtf8());

    Spread list, stop, stopItself;
    for (int round = 0; round < rounds; ++round) {
        const std::unique_ptr<ListeningFixture> first = server(home.filePath("shop"));
        if (!first) {
            std::fprintf(stderr, "could not start a server\n");
            return 1;
        }
        const double listed =
            timed(environment, {QStringLiteral("list"), QStringLiteral("--no-probe")});
        const double stopped =
            timed(environment, {QStringLiteral("stop"), QString::number(first->port())});
        if (listed < 0 || stopped < 0) {
            std::fprintf(stderr, "quillmarctl failed\n");
            return 1;
        }
        list.add(listed);
        stop.add(stopped);

        // The stop alone, from SIGTERM to its report.
        const std::unique_ptr<ListeningFixture> second = server(home.filePath("shop"));
        NativeSource source;
        LinuxProcessControl processes;
        std::optional<Service> target;
        for (const Service &service : PortScanner::scan(source, processes)) {
            if (service.port == second->port())
                target = service;
        }
        if (!target) {
            std::fprintf(stderr, "the server was not listed\n");
            return 1;
        }
        bool done = false;
        QElapsedTimer clock;
        clock.start();
        ServiceActions::stop(*target, processes, [&](ServiceActions::StopOutcome) { done = true; });
        const QDeadlineTimer deadline(10000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        stopItself.add(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%d rounds, a server that ends at once on SIGTERM (ms)\n", rounds);
    std::printf("  quillmarctl list --no-probe  %s\n", qPrintable(list.text()));
    std::printf("  quillmarctl stop PORT        %s\n", qPrintable(stop.text()));
    std::printf("  the stop from SIGTERM        %s\n", qPrintable(stopItself.text()));
    return 0;
}
