#include "Core/PortScanner.h"

#include "Core/Launchers.h"
#include "Core/ProjectDetector.h"
#include "Core/ScanMemory.h"
#include "Platform/Integers.h"
#include "Platform/linux/LinuxProcessControl.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <array>

namespace {

// Matched whole and case-sensitively against the command as listed.
const QSet<QString> &systemCommands()
{
    static const QSet<QString> table{
        QStringLiteral("ControlCe"),
        QStringLiteral("ControlCenter"),
        QStringLiteral("rapportd"),
        QStringLiteral("sharingd"),
        QStringLiteral("AirPlayXPCHelper"),
        QStringLiteral("identityse"),
        QStringLiteral("identityservicesd"),
        QStringLiteral("cloudd"),
        QStringLiteral("trustd"),
        QStringLiteral("apsd"),
        QStringLiteral("nsurlsessiond"),
        QStringLiteral("remoted"),
        QStringLiteral("launchd"),
        QStringLiteral("mDNSRespo"),
        QStringLiteral("mDNSResponder"),
        QStringLiteral("rpcbind"),
        QStringLiteral("systemstats"),
        QStringLiteral("com.apple"),
        QStringLiteral("sshd"),
        QStringLiteral("distnoted"),
        QStringLiteral("syslogd"),
        QStringLiteral("coreaudiod"),
        QStringLiteral("netbiosd"),
    };
    return table;
}

constexpr std::array<QStringView, 2> devCommandExact{u"go", u"ng"};

constexpr std::array<QStringView, 24> devCommandPrefixes{
    u"node",    u"deno",   u"bun",  u"python", u"ruby",    u"php",   u"cargo",    u"air",
    u"java",    u"dotnet", u"next", u"vite",   u"webpack", u"rails", u"puma",     u"gunicorn",
    u"uvicorn", u"flask",  u"hugo", u"jekyll", u"esbuild", u"turbo", u"watchman", u"rustc",
};

// The container engines' own listeners for published ports: the containers behind them are
// listed from the engines themselves.
constexpr std::array<QStringView, 3> engineProxies{u"docker-proxy", u"rootlessport", u"conmon"};

bool isDevCommand(const QString &lowered)
{
    if (std::find(devCommandExact.begin(), devCommandExact.end(), QStringView(lowered)) !=
        devCommandExact.end())
        return true;
    return std::any_of(devCommandPrefixes.begin(), devCommandPrefixes.end(),
                       [&](QStringView prefix) { return lowered.startsWith(prefix); });
}

// A socket's "d" value: its inode on Linux ("123456"), its kernel address elsewhere
// ("0x1a2b3c4d"). Either names the socket, and processes that share it print the same one.
// 0 (unknown) for anything else.
quint64 socketIdentity(QStringView value)
{
    const bool hex = value.startsWith(u"0x");
    bool ok = false;
    const quint64 identity = (hex ? value.sliced(2) : value).toULongLong(&ok, hex ? 16 : 10);
    return ok ? identity : 0;
}

// The holder whose parent holds no part of the group: the reloader or the master. Among
// several (unrelated holders, or parents unknown) the one started first, then the lowest pid.
qsizetype topmostOf(const QList<qsizetype> &group, const QList<RawListener> &listeners,
                    ProcessControl &processes)
{
    if (group.size() == 1)
        return group.front();
    QSet<qint32> pids;
    for (const qsizetype member : group)
        pids.insert(listeners[member].pid);
    qsizetype best = -1;
    std::optional<quint64> bestStart;
    for (const qsizetype member : group) {
        const std::optional<ProcessInfo> info = processes.info(listeners[member].pid);
        if (info && pids.contains(info->ppid))
            continue;
        const std::optional<quint64> start =
            info ? std::optional<quint64>(info->startTime) : std::nullopt;
        const bool earlier = best < 0 || (start && (!bestStart || *start < *bestStart)) ||
                             (start == bestStart && listeners[member].pid < listeners[best].pid);
        if (earlier) {
            best = member;
            bestStart = start;
        }
    }
    return best < 0 ? group.front() : best;
}

// The process table as one scan sees it: each fact of a process read once per scan, however
// many of its sockets ask (a server with 1,000 sockets is one process), and its command line
// and owner kept in `memory` while the process is the same. Signals and handles go straight
// through.
class ScanProcesses final : public ProcessControl
{
public:
    ScanProcesses(ProcessControl &processes, ScanMemory &memory)
        : m_processes(processes), m_memory(memory)
    {}

