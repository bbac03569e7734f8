#pragma once

#include "Core/SourceKind.h"
#include "Models/Service.h"
#include "Platform/ListenerSource.h"
#include "Platform/ProcessControl.h"

#include <QList>
#include <QStringView>

#include <cstdint>
#include <optional>

class ScanMemory;

// Which development servers are listening on this machine right now?
namespace PortScanner {

// A listener the list leaves out, and why. It is never probed.
struct Exclusion
{
    enum class Reason : std::uint8_t
    {
        ownerNotVisible, // no process holding it is visible to this user
        specificAddress, // bound to an address the host rules refuse
        engineProxy,     // a container engine's own listener for a published port
        systemDaemon,    // a command of the system-daemon table
        outsideHome,     // no dev tool, and not run from inside the home folder
    };

    Reason reason = Reason::outsideHome;
    qint64 port = 0;
    QStringList addresses;             // numeric, as a service's
    std::optional<ProcessRef> process; // its topmost holder; absent when none is visible
    std::optional<QString> folderPath; // that holder's working directory
    std::optional<quint32> ownerUid;   // the socket's owner, where the source says

    friend bool operator==(const Exclusion &, const Exclusion &) = default;
};

// One complete pass over the platform's default source. Never fails: a failed listing
// gives an empty list. Blocks; run it off the main thread.
QList<Service> scan();
// The same pass over the given source.
QList<Service> scan(ListenerSource &source);
// The same pass, with each process's start time read through `processes`.
QList<Service> scan(ListenerSource &source, ProcessControl &processes);
// The same pass, keeping what holds from one scan to the next in `memory` (one scan at a
// time): the result is the same as without it. With `excluded`: also every listener the pass
// leaves out, with its reason, by port (the source is asked for the sockets its listing does
// not give as well).
QList<Service> scan(ListenerSource &source, ProcessControl &processes, ScanMemory &memory,
                    QList<Exclusion> *excluded = nullptr);
QList<Service> scan(ListenerSource &source, ScanMemory &memory);

// A container engine's own listener for a published port (docker-proxy, rootlessport, conmon):
// never a service of its own.
bool isEngineProxy(QStringView command);

// Listener listing: lsof's field output (-FpcdnPT) to raw listeners, in listing order, each
// with its socket's identity from the "d" field where lsof gave one.
QList<RawListener> parseListeners(QStringView listing);
// The same listing's sockets on hosts the rules refuse ("192.168.1.20:3000").
QList<RawListener> parseRefusedListeners(QStringView listing);
// The port of an "n" value such as "*:3000" or "[::1]:5173", when its host is local.
using ::portFromName;
// The path of the first "n" line of `lsof -a -p PID -d cwd -Fn` output.
std::optional<QString> parseWorkingDirectory(QStringView output);

// The listing's command line.
QStringList listingArguments();
// The working-directory command line for one process.
QStringList workingDirectoryArguments(qint32 pid);

} // namespace PortScanner
