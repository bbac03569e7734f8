#include "Core/StopSequence.h"

#include "Core/Background.h"
#include "Core/ContainerEngine.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

namespace StopSequence {

void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         std::function<void(ServiceActions::StopOutcome)> done)
{
    // Narrows the full report to one outcome: that of its first entry, or gone when the report is
    // empty.
    run(store, service, processes, ServiceActions::StopScope::server,
        [done = std::move(done)](const ServiceActions::StopReport &report) {
            if (done)
                done(report.isEmpty() ? ServiceActions::StopOutcome::gone : report.front().outcome);
        });
}

void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         ServiceActions::StopScope scope,
         std::function<void(const ServiceActions::StopReport &)> done)
{
    if (service.container) {
        // Nothing of ours to signal: the engine does it.
        runContainer(store, service, [done = std::move(done)](ContainerOutcome) {
            if (done)
                done({});
        });
        return;
    }
    // Every other listed server's holders: the job never takes one of them along.
    QHash<qint32, qint64> others;
    // Maps pid to port, the workers under their server's port. A pid listed on 3000 and then 3001
    // keeps only 3001, which still marks it as taken.
    for (const Service &listed : store.services()) {
        if (listed.id() == service.id() || listed.container)
            continue;
        others.insert(listed.pid, listed.port);
        for (const ProcessRef &worker : listed.workers)
            others.insert(worker.pid, listed.port);
    }
    // The report may come after the store is destroyed; the refresh is then skipped, but the
    // caller still hears the result.
    QPointer<ServiceStore> guard(&store);
    ServiceActions::stop(
        service, processes, scope,
        [guard, done = std::move(done)](const ServiceActions::StopReport &report) {
            // Right after the last exit, so that a process killed after the grace period,
            // which the refresh before may have listed again, is gone from the list at once.
            if (guard)
                refreshAfterScan(*guard);
            if (done)
                done(report);
        },
        others);
    store.removeService(service);
    // With the store as context, the timer's call is dropped when the store goes, so the captured
    // reference is not used after it.
    QTimer::singleShot(refreshDelay, Qt::PreciseTimer, &store, [&store] { store.refresh(); });
}

void runContainer(ServiceStore &store, const Service &service,
                  std::function<void(ContainerOutcome)> done)
{
    if (!service.container) {
        if (done)
            done(ContainerOutcome::refused);
        return;
    }
    const ContainerRef container = *service.container;
    store.holdContainer(container.id);
    const QList<Service> listed = store.services();
    for (const Service &row : listed) {
        if (row.container && row.container->id == container.id)
            store.removeService(row);
    }
    auto *watcher = new QFutureWatcher<ContainerEngine::Reply>(&store);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &store,
                     [&store, watcher, id = container.id, done = std::move(done)] {
                         watcher->deleteLater();
                         const ContainerEngine::Reply reply = watcher->future().resultCount() > 0
                                                                  ? watcher->future().result()
                                                                  : ContainerEngine::Reply{};
                         ContainerOutcome outcome = ContainerOutcome::noAnswer;
                         if (reply.answered) {
                             switch (reply.status) {
                             case 204:
                                 outcome = ContainerOutcome::stopped;
                                 break;
                             case 304:
                                 outcome = ContainerOutcome::notRunning;
                                 break;
                             case 404:
                                 outcome = ContainerOutcome::gone;
                                 break;
                             default:
                                 outcome = ContainerOutcome::refused;
                             }
                         }
                         const bool ended = outcome == ContainerOutcome::stopped ||
                                            outcome == ContainerOutcome::notRunning ||
                                            outcome == ContainerOutcome::gone;
                         store.releaseContainer(id, ended);
                         if (done) {
                             const QFuture<void> refreshed = store.refresh();
                             auto *after = new QFutureWatcher<void>(&store);
                             QObject::connect(after, &QFutureWatcherBase::finished, &store,
                                              [after, outcome, done] {
                                                  after->deleteLater();
                                                  done(outcome);
                                              });
                             after->setFuture(refreshed);
                         } else {
                             store.refresh();
                         }
                     });
    watcher->setFuture(Background::run(
        [container] { return ContainerEngine::stop(container.engine, container.id); }));
}

QString outcomeText(ContainerOutcome outcome)
{
    switch (outcome) {
    case ContainerOutcome::stopped:
        return QStringLiteral("stopped");
    case ContainerOutcome::notRunning:
        return QStringLiteral("not running");
    case ContainerOutcome::gone:
        return QStringLiteral("gone already");
    case ContainerOutcome::refused:
        return QStringLiteral("the engine refused");
    case ContainerOutcome::noAnswer:
        return QStringLiteral("no answer from the engine");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}

// A plain refresh during a scan would start no new one, so this waits for the scan's end.
void refreshAfterScan(ServiceStore &store)
{
    if (!store.isScanning()) {
        store.refresh();
        return;
    }
    // A scan under way may have begun before the exit: one more once it is done.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(&store, &ServiceStore::isScanningChanged, &store, [&store, connection] {
            // The signal also fires when a scan starts; only the end counts.
            if (store.isScanning())
                return;
            // Disconnected first, or the end of each scan would start the next without end.
            QObject::disconnect(*connection);
            store.refresh();
        });
}

} // namespace StopSequence
