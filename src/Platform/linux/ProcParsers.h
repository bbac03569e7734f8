#pragma once

#include "Models/Service.h"
#include "Platform/linux/SockDiag.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// Pure readers of the /proc files the native listener source uses, and the arithmetic
// procps' ps applies to them. Bytes in, values out; no I/O, so they run on fixture text.
namespace ProcParsers {

// /proc/net/tcp (family AF_INET) or /proc/net/tcp6 (AF_INET6) to its LISTEN sockets (state
// 0A), in file order. Lines that do not parse, and a last line without its line feed (a
// truncated read), are skipped.
QList<SockDiag::Socket> parseNetTcp(QByteArrayView text, int family);

// A local address the way lsof's field output writes it: the wildcards 0.0.0.0 and :: as
// "*", an IPv4-mapped IPv6 address as plain IPv4, other IPv6 addresses in brackets.
QString renderAddress(int family, const std::array<quint8, 16> &address);
// The "n" value lsof gives the socket: rendered address, ":", decimal port.
QString renderName(const SockDiag::Socket &socket);
// The socket's address as numbers alone: "0.0.0.0", "::", "127.0.0.1", "::1".
QString numericAddress(const SockDiag::Socket &socket);

// The fields of /proc/<pid>/stat that the source needs.
struct Stat
{
    QByteArray comm; // between the first "(" and the last ")", which may hold both
    char state = 0;
    quint64 utime = 0;     // field 14, clock ticks
    quint64 stime = 0;     // field 15
    quint64 startTime = 0; // field 22, clock ticks after boot
    qint32 ppid = 0;       // field 4
    qint32 pgrp = 0;       // field 5
    qint32 session = 0;    // field 6
};
std::optional<Stat> parseStat(QByteArrayView text);

// The thread-group id (the process id) in /proc/<tid>/status; absent when missing or malformed.
std::optional<qint32> parseTgid(QByteArrayView status);

// The user and the pid namespace's view of a process, from /proc/<pid>/status.
struct StatusIds
{
    quint32 uid = 0; // the real user id
    // The last field of NSpid: the id the process has in its own pid namespace (1 for that
    // namespace's init); its plain pid where the kernel gives no NSpid line.
    qint32 namespacePid = 0;
};
std::optional<StatusIds> parseStatusIds(QByteArrayView status);

// The arguments of /proc/<pid>/cmdline. Each argument ends in a NUL, so a real trailing empty
// argument is kept. A process that set its title (Node's process.title, setproctitle) wrote
// it over the first argument and blanked the rest: one argument holding spaces, followed only
// by empty ones. Such a title is read as its words, split at its spaces, so that it reads as
// the command it names ("npm run dev"). Empty for an empty file (kernel threads, zombies).
QList<QByteArray> parseCommandLine(QByteArrayView text);

// The last field of /proc/loadavg: the id most recently handed to a new process or thread.
std::optional<qint32> parseLastPid(QByteArrayView loadavg);

// VmRSS of /proc/<pid>/status in KiB; absent when the line is missing (kernel threads,
// zombies) or malformed.
std::optional<quint64> parseVmRssKiB(QByteArrayView status);

// The second field of /proc/<pid>/statm (resident pages) in KiB.
std::optional<quint64> parseStatmResidentKiB(QByteArrayView statm, quint64 pageSizeKiB);

// The first number of /proc/uptime: seconds since boot.
std::optional<double> parseUptime(QByteArrayView text);

// procps' elapsed time of a process: boot ticks (uptime × hz, truncated) less its start
// tick, back in seconds. Zero for a start tick not yet reached.
double elapsedSeconds(double uptime, quint64 startTicks, long hz);
// What ps prints as ELAPSED, in whole seconds.
qint64 etimeSeconds(double elapsed);
// ps's %CPU in tenths of a percent: CPU ticks × 1000 over ticks of life, truncated.
unsigned cpuTenths(quint64 cpuTicks, double elapsed, long hz);
// The value of the %CPU text ps prints for `tenths` ("%u.%u", whole percent above 99.9),
// read back as the tools source reads it.
double cpuPercent(unsigned tenths);

// The statistics ps would print for the process, from its stat, /proc/uptime and VmRSS.
ProcessStats processStats(const Stat &stat, double uptime, std::optional<quint64> rssKiB, long hz);

} // namespace ProcParsers
