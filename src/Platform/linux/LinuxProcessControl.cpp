/*
 * Answers questions about a process from its files under /proc and opens handles that signal it.
 * The queries built on the stat line go through readStat, which reads afresh on every call, so
 * nothing is cached and two calls with one id may describe different processes. open() chooses the
 * handle: a pidfd, or, on a kernel without that call, the id paired with its start time. A process
 * that has gone or cannot be read gives nullopt or null.
 */
#include "Platform/linux/LinuxProcessControl.h"

#include "Platform/linux/ProcParsers.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<sys/pidfd.h>)
// glibc 2.36's header declares its functions without C linkage for C++; 2.37 adds it.
extern "C" {
#include <sys/pidfd.h>
}
#else
namespace {
// Fails as libc's wrapper does, with -1 and errno set; open() depends on errno to choose its
// fallback.
int pidfd_open(pid_t pid, unsigned int flags)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int fd, int sig, siginfo_t *info, unsigned int flags)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, info, flags));
}
} // namespace
#endif

namespace {

std::optional<ProcParsers::Stat> readStat(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // One read(): the kernel builds the whole stat line at once, so it is never torn.
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[4096];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    // The view points into the local buffer, so the parsed Stat has to own what it keeps: callers
    // use comm after this returns.
    return ProcParsers::parseStat(QByteArrayView(buffer, n));
}

// Reads errno, so nothing may run between the failing call and this one. Any error but ESRCH
// becomes notPermitted, an invalid signal number (EINVAL) included.
SignalResult resultOf(int rc)
{
    if (rc == 0)
        return SignalResult::delivered;
    return errno == ESRCH ? SignalResult::gone : SignalResult::notPermitted;
}

// Owns the descriptor and closes it on destruction, so a value taken from descriptor() must not be
// used after the handle is gone. Signals go through the descriptor; the pid is only reported.
class PidfdHandle final : public ProcessHandle
{
public:
    PidfdHandle(qint32 pid, int fd) : m_pid(pid), m_fd(fd) {}
    ~PidfdHandle() override { ::close(m_fd); }

    qint32 pid() const override { return m_pid; }
    int descriptor() const override { return m_fd; }
    SignalResult sendSignal(int signal) override
    {
        return resultOf(pidfd_send_signal(m_fd, signal, nullptr, 0));
    }
    bool hasExited() override
    {
        // A pidfd turns readable once the process has ended, reaped or not.
        pollfd p{m_fd, POLLIN, 0};
        int r;
        do {
            // A zero timeout makes this a look, not a wait. A poll that fails counts as still
            // running.
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        return r > 0;
    }

private:
    const qint32 m_pid;
    const int m_fd;
};

// Without pidfds: the process is recognised by its start time before every signal, which
// leaves only the moment between that read and kill() open to a reused id.
class PlainHandle final : public ProcessHandle
{
public:
    PlainHandle(qint32 pid, quint64 startTime) : m_pid(pid), m_startTime(startTime) {}

