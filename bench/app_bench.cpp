// The app idling in a real tray with 10 services: time from launch to the list shown,
// resident memory after a minute, and CPU time over that minute at the 5 s refresh, first with
// the popover closed (scans only), then with it open (scans and probes). Run on demand, best in
// a network namespace of its own so that only the 10 services are listed:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_app [seconds]'

#include "ListeningFixture.h"
#include "ProcessUsage.h"
#include "Views/Theme.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

int dotsOfColour(const QImage &image, const QRect &area, QRgb colour)
{
    QList<QPoint> found;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.valid(x, y) || (image.pixel(x, y) & 0xffffff) != (colour & 0xffffff))
                continue;
            if (std::none_of(found.cbegin(), found.cend(), [&](const QPoint &c) {
                    return std::abs(c.x() - x) <= 8 && std::abs(c.y() - y) <= 8;
                }))
                found.append(QPoint(x, y));
        }
    }
    return static_cast<int>(found.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    if (!XSession::missingTools().isEmpty()) {
        std::fprintf(stderr, "missing: %s\n", qPrintable(XSession::missingTools().join(u' ')));
        return 1;
    }
    QTemporaryDir home;
    XSession session(home.path());
    if (!session.start())
        return 1;

    std::vector<std::unique_ptr<ListeningFixture>> servers;
    for (int i = 0; i < 10; ++i) {
        ListeningFixture::Options options;
        options.command = QStringLiteral("node");
        options.addresses = {QStringLiteral("127.0.0.1:0")};
        options.workingDirectory = home.filePath(QStringLiteral("app-%1").arg(i));
        options.http = true;
        QDir().mkpath(options.workingDirectory);
        servers.push_back(ListeningFixture::start(options));
        if (!servers.back())
            return 1;
    }

    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    auto quillmar = session.launch(QStringLiteral(QUILLMAR_APP));
    const auto icon = session.waitForWindow(
        QStringLiteral("quillmar"), [](const QRect &g) { return g.width() <= 64; }, 20000);
    if (!icon) {
        std::fprintf(stderr, "no tray icon\n");
        return 1;
    }
    const double toIcon = sinceLaunch.nsecsElapsed() / 1e6;
    session.click(icon->geometry.center());
    const auto popover = session.waitForWindow(
        QStringLiteral("quillmar"), [](const QRect &g) { return g.width() == 384; }, 20000);
    if (!popover) {
        std::fprintf(stderr, "no popover\n");
        return 1;
    }
    // The list is shown once its rows are painted with their probe results: as many online
    // dots as rows fit in the popover's list (it scrolls beyond 470 points).
    const QRgb online = Theme::online().rgb();
    while (dotsOfColour(session.screenshot(), popover->geometry.adjusted(0, 52, 0, 0), online) <
           4) {
        if (sinceLaunch.elapsed() > 30000) {
            std::fprintf(stderr, "the list did not show\n");
            return 1;
        }
    }
    const double toList = sinceLaunch.nsecsElapsed() / 1e6;
    // Close the popover and leave the app to its 5 s refresh.
    session.click(QPoint(20, 700));

    const qint64 pid = quillmar->processId();
    const Usage before = usageOf(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Usage after = usageOf(pid);
    const double cpuPercent = (after.cpuSeconds - before.cpuSeconds) / seconds * 100.0;

    // Open again, and left open: every cycle probes the 10 services.
    session.click(icon->geometry.center());
    if (!session.waitForWindow(
            QStringLiteral("quillmar"), [](const QRect &g) { return g.width() == 384; }, 20000)) {
        std::fprintf(stderr, "no popover the second time\n");
        return 1;
    }
    QThread::sleep(1);
    const Usage openBefore = usageOf(pid);
    QThread::sleep(static_cast<unsigned long>(seconds));
    const Usage openAfter = usageOf(pid);
    const double openCpuPercent = (openAfter.cpuSeconds - openBefore.cpuSeconds) / seconds * 100.0;

    std::printf(
        "app with 10 services in a real tray (Xvfb + trayer), %d s closed, then %d s open\n",
        seconds, seconds);
    std::printf("  launch to tray icon         %8.0f ms\n", toIcon);
    std::printf("  launch to list shown        %8.0f ms   (icon clicked as soon as it appeared)\n",
                toList);
    std::printf("  resident memory after idle  %8.1f MiB  target < 60 MiB: %s\n", after.rssMiB,
                after.rssMiB < 60 ? "met" : "NOT met");
    std::printf("  CPU, popover closed         %8.3f %%    target < 0.1 %% of one core: %s\n",
                cpuPercent, cpuPercent < 0.1 ? "met" : "NOT met");
    std::printf("  CPU, popover open           %8.3f %%    target < 0.15 %% of one core: %s\n",
                openCpuPercent, openCpuPercent < 0.15 ? "met" : "NOT met");
    std::printf("  resident memory, open       %8.1f MiB\n", openAfter.rssMiB);
    std::printf("  by thread, closed:");
    for (const auto &[name, share] : threadShares(before, after, seconds))
        std::printf("  %s %.3f %%", qPrintable(name), share);
    std::printf("\n  by thread, open:  ");
    for (const auto &[name, share] : threadShares(openBefore, openAfter, seconds))
        std::printf("  %s %.3f %%", qPrintable(name), share);
    std::printf("\n");

    quillmar->terminate();
    quillmar->waitForFinished(5000);
    return 0;
}