    std::optional<ProcessInfo> info(qint32 pid) override
    {
        return once(m_info, pid, [&] { return m_processes.info(pid); });
    }
    std::optional<QList<QByteArray>> commandLine(qint32 pid) override
    {
        return once(m_commandLines, pid, [&] {
            const auto read = [&] { return m_processes.commandLine(pid); };
            const std::optional<ProcessInfo> process = info(pid);
            return process ? m_memory.commandLine(*process, read) : read();
        });
    }
    QList<ProcessInfo> allProcesses() override { return m_processes.allProcesses(); }
    std::optional<ProcessIdentity> identity(qint32 pid) override
    {
        return once(m_identities, pid, [&] {
            const auto read = [&] { return m_processes.identity(pid); };
            const std::optional<ProcessInfo> process = info(pid);
            return process ? m_memory.identity(*process, read) : read();
        });
    }
    std::optional<QByteArray> workingDirectory(qint32 pid) override
    {
        return once(m_folders, pid, [&] { return m_processes.workingDirectory(pid); });
    }
    std::optional<QByteArray> controlGroup(qint32 pid) override
    {
        return m_processes.controlGroup(pid);
    }
    qint32 selfPid() override
    {
        if (!m_selfPid)
            m_selfPid = m_processes.selfPid();
        return *m_selfPid;
    }
    quint32 selfUid() override
    {
        if (!m_selfUid)
            m_selfUid = m_processes.selfUid();
        return *m_selfUid;
    }
    std::optional<quint64> startTime(qint32 pid) override
    {
        return once(m_startTimes, pid, [&] { return m_processes.startTime(pid); });
    }
    std::optional<QString> commandName(qint32 pid) override { return m_processes.commandName(pid); }
    std::unique_ptr<ProcessHandle> open(qint32 pid) override { return m_processes.open(pid); }

private:
    template<typename T, typename Read>
    static T once(QHash<qint32, T> &known, qint32 pid, Read read)
    {
        auto it = known.constFind(pid);
        if (it == known.constEnd())
            it = known.insert(pid, read());
        return *it;
    }

    ProcessControl &m_processes;
    ScanMemory &m_memory;
    QHash<qint32, std::optional<ProcessInfo>> m_info;
    QHash<qint32, std::optional<QList<QByteArray>>> m_commandLines;
    QHash<qint32, std::optional<ProcessIdentity>> m_identities;
    QHash<qint32, std::optional<QByteArray>> m_folders;
    QHash<qint32, std::optional<quint64>> m_startTimes;
    std::optional<qint32> m_selfPid;
    std::optional<quint32> m_selfUid;
};

} // namespace

