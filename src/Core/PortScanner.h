#pragma once

#include "Core/SourceKind.h"
#include "Models/Service.h"
#include "Platform/ListenerSource.h"
#include "Platform/ProcessControl.h"

#include <QList>
#include <QStringView>

#include <optional>

class ScanMemory;

// Which development servers are listening on this machine right now?
namespace PortScanner {

// One complete pass over the platform's default source. Never fails: a failed listing
// gives an empty list. Blocks; run it off the main thread.
QList<Service> scan();
// The same pass over the given source.
QList<Service> scan(ListenerSource &source);
// The same pass, with each process's start time read through `processes`.
QList<Service> scan(ListenerSource &source, ProcessControl &processes);
// The same pass, keeping what holds from one scan to the next in `memory` (one scan at a
// time): the result is the same as without it.
QList<Service> scan(ListenerSource &source, ProcessControl &processes, ScanMemory &memory);
QList<Service> scan(ListenerSource &source, ScanMemory &memory);

// A container engine's own listener for a published port (docker-proxy, rootlessport, conmon):
// never a service of its own.
bool isEngineProxy(QStringView command);

// Listener listing: lsof's field output (-FpcdnPT) to raw listeners, in listing order, each
// with its socket's identity from the "d" field where lsof gave one.
QList<RawListener> parseListeners(QStringView listing);
// The port of an "n" value such as "*:3000" or "[::1]:5173", when its host is local.
using ::portFromName;
// The path of the first "n" line of `lsof -a -p PID -d cwd -Fn` output.
std::optional<QString> parseWorkingDirectory(QStringView output);

// The listing's command line.
QStringList listingArguments();
// The working-directory command line for one process.
QStringList workingDirectoryArguments(qint32 pid);

} // namespace PortScanner
