#pragma once

#include "Platform/linux/SockDiag.h"
#include "Platform/ListenerSource.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The listener facts straight from the kernel: the LISTEN sockets from sock_diag netlink
// (falling back to /proc/net/tcp{,6}), their owners through /proc/<pid>/fd, and the
// statistics computed from /proc the way procps' ps computes them.
//
// Finding a socket's owner means reading the descriptor links of every process, which on a
// desktop is tens of thousands of links. So the source remembers which (pid, descriptor)
// held each listening inode and confirms that with one readlink on the next call; it walks
// the processes only when an inode is new or a remembered holder no longer holds it. An
// inode no readable process holds (a daemon of another user, a socket of another pid
// namespace) is remembered as such, so it costs nothing either. A steady state thus costs
// one netlink dump and one readlink per listener, whatever the number of processes.
//
// A process can also be handed a socket it did not have (over a unix socket, SCM_RIGHTS)
// while its first holder keeps it: nothing above sends us looking then. So every process is
// looked at again within a sweep period, a slice of them on each call. Where the kernel
// counts a table's descriptors (Linux 6.2 on) an unchanged count passes for an unchanged
// table. The kernel gives a new descriptor the lowest free number, so a look at the lowest
// number the process did not have at its last listing tells whether it got one: taken when
// ten looks went by with an unchanged count, and on every look without counts. The table is
// listed when the count changed or that number is taken, from that number up, and only
// descriptors the process did not have are read; the whole table when the count says that
// one below went, or, without counts, on every tenth look and on every look while the table
// keeps changing. Kernel threads and tables closed to us are tried on every tenth look only,
// our own table never.
class NativeSource final : public ListenerSource
{
public:
    // `procRoot` lets tests point the parsers at a small fixture tree. Netlink describes
    // the live system only, so it is asked only when the root is "/proc"; any other root is
    // read through its net/tcp and net/tcp6 files.
    explicit NativeSource(QString procRoot = QStringLiteral("/proc"));
    ~NativeSource() override;

    QList<RawListener> listeners() override;
    std::optional<QString> workingDirectory(qint32 pid) override;
    std::optional<ProcessStats> stats(qint32 pid) override;
    std::optional<quint64> knownStartTime(qint32 pid) override;
    // Sockets on refused hosts with their holders, and sockets no readable process holds
    // with their owner's uid; one walk over the processes when there are any.
    QList<UnlistedListener> unlistedListeners() override;

    // Off: read /proc/net/tcp{,6} even on the live system, as where netlink is refused.
    void setNetlinkAllowed(bool allowed);

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Within this period every process is looked at once (a little under a minute).
    static constexpr std::chrono::milliseconds defaultSweepPeriod{50'000};
    void setSweepPeriod(std::chrono::milliseconds period);
    // Off: never take a table's size for its descriptor count, as on kernels before 6.2
    // (benchmarks measure that way too).
    void setKernelCountsUsed(bool use);
    // The clock the sweep is paced by (the steady clock): tests and benchmarks run it faster.
    void setClock(Clock clock);

    // Every listening TCP socket, on any address, with its owner's uid and inode.
    QList<SockDiag::Socket> allListeningSockets() const;
    // The processes whose descriptor tables this user can read that hold each inode, by pid.
    QHash<quint64, QList<qint32>> holdersOf(const QSet<quint64> &inodes);

    // What the last listeners() call did, so the steady state can be held to its promise.
    struct ScanCost
    {
        bool usedNetlink = false;    // both families came from netlink
        int processWalks = 0;        // passes over all processes' descriptor tables (0 or 1)
        int processesWalked = 0;     // descriptor directories read, new processes' included
        int newProcessesRead = 0;    // of those, processes new since the previous call
        int descriptorLinksRead = 0; // readlinks of descriptors, confirmations included
        int processesSwept = 0;      // processes looked at again by the sweep
        int tablesListed = 0;        // of those, descriptor tables listed
        int slotsProbed = 0;         // of those, looks at the lowest free descriptor number
    };
    ScanCost lastScanCost() const;

private:
    struct Holder
    {
        qint32 pid = 0;
        qint32 tid = 0; // a live thread whose table is read, when the main thread's is gone
        int fd = 0;
    };
    using Holders = QHash<quint64, QList<Holder>>;

    QList<SockDiag::Socket> listeningSockets(bool &usedNetlink) const;
    bool holds(const Holder &holder, quint64 inode);
    Holders walkProcesses(const QSet<quint64> &wanted);
    void walkNewProcesses(qint32 after, qint32 upTo, const QSet<quint64> &wanted, Holders &found);
    void walkProcess(int rootFd, qint32 pid, const QSet<quint64> &wanted, Holders &found);
    // `known`: descriptors read before, passed over; the main thread's table is remembered.
    // `from`: only descriptors from this number up are listed, those of `known` below it
    // kept. The number of descriptors is returned.
    int walkTable(int dirFd, qint32 pid, qint32 tid, const QSet<quint64> &wanted, Holders &found,
                  const std::vector<int> *known = nullptr, int from = 0);
    bool isKernelThread(qint32 pid) const;
    void sweep(const QSet<quint64> &wanted, Holders &found);
    void addHolders(const Holders &found);
    std::optional<qint32> lastPid() const;
    // "<pid>/<leaf>"; processPath goes through the live thread of a process without a main
    // thread. processPath takes the lock, pidPath needs none.
    QByteArray pidPath(qint32 pid, const char *leaf) const;
    QByteArray processPath(qint32 pid, const char *leaf) const;
    std::optional<double> fileUptime() const;

    const QByteArray m_procRoot; // file-system encoding, no trailing slash
    const bool m_live;

    mutable std::mutex m_mutex;
    bool m_netlinkAllowed = true;
    QHash<quint64, QList<Holder>> m_holders; // listening inode -> who holds it
    QSet<quint64> m_unplaced;                // listening inodes no readable process holds
    std::optional<qint32> m_lastPid;         // the kernel's last handed-out id at the last call
    QHash<qint32, qint32> m_threadOf; // pid -> live thread, for processes without a main thread
    ScanCost m_cost;
    QHash<qint32, quint64> m_startTimes; // from this scan's stat reads
    std::chrono::milliseconds m_sweepPeriod = defaultSweepPeriod;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastSweep;
    double m_sweepOwed = 0;          // processes due for a look, fractions carried to the next call
    qsizetype m_sweepPopulation = 1; // processes at the last listing of them
    QList<qint32> m_sweepPids;       // this round's processes, in id order
    qsizetype m_sweepAt = 0;         // the next of them to look at
    int m_sweepRoundsUnlisted = 0;   // rounds since the processes were listed for one
    bool m_kernelCountsDescriptors = false;
    struct Table
    {
        std::vector<int> descriptors; // at the last listing, in order
        int looksSinceListing = 0;    // looks that went by the count alone since then
        bool passedOver = false;      // a kernel thread's, or closed to us
        bool changed = false;         // the last listing found it changed
    };
    QHash<qint32, Table> m_tables; // pid -> what the last look at its table saw
    const qint32 m_self;           // this process
    std::unique_ptr<char[]> m_direntBuffer;
};
