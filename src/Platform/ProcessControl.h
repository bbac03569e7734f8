#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What a signal sent to a process came to.
enum class SignalResult
{
    delivered,    // sent (for signal 0: the process exists and may be signalled)
    gone,         // no such process any more
    notPermitted, // the process exists but this user may not signal it
};

// One process, held from the moment it was opened: signals reach that process or none,
// even after its id has been handed to another one.
class ProcessHandle
{
public:
    virtual ~ProcessHandle();

    virtual qint32 pid() const = 0;
    // Signal 0 is the existence test: nothing is delivered.
    virtual SignalResult sendSignal(int signal) = 0;
    // True once the process has ended, also while it waits to be reaped by its parent: such a
    // process still "exists" for signal 0 but has nothing left to stop.
    virtual bool hasExited() = 0;
    // A descriptor that turns readable once the process has ended, to wait on with poll();
    // -1 where there is none and hasExited() has to be asked again.
    virtual int descriptor() const;
};

// Where one process sits in the process tree, from /proc/<pid>/stat.
struct ProcessInfo
{
    qint32 pid = 0;
    qint32 ppid = 0;
    qint32 pgrp = 0;
    quint64 startTime = 0;
    QString command; // the kernel's command name
    qint32 session = 0;
};

// Whose a process is and where it stands among pid namespaces, from /proc/<pid>/status.
struct ProcessIdentity
{
    quint32 uid = 0;          // real user id
    qint32 namespacePid = 0;  // its id inside its own pid namespace: 1 for that namespace's init
    quint64 pidNamespace = 0; // that namespace (the inode of /proc/<pid>/ns/pid); 0: unknown
};

// The process facts and controls the scanner and the stop need.
class ProcessControl
{
public:
    virtual ~ProcessControl();

    // Parent, group, start time and command name of the process now holding `pid`; absent
    // when there is none or it cannot be read. The default knows no process.
    virtual std::optional<ProcessInfo> info(qint32 pid);
    // Its arguments, as the kernel keeps them (/proc/<pid>/cmdline); absent as above.
    virtual std::optional<QList<QByteArray>> commandLine(qint32 pid);
    // Every process that can be read, in no particular order.
    virtual QList<ProcessInfo> allProcesses();
    // Its user and pid namespace; absent as above.
    virtual std::optional<ProcessIdentity> identity(qint32 pid);
    // Its working directory, as the kernel names it; absent as above.
    virtual std::optional<QByteArray> workingDirectory(qint32 pid);
    // Its control group in the unified hierarchy ("/system.slice/app.service"); absent as above
    // or where there is none.
    virtual std::optional<QByteArray> controlGroup(qint32 pid);
    // This process and its real user: neither it nor its ancestors are ever signalled by
    // a stop it runs.
    virtual qint32 selfPid();
    virtual quint32 selfUid();

    // When the process now holding `pid` started, in clock ticks after boot (field 22 of
    // /proc/<pid>/stat); absent when there is none or it cannot be read.
    virtual std::optional<quint64> startTime(qint32 pid) = 0;
    // The kernel's command name of that process (at most 15 bytes); absent as above.
    virtual std::optional<QString> commandName(qint32 pid) = 0;
    // A handle on the process now holding `pid`; null when there is no such process.
    virtual std::unique_ptr<ProcessHandle> open(qint32 pid) = 0;
};
