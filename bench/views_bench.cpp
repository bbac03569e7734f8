// The service list with many services, on the offscreen platform at the popover's size: the
// first paint of a new list (model, layout and the rows in view) and the repaint after one
// probe result changes one row in view, with 10 services and with 1,000; the frames
// painted while the rows move up after one near the top leaves (the list's motion); and the
// CPU time of a whole refresh cycle as the app sees it with its window shown: a scan whose
// statistics moved on, then every probe answering with a new latency, in batches.
// Run on demand: build/bench/bench_views [repetitions]
#include "Core/ServiceStore.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Knows when a paint has finished.
class PaintedList : public ServiceListView
{
public:
    using ServiceListView::ServiceListView;
    int paints = 0;
    std::vector<double> motionFrames; // ms per paint while rows move or fade

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QElapsedTimer clock;
        clock.start();
        ServiceListView::paintEvent(event);
        if (isInMotion())
            motionFrames.push_back(clock.nsecsElapsed() / 1e6);
        ++paints;
    }
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QList<Service> services(int count, const QString &home, int cycle = 0)
{
    static const Framework frameworks[] = {Framework::next,   Framework::vite, Framework::python,
                                           Framework::rust,   Framework::go,   Framework::docker,
                                           Framework::generic};
    QList<Service> list;
    for (int i = 0; i < count; ++i) {
        Service s;
        s.pid = 20000 + i;
        s.port = 3000 + i;
        s.command = QStringLiteral("node");
        s.displayName = QStringLiteral("project-%1").arg(i);
        s.framework = frameworks[i % std::size(frameworks)];
        if (i % 3 != 2)
            s.folderPath = QStringLiteral("%1/work/clients/project-%2").arg(home).arg(i);
        if (i % 4 != 3)
            s.stats = ProcessStats{3600 + i + 5 * cycle, 2.5 + cycle % 7, 180.0 + i + cycle};
        list.append(s);
    }
    return list;
}

struct Figures
{
    double coldPaint; // the warm-up: the first list of this measurement
    double firstPaint;
    double repaint;
    double motionFrame;  // median of the frames of every motion
    double motionFrames; // frames per motion, on average
    double cycle;        // main-thread CPU of a refresh cycle, median
};

