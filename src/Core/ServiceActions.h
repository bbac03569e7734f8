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

// The arguments as one line a POSIX shell reads back as the same arguments: plain words as
// they are, others in single quotes, and those holding control characters or bytes that are
// not UTF-8 as $'...' with escapes, so a pasted line never runs before Enter.
QString shellQuoted(const QList<QByteArray> &arguments);
// Puts the topmost holder's command line on the clipboard; nothing when the process is no
// longer the listed one.
void copyCommandLine(const Service &service, Desktop &desktop, ProcessControl &processes);

// How one process of a stopped server fared.
struct StoppedProcess
{
    ProcessRef process;
    StopOutcome outcome = StopOutcome::gone;
};
using StopReport = QList<StoppedProcess>;

enum class StopScope
{
    server,       // every process holding the server's socket
    withLauncher, // and the watcher that would restart it, with its process group below it
};

// Stops the whole server: SIGTERM to the topmost holder now (to its workers instead when it is
// gone), and after the grace period SIGKILL to every holder still there. Only ever to the
// listed processes, each held by its own handle and recognised by its start time, never to a
// later one with the same id. Returns at once; the forced stop runs from a timer of the calling
// thread's event loop, and `done` (if any) gets the outcome of the topmost holder there.
void stop(const Service &service, ProcessControl &processes,
          std::function<void(StopOutcome)> done = {});
// The same, reporting every process. With the launcher, that process and those of its process
// group that descend from it are asked first, the launcher before the others; nothing outside
// that group, and no process that does not descend from the launcher, is signalled for it.
// The launcher is left alone when it is no longer the one listed or no longer above the server.
void stop(const Service &service, ProcessControl &processes, StopScope scope,
          std::function<void(const StopReport &)> done);

// The processes a stop with the launcher signals besides the server's holders, launcher first;
// empty when the launcher is gone, another process, or no longer above the server.
QList<ProcessRef> launcherGroup(const Service &service, ProcessControl &processes);

} // namespace ServiceActions
