#pragma once

#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"

#include <chrono>
#include <functional>

// Stopping a service from the list: the process is asked to stop, its row leaves the list at
// once, and a refresh a little before the forced stop brings it back if it is still listening.
// The interface's stop button and `quillmarctl stop` both go through here.
namespace StopSequence {

inline constexpr std::chrono::milliseconds refreshDelay{1400};

// How a container's engine answered the request to stop it.
enum class ContainerOutcome
{
    stopped,    // 204
    notRunning, // 304: it had stopped already
    gone,       // 404: the engine no longer has it
    refused,    // any other answer
    noAnswer,   // none within the grace period and 5 s
};

// On the store's thread; a container's service goes to runContainer. `done` gets the stop's outcome
// once it is known (as the process ends, at the latest after the grace period); the refresh is the
// store's and outlives neither it nor the event loop.
void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         std::function<void(ServiceActions::StopOutcome)> done = {});
// The same for the whole server, or with its launcher, reporting every process; the store
// refreshes again right after the last process has ended, so the row comes back only if the
// socket is still held.
void run(ServiceStore &store, const Service &service, ProcessControl &processes,
         ServiceActions::StopScope scope,
         std::function<void(const ServiceActions::StopReport &)> done);

// A container: its engine stops it, off this thread; its rows leave the list at once and stay
// away while the engine works; they come back only when the engine answers other than
// stopped, not running or gone. After the answer, one refresh; then `done`.
void runContainer(ServiceStore &store, const Service &service,
                  std::function<void(ContainerOutcome)> done = {});
// "stopped", "not running", ...
QString outcomeText(ContainerOutcome outcome);

// A refresh now, or once the scan under way has ended.
void refreshAfterScan(ServiceStore &store);

} // namespace StopSequence
