#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

// What a benchmarked process has used so far, read from /proc.
struct Usage
{
    double cpuSeconds = 0;
    double rssMiB = 0;
    int threads = 0;
    // On-CPU time of each live thread by "name/tid", for telling where the time went.
    QMap<QString, double> threadSeconds;
};

inline Usage usageOf(qint64 pid)
{
    Usage usage;
    // The process's CPU clock counts nanoseconds, threads that have exited included; /proc's
    // utime and stime count 10 ms ticks, too coarse for a process that wakes for a millisecond.
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(static_cast<pid_t>(pid), &clock) == 0 &&
        ::clock_gettime(clock, &used) == 0) {
        usage.cpuSeconds = static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
    } else {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            // utime and stime are fields 14 and 15; after the comm, index 11 and 12.
            if (fields.size() > 12)
                usage.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) /
                                   static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.rssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            if (line.startsWith("Threads:"))
                usage.threads = line.mid(8).trimmed().toInt();
        }
    }
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + QStringLiteral("/comm"));
        QFile schedstat(tasks + u'/' + tid + QStringLiteral("/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        // The first field is the time on the CPU, in nanoseconds.
        const double ns = schedstat.readAll().split(' ').value(0).toDouble();
        usage.threadSeconds.insert(QString::fromUtf8(comm.readAll().trimmed()) + u'/' + tid,
                                   ns / 1e9);
    }
    return usage;
}

// Each thread's share of one core between two readings, largest first, as "name pct" lines.
inline QList<QPair<QString, double>> threadShares(const Usage &before, const Usage &after,
                                                  double seconds)
{
    QList<QPair<QString, double>> shares;
    for (auto it = after.threadSeconds.cbegin(); it != after.threadSeconds.cend(); ++it) {
        const double share = (it.value() - before.threadSeconds.value(it.key())) / seconds * 100;
        if (share > 0.0005)
            shares.append({it.key(), share});
    }
    std::sort(shares.begin(), shares.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    return shares;
}
