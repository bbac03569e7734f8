#include "Platform/linux/NativeSource.h"

#include "Platform/linux/ExactFolder.h"
#include "Platform/linux/ProcParsers.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Directory entries are read straight into this buffer (getdents64), one table at a time.
constexpr size_t direntBufferSize = 32 * 1024;

// Up to this many ids handed out since the last call are looked up one by one; more, and the
// process listing is read instead.
constexpr qint32 newIdProbeLimit = 256;

// A table whose descriptor count stays the same is listed again after this many looks: a
// process may close one descriptor and be handed another between two looks.
constexpr int sweepLooksPerListing = 10;

// A process's flag for a kernel thread (PF_KTHREAD), in field 9 of /proc/<pid>/stat.
constexpr quint64 kernelThreadFlag = 0x00200000;

// The sweep's rounds between listings of the processes: the rounds between go by the
// processes known (those started since are read as new), so another user's threads and
// ended processes leave the rounds a little later.
constexpr int sweepRoundsPerProcessListing = 4;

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

// The flags field of a /proc/<pid>/stat text.
std::optional<quint64> statFlags(QByteArrayView stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
    QByteArrayView rest = stat.sliced(close + 1).trimmed();
    for (int field = 0; field < 6; ++field) {
        const qsizetype space = rest.indexOf(' ');
        if (space < 0)
            return std::nullopt;
        rest = rest.sliced(space + 1);
    }
    const qsizetype end = rest.indexOf(' ');
    const QByteArrayView flags = end < 0 ? rest : rest.first(end);
    quint64 value = 0;
    const auto [ptr, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), value);
    if (ec != std::errc() || ptr != flags.data() + flags.size())
        return std::nullopt;
    return value;
}

// Where the kernel puts the next descriptor a process gets: the lowest number it did not
// have. `descriptors` is in order.
int lowestFree(const std::vector<int> &descriptors)
{
    int expected = 0;
    for (const int fd : descriptors) {
        if (fd != expected)
            break;
        ++expected;
    }
    return expected;
}

} // namespace

NativeSource::NativeSource(QString procRoot)
    : m_procRoot(QFile::encodeName(QDir::cleanPath(procRoot))), m_live(m_procRoot == "/proc"),
      m_self(::getpid()), m_direntBuffer(new char[direntBufferSize])
{
    // getdents64 wants room for at least one entry; the buffer's alignment suits dirent64.
    static_assert(direntBufferSize >= sizeof(dirent64) + 256);
    // Linux 6.2 on gives a table's descriptor count as its size, before it 0; ours holds a
    // few descriptors at least.
    struct stat own
    {};
    m_kernelCountsDescriptors =
        m_live && ::stat((m_procRoot + "/self/fd").constData(), &own) == 0 && own.st_size > 0;
}

NativeSource::~NativeSource() = default;

void NativeSource::setNetlinkAllowed(bool allowed)
{
    const std::lock_guard lock(m_mutex);
    m_netlinkAllowed = allowed;
}

void NativeSource::setSweepPeriod(std::chrono::milliseconds period)
{
    const std::lock_guard lock(m_mutex);
    m_sweepPeriod = period;
}

void NativeSource::setKernelCountsUsed(bool use)
{
    const std::lock_guard lock(m_mutex);
    if (!use)
        m_kernelCountsDescriptors = false;
}

