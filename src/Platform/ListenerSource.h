#pragma once

#include "Models/Service.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One listening socket as the listener listing reports it: (process, command, port).
struct RawListener
{
    qint32 pid = 0;
    QString command; // empty when the listing gave none
    qint64 port = 0;
    // The socket's inode where the source knows it (0 otherwise): processes that hold the
    // same one serve the same socket.
    quint64 socketInode = 0;
    // The numeric address it is bound to: "0.0.0.0", "::", "127.0.0.1", "::1"; empty when
    // the source did not say.
    QString address{};
};

// A listening socket that listeners() leaves out: bound to an address the host rules refuse,
// or held by no process this user can see.
struct UnlistedListener
{
    RawListener listener;            // pid 0 and no command when no process of it is visible
    std::optional<quint32> ownerUid; // the socket's owner, where the source knows it
};

// Where the scanner takes its three raw facts from. The rules that turn them into
// services (de-duplication, filters, detection, order) live in PortScanner, shared by all
// sources. A source may keep caches between calls but is used by one scan at a time.
class ListenerSource
{
public:
    virtual ~ListenerSource();

    // Every TCP socket in the listening state on a local or wildcard address, with the
    // host and port rules of portFromName applied, in lsof's order
    // (by process, then descriptor).
    virtual QList<RawListener> listeners() = 0;
    // Absolute path of the process's working directory; absent when it cannot be read or
    // named exactly (deleted, not valid UTF-8, a name that leads to another directory).
    virtual std::optional<QString> workingDirectory(qint32 pid) = 0;
    // Uptime, CPU and memory of the process; absent when it cannot be read.
    virtual std::optional<ProcessStats> stats(qint32 pid) = 0;
    // The process's start time (clock ticks after boot) when this source has read it already
    // for stats(); absent otherwise, and the scanner asks the platform instead.
    virtual std::optional<quint64> knownStartTime(qint32 pid);
    // The listening sockets listeners() does not give, read now, in listing order; asked
    // only when the left-out listeners are wanted. None where the source cannot tell.
    virtual QList<UnlistedListener> unlistedListeners();
};

// The listing's host and port rules, shared by every source: the port of an "n" value such
// as "*:3000" or "[::1]:5173", when its host is local.
std::optional<qint64> portFromName(QStringView name);
// The port of an "n" value whose host the rules refuse ("192.168.1.20:3000"); absent for a
// local host and for a value without a port.
std::optional<qint64> refusedHostPort(QStringView name);
// The numeric address of an "n" value's host, by the socket's family from lsof's "t" field
// ("IPv4", "IPv6"): "*" is "0.0.0.0" or "::", "[::1]" is "::1". Empty without a host.
QString addressFromName(QStringView name, QStringView type);
