#include "Core/StopSequence.h"

#include <QTimer>

namespace StopSequence {

void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         std::function<void(ServiceActions::StopOutcome)> done)
{
    ServiceActions::stop(service, processes, std::move(done));
    store.removeService(service);
    QTimer::singleShot(refreshDelay, Qt::PreciseTimer, &store, [&store] { store.refresh(); });
}

} // namespace StopSequence
