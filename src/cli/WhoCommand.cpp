/*
 * Reports who listens on each asked port, as text or as JSON. Sockets are gathered first, then
 * matched by inode to the processes holding them, and the regular scan adds the services known on
 * those ports. Only then is the report built port by port and written in one go. The exit status
 * tells whether every asked port had a listener.
 */
#include "cli/WhoCommand.h"

#include "cli/Output.h"
#include "cli/TerminalText.h"
#include "Core/PortScanner.h"
#include "Platform/linux/NativeSource.h"
#include "Platform/linux/ProcParsers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdio>

namespace {

// One listening socket on an asked port, and who holds it.
struct Holder
{
    // Its inode is the key to the processes; its uid names the owner when no process is visible.
    SockDiag::Socket socket;
    QString address;      // numeric
    QList<qint32> pids;   // the processes this user can see holding it; empty when none
    QStringList commands; // theirs, as the kernel names them
};

// Gives an empty string when the process has exited in the meantime, so the caller still gets one
// entry per pid. The kernel ends the name with a newline, which trimmed() removes.
QString commandOf(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return QString::fromUtf8(file.read(64)).trimmed();
}

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Names are sanitized piece by piece here, because the finished text has line breaks of its own
// that must survive.
QString owner(const Holder &holder)
{
    if (!holder.pids.isEmpty()) {
        QStringList parts;
        for (qsizetype i = 0; i < holder.pids.size(); ++i)
            parts << QStringLiteral("pid %1 %2")
                         .arg(holder.pids[i])
                         .arg(TerminalText::sanitized(holder.commands[i]));
        return QStringLiteral("held by ") + parts.join(QStringLiteral(", "));
    }
    const QString name = Output::userName(holder.socket.uid);
    const QString user = name.isEmpty() ? QStringLiteral("uid %1").arg(holder.socket.uid)
                                        : QStringLiteral("user %1 (uid %2)")
                                              .arg(TerminalText::sanitized(name))
                                              .arg(holder.socket.uid);
    return QStringLiteral("held by %1; its process is not visible to you").arg(user);
}

} // namespace

namespace WhoCommand {

int run(const CommandLine::Request &request)
{
    NativeSource source;
    QList<Holder> holders;
    QSet<quint64> inodes;
    const QSet<qint64> asked(request.ports.cbegin(), request.ports.cend());
    for (const SockDiag::Socket &socket : source.allListeningSockets()) {
        // Sockets with inode 0 are passed over, so a port with no others counts as having no
        // listener.
        if (!asked.contains(socket.port) || socket.inode == 0)
            continue;
        holders.append(Holder{socket, ProcParsers::numericAddress(socket), {}, {}});
        inodes.insert(socket.inode);
    }
    // One lookup covers the inodes of all asked ports, instead of one per socket.
    const QHash<quint64, QList<qint32>> pidsByInode = source.holdersOf(inodes);
    for (Holder &holder : holders) {
        // Both lists are filled in step: commands[i] belongs to pids[i], and the code below
        // indexes them together. An inode without a visible holder leaves both empty.
        holder.pids = pidsByInode.value(holder.socket.inode);
        for (const qint32 pid : std::as_const(holder.pids))
            holder.commands << commandOf(pid);
    }

    // The listed servers among them, as `list` shows them; never probed.
    QList<Service> listed;
    // The scan covers more than the asked ports, so it is skipped when no listener was found and
    // its result is filtered.
    if (!holders.isEmpty()) {
        NativeSource scanning;
        for (const Service &service : PortScanner::scan(scanning)) {
            if (asked.contains(service.port))
                listed.append(service);
        }
    }

    bool allHeld = true;
    QJsonArray json;
    QString text;
    // Walks the request's list, not the set, so the report follows the order in which the ports
    // were given.
    for (const qint64 port : request.ports) {
        QList<Holder> here;
        for (const Holder &holder : std::as_const(holders)) {
            if (holder.socket.port == port)
                here.append(holder);
        }
        QList<Service> servers;
        for (const Service &service : std::as_const(listed)) {
            if (service.port == port)
                servers.append(service);
        }
        // Set ahead of the JSON branch, so both formats end with the same exit status.
        if (here.isEmpty())
            allHeld = false;

        if (request.json) {
            QJsonArray sockets;
            for (const Holder &holder : std::as_const(here)) {
                QJsonArray processes;
                for (qsizetype i = 0; i < holder.pids.size(); ++i)
                    processes.append(QJsonObject{{QStringLiteral("pid"), holder.pids[i]},
                                                 {QStringLiteral("command"), holder.commands[i]}});
                const QString name = Output::userName(holder.socket.uid);
                // Names go in raw, since the whole document is escaped at the end. The casts are
                // there because QJsonValue has no unsigned integer type.
                sockets.append(QJsonObject{
                    {QStringLiteral("address"), holder.address},
                    {QStringLiteral("uid"), qint64(holder.socket.uid)},
                    {QStringLiteral("user"),
                     name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name)},
                    {QStringLiteral("inode"), qint64(holder.socket.inode)},
                    {QStringLiteral("visible"), !holder.pids.isEmpty()},
                    {QStringLiteral("processes"), processes},
                });
            }
            // A port without listeners still gets its object, with an empty "listeners" array.
            json.append(QJsonObject{{QStringLiteral("port"), port},
                                    {QStringLiteral("listeners"), sockets},
                                    {QStringLiteral("services"), Output::json(servers, {})}});
            continue;
        }

        if (here.isEmpty()) {
            text += QStringLiteral("no TCP listener on port %1 (a connection may still use it)\n")
                        .arg(port);
            continue;
        }
        // Address and owner go into one arg() call, which fills both places at once: a "%3" inside
        // either is not taken for a placeholder.
        for (const Holder &holder : std::as_const(here))
            text += QStringLiteral("%1 on %2: %3\n").arg(port).arg(holder.address, owner(holder));
        QSet<QString> owners;
        for (const Holder &holder : std::as_const(here))
            owners.insert(holder.pids.isEmpty() ? QStringLiteral("uid %1").arg(holder.socket.uid)
                                                : QString::number(holder.pids.first()));
        if (owners.size() > 1)
            text += QStringLiteral("  port %1 is held by %2 servers on different addresses: a "
                                   "client reaches one or the other, depending on how it "
                                   "resolves localhost\n")
                        .arg(port)
                        .arg(owners.size());
        if (!servers.isEmpty()) {
            Output::Options options;
            // Default options mean no width limit, so values appear in full. The table is split
            // into lines only to indent each under its port.
            const QString table = Output::table(servers, options);
            for (const QString &line : table.split(u'\n', Qt::SkipEmptyParts))
                text += QStringLiteral("  ") + line + u'\n';
        }
    }
    if (request.json)
        print(QString::fromUtf8(
            TerminalText::sanitizedJson(QJsonDocument(json).toJson(QJsonDocument::Indented))));
    else
        print(text);
    std::fflush(stdout);
    return allHeld ? CommandLine::exitOk : CommandLine::exitFailed;
}

} // namespace WhoCommand
