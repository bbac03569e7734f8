#pragma once

#include "Core/SourceKind.h"

#include <QList>
#include <QString>

// The quillmarctl commands that act on servers. Each scans first and acts only on what that
// scan lists. Run inside a QCoreApplication; copy hands the clipboard to its helper program.
namespace ActionCommands {

struct StopOptions
{
    bool withLauncher = false; // the server's whole job: the watcher that would restart it
    bool dryRun = false;       // print what would be signalled, and signal nothing
    bool json = false;         // the report as JSON, one object per server
};

// Stops every listed server on one of `ports` and every one of the processes `pids`, and
// reports how each went. A number is only ever what it was given as: a port is never taken
// for a process id. 1 when nothing matched or a process could not be signalled, else 0.
// With the launcher, the job above each server that would restart it.
int stop(const QList<qint64> &ports, const QList<qint64> &pids, SourceKind source,
         const StopOptions &options = {});
// Opens the server on `port` in the default browser.
int open(qint64 port, SourceKind source);
// Puts the server's address on the clipboard, through the clipboard helper.
int copy(qint64 port, SourceKind source);
// Serves the address of `port` as the clipboard's contents until another program takes the
// clipboard over: the clipboard helper's keeper.
int holdClipboard(qint64 port, Protocol protocol);

// Whether this session has a display that a QGuiApplication can connect to, and whether the
// platform asked for may have a clipboard on it (the offscreen and minimal ones have none).
bool hasDisplay();
bool hasClipboard();

} // namespace ActionCommands
