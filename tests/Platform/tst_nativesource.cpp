#include "Platform/linux/NativeSource.h"
#include "Platform/linux/SockDiag.h"

#include "ListeningFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<ProcessStats>)

namespace {

// A line of /proc/net/tcp{,6}: the local address as the kernel prints it, a state, an inode.
QByteArray netLine(const char *local, quint64 inode, const char *state = "0A")
{
    return QByteArray("   0: ") + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + QByteArray::number(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

const QByteArray tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                             "retrnsmt   uid  timeout inode\n";

// Little-endian /proc/net text for the addresses the tests use.
constexpr const char *loopback4 = "0100007F";
constexpr const char *network4 = "1401A8C0"; // 192.168.1.20
constexpr const char *loopback6 = "00000000000000000000000001000000";
constexpr const char *wildcard6 = "00000000000000000000000000000000";

QByteArray local(const char *address, quint16 port)
{
    return QByteArray(address) + ':' +
           QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

// A small /proc: net/tcp and net/tcp6, uptime, and per process comm, cwd, stat, status and
// an fd directory of symlinks such as "socket:[101]".
class ProcTree
{
public:
    ProcTree()
    {
        setSockets({}, {});
        write("uptime", "1000.00 4000.00\n");
        setLastPid(1000);
    }

    // The id the kernel handed out last, to a process or a thread.
    void setLastPid(qint32 pid)
    {
        write("loadavg", "0.10 0.20 0.30 1/90 " + QByteArray::number(pid) + '\n');
    }

    QString root() const { return m_dir.path(); }

    void setSockets(const QByteArray &tcp, const QByteArray &tcp6)
    {
        write("net/tcp", tcpHeader + tcp);
        write("net/tcp6", tcpHeader + tcp6);
    }

    void addProcess(qint32 pid, const QByteArray &comm)
    {
        QDir(root()).mkpath(QStringLiteral("%1/fd").arg(pid));
        write(QStringLiteral("%1/comm").arg(pid), comm + '\n');
    }

    // A thread of `pid` with a descriptor table of its own directory, as /proc shows it.
    void addThread(qint32 pid, qint32 tid)
    {
        QDir(root()).mkpath(QStringLiteral("%1/task/%2/fd").arg(pid).arg(tid));
    }

    void setThreadDescriptor(qint32 pid, qint32 tid, int fd, const QByteArray &target)
    {
        link(QStringLiteral("%1/task/%2/fd/%3").arg(pid).arg(tid).arg(fd), target);
    }

    void setDescriptor(qint32 pid, int fd, const QByteArray &target)
    {
        removeDescriptor(pid, fd);
        link(QStringLiteral("%1/fd/%2").arg(pid).arg(fd), target);
    }

    void removeDescriptor(qint32 pid, int fd)
    {
        QFile::remove(m_dir.filePath(QStringLiteral("%1/fd/%2").arg(pid).arg(fd)));
    }

    void removeProcess(qint32 pid)
    {
        QDir(m_dir.filePath(QString::number(pid))).removeRecursively();
    }

    // The descriptor table closes to us as another user's does. Root reads any directory,
    // so there the table is replaced by an unreadable file: either way opening it fails.
    void closeDescriptorTable(qint32 pid)
    {
        const QString fdDir = m_dir.filePath(QStringLiteral("%1/fd").arg(pid));
        if (::geteuid() == 0) {
            QDir(fdDir).removeRecursively();
            write(QStringLiteral("%1/fd").arg(pid), {});
        }
        QVERIFY(::chmod(QFile::encodeName(fdDir).constData(), 0) == 0);
    }

    void write(const QString &relative, const QByteArray &content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    void link(const QString &relative, const QByteArray &target)
    {
        const QByteArray path = QFile::encodeName(m_dir.filePath(relative));
        QVERIFY(::symlink(target.constData(), path.constData()) == 0);
    }

private:
    QTemporaryDir m_dir;
};

QByteArray socketLink(quint64 inode)
{
    return "socket:[" + QByteArray::number(inode) + ']';
}

// "pid command port" per listener, in the order given.
QStringList described(const QList<RawListener> &listeners)
{
    QStringList lines;
    for (const RawListener &listener : listeners)
        lines << QStringLiteral("%1 %2 %3")
                     .arg(listener.pid)
                     .arg(listener.command)
                     .arg(listener.port);
    return lines;
}

// The tree most tests start from:
//   pid 300 node:    fd 3 /dev/null, fd 4 [::1]:4000, fd 5 127.0.0.1:3999,
//                    fd 6 192.168.1.20:5000, fd 7 127.0.0.1:4000
//   pid 20 python3:  fd 9 *:8000 (IPv6 wildcard), fd 10 an established connection
//   pid 1000 bash:   no sockets
void populate(ProcTree &tree)
{
    tree.setSockets(netLine(local(loopback4, 4000).constData(), 101) +
                        netLine(local(loopback4, 3999).constData(), 107) +
                        netLine(local(network4, 5000).constData(), 103) +
                        netLine(local(loopback4, 4001).constData(), 105, "01"),
                    netLine(local(loopback6, 4000).constData(), 102) +
                        netLine(local(wildcard6, 8000).constData(), 104));
    tree.addProcess(300, "node");
    tree.setDescriptor(300, 3, "/dev/null");
    tree.setDescriptor(300, 4, socketLink(102));
    tree.setDescriptor(300, 5, socketLink(107));
    tree.setDescriptor(300, 6, socketLink(103));
    tree.setDescriptor(300, 7, socketLink(101));
    tree.addProcess(20, "python3");
    tree.setDescriptor(20, 9, socketLink(104));
    tree.setDescriptor(20, 10, socketLink(105));
    tree.addProcess(1000, "bash");
    tree.setDescriptor(1000, 0, "pipe:[77]");
}

const QStringList populated{"20 python3 8000", "300 node 4000", "300 node 3999", "300 node 4000"};

enum class Change
{
    none,
    moveToNewProcess,
    descriptorReused,
    holderExits,
    socketCloses,
    newSocketInKnownProcess,
    newProcessInheritsSocket,
    newProcessAfterIdsWrapped,
    newProcessWithoutListeningSocket,
};

} // namespace

Q_DECLARE_METATYPE(Change)

class Tst_nativesource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listenersInLsofOrder();
    void sharedSocketListedForEachHolder();
    void ownerCache_data();
    void ownerCache();
    void unreadableDescriptorTablesSkipped();
    void mainThreadGone();
    void commandAndWorkingDirectory();
    void stats_data();
    void stats();
    void liveListeners_data();
    void liveListeners();
    void liveWorkerForkedAfterFirstScan();
    void liveMainThreadGone();
    void liveSocketPassedLater_data();
    void liveSocketPassedLater();
};

void Tst_nativesource::listenersInLsofOrder()
{
    ProcTree tree;
    populate(tree);
    NativeSource source(tree.root());

    // Sorted by pid, then descriptor; the non-local and the established socket are left
    // out; the same port over IPv4 and IPv6 stays twice (the scanner de-duplicates).
    QCOMPARE(described(source.listeners()), populated);
    const NativeSource::ScanCost cost = source.lastScanCost();
    QCOMPARE(cost.usedNetlink, false);
    QCOMPARE(cost.processWalks, 1);
    QCOMPARE(cost.processesWalked, 3);
}

void Tst_nativesource::sharedSocketListedForEachHolder()
{
    // A pre-forking server: the parent and its worker hold the same listening socket, and
    // lsof lists it under each.
    ProcTree tree;
    tree.setSockets(netLine(local(loopback4, 8000).constData(), 201), {});
    tree.addProcess(51, "gunicorn");
    tree.setDescriptor(51, 5, socketLink(201));
    tree.addProcess(50, "gunicorn");
    tree.setDescriptor(50, 5, socketLink(201));
    NativeSource source(tree.root());

    const QStringList both{"50 gunicorn 8000", "51 gunicorn 8000"};
    QCOMPARE(described(source.listeners()), both);
    QCOMPARE(described(source.listeners()), both);
    QCOMPARE(source.lastScanCost().processWalks, 0);
    QCOMPARE(source.lastScanCost().descriptorLinksRead, 2);
}

void Tst_nativesource::ownerCache_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("walksAfterChange");
    QTest::addColumn<int>("newProcessesRead");

    QTest::newRow("steady state: one readlink per listener, no walk")
        << Change::none << populated << 0 << 0;
    QTest::newRow("inode moved to a new process is found again")
        << Change::moveToNewProcess
        << QStringList{"40 uvicorn 8000", "300 node 4000", "300 node 3999", "300 node 4000"} << 1
        << 0;
    QTest::newRow("descriptor number reused for another file")
        << Change::descriptorReused
        << QStringList{"20 python3 8000", "300 node 4000", "300 node 3999", "300 node 4000"} << 1
        << 0;
    QTest::newRow("holder exits, socket lingers unowned")
        << Change::holderExits << QStringList{"300 node 4000", "300 node 3999", "300 node 4000"}
        << 1 << 0;
    QTest::newRow("socket closes")
        << Change::socketCloses << QStringList{"20 python3 8000", "300 node 3999", "300 node 4000"}
        << 0 << 0;
    QTest::newRow("new socket in a known process")
        << Change::newSocketInKnownProcess
        << QStringList{"20 python3 8000", "300 node 4000", "300 node 3999", "300 node 4000",
                       "300 node 9229"}
        << 1 << 0;
    // A pre-fork server adds a worker, a reloader restarts its own: the known socket gains a
    // holder, found by reading the new processes' tables only.
    QTest::newRow("new process inherits a known socket")
        << Change::newProcessInheritsSocket
        << QStringList{"20 python3 8000", "300 node 4000", "300 node 3999", "300 node 4000",
                       "1005 python3 8000"}
        << 0 << 1;
    QTest::newRow("new process after the ids wrapped around")
        << Change::newProcessAfterIdsWrapped
        << QStringList{"20 python3 8000", "21 python3 8000", "300 node 4000", "300 node 3999",
                       "300 node 4000"}
        << 0 << 2;
    QTest::newRow("new process without a listening socket")
        << Change::newProcessWithoutListeningSocket << populated << 0 << 1;
}

void Tst_nativesource::ownerCache()
{
    QFETCH(Change, change);
    QFETCH(QStringList, after);
    QFETCH(int, walksAfterChange);
    QFETCH(int, newProcessesRead);

    ProcTree tree;
    populate(tree);
    NativeSource source(tree.root());
    QCOMPARE(described(source.listeners()), populated);

    switch (change) {
    case Change::none:
        break;
    case Change::moveToNewProcess:
        tree.removeDescriptor(20, 9);
        tree.addProcess(40, "uvicorn");
        tree.setDescriptor(40, 5, socketLink(104));
        break;
    case Change::descriptorReused:
        // fd 9 now names a different socket, and fd 11 holds the listening one.
        tree.setDescriptor(20, 9, socketLink(555));
        tree.setDescriptor(20, 11, socketLink(104));
        break;
    case Change::holderExits:
        tree.removeProcess(20);
        break;
    case Change::socketCloses:
        tree.setSockets(netLine(local(loopback4, 4000).constData(), 101) +
                            netLine(local(loopback4, 3999).constData(), 107),
                        netLine(local(wildcard6, 8000).constData(), 104));
        tree.removeDescriptor(300, 4);
        break;
    case Change::newSocketInKnownProcess:
        tree.setSockets(netLine(local(loopback4, 4000).constData(), 101) +
                            netLine(local(loopback4, 3999).constData(), 107) +
                            netLine(local(loopback4, 9229).constData(), 106),
                        netLine(local(loopback6, 4000).constData(), 102) +
                            netLine(local(wildcard6, 8000).constData(), 104));
        tree.setDescriptor(300, 12, socketLink(106));
        break;
    case Change::newProcessInheritsSocket:
        tree.addProcess(1005, "python3");
        tree.setDescriptor(1005, 9, socketLink(104));
        tree.setLastPid(1007);
        break;
    case Change::newProcessAfterIdsWrapped:
        tree.addProcess(21, "python3");
        tree.setDescriptor(21, 9, socketLink(104));
        tree.setLastPid(30);
        break;
    case Change::newProcessWithoutListeningSocket:
        tree.addProcess(1001, "bash");
        tree.setDescriptor(1001, 0, "pipe:[78]");
        tree.setLastPid(1001);
        break;
    }

    QCOMPARE(described(source.listeners()), after);
    QCOMPARE(source.lastScanCost().processWalks, walksAfterChange);
    QCOMPARE(source.lastScanCost().newProcessesRead, newProcessesRead);
    if (walksAfterChange == 0 && newProcessesRead == 0) {
        // Nothing but one confirming readlink per listener.
        QCOMPARE(source.lastScanCost().descriptorLinksRead, after.size());
    }

    // Whatever changed, the next pass is steady again: placed inodes are confirmed, and an
    // inode without a readable holder is remembered rather than searched for every time.
    QCOMPARE(described(source.listeners()), after);
    QCOMPARE(source.lastScanCost().processWalks, 0);
    QCOMPARE(source.lastScanCost().processesWalked, 0);
    QCOMPARE(source.lastScanCost().descriptorLinksRead, after.size());
}

void Tst_nativesource::unreadableDescriptorTablesSkipped()
{
    ProcTree tree;
    tree.setSockets(netLine(local(loopback4, 631).constData(), 301) +
                        netLine(local(loopback4, 3000).constData(), 302),
                    {});
    tree.addProcess(60, "cupsd");
    tree.setDescriptor(60, 3, socketLink(301));
    tree.addProcess(61, "node");
    tree.setDescriptor(61, 3, socketLink(302));
    tree.closeDescriptorTable(60);
    NativeSource source(tree.root());

    QCOMPARE(described(source.listeners()), QStringList{"61 node 3000"});
    QCOMPARE(source.lastScanCost().processWalks, 1);
    QCOMPARE(source.lastScanCost().processesWalked, 1);

    // The daemon's socket is not searched for again on every pass...
    QCOMPARE(described(source.listeners()), QStringList{"61 node 3000"});
    QCOMPARE(source.lastScanCost().processWalks, 0);

    // ...but a pass that runs anyway, for a new socket, tries it once more.
    tree.removeProcess(60);
    tree.addProcess(60, "cupsd");
    tree.setDescriptor(60, 3, socketLink(301));
    tree.setSockets(netLine(local(loopback4, 631).constData(), 301) +
                        netLine(local(loopback4, 3000).constData(), 302) +
                        netLine(local(loopback4, 3001).constData(), 303),
                    {});
    tree.setDescriptor(61, 4, socketLink(303));
    QCOMPARE(described(source.listeners()),
             (QStringList{"60 cupsd 631", "61 node 3000", "61 node 3001"}));
    QCOMPARE(source.lastScanCost().processWalks, 1);
}

void Tst_nativesource::mainThreadGone()
{
    // The leader of pid 90 has exited: its own table is empty, thread 92 serves on. Pid 95 is
    // a daemon that closed every descriptor.
    ProcTree tree;
    tree.setSockets(netLine(local(loopback4, 3000).constData(), 501), {});
    tree.addProcess(90, "node");
    tree.addThread(90, 90);
    tree.addThread(90, 91);
    tree.addThread(90, 92);
    tree.setThreadDescriptor(90, 92, 0, "/dev/null");
    tree.setThreadDescriptor(90, 92, 21, socketLink(501));
    QTemporaryDir app; // a folder counts only where its name leads to a directory
    QVERIFY(app.isValid());
    tree.link(QStringLiteral("90/task/92/cwd"), QFile::encodeName(app.path()));
    tree.addProcess(95, "daemon");
    tree.addThread(95, 95);
    NativeSource source(tree.root());

    QCOMPARE(described(source.listeners()), QStringList{"90 node 3000"});
    QCOMPARE(source.workingDirectory(90), std::optional<QString>(app.path()));
    // Confirmed through the same thread on the next pass.
    QCOMPARE(described(source.listeners()), QStringList{"90 node 3000"});
    QCOMPARE(source.lastScanCost().processWalks, 0);
    QCOMPARE(source.lastScanCost().descriptorLinksRead, 1);

    // A new process started the same way is found through its thread as well.
    tree.setSockets(netLine(local(loopback4, 3000).constData(), 501), {});
    tree.addProcess(1003, "node");
    tree.addThread(1003, 1004);
    tree.setThreadDescriptor(1003, 1004, 21, socketLink(501));
    tree.setLastPid(1004);
    QCOMPARE(described(source.listeners()), (QStringList{"90 node 3000", "1003 node 3000"}));
    QCOMPARE(source.lastScanCost().processWalks, 0);
}

void Tst_nativesource::commandAndWorkingDirectory()
{
    // Link texts as the kernel writes them; a folder counts only where the text names the
    // directory itself (the live cases, where text and directory part, are in
    // tst_exactfolder).
    QTemporaryDir folders;
    QVERIFY(folders.isValid());
    const QByteArray base = QFile::encodeName(folders.path());
    const QByteArray app = base + "/my app";
    const QByteArray latin1 = base + "/caf\xe9";
    QVERIFY(QDir().mkpath(QFile::decodeName(app)));
    QVERIFY(::mkdir(latin1.constData(), 0700) == 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeLatin1 = qScopeGuard([&] { ::rmdir(latin1.constData()); });
    QFile file(folders.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ProcTree tree;
    tree.setSockets(netLine(local(loopback4, 3000).constData(), 401) +
                        netLine(local(loopback4, 3001).constData(), 402),
                    {});
    tree.addProcess(70, "my server");
    tree.setDescriptor(70, 3, socketLink(401));
    tree.link(QStringLiteral("70/cwd"), app);
    tree.addProcess(71, "node");
    tree.setDescriptor(71, 3, socketLink(402));
    QFile::remove(tree.root() + QStringLiteral("/71/comm")); // exited meanwhile
    tree.link(QStringLiteral("71/cwd"), base + "/gone (deleted)");
    for (const qint32 pid : {73, 74, 75})
        tree.addProcess(pid, "node");
    tree.link(QStringLiteral("73/cwd"), latin1);
    tree.link(QStringLiteral("74/cwd"), base + "/file");
    tree.link(QStringLiteral("75/cwd"), "my app");
    NativeSource source(tree.root());

    QCOMPARE(described(source.listeners()), (QStringList{"70 my server 3000", "71  3001"}));
    QCOMPARE(source.workingDirectory(70), std::optional<QString>(QFile::decodeName(app)));
    QCOMPARE(source.workingDirectory(71), std::nullopt); // names nothing
    QCOMPARE(source.workingDirectory(72), std::nullopt); // no such process
    QCOMPARE(source.workingDirectory(73), std::nullopt); // not valid UTF-8
    QCOMPARE(source.workingDirectory(74), std::nullopt); // not a directory
    QCOMPARE(source.workingDirectory(75), std::nullopt); // not absolute
    QCOMPARE(source.workingDirectory(0), std::nullopt);
    QCOMPARE(source.workingDirectory(-1), std::nullopt);
}

void Tst_nativesource::stats_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("uptime");
    QTest::addColumn<std::optional<ProcessStats>>("stats");

    // Uptime 1000.00 s at 100 Hz is tick 100000; starting at tick 99879 the process has
    // lived 121 ticks and used 50 + 24 of them.
    const QByteArray stat = "80 (node) S 1 80 80 0 -1 4194304 1 0 0 0 50 24 0 0 20 0 1 0 99879 "
                            "1000 512 18446744073709551615\n";
    const QByteArray status = "Name:\tnode\nVmRSS:\t    2048 kB\nThreads:\t1\n";
    const QByteArray uptime = "1000.00 3000.00\n";
    const std::optional<ProcessStats> none;
    QTest::newRow("running") << stat << status << uptime
                             << std::optional(ProcessStats{1, 61.1, 2.0});
    QTest::newRow("zombie without resident size")
        << QByteArray(stat).replace(" S ", " Z ") << QByteArray("Name:\tnode\nState:\tZ\n")
        << uptime << std::optional(ProcessStats{1, 61.1, 0.0});
    QTest::newRow("no stat") << QByteArray() << status << uptime << none;
    QTest::newRow("stat cut short") << stat.first(40) << status << uptime << none;
    QTest::newRow("uptime unreadable") << stat << status << QByteArray("soon\n") << none;
}

void Tst_nativesource::stats()
{
    QFETCH(QByteArray, stat);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, uptime);
    QFETCH(std::optional<ProcessStats>, stats);

    if (::sysconf(_SC_CLK_TCK) != 100)
        QSKIP("the expected values assume 100 clock ticks per second");
    ProcTree tree;
    tree.addProcess(80, "node");
    if (!stat.isEmpty())
        tree.write(QStringLiteral("80/stat"), stat);
    tree.write(QStringLiteral("80/status"), status);
    tree.write(QStringLiteral("uptime"), uptime);
    NativeSource source(tree.root());
    QCOMPARE(source.stats(80), stats);
    QCOMPARE(source.stats(81), std::nullopt);
}

void Tst_nativesource::liveListeners_data()
{
    QTest::addColumn<bool>("netlink");
    QTest::newRow("netlink") << true;
    QTest::newRow("/proc/net fallback") << false;
}

void Tst_nativesource::liveListeners()
{
    QFETCH(bool, netlink);
    if (netlink && !SockDiag::listeningSockets(AF_INET))
        QSKIP("this kernel refuses sock_diag netlink");

    QTemporaryDir folder;
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.workingDirectory = folder.path();
    // IPv4 and IPv6, loopback and wildcard, an IPv4-mapped address, and one that is not
    // local (127.0.0.2 is loopback but not in the host table).
    options.addresses = {"127.0.0.1:0",         "*:0",    "[::1]:0",
                         "[::v6only]:0",        "[::]:0", "127.0.0.2:0",
                         "[::ffff:127.0.0.1]:0"};
    const std::unique_ptr<ListeningFixture> fixture = ListeningFixture::start(options);
    QVERIFY(fixture);

    NativeSource source;
    source.setNetlinkAllowed(netlink);
    QList<qint64> ports;
    for (const RawListener &listener : source.listeners()) {
        if (listener.pid != fixture->pid())
            continue;
        QCOMPARE(listener.command, QStringLiteral("node"));
        ports.append(listener.port);
    }
    QCOMPARE(source.lastScanCost().usedNetlink, netlink);
    QList<qint64> expected = fixture->ports();
    expected.removeAt(5);      // 127.0.0.2
    QCOMPARE(ports, expected); // descriptor order, which is the order they were opened in

    QCOMPARE(source.workingDirectory(fixture->pid()), std::optional(folder.path()));
    const std::optional<ProcessStats> stats = source.stats(fixture->pid());
    QVERIFY(stats);
    QVERIFY(stats->uptimeSeconds >= 0 && stats->uptimeSeconds < 60);
    QVERIFY(stats->memoryMB > 0);

    fixture->stop();
    for (const RawListener &listener : source.listeners())
        QVERIFY(listener.pid != fixture->pid());
    QCOMPARE(source.stats(fixture->pid()), std::nullopt);
}

namespace {

// The (pid, port) pairs listed for the given processes only, in listing order.
QStringList listedFor(NativeSource &source, const QList<qint32> &pids)
{
    QStringList lines;
    for (const RawListener &listener : source.listeners()) {
        if (pids.contains(listener.pid))
            lines << QStringLiteral("%1 %2").arg(listener.pid).arg(listener.port);
    }
    return lines;
}

} // namespace

void Tst_nativesource::liveWorkerForkedAfterFirstScan()
{
    ListeningFixture::Options options;
    options.command = QStringLiteral("gunicorn");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workers = 0;
    const std::unique_ptr<ListeningFixture> server = ListeningFixture::start(options);
    QVERIFY(server);
    const QString port = QString::number(server->port());

    NativeSource source;
    QCOMPARE(listedFor(source, {server->pid()}),
             QStringList{QString::number(server->pid()) + u' ' + port});
    // The socket is placed now; a worker that inherits it later is a new holder all the same.
    const qint32 worker = server->forkWorker();
    QVERIFY(worker > 0);
    const QStringList both{QString::number(server->pid()) + u' ' + port,
                           QString::number(worker) + u' ' + port};
    QCOMPARE(listedFor(source, {server->pid(), worker}), both);
    QCOMPARE(listedFor(source, {server->pid(), worker}), both);
}

void Tst_nativesource::liveMainThreadGone()
{
    QTemporaryDir folder;
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.workingDirectory = folder.path();
    options.mainThreadExits = true;
    const std::unique_ptr<ListeningFixture> server = ListeningFixture::start(options);
    QVERIFY(server);
    // Wait until the main thread is gone, so the listing has to go through the other one.
    const QString leaderFds = QStringLiteral("/proc/%1/fd").arg(server->pid());
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(leaderFds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty(),
        10000);

    NativeSource source;
    bool listed = false;
    for (const RawListener &listener : source.listeners()) {
        if (listener.pid != server->pid())
            continue;
        QCOMPARE(listener.port, server->port());
        QCOMPARE(listener.command, QStringLiteral("node"));
        listed = true;
    }
    QVERIFY(listed);
    QCOMPARE(source.workingDirectory(server->pid()), std::optional(folder.path()));
    const std::optional<ProcessStats> stats = source.stats(server->pid());
    QVERIFY(stats);
    QVERIFY(stats->memoryMB > 0);
}

void Tst_nativesource::liveSocketPassedLater_data()
{
    QTest::addColumn<bool>("firstHolderStopped");
    QTest::addColumn<bool>("kernelCounts"); // the table's size gives its descriptor count
    QTest::newRow("found by the sweep while its first holder keeps it") << false << true;
    QTest::newRow("found by the sweep, without the kernel's count") << false << false;
    QTest::newRow("found at once when its first holder is stopped") << true << true;
}

void Tst_nativesource::liveSocketPassedLater()
{
    // A process that existed before the socket did gets it over a unix socket (SCM_RIGHTS):
    // it is no new process, and its first holder may well keep holding the socket.
    QFETCH(bool, firstHolderStopped);
    QFETCH(bool, kernelCounts);
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.addresses = {QStringLiteral("127.0.0.1:0")};
    options.passToChild = true;
    const std::unique_ptr<ListeningFixture> server = ListeningFixture::start(options);
    QVERIFY(server);
    const qint32 receiver = server->workers().value(0);
    QVERIFY(receiver > 0);
    const QString port = QString::number(server->port());
    const QString first = QString::number(server->pid()) + u' ' + port;
    const QString second = QString::number(receiver) + u' ' + port;

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    NativeSource source;
    source.setClock([&] { return now; });
    source.setKernelCountsUsed(kernelCounts);
    QCOMPARE(listedFor(source, {server->pid(), receiver}), QStringList{first});
    QVERIFY(server->passSockets());
    // The clock stands still: nothing is due for a look yet.
    QCOMPARE(listedFor(source, {server->pid(), receiver}), QStringList{first});

    if (firstHolderStopped) {
        QCOMPARE(::kill(server->pid(), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1/fd/0").arg(server->pid())),
                                 10000);
        QCOMPARE(listedFor(source, {server->pid(), receiver}), QStringList{second});
        return;
    }
    // Within one period every process has had its look, a slice on each call.
    for (int call = 0; call < 10; ++call) {
        now += NativeSource::defaultSweepPeriod / 10;
        listedFor(source, {});
    }
    QCOMPARE(listedFor(source, {server->pid(), receiver}), (QStringList{first, second}));
    // Once found, it is confirmed like any holder, without a walk.
    QCOMPARE(source.lastScanCost().processWalks, 0);
}

QTEST_GUILESS_MAIN(Tst_nativesource)
#include "tst_nativesource.moc"
