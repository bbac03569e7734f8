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
};

// Where one process sits in the process tree, from /proc/<pid>/stat.
struct ProcessInfo
{
    qint32 pid = 0;
    qint32 ppid = 0;
    qint32 pgrp = 0;
    quint64 startTime = 0;
    QString command; // the kernel's command name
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

    // When the process now holding `pid` started, in clock ticks after boot (field 22 of
    // /proc/<pid>/stat); absent when there is none or it cannot be read.
    virtual std::optional<quint64> startTime(qint32 pid) = 0;
    // The kernel's command name of that process (at most 15 bytes); absent as above.
    virtual std::optional<QString> commandName(qint32 pid) = 0;
    // A handle on the process now holding `pid`; null when there is no such process.
    virtual std::unique_ptr<ProcessHandle> open(qint32 pid) = 0;
};
