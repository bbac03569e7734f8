#pragma once

#include "Models/Service.h"
#include "Platform/Desktop.h"
#include "Platform/ProcessControl.h"

#include <QStringList>

#include <chrono>
#include <functional>

// What the user can do to one service. Each action does its work at once through the platform
// it is given and reports nothing to the user; the folder actions do nothing for a service
// without a folder.
namespace ServiceActions {

// Tried in this order; the first executable one opens the folder.
QStringList editorLaunchers();

// How long a stopped process gets to end before it is killed.
inline constexpr std::chrono::milliseconds stopGracePeriod{1500};

enum class StopOutcome
{
    stopped,      // ended within the grace period
    killed,       // still there after the grace period, and killed
    notPermitted, // this user may not signal it
    gone,         // no longer running when asked to stop; nothing was signalled
};

void openInBrowser(const Service &service, Desktop &desktop);
void copyURL(const Service &service, Desktop &desktop);
void copyPort(const Service &service, Desktop &desktop);
void revealInFinder(const Service &service, Desktop &desktop);
void openInTerminal(const Service &service, Desktop &desktop);
// `launchers` replaces editorLaunchers(), for tests.
void openInEditor(const Service &service, Desktop &desktop);
void openInEditor(const Service &service, Desktop &desktop, const QStringList &launchers);

// SIGTERM now, and SIGKILL after the grace period if the process is still there; only ever to
// the listed process, never to a later one with the same id. Returns at once; the forced stop
// runs from a timer of the calling thread's event loop, and `done` (if any) gets the outcome
// there.
void stop(const Service &service, ProcessControl &processes,
          std::function<void(StopOutcome)> done = {});

} // namespace ServiceActions