    qint32 pid() const override { return m_pid; }
    SignalResult sendSignal(int signal) override
    {
        const std::optional<ProcParsers::Stat> stat = readStat(m_pid);
        // Opened as pid 500 with start time 9000, the handle sends nothing once pid 500 shows
        // 12000. An unreadable stat also counts as gone, since the id can no longer be matched.
        if (!stat || stat->startTime != m_startTime)
            return SignalResult::gone;
        return resultOf(::kill(m_pid, signal));
    }
    bool hasExited() override
    {
        const std::optional<ProcParsers::Stat> stat = readStat(m_pid);
        // A zombie keeps its stat line and start time until it is reaped, so its state must be
        // checked too; this agrees with the pidfd handle.
        return !stat || stat->startTime != m_startTime || stat->state == 'Z' || stat->state == 'X';
    }

private:
    const qint32 m_pid;
    const quint64 m_startTime;
};

} // namespace

std::optional<quint64> LinuxProcessControl::startTime(qint32 pid)
{
    const std::optional<ProcParsers::Stat> stat = readStat(pid);
    if (!stat)
        return std::nullopt;
    return stat->startTime;
}

std::optional<QString> LinuxProcessControl::commandName(qint32 pid)
{
    const std::optional<ProcParsers::Stat> stat = readStat(pid);
    if (!stat)
        return std::nullopt;
    // The kernel cuts the name to 15 bytes, possibly inside a character; malformed UTF-8 is
    // decoded to replacement characters.
    return QString::fromUtf8(stat->comm);
}

std::unique_ptr<ProcessHandle> LinuxProcessControl::open(qint32 pid)
{
    if (pid <= 0) // 0 and negative ids name process groups for kill(); never ours to signal
        return nullptr;
    const int fd = pidfd_open(pid, 0);
    if (fd >= 0) {
        // pidfd_open sets close-on-exec itself.
        return std::make_unique<PidfdHandle>(pid, fd);
    }
    // Only a missing system call leads to PlainHandle; other failures, such as running out of
    // descriptors, give null.
    if (errno != ENOSYS)
        return nullptr; // ESRCH: no such process
    const std::optional<ProcParsers::Stat> stat = readStat(pid);
    if (!stat)
        return nullptr;
    return std::make_unique<PlainHandle>(pid, stat->startTime);
}

std::optional<ProcessInfo> LinuxProcessControl::info(qint32 pid)
{
    const std::optional<ProcParsers::Stat> stat = readStat(pid);
    if (!stat)
        return std::nullopt;
    // All fields come from a single stat read, so they describe the same process.
    return ProcessInfo{
        pid, stat->ppid, stat->pgrp, stat->startTime, QString::fromUtf8(stat->comm), stat->session};
}

std::optional<QList<QByteArray>> LinuxProcessControl::commandLine(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // The kernel caps what it shows of the argument area; this bounds the read all the same.
    return ProcParsers::parseCommandLine(file.read(1024 * 1024));
}

std::optional<ProcessIdentity> LinuxProcessControl::identity(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray directory = "/proc/" + QByteArray::number(pid);
    QFile file(QString::fromLatin1(directory + "/status"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const std::optional<ProcParsers::StatusIds> ids =
        ProcParsers::parseStatusIds(file.read(64 * 1024));
    if (!ids)
        return std::nullopt;
    ProcessIdentity identity{ids->uid, ids->namespacePid, 0};
    struct stat link;
    // stat() follows the link, so the inode is the namespace's own and equal for processes sharing
    // it. When the link cannot be followed, pidNamespace stays 0 and the ids are still returned.
    if (::stat((directory + "/ns/pid").constData(), &link) == 0)
        identity.pidNamespace = quint64(link.st_ino);
    return identity;
}

std::optional<QByteArray> LinuxProcessControl::workingDirectory(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/cwd";
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink() cuts a long target silently, so a full buffer may be incomplete and is refused:
    // 4095 bytes is the longest accepted. The kernel marks a folder outside the visible root with
    // "(unreachable)", which the check for a slash rejects.
    if (n <= 0 || size_t(n) == sizeof buffer || buffer[0] != '/')
        return std::nullopt;
    return QByteArray(buffer, n);
}

std::optional<QByteArray> LinuxProcessControl::controlGroup(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // "0::/path" is the unified hierarchy's line; the others are cgroup v1 controllers.
    for (const QByteArray &line : file.read(64 * 1024).split('\n')) {
        // "0::/user.slice" gives "/user.slice"; a v1 line such as "4:memory:/x" is passed over.
        if (line.startsWith("0::"))
            return line.mid(3);
    }
    return std::nullopt;
}

QList<ProcessInfo> LinuxProcessControl::allProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList names =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const qint32 pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        // A process may end between the listing and this read; it is then left out.
        if (std::optional<ProcessInfo> process = info(pid))
            processes.append(std::move(*process));
    }
    return processes;
}
