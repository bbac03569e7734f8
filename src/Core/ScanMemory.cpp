/*
 * Keeps project facts per folder and process details per pid between scans, rereading only what
 * may have changed. Both hashes tag an entry with the number of the scan that last asked for it,
 * so beginScan must come before the questions and endScan after them. A folder is trusted again on
 * equal file stamps, a process on equal start time and command name.
 */
#include "Core/ScanMemory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace {

qint64 realTimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

ScanMemory::ScanMemory(Clock clock) : m_clock(clock ? std::move(clock) : Clock(realTimeNs)) {}

void ScanMemory::beginScan()
{
    ++m_scan;
}

void ScanMemory::endScan()
{
    // An entry carried over survives only because its lookup wrote the current number into it.
    m_folders.removeIf([&](const auto &entry) { return entry.value().scan != m_scan; });
    m_processes.removeIf([&](const auto &entry) { return entry.value().scan != m_scan; });
}

std::optional<ScanMemory::FolderStamps> ScanMemory::stampsOf(const QString &folder)
{
    // Links followed, as the reads follow them: a package.json that is a link is stamped by
    // the file it leads to.
    const auto stamp = [](const QString &path) -> std::optional<Stamp> {
        struct stat st = {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // Absence is a comparable stamp, so a package.json created later differs from it and
            // forces a read. Any other error makes the folder's stamps unknown.
            if (errno == ENOENT)
                return Stamp{};
            return std::nullopt;
        }
        return Stamp{true,
                     quint64(st.st_dev),
                     quint64(st.st_ino),
                     nanoseconds(st.st_mtim),
                     nanoseconds(st.st_ctim),
                     qint64(st.st_size)};
    };
    const std::optional<Stamp> ofFolder = stamp(folder);
    if (!ofFolder || !ofFolder->present)
        return std::nullopt;
    const std::optional<Stamp> ofPackage = stamp(folder + QStringLiteral("/package.json"));
    if (!ofPackage)
        return std::nullopt;
    return FolderStamps{*ofFolder, *ofPackage};
}

ProjectDetector::Facts ScanMemory::facts(const QString &folder)
{
    const auto known = m_folders.find(folder);
    // Within one scan the first answer stands, even for facts without stamps, and no file is
    // looked at again.
    if (known != m_folders.end() && known->scan == m_scan)
        return known->facts;
    // Stamped before reading: a change while the files are read shows at the next scan.
    const std::optional<FolderStamps> stamps = stampsOf(folder);
    if (known != m_folders.end() && known->stamps && stamps && *known->stamps == *stamps) {
        known->scan = m_scan;
        return known->facts;
    }

    Folder entry;
    entry.facts = ProjectDetector::readFacts(folder);
    ++m_reads.folders;
    entry.scan = m_scan;
    if (stamps && entry.facts.stable) {
        const qint64 newest = std::max({stamps->folder.modifiedNs, stamps->folder.changedNs,
                                        stamps->package.modifiedNs, stamps->package.changedNs});
        // With a newest time of 10.0 s, facts read at 11.5 s get no stamps and those read at 12.0
        // s do. A file time in the future gives a negative age and is not kept either.
        if (m_clock() - newest >= settleNs)
            entry.stamps = stamps;
    }
    m_folders.insert(folder, entry);
    return entry.facts;
}

ScanMemory::Process &ScanMemory::process(const ProcessInfo &of)
{
    Process &entry = m_processes[of.pid];
    // Scan 0 marks an entry the lookup has just created. A reused pid or a new command name
    // discards the command line and identity together.
    if (entry.scan == 0 || entry.startTime != of.startTime || entry.command != of.command)
        entry = Process{of.startTime, of.command, std::nullopt, std::nullopt, 0};
    entry.scan = m_scan;
    return entry;
}

std::optional<QList<QByteArray>>
ScanMemory::commandLine(const ProcessInfo &of,
                        const std::function<std::optional<QList<QByteArray>>()> &read)
{
    Process &entry = process(of);
    // A failed read leaves this empty, so the next call tries again, even in the same scan. `read`
    // must not add processes here: a growing hash would invalidate `entry`.
    if (!entry.commandLine) {
        ++m_reads.commandLines;
        entry.commandLine = read();
    }
    return entry.commandLine;
}

std::optional<ProcessIdentity>
ScanMemory::identity(const ProcessInfo &of,
                     const std::function<std::optional<ProcessIdentity>()> &read)
{
    Process &entry = process(of);
    if (!entry.identity) {
        ++m_reads.identities;
        entry.identity = read();
    }
    return entry.identity;
}
