#include "Platform/linux/NativeSource.h"

#include "Core/PortScanner.h"
#include "Platform/linux/ProcParsers.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Directory entries are read straight into this buffer (getdents64), one table at a time.
constexpr size_t direntBufferSize = 32 * 1024;

// Large enough for "socket:[" and any inode number; longer links are no socket.
constexpr size_t socketLinkSize = 64;

// /proc/net/tcp of a busy server can run to megabytes; nothing we read is larger.
constexpr qsizetype maxFileSize = 64 * 1024 * 1024;

struct FileDescriptor
{
    int fd = -1;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole file, read with plain syscalls: /proc files report no size, and QFile's
// buffering and locking cost more than the read itself here.
std::optional<QByteArray> readFile(const QByteArray &path)
{
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return std::nullopt;
    QByteArray content;
    qsizetype used = 0;
    content.resize(4096);
    for (;;) {
        const ssize_t n = ::read(file.fd, content.data() + used, size_t(content.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += n;
        if (used == content.size()) {
            if (content.size() >= maxFileSize)
                return std::nullopt;
            content.resize(content.size() * 2);
        }
    }
    content.truncate(used);
    return content;
}

std::optional<QByteArray> readLink(const QByteArray &path)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return std::nullopt;
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        if (target.size() >= 64 * 1024)
            return std::nullopt;
        target.resize(target.size() * 4); // it may have been cut short: try a larger buffer
    }
}

// "socket:[12345]" to 12345.
std::optional<quint64> socketInode(const char *link, size_t length)
{
    constexpr std::string_view prefix = "socket:[";
    const std::string_view text(link, length);
    if (text.size() < prefix.size() + 2 || !text.starts_with(prefix) || text.back() != ']')
        return std::nullopt;
    quint64 inode = 0;
    const char *begin = text.data() + prefix.size();
    const char *end = text.data() + text.size() - 1;
    const auto [ptr, ec] = std::from_chars(begin, end, inode);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return inode;
}

// A decimal directory name such as a pid or a descriptor number.
template<typename Int>
std::optional<Int> decimalName(const char *name)
{
    const size_t length = std::strlen(name);
    if (length == 0 || name[0] < '0' || name[0] > '9')
        return std::nullopt;
    Int value = 0;
    const auto [ptr, ec] = std::from_chars(name, name + length, value);
    if (ec != std::errc() || ptr != name + length)
        return std::nullopt;
    return value;
}

// Calls `visit(name)` for each entry of the open directory `fd`.
template<typename Visit>
void forEachEntry(int fd, char *buffer, Visit &&visit)
{
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, direntBufferSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t offset = 0; offset < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + offset);
            if (entry->d_reclen == 0)
                return;
            visit(static_cast<const char *>(entry->d_name));
            offset += entry->d_reclen;
        }
    }
}

// /proc/uptime is the boot clock printed to centiseconds; reading the clock directly gives
// the same number without a file.
std::optional<double> bootClockUptime()
{
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 10'000'000) / 100.0;
}

quint64 pageSizeKiB()
{
    static const quint64 kib = static_cast<quint64>(::sysconf(_SC_PAGESIZE)) / 1024;
    return kib;
}

long clockTicksPerSecond()
{
    static const long hz = ::sysconf(_SC_CLK_TCK);
    return hz;
}

} // namespace

NativeSource::NativeSource(QString procRoot)
    : m_procRoot(QFile::encodeName(QDir::cleanPath(procRoot))), m_live(m_procRoot == "/proc"),
      m_direntBuffer(new char[direntBufferSize])
{
    // getdents64 wants room for at least one entry; the buffer's alignment suits dirent64.
    static_assert(direntBufferSize >= sizeof(dirent64) + 256);
}

NativeSource::~NativeSource() = default;

void NativeSource::setNetlinkAllowed(bool allowed)
{
    const std::lock_guard lock(m_mutex);
    m_netlinkAllowed = allowed;
}

NativeSource::ScanCost NativeSource::lastScanCost() const
{
    const std::lock_guard lock(m_mutex);
    return m_cost;
}

