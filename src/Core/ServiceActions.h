#pragma once

#include "Models/Service.h"
#include "Platform/Desktop.h"
#include "Platform/ProcessControl.h"

#include <QHash>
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
    left,         // of the job, but never signalled: the report's note says why
};

void openInBrowser(const Service &service, Desktop &desktop);
void copyURL(const Service &service, Desktop &desktop);
void copyPort(const Service &service, Desktop &desktop);
// The address other machines reach the server at; nothing when this machine has none.
void copyNetworkURL(const Service &service, Desktop &desktop);
void revealInFinder(const Service &service, Desktop &desktop);
void openInTerminal(const Service &service, Desktop &desktop);
// `launchers` replaces editorLaunchers(), for tests.
void openInEditor(const Service &service, Desktop &desktop);
void openInEditor(const Service &service, Desktop &desktop, const QStringList &launchers);

// The arguments as one line that sh, dash, bash and zsh read back as the same arguments:
// plain words as they are, others in single quotes (a quote as \'), and the characters a
// terminal would act on or hide (control, bidi and zero-width characters, bytes that are not
// UTF-8) as "$(printf '\NNN')" octal escapes, so the pasted line shows what it runs and never
// runs before Enter. A program whose name starts with "%" is run through env.
QString shellQuoted(const QList<QByteArray> &arguments);
// Puts the topmost holder's command line on the clipboard; nothing when the process is no
// longer the listed one.
void copyCommandLine(const Service &service, Desktop &desktop, ProcessControl &processes);

// How one process of a stopped server fared.
struct StoppedProcess
{
    ProcessRef process;
    StopOutcome outcome = StopOutcome::gone;
    // Why it is part of the stop ("the launcher", "it holds the server's socket"), or, left,
    // why it was not signalled.
    QString note;
    // Its command line, a title read as its words; empty when it could not be read.
    QString commandLine;
};
using StopReport = QList<StoppedProcess>;

enum class StopScope
{
    server,       // every process holding the server's socket
    withLauncher, // the server's whole job: the watcher that would restart it, and below it
};

// What a stop would signal, in the order it would, before it does: the processes (outcome
// `gone` for those to signal, `left` for those it never would) and notes on what it leaves
// behind (a supervisor that may start the server again, why the job's top stands lower).
struct StopPlan
{
    StopReport processes;
    QStringList notes;
};

// `others`: the holders of every other listed service, by pid, with their ports; the job
// never takes one of them along.
StopPlan planStop(const Service &service, ProcessControl &processes, StopScope scope,
                  const QHash<qint32, qint64> &others = {});

// Stops the whole server: SIGTERM to the topmost holder now (to its workers once it is gone),
// and after the grace period SIGKILL to every holder still there. Only ever to the listed
// processes, each held by its own handle and recognised by its start time, never to a later
// one with the same id. Returns at once; the stop ends as soon as every process it signalled
// has ended, at the latest after the grace period, on the calling thread's event loop, and
// `done` (if any) gets the outcome of the topmost holder then.
void stop(const Service &service, ProcessControl &processes,
          std::function<void(StopOutcome)> done = {});
// The same, reporting every process. With the launcher, the whole job of planStop(), parents
// before children; it is read again before the forced stop and once its processes have
// ended, and a process that joined it meanwhile (a restart) is stopped the same way.
// `processes` outlives the stop.
void stop(const Service &service, ProcessControl &processes, StopScope scope,
          std::function<void(const StopReport &)> done, const QHash<qint32, qint64> &others = {});

} // namespace ServiceActions
