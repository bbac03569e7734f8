#pragma once

#include "Models/Service.h"
#include "Platform/ProcessControl.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

// The developer's job around a dev server: the watcher or script runner that started it and
// would start it again (nodemon, npm run dev, node --watch, a project's own restart script),
// with the shells and runners between them, recognised by their command lines. Stopping only
// the server leaves them to restart it; stopping the job ends the lot, and nothing beyond it.
namespace Launchers {

enum class Role
{
    launcher,    // restarts what it runs: nodemon, npm run dev, node --watch, cargo watch
    passThrough, // runs one command and passes its life on: npx, cargo run, go run
    shell,       // a shell running a script or a -c command
    script,      // an interpreter running a script file, a launcher if the file is the project's
    other,       // an editor, an IDE, a terminal, an interactive shell, anything else
};

struct Kind
{
    Role role = Role::other;
    // For `shell`: a plain wrapper ("sh -c 'node server.js'"), which restarts nothing.
    bool wrapper = false;
    // For `script`: the script's path as the interpreter was given it.
    QByteArray script;
};

// What the process with these arguments is, by its program's base name (the script's, for a
// script run by an interpreter or a shell) and the words after it.
Kind classify(const QList<QByteArray> &arguments);

// The highest process above a server that may be stopped with it.
struct Top
{
    ProcessInfo process;
    QList<QByteArray> arguments;
    // Whether anything between it and the server would start the server again: a launcher,
    // a script or a shell that is more than a plain wrapper. Without one the server has no
    // launcher, only wrappers that end with it.
    bool restarts = false;
    // Why the top stands lower than the walk reached ("concurrently (pid 40) also runs the
    // server on port 3001"); empty when it does not.
    QString lowered;
};

// Walks up from the service's topmost holder through its ancestors in its session while each
// may be stopped as a launcher, then lowers the top until its job holds none of `others` (the
// holders of every other service, by pid, with their ports). Absent when nothing above the
// holder may be stopped. `lowered`, if given, gets why the top stands lower than the walk
// reached, also when it was lowered down to the server.
std::optional<Top> findTop(const Service &service, const QHash<qint32, qint64> &others,
                           ProcessControl &processes, QString *lowered = nullptr);

// One process of a job.
struct Member
{
    ProcessInfo process;
    QList<QByteArray> arguments;
    QString why;  // why it belongs to the job
    QString left; // why it is not signalled; empty when it is
};

// The job of `top`: it and every descendant still in its session (also in process groups of
// their own), parents before children, each with the guards applied: never the session's
// leader unless it is a holder or a top that is a known launcher or pass-through, never this
// process or its ancestors, never another user's process, never a pid namespace's init while
// that namespace holds processes outside the job. `holders` marks the server's processes.
QList<Member> job(const ProcessInfo &top, const QSet<qint32> &holders, ProcessControl &processes);
// The job read again during its stop: the descendants of `roots` (its processes still running)
// in `top`'s session, and the processes of `groups` started after `after` (clock ticks after
// boot) whose parent is outside the session, so a restart whose parent has ended meanwhile is
// found as well. `groups` are to be process groups the job's own processes lead, never one it
// merely shares with others.
QList<Member> rejoin(const ProcessInfo &top, const QList<ProcessInfo> &roots,
                     const QSet<qint32> &groups, quint64 after, const QSet<qint32> &holders,
                     ProcessControl &processes);

// The supervisor above `top` that may start the server again (pm2, supervisord, forever, a
// systemd service unit), described; empty when there is none.
QString supervisor(const ProcessInfo &top, ProcessControl &processes);

// The command line as one line of words for a label or a report: a title's words, every
// other argument as it is, joined by spaces.
QString commandText(const QList<QByteArray> &arguments);

} // namespace Launchers