QByteArray NativeSource::pidPath(qint32 pid, const char *leaf) const
{
    QByteArray path;
    path.reserve(m_procRoot.size() + 32);
    path.append(m_procRoot).append('/').append(QByteArray::number(pid)).append('/').append(leaf);
    return path;
}

QList<SockDiag::Socket> NativeSource::listeningSockets(bool &usedNetlink) const
{
    QList<SockDiag::Socket> sockets;
    usedNetlink = true;
    for (const auto &[family, file] : {std::pair{AF_INET, "/net/tcp"}, {AF_INET6, "/net/tcp6"}}) {
        if (m_live && m_netlinkAllowed) {
            if (std::optional<QList<SockDiag::Socket>> dumped =
                    SockDiag::listeningSockets(family)) {
                sockets.append(std::move(*dumped));
                continue;
            }
        }
        usedNetlink = false;
        // A kernel without IPv6 has no tcp6 file: that family simply has no sockets.
        if (const std::optional<QByteArray> text = readFile(m_procRoot + file))
            sockets.append(ProcParsers::parseNetTcp(*text, family));
    }
    return sockets;
}

bool NativeSource::holds(const Holder &holder, quint64 inode)
{
    ++m_cost.descriptorLinksRead;
    QByteArray path = pidPath(holder.pid, "fd/");
    path.append(QByteArray::number(holder.fd));
    char link[socketLinkSize];
    const ssize_t n = ::readlink(path.constData(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
        return false;
    return socketInode(link, static_cast<size_t>(n)) == inode;
}

QHash<quint64, QList<NativeSource::Holder>> NativeSource::walkProcesses(const QSet<quint64> &wanted)
{
    QHash<quint64, QList<Holder>> found;
    ++m_cost.processWalks;
    const FileDescriptor root(::open(m_procRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return found;

    // The pids first: the buffer is reused for each process's descriptor table.
    QList<qint32> pids;
    forEachEntry(root.fd, m_direntBuffer.get(), [&](const char *name) {
        if (const std::optional<qint32> pid = decimalName<qint32>(name); pid && *pid > 0)
            pids.append(*pid);
    });

    for (const qint32 pid : std::as_const(pids)) {
        char fdDir[32];
        std::snprintf(fdDir, sizeof fdDir, "%d/fd", pid);
        // Descriptor tables of other users' processes are closed to us (as to lsof): the
        // open fails at once and the process is passed over.
        const FileDescriptor dir(::openat(root.fd, fdDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0)
            continue;
        ++m_cost.processesWalked;
        forEachEntry(dir.fd, m_direntBuffer.get(), [&](const char *name) {
            const std::optional<int> fd = decimalName<int>(name);
            if (!fd)
                return;
            ++m_cost.descriptorLinksRead;
            char link[socketLinkSize];
            const ssize_t n = ::readlinkat(dir.fd, name, link, sizeof link);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
                return;
            const std::optional<quint64> inode = socketInode(link, static_cast<size_t>(n));
            if (inode && wanted.contains(*inode))
                found[*inode].append(Holder{pid, *fd});
        });
    }
    return found;
}

QList<RawListener> NativeSource::listeners()
{
    const std::lock_guard lock(m_mutex);
    m_cost = ScanCost{};
    m_startTimes.clear();

    // Only sockets on a local or wildcard address become listeners, so only their owners
    // are ever looked for.
    QHash<quint64, qint64> portByInode;
    for (const SockDiag::Socket &socket : listeningSockets(m_cost.usedNetlink)) {
        if (socket.inode == 0)
            continue; // being torn down: no descriptor refers to it any more
        if (const std::optional<qint64> port =
                PortScanner::portFromName(ProcParsers::renderName(socket)))
            portByInode.insert(socket.inode, *port);
    }

    // Forget sockets that are no longer listening.
    m_holders.removeIf([&](const auto &entry) { return !portByInode.contains(entry.key()); });
    m_unplaced.removeIf([&](quint64 inode) { return !portByInode.contains(inode); });

    QSet<quint64> wanted;
    for (auto it = portByInode.cbegin(); it != portByInode.cend(); ++it) {
        const quint64 inode = it.key();
        const auto known = m_holders.constFind(inode);
        if (known == m_holders.cend()) {
            if (!m_unplaced.contains(inode))
                wanted.insert(inode);
            continue;
        }
        // A holder that let go (exited, closed, handed the socket on) sends us looking for
        // whoever holds it now.
        const bool confirmed =
            std::all_of(known->cbegin(), known->cend(),
                        [&](const Holder &holder) { return holds(holder, inode); });
        if (!confirmed)
            wanted.insert(inode);
    }

    if (!wanted.isEmpty()) {
        // The pass reads every link anyway, so it retries the unplaced inodes for free.
        wanted.unite(m_unplaced);
        QHash<quint64, QList<Holder>> found = walkProcesses(wanted);
        for (const quint64 inode : std::as_const(wanted)) {
            auto holders = found.find(inode);
            if (holders == found.end()) {
                m_holders.remove(inode);
                m_unplaced.insert(inode);
            } else {
                m_holders.insert(inode, std::move(*holders));
                m_unplaced.remove(inode);
            }
        }
    }

    struct Entry
    {
        Holder holder;
        qint64 port;
    };
    QList<Entry> entries;
    for (auto it = m_holders.cbegin(); it != m_holders.cend(); ++it) {
        const qint64 port = portByInode.value(it.key());
        for (const Holder &holder : it.value())
            entries.append(Entry{holder, port});
    }
    // lsof's order: by process, then by descriptor.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.holder.pid != b.holder.pid ? a.holder.pid < b.holder.pid
                                            : a.holder.fd < b.holder.fd;
    });

    QList<RawListener> result;
    result.reserve(entries.size());
    qint32 commandPid = 0;
    QString command;
    for (const Entry &entry : std::as_const(entries)) {
        if (result.isEmpty() || entry.holder.pid != commandPid) {
            commandPid = entry.holder.pid;
            // A process gone since its descriptor was read lists no command, as with lsof.
            QByteArray comm = readFile(pidPath(commandPid, "comm")).value_or(QByteArray());
            if (comm.endsWith('\n'))
                comm.chop(1);
            command = QString::fromUtf8(comm);
        }
        result.append(RawListener{entry.holder.pid, command, entry.port});
    }
    return result;
}

std::optional<QString> NativeSource::workingDirectory(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    // The link text as the kernel gives it, " (deleted)" suffix included, as lsof shows it.
    const std::optional<QByteArray> target = readLink(pidPath(pid, "cwd"));
    if (!target)
        return std::nullopt;
    return QFile::decodeName(*target);
}

std::optional<ProcessStats> NativeSource::stats(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> statText = readFile(pidPath(pid, "stat"));
    if (!statText)
        return std::nullopt;
    const std::optional<ProcParsers::Stat> stat = ProcParsers::parseStat(*statText);
    if (stat) {
        const std::lock_guard lock(m_mutex);
        m_startTimes.insert(pid, stat->startTime);
    }
    const std::optional<double> uptime = m_live ? bootClockUptime() : fileUptime();
    if (!uptime || !stat)
        return std::nullopt;
    // ps shows no resident size for a process without one (a zombie): 0.
    std::optional<quint64> rss;
    if (m_live) {
        // statm's resident pages are VmRSS without the text formatting: a third of the cost.
        if (const std::optional<QByteArray> statm = readFile(pidPath(pid, "statm")))
            rss = ProcParsers::parseStatmResidentKiB(*statm, pageSizeKiB());
    } else if (const std::optional<QByteArray> status = readFile(pidPath(pid, "status"))) {
        rss = ProcParsers::parseVmRssKiB(*status);
    }
    return ProcParsers::processStats(*stat, *uptime, rss, clockTicksPerSecond());
}

std::optional<quint64> NativeSource::knownStartTime(qint32 pid)
{
    const std::lock_guard lock(m_mutex);
    const auto known = m_startTimes.constFind(pid);
    return known == m_startTimes.constEnd() ? std::nullopt : std::optional<quint64>(*known);
}

std::optional<double> NativeSource::fileUptime() const
{
    const std::optional<QByteArray> text = readFile(m_procRoot + "/uptime");
    return text ? ProcParsers::parseUptime(*text) : std::nullopt;
}