namespace PortScanner {

QStringList listingArguments()
{
    // "t" for each socket's family: "*" alone does not say 0.0.0.0 or ::.
    return {QStringLiteral("-nP"), QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN"),
            QStringLiteral("-FpcdnPTt")};
}

QStringList workingDirectoryArguments(qint32 pid)
{
    return {QStringLiteral("-a"), QStringLiteral("-p"),  QString::number(pid),
            QStringLiteral("-d"), QStringLiteral("cwd"), QStringLiteral("-Fn")};
}

bool isEngineProxy(QStringView command)
{
    return std::find(engineProxies.begin(), engineProxies.end(), command) != engineProxies.end();
}

namespace {

// The listing's field output, with `portOf` deciding which "n" values are listeners.
QList<RawListener> parseListing(QStringView listing,
                                std::optional<qint64> (*portOf)(QStringView name))
{
    QList<RawListener> listeners;
    qint32 pid = 0;
    bool pidValid = false;
    QString command;
    quint64 inode = 0; // of the file being read, from its "d" line
    QStringView type;  // the current socket's "t" field
    for (QStringView line : listing.tokenize(u'\n', Qt::SkipEmptyParts)) {
        const QChar tag = line.front();
        const QStringView value = line.sliced(1);
        if (tag == u't') {
            type = value;
        } else if (tag == u'p') {
            type = QStringView();
            command.clear();
            inode = 0;
            const std::optional<qint32> parsed = parseInteger<qint32>(value);
            pid = parsed.value_or(0);
            pidValid = parsed.has_value();
        } else if (tag == u'c') {
            command = value.toString();
        } else if (tag == u'f') {
            inode = 0;
            type = QStringView();
        } else if (tag == u'd') {
            inode = socketIdentity(value);
        } else if (tag == u'n' && pidValid) {
            if (const std::optional<qint64> port = portOf(value))
                listeners.append(
                    RawListener{pid, command, *port, inode, addressFromName(value, type)});
            inode = 0;
            type = QStringView();
        }
    }
    return listeners;
}

} // namespace

QList<RawListener> parseListeners(QStringView listing)
{
    return parseListing(listing, portFromName);
}

QList<RawListener> parseRefusedListeners(QStringView listing)
{
    return parseListing(listing, refusedHostPort);
}

std::optional<QString> parseWorkingDirectory(QStringView output)
{
    for (QStringView line : output.tokenize(u'\n', Qt::SkipEmptyParts)) {
        if (line.front() == u'n')
            return line.sliced(1).toString();
    }
    return std::nullopt;
}

QList<Service> scan()
{
    const std::unique_ptr<ListenerSource> source = makeListenerSource(defaultSourceKind());
    return scan(*source);
}

QList<Service> scan(ListenerSource &source)
{
    LinuxProcessControl processes;
    return scan(source, processes);
}

QList<Service> scan(ListenerSource &source, ProcessControl &processes)
{
    ScanMemory memory;
    return scan(source, processes, memory);
}

QList<Service> scan(ListenerSource &source, ScanMemory &memory)
{
    LinuxProcessControl processes;
    return scan(source, processes, memory);
}

QList<Service> scan(ListenerSource &source, ProcessControl &control, ScanMemory &memory,
                    QList<Exclusion> *excluded)
{
    memory.beginScan();
    const auto forget = qScopeGuard([&] { memory.endScan(); });
    ScanProcesses processes(control, memory);
    QHash<QString, qsizetype> indexOfKey;
    QList<RawListener> unique;
    QList<QList<quint64>> inodesOf; // per kept listener: the sockets it stands for
    QList<QStringList> addressesOf; // and the addresses they are bound to
    for (RawListener &listener : source.listeners()) {
        const QString key = QString::number(listener.pid) + u'-' + QString::number(listener.port);
        auto known = indexOfKey.constFind(key);
        if (known == indexOfKey.constEnd()) {
            known = indexOfKey.insert(key, unique.size());
            inodesOf.append(QList<quint64>());
            addressesOf.append(QStringList());
            unique.append(listener);
        }
        if (listener.socketInode != 0)
            inodesOf[*known].append(listener.socketInode);
        if (!listener.address.isEmpty() && !addressesOf[*known].contains(listener.address))
            addressesOf[*known].append(listener.address);
    }

    // The processes that hold one socket serve it together (a reloader or a pre-fork master
    // and its workers): their listeners form one group, which is one service.
    QList<qsizetype> groupOf(unique.size());
    for (qsizetype i = 0; i < unique.size(); ++i)
        groupOf[i] = i;
    const auto rootOf = [&](qsizetype i) {
        while (groupOf[i] != i)
            i = groupOf[i] = groupOf[groupOf[i]];
        return i;
    };
    QHash<quint64, qsizetype> firstWithInode;
    for (qsizetype i = 0; i < unique.size(); ++i) {
        for (const quint64 inode : std::as_const(inodesOf[i])) {
            const auto first = firstWithInode.constFind(inode);
            if (first == firstWithInode.constEnd())
                firstWithInode.insert(inode, i);
            else
                groupOf[rootOf(i)] = rootOf(*first);
        }
    }
    QList<QList<qsizetype>> groups; // in listing order of their first member
    QHash<qsizetype, qsizetype> groupIndex;
    for (qsizetype i = 0; i < unique.size(); ++i) {
        const qsizetype root = rootOf(i);
        auto at = groupIndex.constFind(root);
        if (at == groupIndex.constEnd()) {
            at = groupIndex.insert(root, groups.size());
            groups.append(QList<qsizetype>());
        }
        groups[*at].append(i);
    }

    QHash<qint32, std::optional<QString>> cwdCache;
    QHash<qint32, std::optional<quint64>> startTimes;
    const auto startTimeOf = [&](qint32 pid) {
        // Whatever the source: the stop uses it to tell the listed process from a later one
        // that was handed the same id. The native source read it with the statistics.
        auto started = startTimes.constFind(pid);
        if (started == startTimes.constEnd()) {
            std::optional<quint64> start = source.knownStartTime(pid);
            if (!start)
                start = processes.startTime(pid);
            started = startTimes.insert(pid, start);
        }
        return *started;
    };

    // Once per process and once per folder, however many sockets share them.
    QHash<qint32, std::optional<ProcessStats>> statsCache;
    const auto statsOf = [&](qint32 pid) {
        auto known = statsCache.constFind(pid);
        if (known == statsCache.constEnd())
            known = statsCache.insert(pid, source.stats(pid));
        return *known;
    };
    const auto detect = [&](const QString &command, const std::optional<QString> &folder) {
        if (!folder || folder->isEmpty())
            return ProjectDetector::detect(command, folder);
        return ProjectDetector::detect(command, *folder, memory.facts(*folder));
    };

    QList<Service> result;
    const QString home = homeDirectoryPath();
    const auto folderOf = [&](qint32 pid) {
        auto cached = cwdCache.constFind(pid);
        if (cached == cwdCache.constEnd())
            cached = cwdCache.insert(pid, source.workingDirectory(pid));
        return *cached;
    };
    // The filters, for one holder. Its folder is read only when its command does not decide.
    const auto passes = [&](const RawListener &holder) {
        if (systemCommands().contains(holder.command) || isEngineProxy(holder.command))
            return false;
        if (isDevCommand(holder.command.toLower()))
            return true;
        const std::optional<QString> folder = folderOf(holder.pid);
        return folder && isInsideHome(*folder, home);
    };
    const auto addressesOfGroup = [&](const QList<qsizetype> &group) {
        QStringList addresses;
        for (const qsizetype member : group) {
            for (const QString &address : std::as_const(addressesOf[member])) {
                if (!addresses.contains(address))
                    addresses.append(address);
            }
        }
        return addresses;
    };
    for (const QList<qsizetype> &group : std::as_const(groups)) {
        // The group's topmost holder has its folder read whatever the filters decide.
        const qsizetype groupTop = topmostOf(group, unique, processes);
        folderOf(unique[groupTop].pid);
        // A socket is a dev server when any of its holders is one (a supervisor or a daemon
        // may have opened it for a child that serves it); the others are never its processes.
        QList<qsizetype> serving;
        QList<qsizetype> filtered;
        for (const qsizetype member : group)
            (passes(unique[member]) ? serving : filtered).append(member);
        if (serving.isEmpty()) {
            if (excluded) {
                const RawListener &holder = unique[groupTop];
                Exclusion exclusion;
                exclusion.reason = systemCommands().contains(holder.command)
                                       ? Exclusion::Reason::systemDaemon
                                   : isEngineProxy(holder.command) ? Exclusion::Reason::engineProxy
                                                                   : Exclusion::Reason::outsideHome;
                exclusion.port = holder.port;
                exclusion.addresses = addressesOfGroup(group);
                exclusion.process = ProcessRef{holder.pid, holder.command, startTimeOf(holder.pid)};
                exclusion.folderPath = folderOf(holder.pid);
                if (const std::optional<ProcessIdentity> identity = processes.identity(holder.pid))
                    exclusion.ownerUid = identity->uid;
                excluded->append(std::move(exclusion));
            }
            continue;
        }
        const qsizetype top = topmostOf(serving, unique, processes);
        const RawListener &listener = unique[top];
        const std::optional<QString> folder = folderOf(listener.pid);

        const ProjectDetector::Result detected = detect(listener.command, folder);
        Service service;
        service.pid = listener.pid;
        service.port = listener.port;
        service.command = listener.command;
        service.folderPath = folder;
        service.displayName = detected.name;
        service.framework = detected.framework;
        service.health = Health::unknown();
        service.stats = statsOf(listener.pid);
        service.startTime = startTimeOf(listener.pid);
        service.socketInode = listener.socketInode;
        service.addresses = addressesOfGroup(group);
        for (const qsizetype member : std::as_const(serving)) {
            if (member == top)
                continue;
            const RawListener &worker = unique[member];
            const std::optional<ProcessStats> stats = statsOf(worker.pid);
            // The group's statistics: its CPU and memory, the topmost holder's age.
            if (service.stats && stats) {
                service.stats->cpuPercent += stats->cpuPercent;
                service.stats->memoryMB += stats->memoryMB;
            }
            service.workers.append(ProcessRef{worker.pid, worker.command, startTimeOf(worker.pid)});
        }
        const auto byPid = [](const ProcessRef &a, const ProcessRef &b) { return a.pid < b.pid; };
        std::sort(service.workers.begin(), service.workers.end(), byPid);
        for (const qsizetype member : std::as_const(filtered)) {
            const RawListener &holder = unique[member];
            service.filteredHolders.append(
                ProcessRef{holder.pid, holder.command, startTimeOf(holder.pid)});
        }
        std::sort(service.filteredHolders.begin(), service.filteredHolders.end(), byPid);
        result.append(std::move(service));
    }

    // The job above each server, held down below every other server's holders. Services of
    // one process with the same workers have the same job: it is found once for them all.
    QHash<qint32, qint64> holders;
    for (const Service &service : std::as_const(result)) {
        holders.insert(service.pid, service.port);
        for (const ProcessRef &worker : service.workers)
            holders.insert(worker.pid, service.port);
    }
    QHash<QList<qint32>, std::optional<Launchers::Top>> topOf;
    for (Service &service : result) {
        QList<qint32> processesOfService{service.pid};
        for (const ProcessRef &worker : std::as_const(service.workers))
            processesOfService.append(worker.pid);
        auto known = topOf.constFind(processesOfService);
        if (known == topOf.constEnd()) {
            QHash<qint32, qint64> others = holders;
            for (const qint32 pid : std::as_const(processesOfService))
                others.remove(pid);
            known =
                topOf.insert(processesOfService, Launchers::findTop(service, others, processes));
        }
        const std::optional<Launchers::Top> &top = *known;
        if (!top || !top->restarts)
            continue;
        service.launcher =
            ProcessRef{top->process.pid, top->process.command, top->process.startTime};
        service.launcherCommand = Launchers::commandText(top->arguments);
    }

    std::stable_sort(result.begin(), result.end(),
                     [](const Service &a, const Service &b) { return a.port < b.port; });

    // Two servers on one port, on different addresses (127.0.0.1 and ::1, say). Processes
    // that serve one socket list the same addresses, and are no such pair.
    for (qsizetype i = 0; i < result.size(); ++i) {
        for (qsizetype j = i + 1; j < result.size() && result[j].port == result[i].port; ++j) {
            const bool overlap = std::any_of(
                result[i].addresses.cbegin(), result[i].addresses.cend(),
                [&](const QString &address) { return result[j].addresses.contains(address); });
            if (overlap || result[i].addresses.isEmpty() || result[j].addresses.isEmpty())
                continue;
            result[i].sharesPortWith.append(PortShare{result[j].id(), result[j].addresses});
            result[j].sharesPortWith.append(PortShare{result[i].id(), result[i].addresses});
        }
    }

    if (excluded) {
        // The sockets the listing left out: one row per owner and port when no holder is
        // visible; otherwise the holders of one socket are one row, as they are one
        // service, and one process's sockets on a port one row.
        const QList<UnlistedListener> unlisted = source.unlistedListeners();
        QHash<QString, qsizetype> rowOf;
        const auto row = [&](const QString &key, Exclusion exclusion) -> Exclusion & {
            auto at = rowOf.constFind(key);
            if (at == rowOf.constEnd()) {
                at = rowOf.insert(key, excluded->size());
                excluded->append(std::move(exclusion));
            }
            return (*excluded)[*at];
        };
        const auto addAddress = [](Exclusion &exclusion, const QString &address) {
            if (!address.isEmpty() && !exclusion.addresses.contains(address))
                exclusion.addresses.append(address);
        };
        QList<RawListener> held;
        QList<std::optional<quint32>> heldOwners;
        QList<QList<qsizetype>> sockets; // indexes into `held`, one list per socket
        QHash<quint64, qsizetype> socketOf;
        for (const UnlistedListener &entry : unlisted) {
            const RawListener &listener = entry.listener;
            if (listener.pid <= 0) {
                Exclusion exclusion;
                exclusion.reason = Exclusion::Reason::ownerNotVisible;
                exclusion.port = listener.port;
                exclusion.ownerUid = entry.ownerUid;
                const QString owner =
                    entry.ownerUid ? QString::number(*entry.ownerUid) : QStringLiteral("?");
                addAddress(row(u'u' + owner + u'-' + QString::number(listener.port), exclusion),
                           listener.address);
                continue;
            }
            auto at = listener.socketInode == 0 ? socketOf.constEnd()
                                                : socketOf.constFind(listener.socketInode);
            if (at == socketOf.constEnd()) {
                if (listener.socketInode != 0)
                    socketOf.insert(listener.socketInode, sockets.size());
                sockets.append(QList<qsizetype>{held.size()});
            } else {
                sockets[*at].append(held.size());
            }
            held.append(listener);
            heldOwners.append(entry.ownerUid);
        }
        for (const QList<qsizetype> &socket : std::as_const(sockets)) {
            const RawListener &holder = held[topmostOf(socket, held, processes)];
            Exclusion exclusion;
            exclusion.reason = Exclusion::Reason::specificAddress;
            exclusion.port = holder.port;
            exclusion.process = ProcessRef{holder.pid, holder.command, startTimeOf(holder.pid)};
            exclusion.folderPath = folderOf(holder.pid);
            exclusion.ownerUid = heldOwners[socket.front()];
            Exclusion &shown =
                row(QString::number(holder.pid) + u'-' + QString::number(holder.port), exclusion);
            for (const qsizetype member : socket)
                addAddress(shown, held[member].address);
        }
        std::stable_sort(excluded->begin(), excluded->end(),
                         [](const Exclusion &a, const Exclusion &b) { return a.port < b.port; });
    }
    return result;
}

} // namespace PortScanner
