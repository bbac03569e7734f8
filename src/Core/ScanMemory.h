#pragma once

#include "Core/ProjectDetector.h"
#include "Platform/ProcessControl.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What one scan keeps for the next, on the object that scans (one scan at a time): a folder's
// project facts while the folder and its package.json are unchanged (device, inode, modification
// and change times, size), and a process's command line and owner while the process is the same
// (same pid, start time and command name). Everything else is read afresh, the process tree
// included, so a launcher that ends is seen at the next scan. An entry not asked for in the latest
// scan is dropped. Whatever it keeps gives what a fresh scan gives; a stop never reads through it.
class ScanMemory
{
public:
    // Real time in nanoseconds since the epoch, as file times count it.
    using Clock = std::function<qint64()>;
    // A file time this close to now may still be shared by a later change (file times tick
    // coarsely, by a second or two on some file systems): such facts last one scan only.
    static constexpr qint64 settleNs = 2'000'000'000;

    explicit ScanMemory(Clock clock = {});

    // One scan, from its first question to its last: what it does not ask for is dropped.
    void beginScan();
    void endScan();

    // The facts of a folder (not empty): read at most once per scan, and kept for the next
    // while its stamps hold.
    ProjectDetector::Facts facts(const QString &folder);

    // A process's command line and owner, by the tree facts of this scan (pid, start time and
    // command name: an exec keeps the first two and changes the name): `read` when it is not
    // known for that very process image.
    std::optional<QList<QByteArray>>
    commandLine(const ProcessInfo &process,
                const std::function<std::optional<QList<QByteArray>>()> &read);
    std::optional<ProcessIdentity>
    identity(const ProcessInfo &process,
             const std::function<std::optional<ProcessIdentity>()> &read);

    // What was read rather than remembered, since construction.
    struct Reads
    {
        int folders = 0;
        int commandLines = 0;
        int identities = 0;
    };
    Reads reads() const { return m_reads; }
    // Entries kept now.
    qsizetype size() const { return m_folders.size() + m_processes.size(); }

private:
    // One file's identity and times; `present` false for a file that does not exist.
    struct Stamp
    {
        bool present = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        qint64 size = 0;

        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    struct FolderStamps
    {
        Stamp folder;
        Stamp package;

        friend bool operator==(const FolderStamps &, const FolderStamps &) = default;
    };
    static std::optional<FolderStamps> stampsOf(const QString &folder);

    struct Folder
    {
        std::optional<FolderStamps> stamps; // absent: not to be kept beyond its scan
        ProjectDetector::Facts facts;
        quint64 scan = 0;
    };
    struct Process
    {
        quint64 startTime = 0;
        QString command;
        std::optional<QList<QByteArray>> commandLine;
        std::optional<ProcessIdentity> identity;
        quint64 scan = 0;
    };
    Process &process(const ProcessInfo &process);

    Clock m_clock;
    quint64 m_scan = 0;
    QHash<QString, Folder> m_folders;
    QHash<qint32, Process> m_processes;
    Reads m_reads;
};