void NativeSource::setClock(Clock clock)
{
    const std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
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

QByteArray NativeSource::processPath(qint32 pid, const char *leaf) const
{
    qint32 thread = 0;
    {
        const std::lock_guard lock(m_mutex);
        thread = m_threadOf.value(pid);
    }
    if (!thread)
        return pidPath(pid, leaf);
    // The main thread's working folder and memory went with it; a live thread still has them.
    return pidPath(pid, "task/") + QByteArray::number(thread) + '/' + leaf;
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

QList<SockDiag::Socket> NativeSource::allListeningSockets() const
{
    const std::lock_guard lock(m_mutex);
    bool usedNetlink = false;
    return listeningSockets(usedNetlink);
}

QHash<quint64, QList<qint32>> NativeSource::holdersOf(const QSet<quint64> &inodes)
{
    const std::lock_guard lock(m_mutex);
    QHash<quint64, QList<qint32>> result;
    const Holders found = walkProcesses(inodes);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        QList<qint32> &pids = result[it.key()];
        for (const Holder &holder : it.value()) {
            if (!pids.contains(holder.pid))
                pids.append(holder.pid);
        }
        std::sort(pids.begin(), pids.end());
    }
    return result;
}

QList<UnlistedListener> NativeSource::unlistedListeners()
{
    const QList<SockDiag::Socket> sockets = allListeningSockets();
    // Owners are looked for only where listeners() found none: on refused hosts, and for
    // local sockets it could not place.
    QSet<quint64> wanted;
    QSet<quint64> local;
    {
        const std::lock_guard lock(m_mutex);
        for (const SockDiag::Socket &socket : sockets) {
            if (socket.inode == 0)
                continue;
            const bool isLocal = portFromName(ProcParsers::renderName(socket)).has_value();
            if (isLocal)
                local.insert(socket.inode);
            if (!isLocal || !m_holders.contains(socket.inode))
                wanted.insert(socket.inode);
        }
    }
    const QHash<quint64, QList<qint32>> holders =
        wanted.isEmpty() ? QHash<quint64, QList<qint32>>() : holdersOf(wanted);

    QList<UnlistedListener> result;
    for (const SockDiag::Socket &socket : sockets) {
        if (!wanted.contains(socket.inode))
            continue;
        const QList<qint32> pids = holders.value(socket.inode);
        if (local.contains(socket.inode) && !pids.isEmpty())
            continue; // listed: it came up after listeners() looked
        const QString address = ProcParsers::numericAddress(socket);
        if (pids.isEmpty()) {
            result.append(UnlistedListener{RawListener{0, {}, socket.port, socket.inode, address},
                                           socket.uid});
            continue;
        }
        for (const qint32 pid : pids) {
            QByteArray comm = readFile(pidPath(pid, "comm")).value_or(QByteArray());
            if (comm.endsWith('\n'))
                comm.chop(1);
            result.append(UnlistedListener{
                RawListener{pid, QString::fromUtf8(comm), socket.port, socket.inode, address},
                socket.uid});
        }
    }
    return result;
}

bool NativeSource::holds(const Holder &holder, quint64 inode)
{
    ++m_cost.descriptorLinksRead;
    QByteArray path = holder.tid
                          ? pidPath(holder.pid, "task/") + QByteArray::number(holder.tid) + "/fd/"
                          : pidPath(holder.pid, "fd/");
    path.append(QByteArray::number(holder.fd));
    char link[socketLinkSize];
    const ssize_t n = ::readlink(path.constData(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
        return false;
    return socketInode(link, static_cast<size_t>(n)) == inode;
}

int NativeSource::walkTable(int dirFd, qint32 pid, qint32 tid, const QSet<quint64> &wanted,
                            Holders &found, const std::vector<int> *known, int from)
{
    int entries = 0;
    std::vector<int> seen;
    // /proc lists a table from the position of descriptor N at N + 2, after "." and "..".
    if (from > 0 && ::lseek(dirFd, off_t(from) + 2, SEEK_SET) < 0)
        from = 0;
    if (from > 0 && known) {
        for (const int fd : *known) {
            if (fd >= from)
                break;
            seen.push_back(fd);
            ++entries;
        }
    }
    forEachEntry(dirFd, m_direntBuffer.get(), [&](const char *name) {
        const std::optional<int> fd = decimalName<int>(name);
        if (!fd)
            return;
        ++entries;
        if (tid == 0)
            seen.push_back(*fd);
        if (known && std::binary_search(known->cbegin(), known->cend(), *fd))
            return;
        ++m_cost.descriptorLinksRead;
        char link[socketLinkSize];
        const ssize_t n = ::readlinkat(dirFd, name, link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
            return;
        const std::optional<quint64> inode = socketInode(link, static_cast<size_t>(n));
        if (!inode || !wanted.contains(*inode))
            return;
        QList<Holder> &holders = found[*inode];
        // Threads share their process's table: one entry per process and descriptor.
        const bool listed = std::any_of(holders.cbegin(), holders.cend(), [&](const Holder &h) {
            return h.pid == pid && h.fd == *fd;
        });
        if (!listed)
            holders.append(Holder{pid, tid, *fd});
    });
    if (tid == 0) {
        std::sort(seen.begin(), seen.end());
        m_tables.insert(pid, Table{std::move(seen), 0});
    }
    return entries;
}

void NativeSource::walkProcess(int rootFd, qint32 pid, const QSet<quint64> &wanted, Holders &found)
{
    char path[64];
    std::snprintf(path, sizeof path, "%d/fd", pid);
    {
        // Descriptor tables of other users' processes are closed to us (as to lsof): the
        // open fails at once and the process is passed over.
        const FileDescriptor dir(::openat(rootFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0) {
            if (errno == EACCES || errno == EPERM)
                m_tables.insert(pid, Table{{}, 0, true});
            return;
        }
        ++m_cost.processesWalked;
        if (walkTable(dir.fd, pid, 0, wanted, found) > 0)
            return;
    }
    if (isKernelThread(pid)) {
        m_tables.insert(pid, Table{{}, 0, true});
        return;
    }
    // No descriptors at all: either there are none, or the main thread has exited and the
    // table lives on in the other threads.
    std::snprintf(path, sizeof path, "%d/task", pid);
    const FileDescriptor tasks(::openat(rootFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (tasks.fd < 0)
        return;
    QList<qint32> tids;
    forEachEntry(tasks.fd, m_direntBuffer.get(), [&](const char *name) {
        if (const std::optional<qint32> tid = decimalName<qint32>(name); tid && *tid != pid)
            tids.append(*tid);
    });
    for (const qint32 tid : std::as_const(tids)) {
        std::snprintf(path, sizeof path, "%d/task/%d/fd", pid, tid);
        const FileDescriptor dir(::openat(rootFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0 && walkTable(dir.fd, pid, tid, wanted, found) > 0) {
            m_threadOf.insert(pid, tid);
            return;
        }
    }
}

bool NativeSource::isKernelThread(qint32 pid) const
{
    const std::optional<QByteArray> stat = readFile(pidPath(pid, "stat"));
    const std::optional<quint64> flags = stat ? statFlags(*stat) : std::nullopt;
    return flags && (*flags & kernelThreadFlag);
}

NativeSource::Holders NativeSource::walkProcesses(const QSet<quint64> &wanted)
{
    Holders found;
    ++m_cost.processWalks;
    m_threadOf.clear();
    m_tables.clear();
    const FileDescriptor root(::open(m_procRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return found;

    // The pids first: the buffer is reused for each process's descriptor table.
    QList<qint32> pids;
    forEachEntry(root.fd, m_direntBuffer.get(), [&](const char *name) {
        if (const std::optional<qint32> pid = decimalName<qint32>(name); pid && *pid > 0)
            pids.append(*pid);
    });
    m_sweepPopulation = std::max<qsizetype>(1, pids.size());
    for (const qint32 pid : std::as_const(pids))
        walkProcess(root.fd, pid, wanted, found);
    // The sweep's next round starts from this listing.
    m_sweepRoundsUnlisted = sweepRoundsPerProcessListing;
    return found;
}

void NativeSource::walkNewProcesses(qint32 after, qint32 upTo, const QSet<quint64> &wanted,
                                    Holders &found)
{
    const FileDescriptor root(::open(m_procRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return;
    // Ids are handed out in increasing order, wrapping at pid_max: the new ones lie in
    // (after, upTo], cyclically.
    const auto isNew = [&](qint32 pid) {
        return after < upTo ? pid > after && pid <= upTo : pid > after || pid <= upTo;
    };
    QList<qint32> pids;
    if (after < upTo && upTo - after <= newIdProbeLimit) {
        // A few new ids: look each up. Threads take ids as well, and /proc answers for a
        // thread id too, so a hit is checked against the thread's process below.
        for (qint32 pid = after + 1; pid <= upTo; ++pid)
            pids.append(pid);
    } else {
        // Many, or wrapped: the listing of processes costs less than that many look-ups.
        forEachEntry(root.fd, m_direntBuffer.get(), [&](const char *name) {
            if (const std::optional<qint32> pid = decimalName<qint32>(name);
                pid && *pid > 0 && isNew(*pid))
                pids.append(*pid);
        });
    }
    for (const qint32 pid : std::as_const(pids)) {
        Holders hits;
        const int walkedBefore = m_cost.processesWalked;
        walkProcess(root.fd, pid, wanted, hits);
        m_cost.newProcessesRead += m_cost.processesWalked - walkedBefore;
        // Looked at now, and again before the sweep's round ends.
        if (m_tables.contains(pid) && !m_sweepPids.isEmpty())
            m_sweepPids.append(pid);
        if (hits.isEmpty())
            continue;
        // A thread id is listed under its process, through that thread's table.
        const std::optional<QByteArray> status = readFile(pidPath(pid, "status"));
        const qint32 process = status ? ProcParsers::parseTgid(*status).value_or(pid) : pid;
        for (auto it = hits.begin(); it != hits.end(); ++it) {
            QList<Holder> &holders = found[it.key()];
            for (Holder holder : std::as_const(it.value())) {
                if (process != pid) {
                    holder.tid = pid;
                    holder.pid = process;
                }
                const bool known =
                    std::any_of(holders.cbegin(), holders.cend(), [&](const Holder &h) {
                        return h.pid == holder.pid && h.fd == holder.fd;
                    });
                if (!known)
                    holders.append(holder);
            }
        }
    }
}

void NativeSource::sweep(const QSet<quint64> &wanted, Holders &found)
{
    const std::chrono::steady_clock::time_point now =
        m_clock ? m_clock() : std::chrono::steady_clock::now();
    const std::optional<std::chrono::steady_clock::time_point> last =
        std::exchange(m_lastSweep, now);
    if (!last || wanted.isEmpty())
        return;
    const double share = std::clamp(std::chrono::duration<double>(now - *last) /
                                        std::chrono::duration<double>(std::max(m_sweepPeriod, 1ms)),
                                    0.0, 1.0);

    // Each call takes its share of the period's processes, in rounds over them in id order.
    m_sweepOwed =
        share >= 1.0 ? double(m_sweepPopulation) : m_sweepOwed + share * double(m_sweepPopulation);
    if (m_sweepOwed < 1.0)
        return; // calls in quick succession: nothing due yet
    const qsizetype count = std::min(m_sweepPopulation, qsizetype(m_sweepOwed));
    m_sweepOwed -= double(count);

    const FileDescriptor root(::open(m_procRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return;
    for (qsizetype i = 0; i < count; ++i) {
        if (m_sweepAt >= m_sweepPids.size()) {
            // A new round. Listing the processes costs as much as three hundred looks, so
            // once in a few rounds; in between, the processes known. One started since was
            // read as new: it joined the last round's end and is known.
            m_sweepAt = 0;
            if (++m_sweepRoundsUnlisted >= sweepRoundsPerProcessListing) {
                m_sweepRoundsUnlisted = 0;
                m_sweepPids.clear();
                forEachEntry(root.fd, m_direntBuffer.get(), [&](const char *name) {
                    if (const std::optional<qint32> pid = decimalName<qint32>(name);
                        pid && *pid > 0)
                        m_sweepPids.append(*pid);
                });
                std::sort(m_sweepPids.begin(), m_sweepPids.end());
                m_tables.removeIf([&](const auto &entry) {
                    return !std::binary_search(m_sweepPids.cbegin(), m_sweepPids.cend(),
                                               entry.key());
                });
            } else {
                m_sweepPids = m_tables.keys();
                std::sort(m_sweepPids.begin(), m_sweepPids.end());
            }
            m_sweepPopulation = std::max<qsizetype>(1, m_sweepPids.size());
            if (m_sweepPids.isEmpty())
                return;
        }
        const qint32 pid = m_sweepPids[m_sweepAt++];
        // We take no descriptors from other processes; our own table changes as we look.
        if (m_live && pid == m_self)
            continue;
        ++m_cost.processesSwept;
        auto known = m_tables.find(pid);
        if (known != m_tables.end() && known->passedOver) {
            // A kernel thread holds no descriptor, and a table closed to us stays closed:
            // tried again on every tenth look only, in case its id went to another process.
            if (++known->looksSinceListing < sweepLooksPerListing)
                continue;
            m_tables.erase(known);
            known = m_tables.end();
        }
        char path[64];
        std::snprintf(path, sizeof path, "%d/fd", pid);
        std::optional<std::size_t> count;
        if (known != m_tables.end() && m_kernelCountsDescriptors) {
            struct stat table
            {};
            if (::fstatat(root.fd, path, &table, 0) != 0) {
                m_tables.erase(known); // ended
                continue;
            }
            count = std::size_t(table.st_size);
            if (*count == known->descriptors.size() &&
                known->looksSinceListing + 1 < sweepLooksPerListing) {
                ++known->looksSinceListing;
                continue;
            }
        }
        if (known != m_tables.end() && m_live &&
            (count ? *count == known->descriptors.size()
                   : known->looksSinceListing + 1 < sweepLooksPerListing && !known->changed)) {
            // A descriptor the process did not have at its listing goes where the kernel puts
            // new ones, at the lowest number free then: nothing there, nothing new. (An
            // unchanged count took this look only because ten went by.)
            char slot[80];
            std::snprintf(slot, sizeof slot, "%d/fd/%d", pid, lowestFree(known->descriptors));
            ++m_cost.slotsProbed;
            if (::faccessat(root.fd, slot, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                known->looksSinceListing = count ? 0 : known->looksSinceListing + 1;
                continue;
            }
        }
        const FileDescriptor dir(::openat(root.fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0) {
            if (errno == EACCES || errno == EPERM)
                m_tables.insert(pid, Table{{}, 0, true});
            else if (known != m_tables.end())
                m_tables.erase(known); // ended
            continue;
        }
        ++m_cost.tablesListed;
        const bool seenBefore = known != m_tables.end();
        const int looks = seenBefore ? known->looksSinceListing + 1 : 0;
        const bool changed = seenBefore && known->changed;
        const std::vector<int> before =
            seenBefore ? std::move(known->descriptors) : std::vector<int>();
        // A descriptor it did not have lies at or above the lowest number free then: only
        // that far is listed. Without the kernel's count to tell that one below went, the
        // whole table on every tenth look, and on each look while it keeps changing.
        const bool whole =
            !seenBefore || !m_live || (!count && (looks >= sweepLooksPerListing || changed));
        const int from = whole ? 0 : lowestFree(before);
        int entries =
            walkTable(dir.fd, pid, 0, wanted, found, seenBefore ? &before : nullptr, from);
        if (from > 0 && count && std::size_t(entries) != *count) {
            // One it had below went: the whole table after all.
            ++m_cost.tablesListed;
            if (::lseek(dir.fd, 0, SEEK_SET) == 0)
                entries = walkTable(dir.fd, pid, 0, wanted, found, &before);
        } else if (from > 0 && !count) {
            m_tables[pid].looksSinceListing = looks;
        }
        if (const auto now = m_tables.find(pid); now != m_tables.end())
            now->changed = seenBefore && now->descriptors != before;
        // No descriptors: the main thread may have ended, its table living on in the others.
        if (entries == 0 && !before.empty())
            walkProcess(root.fd, pid, wanted, found);
        else if (entries == 0 && isKernelThread(pid))
            m_tables.insert(pid, Table{{}, 0, true});
    }
}

void NativeSource::addHolders(const Holders &found)
{
    for (auto it = found.begin(); it != found.end(); ++it) {
        QList<Holder> &holders = m_holders[it.key()];
        for (const Holder &holder : std::as_const(it.value())) {
            const bool known = std::any_of(holders.cbegin(), holders.cend(), [&](const Holder &h) {
                return h.pid == holder.pid && h.fd == holder.fd;
            });
            if (!known)
                holders.append(holder);
            if (holder.tid)
                m_threadOf.insert(holder.pid, holder.tid);
        }
        m_unplaced.remove(it.key());
    }
}

std::optional<qint32> NativeSource::lastPid() const
{
    const std::optional<QByteArray> text = readFile(m_procRoot + "/loadavg");
    return text ? ProcParsers::parseLastPid(*text) : std::nullopt;
}

QList<RawListener> NativeSource::listeners()
{
    const std::lock_guard lock(m_mutex);
    m_cost = ScanCost{};
    m_startTimes.clear();

    // Read first: a process started after this read is new to the next call.
    const std::optional<qint32> lastPid = this->lastPid();

    // Only sockets on a local or wildcard address become listeners, so only their owners
    // are ever looked for.
    QHash<quint64, qint64> portByInode;
    QHash<quint64, QString> addressByInode;
    for (const SockDiag::Socket &socket : listeningSockets(m_cost.usedNetlink)) {
        if (socket.inode == 0)
            continue; // being torn down: no descriptor refers to it any more
        if (const std::optional<qint64> port = portFromName(ProcParsers::renderName(socket))) {
            portByInode.insert(socket.inode, *port);
            addressByInode.insert(socket.inode, ProcParsers::numericAddress(socket));
        }
    }

    // Forget sockets that are no longer listening.
    m_holders.removeIf([&](const auto &entry) { return !portByInode.contains(entry.key()); });
    m_unplaced.removeIf([&](quint64 inode) { return !portByInode.contains(inode); });

    bool walkAll = false;
    for (auto it = portByInode.cbegin(); it != portByInode.cend() && !walkAll; ++it) {
        const quint64 inode = it.key();
        const auto known = m_holders.constFind(inode);
        if (known == m_holders.cend()) {
            walkAll = !m_unplaced.contains(inode);
            continue;
        }
        // A holder that let go (exited, closed, handed the socket on) sends us looking for
        // whoever holds it now.
        walkAll = !std::all_of(known->cbegin(), known->cend(),
                               [&](const Holder &holder) { return holds(holder, inode); });
    }
    // Without the kernel's last id nothing tells which processes are new: look at all.
    if (!lastPid && !portByInode.isEmpty())
        walkAll = true;

    QSet<quint64> wanted;
    for (auto it = portByInode.cbegin(); it != portByInode.cend(); ++it)
        wanted.insert(it.key());
    if (walkAll) {
        // The pass reads every link anyway, so it looks for every socket, the unplaced ones
        // included.
        m_holders = walkProcesses(wanted);
        m_unplaced.clear();
        for (const quint64 inode : std::as_const(wanted)) {
            if (!m_holders.contains(inode))
                m_unplaced.insert(inode);
        }
        // Every process has just been looked at.
        m_lastSweep = m_clock ? m_clock() : std::chrono::steady_clock::now();
        m_sweepOwed = 0;
    } else {
        Holders found;
        if (lastPid && m_lastPid && *lastPid != *m_lastPid && !wanted.isEmpty())
            walkNewProcesses(*m_lastPid, *lastPid, wanted, found);
        sweep(wanted, found);
        addHolders(found);
    }
    m_lastPid = lastPid;

    struct Entry
    {
        Holder holder;
        qint64 port;
        quint64 inode;
    };
    QList<Entry> entries;
    QSet<qint32> holderPids;
    for (auto it = m_holders.cbegin(); it != m_holders.cend(); ++it) {
        const qint64 port = portByInode.value(it.key());
        for (const Holder &holder : it.value()) {
            entries.append(Entry{holder, port, it.key()});
            holderPids.insert(holder.pid);
        }
    }
    m_threadOf.removeIf([&](const auto &entry) { return !holderPids.contains(entry.key()); });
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
        result.append(RawListener{entry.holder.pid, command, entry.port, entry.inode,
                                  addressByInode.value(entry.inode)});
    }
    return result;
}

std::optional<QString> NativeSource::workingDirectory(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return ExactFolder::ofLink(processPath(pid, "cwd"));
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
        if (const std::optional<QByteArray> statm = readFile(processPath(pid, "statm")))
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