Figures measure(int count, int repetitions, const QString &home)
{
    // Probes of the measured refreshes stay pending until the benchmark answers one.
    std::vector<std::shared_ptr<QPromise<Health>>> pending;
    bool answerAtOnce = true;

    ServiceStore::Dependencies deps;
    const QList<Service> list = services(count, home);
    // Scans return `list` until the cycles measured below move the statistics on.
    auto scanned = std::make_shared<std::atomic<int>>(-1);
    deps.scanner = [list, count, home, scanned] {
        const int cycle = scanned->load();
        return cycle < 0 ? list : services(count, home, cycle);
    };
    deps.prober = [&](qint64, Protocol) {
        if (answerAtOnce)
            return QtFuture::makeReadyFuture(Health::healthy(200, 4));
        auto promise = std::make_shared<QPromise<Health>>();
        promise->start();
        pending.push_back(promise);
        return promise->future();
    };
    deps.settings =
        std::make_unique<QSettings>(home + QStringLiteral("/bench.ini"), QSettings::IniFormat);
    auto store = std::make_unique<ServiceStore>(std::move(deps));
    store->setAutoRefresh(false);
    store->viewShown();
    QFuture<void> first = store->refresh();
    while (!first.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::vector<double> firstPaints;
    double cold = 0.0;
    for (int i = -1; i < repetitions; ++i) { // -1 warms up fonts and caches
        QElapsedTimer clock;
        clock.start();
        PaintedList view(store.get());
        view.resize(384, 470);
        view.show();
        while (view.paints == 0)
            QCoreApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (i >= 0)
            firstPaints.push_back(ms);
        else
            cold = ms;
    }

    PaintedList view(store.get());
    view.resize(384, 470);
    view.show();
    while (view.paints == 0)
        QCoreApplication::processEvents();

    answerAtOnce = false;
    const int row = std::min(2, count - 1); // in view
    std::vector<double> repaints;
    for (int i = -1; i < repetitions; ++i) {
        // A refresh whose probes wait: the scan merges without a change.
        pending.clear();
        store->refresh();
        // Every probe starts at once.
        const auto started = std::size_t(count);
        while (store->isScanning() || pending.size() < started)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();

        const int before = view.paints;
        QElapsedTimer clock;
        clock.start();
        // The probe of one row in view answers with a new latency.
        pending[std::size_t(row)]->addResult(Health::healthy(200, 10 + i % 2));
        pending[std::size_t(row)]->finish();
        while (view.paints == before)
            QCoreApplication::processEvents();
        if (i >= 0)
            repaints.push_back(clock.nsecsElapsed() / 1e6);
    }
    // A row near the top leaves: it fades out while those below move up.
    answerAtOnce = true;
    view.motionFrames.clear();
    const int motions = std::min(repetitions, count - 2);
    for (int i = 0; i < motions; ++i) {
        store->removeService(store->visible().at(1));
        view.serviceModel()->sync();
        view.viewport()->update();
        QCoreApplication::processEvents();
        while (view.isInMotion())
            QCoreApplication::processEvents();
    }
    const double frames = motions > 0 ? double(view.motionFrames.size()) / motions : 0.0;

    // Whole cycles: the scan's list with new statistics, then the probes' answers in batches
    // of a tenth, each in a pass of the event loop of its own, as they come from the network.
    // The waits sleep in the event loop (a tick wakes it), so they cost next to nothing.
    answerAtOnce = false;
    QTimer tick;
    tick.start(1);
    auto waitUntil = [](const std::function<bool()> &done) {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    std::vector<double> cycles;
    for (int i = -1; i < repetitions; ++i) {
        pending.clear();
        scanned->store(i + 1);
        const double start = threadCpuMs();
        QFuture<void> cycle = store->refresh();
        waitUntil([&] {
            return !store->isScanning() && pending.size() >= std::size_t(store->services().size());
        });
        const std::size_t batch = std::max<std::size_t>(1, pending.size() / 10);
        for (std::size_t k = 0; k < pending.size(); ++k) {
            pending[k]->addResult(Health::healthy(200, 3 + int((k + std::size_t(i)) % 5)));
            pending[k]->finish();
            if ((k + 1) % batch == 0) {
                for (int pass = 0; pass < 3; ++pass)
                    QCoreApplication::processEvents();
            }
        }
        waitUntil([&] { return cycle.isFinished(); });
        // What is left to paint and announce.
        QElapsedTimer settle;
        settle.start();
        waitUntil([&] { return settle.elapsed() >= 30; });
        if (i >= 0)
            cycles.push_back(threadCpuMs() - start);
    }
    tick.stop();
    store.reset(); // before the promises it still watches
    return {cold,   median(firstPaints), median(repaints), median(view.motionFrames),
            frames, median(cycles)};
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir home;

    constexpr double firstPaintTarget = 50.0;
    constexpr double repaintTarget = 8.0;
    std::printf("service list, 384 x 470 offscreen, median of %d\n", repetitions);
    bool met = true;
    for (int count : {10, 1000}) {
        const Figures figures = measure(count, repetitions, home.path());
        std::printf("%5d services: first paint %6.2f ms (the first list of the run %6.2f ms), "
                    "repaint after one health change %5.2f ms, frame while rows move %5.2f ms "
                    "(%.1f frames a motion), main-thread CPU of a refresh cycle %6.2f ms\n",
                    count, figures.firstPaint, figures.coldPaint, figures.repaint,
                    figures.motionFrame, figures.motionFrames, figures.cycle);
        if (count == 1000) {
            const bool paintMet = figures.firstPaint < firstPaintTarget;
            const bool repaintMet = figures.repaint < repaintTarget;
            std::printf("target: first paint under %.0f ms: %s\n", firstPaintTarget,
                        paintMet ? "met" : "NOT met");
            std::printf("target: repaint under %.0f ms: %s\n", repaintTarget,
                        repaintMet ? "met" : "NOT met");
            met = paintMet && repaintMet;
        }
    }
    return met ? 0 : 1;
}
