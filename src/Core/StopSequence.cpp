#include "Core/StopSequence.h"

#include <QPointer>
#include <QTimer>

namespace StopSequence {

void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         std::function<void(ServiceActions::StopOutcome)> done)
{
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
    QPointer<ServiceStore> guard(&store);
    ServiceActions::stop(service, processes, scope,
                         [guard, done = std::move(done)](const ServiceActions::StopReport &report) {
                             // A holder killed after the grace period may have been listed
                             // again by the refresh before it: list what is left now.
                             const bool killed = std::any_of(
                                 report.cbegin(), report.cend(), [](const auto &stopped) {
                                     return stopped.outcome == ServiceActions::StopOutcome::killed;
                                 });
                             if (killed && guard)
                                 guard->refresh();
                             if (done)
                                 done(report);
                         });
    store.removeService(service);
    QTimer::singleShot(refreshDelay, Qt::PreciseTimer, &store, [&store] { store.refresh(); });
}

} // namespace StopSequence
