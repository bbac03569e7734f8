/*
 * Pins down how listening sockets become services: reading the field output of lsof, filtering,
 * joining the holders of one socket, sorting, and naming what a pass leaves out. The scan tests
 * fill a FakeSource with listeners and folders, add a FakeProcesses where parents or start times
 * matter, and call PortScanner::scan(). FakeSource also counts its look-ups, since how often a
 * pass asks is part of what is tested. Small helpers flatten the results into one string, so that
 * order and grouping are compared in one go. initTestCase() has to set HOME before the scans, as
 * the filters depend on it.
 */
#include "Core/PortScanner.h"
#include "Core/ProjectDetector.h"
#include "Core/ScanMemory.h"

#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

// Makes these types usable as test columns. An unset optional means no result, which is not the
// same as a set one holding an empty string.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<RawListener>)
Q_DECLARE_METATYPE(QList<ProcessInfo>)
Q_DECLARE_METATYPE(QList<UnlistedListener>)

namespace {

// Answers from tables and counts the look-ups, so the scanner's rules can be driven exactly.
class FakeSource final : public ListenerSource
{
public:
    // Handed out unchanged. The order matters, as listeners on the same port keep it in the
    // result.
    QList<RawListener> raw;
    // A pid without an entry has an unknown folder, and workingDirectory() answers nullopt for it.
    QHash<qint32, QString> folders;
    QHash<qint32, int> cwdLookups;
    QHash<qint32, int> statsLookups;
    QList<UnlistedListener> unlisted;
    // Lets leftOutListeners() show that a plain pass does not ask for these at all.
    int unlistedAsked = 0;

    QList<RawListener> listeners() override { return raw; }
    QList<UnlistedListener> unlistedListeners() override
    {
        ++unlistedAsked;
        return unlisted;
    }
    std::optional<QString> workingDirectory(qint32 pid) override
    {
        // Counted before the answer is known, so a look-up that finds nothing counts too.
        ++cwdLookups[pid];
        if (folders.contains(pid))
            return folders.value(pid);
        return std::nullopt;
    }
    std::optional<ProcessStats> stats(qint32 pid) override
    {
        ++statsLookups[pid];
        // Uptime depends on the pid while CPU and memory are fixed: pid 40 gives 400, 1.5 and
        // 64.0. A test can thus see whose uptime was kept and which figures were added up.
        return ProcessStats{pid * 10, 1.5, 64.0};
    }
};

// Parents and start times from a table; every other process is unknown.
class FakeProcesses final : public ProcessControl
{
public:
    // An empty table is a case of its own: no parents and no start times, as in the last row of
    // socketGroups_data().
    QHash<qint32, ProcessInfo> table;

    std::optional<quint64> startTime(qint32 pid) override
    {
        return table.contains(pid) ? std::optional(table.value(pid).startTime) : std::nullopt;
    }
    std::optional<QString> commandName(qint32) override { return std::nullopt; }
    // No handle for any pid, so nothing can be signalled through this class.
    std::unique_ptr<ProcessHandle> open(qint32) override { return nullptr; }
    std::optional<ProcessInfo> info(qint32 pid) override
    {
        return table.contains(pid) ? std::optional(table.value(pid)) : std::nullopt;
    }
};

// "<id>", "+<worker pid>" for each worker and "~<pid>" for each filtered holder, per service.
QString groups(const QList<Service> &services)
{
    QStringList parts;
    for (const Service &s : services) {
        // For example "40-8000+41" is the service of pid 40 on port 8000 with worker 41, and
        // "21-8000~20" is one whose holder 20 failed the filters.
        QString part = s.id();
        for (const ProcessRef &worker : s.workers)
            part += u'+' + QString::number(worker.pid);
        for (const ProcessRef &holder : s.filteredHolders)
            part += u'~' + QString::number(holder.pid);
        parts << part;
    }
    return parts.join(u' ');
}

// "<pid>/<command>/<port>", and "#<socket>" where the listing named the socket.
QString describe(const QList<RawListener> &listeners)
{
    QStringList parts;
    for (const RawListener &l : listeners) {
        parts << QStringLiteral("%1/%2/%3").arg(l.pid).arg(l.command).arg(l.port);
        // Inode 0 means that the listing gave no usable identity, so nothing is appended.
        if (l.socketInode != 0)
            parts.last() += u'#' + QString::number(l.socketInode);
    }
    return parts.join(u' ');
}

// "<reason>:<port>:<pid, or u<uid> without a visible process>:<addresses>", per exclusion.
QString leftOut(const QList<PortScanner::Exclusion> &excluded)
{
    using Reason = PortScanner::Exclusion::Reason;
    QStringList parts;
    for (const PortScanner::Exclusion &e : excluded) {
        // Four reasons have a word of their own; whatever remains reads as "outside". A new reason
        // needs a branch here, or the tests would take it for that one.
        const char *why = e.reason == Reason::ownerNotVisible   ? "hidden"
                          : e.reason == Reason::specificAddress ? "address"
                          : e.reason == Reason::engineProxy     ? "proxy"
                          : e.reason == Reason::systemDaemon    ? "daemon"
                                                                : "outside";
        // A visible process takes precedence over the owner's uid. With neither, the row shows
        // "?".
        const QString who = e.process    ? QString::number(e.process->pid)
                            : e.ownerUid ? QStringLiteral("u%1").arg(*e.ownerUid)
                                         : QStringLiteral("?");
        // The last arg() fills %3 and %4 in a single step, so a percent sign inside an address
        // cannot be taken for a place marker.
        parts << QStringLiteral("%1:%2:%3:%4")
                     .arg(QLatin1String(why))
                     .arg(e.port)
                     .arg(who, e.addresses.join(u','));
    }
    return parts.join(u' ');
}

QString ids(const QList<Service> &services)
{
    QStringList parts;
    for (const Service &s : services)
        parts << s.id();
    return parts.join(u' ');
}

} // namespace

class Tst_portscanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the other slots.
    void initTestCase();

    void portFromName_data();
    void portFromName();
    void parseListeners_data();
    void parseListeners();
    void parseRefusedListeners_data();
    void parseRefusedListeners();
    void parseWorkingDirectory_data();
    void parseWorkingDirectory();

    void filters_data();
    void filters();
    void duplicatesAndOrder();
    void lookupsPerPid();
    void oneFolderManyCommands_data();
    void oneFolderManyCommands();
    void emptyListing();
    void socketGroups_data();
    void socketGroups();
    void groupStatistics();
    void bindAddresses_data();
    void bindAddresses();
    void serversSharingAPort();
    void leftOutListeners_data();
    void leftOutListeners();

private:
    // A member, so that the folder lasts as long as HOME points at it. It is deleted together with
    // the test object.
    QTemporaryDir m_home;
};

void Tst_portscanner::initTestCase()
{
    // Without a valid folder HOME would be meaningless. A failure here keeps QtTest from running
    // the tests that follow.
    QVERIFY(m_home.isValid());
    // Replaces the real home of whoever runs the tests, so that "at home" means the same on all
    // machines.
    qputenv("HOME", m_home.path().toUtf8());
}

void Tst_portscanner::portFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<qint64>>("port");

    // Stays unset: the value expected for a name that gives no port.
    const std::optional<qint64> none;
    // The accepted hosts are the wildcards and the usual loopback names; the rows from "other
    // interface" on show what is turned down.
    QTest::newRow("wildcard") << "*:3000" << std::optional<qint64>(3000);
    QTest::newRow("IPv6 wildcard") << "[::]:5173" << std::optional<qint64>(5173);
    QTest::newRow("IPv6 loopback") << "[::1]:5173" << std::optional<qint64>(5173);
    QTest::newRow("localhost") << "localhost:4000" << std::optional<qint64>(4000);
    // One leading plus is read as part of the number; a second sign further down makes it invalid.
    QTest::newRow("plus sign") << "127.0.0.1:+3000" << std::optional<qint64>(3000);
    // The port is fine here; it is the host that is turned down.
    QTest::newRow("other interface") << "192.168.1.20:3000" << none;
    QTest::newRow("port not a number") << "*:*" << none;
    QTest::newRow("empty port") << "*:" << none;
    QTest::newRow("no colon") << "localhost" << none;
    QTest::newRow("space in port") << "*: 3000" << none;
    QTest::newRow("two signs") << "*:+-3000" << none;
    // Arabic-Indic digits for 30. Unicode counts them as digits, but a port is made of ASCII ones.
    QTest::newRow("non-ASCII digits") << QStringLiteral("*:\u0663\u0660") << none;
    // Twenty digits, more than the 9223372036854775807 a qint64 can hold. The reading must fail
    // and not wrap round to some other port.
    QTest::newRow("beyond 64 bits") << "*:99999999999999999999" << none;
    QTest::newRow("host is case-sensitive") << "LOCALHOST:80" << none;
    // Cutting at the last colon leaves a host that matches no accepted name, so connected sockets
    // drop out without a rule of their own.
    QTest::newRow("connected socket name")
        << "127.0.0.1:3000->127.0.0.1:5000" << none; // host "127.0.0.1:3000->127.0.0.1"
}

void Tst_portscanner::portFromName()
{
    QFETCH(QString, name);
    QFETCH(std::optional<qint64>, port);
    QCOMPARE(PortScanner::portFromName(name), port);
}

void Tst_portscanner::parseListeners_data()
{
    // Each line is one field, a tag letter followed by its value. p opens a process, f a
    // descriptor, and n yields a listener from what has been gathered up to there, so the order of
    // the lines matters.
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("typical block") << "p4242\ncnode\nf23\nn*:3000\nPTCP\nTST=LISTEN\n"
                                   << "4242/node/3000";
    // The parser keeps both; joining equal pids and ports is left to scan().
    QTest::newRow("two names, one process") << "p10\ncnode\nf1\nn127.0.0.1:3000\nf2\nn[::1]:3000\n"
                                            << "10/node/3000 10/node/3000";
    // There is no pid yet that port 80 could belong to, so the name is dropped.
    QTest::newRow("name before any process") << "n*:80\np1\ncx\nn*:81\n"
                                             << "1/x/81";
    // After the unreadable p line, port 2 must not be credited to process 1, the last good one.
    QTest::newRow("bad pid suspends names until the next good one")
        << "p1\ncone\nn*:1\npabc\nctwo\nn*:2\np3\ncthree\nn*:3\n"
        << "1/one/1 3/three/3";
    // The value is 2^32 + 1. Cut to 32 bits it would pass for pid 1, so it has to be checked
    // against the range.
    QTest::newRow("pid beyond 32 bits") << "p4294967297\ncx\nn*:1\n"
                                        << "";
    // Each p line clears the command, or process 2 would inherit "first".
    QTest::newRow("missing command line is empty") << "p1\ncfirst\nn*:1\np2\nn*:2\n"
                                                   << "1/first/1 2//2";
    // A bare c is an empty command, not a missing process: port 9 is still reported.
    QTest::newRow("unknown tags and blank lines ignored") << "\n\nzjunk\np5\nc\nn*:9\nTQR=0\n\n"
                                                          << "5//9";
    QTest::newRow("non-local and unparsable names skipped")
        << "p7\ncruby\nn10.0.0.2:22\nn*:*\nn*:8080\n"
        << "7/ruby/8080";
    // "8\r" is no number, so the whole process is rejected, and its listener with it.
    QTest::newRow("carriage returns are part of the value") << "p8\r\ncx\nn*:1\n"
                                                            << "";
    QTest::newRow("socket identity from the d field")
        << "p10\ncnode\nf3\nd4711\nPTCP\nn*:3000\nTST=LISTEN\nf4\nd4712\nPTCP\nn[::]:3000\n"
        << "10/node/3000#4711 10/node/3000#4712";
    // The 0x prefix selects base 16: 0x1a2b3c is 1715004.
    QTest::newRow("identity as a kernel address") << "p10\ncnode\nf3\nd0x1a2b3c\nn*:3000\n"
                                                  << "10/node/3000#1715004";
    // 77 ends with descriptor 4, and process 11 does not inherit it either.
    QTest::newRow("identity of one file only")
        << "p10\ncnode\nf3\nd77\nn*:3000\nf4\nn*:3001\np11\ncnode\nn*:3002\n"
        << "10/node/3000#77 10/node/3001 11/node/3002";
    // The d line stands before the f line here, so it belongs to nothing once the new descriptor
    // begins.
    QTest::newRow("a new file forgets the identity") << "p10\ncnode\nd77\nf4\nn*:3000\n"
                                                     << "10/node/3000";
    // "8,1" is not a single number and a bare d has no value. Both leave the inode at 0, and the
    // listeners are kept.
    QTest::newRow("unreadable identity is none") << "p10\ncnode\nd8,1\nn*:3000\nd\nn*:3001\n"
                                                 << "10/node/3000 10/node/3001";
    QTest::newRow("command with spaces and unicode")
        << QStringLiteral("p9\ncmy s\u00e9rver\nn*:4\n") << QStringLiteral("9/my s\u00e9rver/4");
}

void Tst_portscanner::parseListeners()
{
    QFETCH(QString, listing);
    QFETCH(QString, expected);
    QCOMPARE(describe(PortScanner::parseListeners(listing)), expected);
}

void Tst_portscanner::parseRefusedListeners_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("only the hosts the rules refuse")
        << "p7\ncruby\nf3\nd90\nn10.0.0.2:22\nn*:8080\nn127.0.0.1:3000\nn[fe80::1]:9000\n"
        << "7/ruby/22#90 7/ruby/9000";
    // The address lies in the loopback range but is none of the accepted spellings, so it is
    // reported as refused.
    QTest::newRow("a second loopback address is refused") << "p7\ncruby\nn127.0.0.2:4000\n"
                                                          << "7/ruby/4000";
    // Three names that give nothing: a port that is no number, no port at all, and a port without
    // a host.
    QTest::newRow("no port, or none that reads as one") << "p7\ncx\nn10.0.0.2:*\nn10.0.0.2\nn:5\n"
                                                        << "";
}

void Tst_portscanner::parseRefusedListeners()
{
    QFETCH(QString, listing);
    QFETCH(QString, expected);
    QCOMPARE(describe(PortScanner::parseRefusedListeners(listing)), expected);
}

void Tst_portscanner::parseWorkingDirectory_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<QString>>("folder");

    QTest::newRow("typical") << "p42\nfcwd\nn/home/me/app\n"
                             << std::optional<QString>("/home/me/app");
    // Reading stops at the first match, so /b is never considered.
    QTest::newRow("first n line wins") << "p1\nn/a\nn/b\n" << std::optional<QString>("/a");
    // The n line is there but holds nothing: a set optional with an empty string. Without any n
    // line the optional stays unset, as in the last two rows.
    QTest::newRow("empty name") << "p1\nfcwd\nn\n" << std::optional<QString>(QString());
    QTest::newRow("path with spaces") << "p1\nn/home/me/my app\n"
                                      << std::optional<QString>("/home/me/my app");
    QTest::newRow("no n line") << "p1\nfcwd\n" << std::optional<QString>();
    QTest::newRow("empty output") << "" << std::optional<QString>();
}

void Tst_portscanner::parseWorkingDirectory()
{
    QFETCH(QString, output);
    QFETCH(std::optional<QString>, folder);
    QCOMPARE(PortScanner::parseWorkingDirectory(output), folder);
}

void Tst_portscanner::filters_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("where"); // of the working directory: "home", "sibling" or "srv"
    QTest::addColumn<bool>("hasFolder");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("leftOut"); // the reason, when dropped

    const QString daemon = QStringLiteral("daemon");
    const QString outside = QStringLiteral("outside");

    // The table of system daemons comes before the rule for the home folder, which would let the
    // process in.
    QTest::newRow("system daemon, even at home") << "ControlCenter"
                                                 << "home" << true << false << daemon;
    // The first nine characters of ControlCenter: a name that was cut short has to be recognised
    // as well.
    QTest::newRow("shortened system name") << "ControlCe"
                                           << "home" << true << false << daemon;
    // In lower case this is no daemon, so the reason changes to "outside". The next row shows that
    // the same name passes at home.
    QTest::newRow("system table is case-sensitive: outside home")
        << "controlcenter"
        << "srv" << true << false << outside;
    QTest::newRow("system table is case-sensitive: at home") << "controlcenter"
                                                             << "home" << true << true << QString();
    QTest::newRow("system entry matches whole names only") << "com.apple.WebKit"
                                                           << "home" << true << true << QString();
    // Prefixes of developer tools ignore case, unlike the daemon table. The folder under /srv
    // shows that such a command passes wherever it runs.
    QTest::newRow("dev prefix, capitalised") << "Python"
                                             << "srv" << true << true << QString();
    // Passes without any known folder, so the command alone is enough.
    QTest::newRow("dev prefix: python3") << "python3"
                                         << "srv" << false << true << QString();
    QTest::newRow("dev prefix: airflow") << "airflow"
                                         << "srv" << true << true << QString();
    QTest::newRow("dev prefix: node-dev") << "node-dev"
                                          << "srv" << true << true << QString();
    // go and ng are compared whole. As prefixes they would also let in gopls, which is turned down
    // two rows below.
    QTest::newRow("exact go") << "go"
                              << "srv" << true << true << QString();
    QTest::newRow("exact ng") << "ng"
                              << "srv" << true << true << QString();
    QTest::newRow("gopls is not go") << "gopls"
                                     << "srv" << true << false << outside;
    QTest::newRow("postgres outside home") << "postgres"
                                           << "srv" << true << false << outside;
    // An unknown command is judged by its folder: the same postgres is dropped under /srv and kept
    // here.
    QTest::newRow("postgres at home") << "postgres"
                                      << "home" << true << true << QString();
    // The folder is HOME with an x appended, so a plain comparison of the beginnings would accept
    // it. The match has to end at a path separator.
    QTest::newRow("postgres beside home, under a longer name")
        << "postgres"
        << "sibling" << true << false << outside;
    // An empty name is neither a daemon nor a tool, which leaves the decision to the folder.
    QTest::newRow("empty command at home") << ""
                                           << "home" << true << true << QString();
    QTest::newRow("empty command, no folder") << ""
                                              << "srv" << false << false << outside;
    QTest::newRow("unknown command, no folder") << "redis-server"
                                                << "srv" << false << false << outside;
    // Has a reason of its own, separate from the daemons, and being at home does not help here
    // either.
    QTest::newRow("a container engine's proxy, even at home")
        << "docker-proxy"
        << "home" << true << false << QStringLiteral("proxy");
}

void Tst_portscanner::filters()
{
    QFETCH(QString, command);
    QFETCH(QString, where);
    QFETCH(bool, hasFolder);
    QFETCH(bool, accepted);
    QFETCH(QString, leftOut);

    FakeSource source;
    // Pid 100 on port 3000, without inode or address. That is why the expected exclusion ends in
    // "100:" with nothing after the colon.
    source.raw = {{100, command, 3000}};
    if (hasFolder)
        source.folders[100] = where == "home"      ? m_home.filePath("proj")
                              : where == "sibling" ? m_home.path() + QStringLiteral("x/proj")
                                                   : QStringLiteral("/srv/proj");
    const QList<Service> services = PortScanner::scan(source);
    QCOMPARE(services.size(), accepted ? 1 : 0);
    // The folder is looked up before filtering, also for dropped listeners.
    QCOMPARE(source.cwdLookups.value(100), 1);
    if (accepted) {
        const Service &s = services.first();
        QCOMPARE(s.command, command);
        QCOMPARE(s.health, Health::unknown());
        // An accepted service may lack a folder; it must then be unset and not an empty path.
        QCOMPARE(s.folderPath.has_value(), hasFolder);
        QVERIFY(s.stats.has_value());
    }

    // Asked for them, the pass names what it drops, and why.
    FakeProcesses processes;
    QList<PortScanner::Exclusion> excluded;
    ScanMemory memory;
    // Runs after the look-up count was checked, since this second pass may ask again. Requesting
    // the exclusions must not change how many services are found.
    QCOMPARE(PortScanner::scan(source, processes, memory, &excluded).size(), services.size());
    // The :: is needed because the fetched variable leftOut hides the function of that name.
    QCOMPARE(::leftOut(excluded),
             accepted ? QString() : QStringLiteral("%1:3000:100:").arg(leftOut));
}

void Tst_portscanner::duplicatesAndOrder()
{
    FakeSource source;
    // Port 4000 comes first in the listing, so the expected order shows that the result is sorted.
    source.raw = {
        {30, "node", 4000}, {10, "node", 3000}, {10, "node", 3000}, // v4 and v6 of one socket
        {20, "vite", 3000}, {30, "node", 4000},
    };
    const QList<Service> services = PortScanner::scan(source);
    // Stable by port: on 3000, pid 10 was listed before pid 20.
    QCOMPARE(ids(services), QStringLiteral("10-3000 20-3000 30-4000"));
}

void Tst_portscanner::lookupsPerPid()
{
    FakeSource source;
    // Pid 1 has two sockets, given in descending port order. Pid 2 fails the filters, which costs
    // a folder look-up but no statistics.
    source.raw = {{1, "node", 5000}, {1, "node", 3000}, {2, "sshd", 22}};
    source.folders[1] = m_home.filePath("web");
    const QList<Service> services = PortScanner::scan(source);
    QCOMPARE(ids(services), QStringLiteral("1-3000 1-5000"));
    QCOMPARE(source.cwdLookups.value(1), 1);   // one working-directory look-up per pid
    QCOMPARE(source.cwdLookups.value(2), 1);   // dropped afterwards, but still looked up
    QCOMPARE(source.statsLookups.value(1), 1); // statistics per process, for all its sockets
    QCOMPARE(source.statsLookups.value(2), 0);
    QCOMPARE(services.first().folderPath, std::optional<QString>(m_home.filePath("web")));
    // Pid 1 times 10, as FakeSource::stats() answers.
    QCOMPARE(services.first().stats->uptimeSeconds, 10);
    QCOMPARE(services.last().stats, services.first().stats);
}

void Tst_portscanner::oneFolderManyCommands_data()
{
    QTest::addColumn<QString>("file"); // written into the shared folder, empty for none
    QTest::addColumn<QByteArray>("content");
    // Listed by port, 3000, 4000 and 5000, which is the order scan() returns.
    QTest::addColumn<QString>("frameworks"); // of the servers of node, python3 and nodemon

    // express decides nothing, so each command speaks for itself: node gives Node, python3 gives
    // Python and nodemon gives Server.
    QTest::newRow("package without known dependencies")
        << "package.json" << QByteArray(R"({"name": "shared", "dependencies": {"express": "4"}})")
        << "Node,Python,Server";
    // Valid JSON, but an array. It must count as a package without dependencies and not stop the
    // detection.
    QTest::newRow("package json that is no object")
        << "package.json" << QByteArray("[1]") << "Node,Python,Server";
    QTest::newRow("no project files") << "" << QByteArray() << "Node,Python,Server";
    // A known dependency outweighs the command, even for python3, and devDependencies are read as
    // well.
    QTest::newRow("known dependency decides for all")
        << "package.json" << QByteArray(R"({"devDependencies": {"vite": "5"}})")
        << "Vite,Vite,Vite";
    QTest::newRow("marker decides for all") << "go.mod" << QByteArray("module x\n") << "Go,Go,Go";
}

// Servers of different commands in one folder: the folder's files are read once, and each
// server still gets the framework its own command gives.
void Tst_portscanner::oneFolderManyCommands()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, frameworks);

    // A new folder for each row, so that no file of one row is found by the next.
    QTemporaryDir folder(m_home.filePath(QStringLiteral("shared-XXXXXX")));
    QVERIFY(folder.isValid());
    if (!file.isEmpty()) {
        // The file is closed, and thereby written out, when this block ends. Moving it to an outer
        // scope could let the scan read an empty file.
        QFile f(folder.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    FakeSource source;
    // Pid 1 has two ports, so one process with several sockets and several processes in one folder
    // are covered together.
    source.raw = {{1, "node", 3000}, {1, "node", 3001}, {2, "python3", 4000}, {3, "nodemon", 5000}};
    for (const qint32 pid : {1, 2, 3})
        source.folders[pid] = folder.path();
    QStringList found;
    for (const Service &service : PortScanner::scan(source)) {
        // Port 3001 would repeat the framework of pid 1. It is left out of the list, but the
        // comparisons below still check it.
        if (service.port != 3001)
            found << Frameworks::rawValue(service.framework);
        // Detecting each server by itself is the yardstick: sharing the folder's files must not
        // change name or framework.
        const ProjectDetector::Result alone =
            ProjectDetector::detect(service.command, service.folderPath);
        QCOMPARE(service.displayName, alone.name);
        QCOMPARE(service.framework, alone.framework);
    }
    QCOMPARE(found.join(u','), frameworks);
}

using Holders = QList<RawListener>;
using Parents = QList<ProcessInfo>; // pid, ppid, pgrp, start time

void Tst_portscanner::socketGroups_data()
{
    QTest::addColumn<Holders>("raw");
    QTest::addColumn<Parents>("processes");
    QTest::addColumn<QString>("services");

    // python3 passes the filters without a folder, so holders are kept unless a row gives another
    // command.
    const auto holder = [](qint32 pid, qint64 port, quint64 inode,
                           const QString &command = QStringLiteral("python3")) {
        return RawListener{pid, command, port, inode};
    };
    // Each process gets a group of its own and, by default, the same start time. What joins or
    // orders the holders is therefore the socket and the parent, unless a row sets the start.
    const auto process = [](qint32 pid, qint32 ppid, quint64 start = 100) {
        return ProcessInfo{pid, ppid, pid, start, QStringLiteral("python3")};
    };
    // Outside HOME (no folder), and no dev command: fails the filters.
    const QString daemon = QStringLiteral("systemd");
    QTest::newRow("reloader and its worker: one service under the reloader")
        << Holders{holder(40, 8000, 7), holder(41, 8000, 7)}
        << Parents{process(40, 1), process(41, 40)} << "40-8000+41";
    // 95 is the parent of 90. It leads although it has the higher pid and is listed second.
    QTest::newRow("worker with the lower pid (ids wrapped)")
        << Holders{holder(90, 8000, 7), holder(95, 8000, 7)}
        << Parents{process(90, 95, 200), process(95, 1, 100)} << "95-8000+90";
    QTest::newRow("pre-fork master with three workers")
        << Holders{holder(50, 8000, 7), holder(51, 8000, 7), holder(52, 8000, 7),
                   holder(53, 8000, 7)}
        << Parents{process(50, 1), process(51, 50), process(52, 50), process(53, 50)}
        << "50-8000+51+52+53";
    // The two processes list the sockets in opposite order. Both sockets belong to the same pair
    // on the same port, so they make one service and name the worker once.
    QTest::newRow("IPv4 and IPv6 sockets shared with a worker")
        << Holders{holder(50, 8000, 1), holder(50, 8000, 2), holder(51, 8000, 2),
                   holder(51, 8000, 1)}
        << Parents{process(50, 1), process(51, 50)} << "50-8000+51";
    // Parent and child, but on different sockets: kinship alone does not join them.
    QTest::newRow("separate sockets on one port stay separate")
        << Holders{holder(60, 8000, 3), holder(61, 8000, 4)}
        << Parents{process(60, 1), process(61, 60)} << "60-8000 61-8000";
    // Sharing both processes does not join the ports; worker 71 appears under each.
    QTest::newRow("two ports of one process stay two services")
        << Holders{holder(70, 3000, 5), holder(70, 3001, 6), holder(71, 3000, 5),
                   holder(71, 3001, 6)}
        << Parents{process(70, 1), process(71, 70)} << "70-3000+71 70-3001+71";
    // Inode 0 means unknown. Taking two zeros for the same socket would merge these processes.
    QTest::newRow("no inodes (the tools source): one service per process")
        << Holders{holder(80, 3000, 0), holder(81, 3000, 0)}
        << Parents{process(80, 1), process(81, 80)} << "80-3000 81-3000";
    // Neither is the parent of the other, so age decides: 101 started at 400, before 100 at 500.
    QTest::newRow("unrelated holders of one socket: the one started first")
        << Holders{holder(100, 3000, 9), holder(101, 3000, 9)}
        << Parents{process(100, 1, 500), process(101, 1, 400)} << "101-3000+100";
    // 20 is the topmost holder but fails the filters, so the service goes to 21. 20 is still
    // remembered as a filtered holder.
    QTest::newRow("filtered supervisor above its dev-server child: the child serves")
        << Holders{holder(20, 8000, 7, daemon), holder(21, 8000, 7)}
        << Parents{process(20, 1), process(21, 20)} << "21-8000~20";
    // The lead goes to the highest holder that passes: 21 becomes the service, not its worker 22.
    QTest::newRow("filtered supervisor above a reloader and its worker")
        << Holders{holder(20, 8000, 7, daemon), holder(21, 8000, 7), holder(22, 8000, 7)}
        << Parents{process(20, 1), process(21, 20), process(22, 21)} << "21-8000+22~20";
    QTest::newRow("filtered holder below the server")
        << Holders{holder(30, 8000, 7), holder(31, 8000, 7, QStringLiteral("ControlCenter"))}
        << Parents{process(30, 1), process(31, 30)} << "30-8000~31";
    QTest::newRow("no holder passes: no service")
        << Holders{holder(20, 8000, 7, daemon), holder(21, 8000, 7, daemon)}
        << Parents{process(20, 1), process(21, 20)} << "";
    // With no inode nothing ties 20 to the child's socket, so it is not named as a filtered
    // holder, unlike in the rows above.
    QTest::newRow("filtered supervisor without inodes: only the child")
        << Holders{holder(20, 8000, 0, daemon), holder(21, 8000, 0)}
        << Parents{process(20, 1), process(21, 20)} << "21-8000";
    // 111 is listed first, yet 110 leads: neither the order of the listing nor an unknown age is
    // used, just the pid.
    QTest::newRow("parents unknown: the lowest pid")
        << Holders{holder(111, 3000, 9), holder(110, 3000, 9)} << Parents{} << "110-3000+111";
}

void Tst_portscanner::socketGroups()
{
    QFETCH(Holders, raw);
    QFETCH(Parents, processes);
    QFETCH(QString, services);

    FakeSource source;
    source.raw = raw;
    FakeProcesses control;
    // as_const keeps the loop from detaching the shared list.
    for (const ProcessInfo &process : std::as_const(processes))
        control.table.insert(process.pid, process);
    QCOMPARE(groups(PortScanner::scan(source, control)), services);
}

void Tst_portscanner::groupStatistics()
{
    FakeSource source;
    // Both commands pass the filters by themselves, so the shared inode 7 is what makes them one
    // service.
    source.raw = {RawListener{40, QStringLiteral("flask"), 5000, 7},
                  RawListener{41, QStringLiteral("python3"), 5000, 7}};
    FakeProcesses control;
    control.table.insert(40, ProcessInfo{40, 1, 40, 1000, QStringLiteral("flask")});
    control.table.insert(41, ProcessInfo{41, 40, 40, 2000, QStringLiteral("python3")});
    const QList<Service> services = PortScanner::scan(source, control);
    QCOMPARE(services.size(), 1);
    const Service &service = services.front();
    // Command, folder and age of the reloader; CPU and memory of both.
    QCOMPARE(service.command, QStringLiteral("flask"));
    // 400 is pid 40 times 10, the reloader's uptime alone. CPU is 1.5 + 1.5 and memory 64 + 64.
    QCOMPARE(service.stats, std::optional(ProcessStats{400, 3.0, 128.0}));
    QCOMPARE(service.startTime, std::optional<quint64>(1000));
    QCOMPARE(service.workers, (QList<ProcessRef>{{41, QStringLiteral("python3"), quint64(2000)}}));
    // The worker's folder is never asked for, since the service takes the one of its leader.
    QCOMPARE(source.cwdLookups.value(41), 0);
}

void Tst_portscanner::bindAddresses_data()
{
    QTest::addColumn<QString>("listing"); // lsof's field output, with its "t" field
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("reachable");

    QTest::newRow("IPv4 wildcard") << "p1\ncnode\nf3\ntIPv4\nn*:3000\n"
                                   << QStringList{"0.0.0.0"} << true;
    QTest::newRow("IPv6 wildcard") << "p1\ncnode\nf3\ntIPv6\nn*:3000\n"
                                   << QStringList{"::"} << true;
    QTest::newRow("bracketed IPv6 wildcard") << "p1\ncnode\nf3\ntIPv6\nn[::]:3000\n"
                                             << QStringList{"::"} << true;
    // A service is reachable as soon as one of its addresses is not loopback; here neither
    // qualifies, in the next row the wildcard does.
    QTest::newRow("both loopbacks: only this machine")
        << "p1\ncnode\nf3\ntIPv4\nn127.0.0.1:3000\nf4\ntIPv6\nn[::1]:3000\n"
        << QStringList{"127.0.0.1", "::1"} << false;
    QTest::newRow("loopback and wildcard")
        << "p1\ncnode\nf3\ntIPv4\nn127.0.0.1:3000\nf4\ntIPv6\nn*:3000\n"
        << QStringList{"127.0.0.1", "::"} << true;
    // The name localhost is turned into the loopback address of the socket's family.
    QTest::newRow("localhost by family") << "p1\ncnode\nf3\ntIPv6\nnlocalhost:3000\n"
                                         << QStringList{"::1"} << false;
    QTest::newRow("one address twice is one")
        << "p1\ncnode\nf3\ntIPv4\nn127.0.0.1:3000\nf4\ntIPv4\nn127.0.0.1:3000\n"
        << QStringList{"127.0.0.1"} << false;
    // A family is the socket's own: it does not carry over to the next descriptor.
    QTest::newRow("no t field: a wildcard reads as IPv4")
        << "p1\ncnode\nf3\ntIPv6\nn[::1]:3000\nf4\nn*:3000\n"
        << QStringList{"::1", "0.0.0.0"} << true;
    // The interface address does not get past parseListeners(), so the scan sees just the loopback
    // socket. Such names are the business of parseRefusedListeners().
    QTest::newRow("a specific interface is not listed")
        << "p1\ncnode\nf3\ntIPv4\nn192.168.1.20:3000\nf4\ntIPv4\nn127.0.0.1:3000\n"
        << QStringList{"127.0.0.1"} << false;
}

void Tst_portscanner::bindAddresses()
{
    QFETCH(QString, listing);
    QFETCH(QStringList, addresses);
    QFETCH(bool, reachable);

    FakeSource source;
    // Uses the real parser, so the address is followed from the text to the service. The listings
    // have no d lines; two descriptors become one service because pid and port agree.
    source.raw = PortScanner::parseListeners(listing);
    const QList<Service> services = PortScanner::scan(source);
    QCOMPARE(services.size(), 1);
    QCOMPARE(services.first().addresses, addresses);
    QCOMPARE(services.first().reachableFromNetwork(), reachable);
}

void Tst_portscanner::serversSharingAPort()
{
    FakeSource source;
    // Two servers on 3000, one per loopback; a second process on the IPv4 one's socket (a
    // source that knows no inodes); and 4000 alone.
    const auto listener = [](qint32 pid, qint64 port, const char *address) {
        return RawListener{pid, QStringLiteral("node"), port, 0, QString::fromLatin1(address)};
    };
    source.raw = {listener(10, 3000, "127.0.0.1"), listener(20, 3000, "::1"),
                  listener(30, 3000, "127.0.0.1"), listener(40, 4000, "0.0.0.0")};
    const QList<Service> services = PortScanner::scan(source);
    QCOMPARE(ids(services), QStringLiteral("10-3000 20-3000 30-3000 40-4000"));
    // 30 is not named here: it has the same address as 10 and so counts as being on the same
    // socket.
    QCOMPARE(services[0].sharesPortWith, (QList<PortShare>{{"20-3000", {"::1"}}}));
    // Sharing is mutual: 20 names both others, in the order of the services.
    QCOMPARE(services[1].sharesPortWith,
             (QList<PortShare>{{"10-3000", {"127.0.0.1"}}, {"30-3000", {"127.0.0.1"}}}));
    QCOMPARE(services[2].sharesPortWith, (QList<PortShare>{{"20-3000", {"::1"}}}));
    QVERIFY(services[3].sharesPortWith.isEmpty());
}

using Unlisted = QList<UnlistedListener>;

void Tst_portscanner::leftOutListeners_data()
{
    QTest::addColumn<Holders>("raw");
    QTest::addColumn<Unlisted>("unlisted");
    QTest::addColumn<Parents>("processes");
    QTest::addColumn<QString>("services");
    QTest::addColumn<QString>("excluded");

    const auto listener = [](qint32 pid, const char *command, qint64 port, quint64 inode,
                             const char *address) {
        return RawListener{pid, QString::fromLatin1(command), port, inode,
                           QString::fromLatin1(address)};
    };
    // No pid and no command: all that is known of such a socket is its owner's uid.
    const auto hidden = [](quint32 uid, qint64 port, quint64 inode, const char *address) {
        return UnlistedListener{RawListener{0, {}, port, inode, QString::fromLatin1(address)}, uid};
    };
    // The process is visible here, and it is the address that keeps the socket out of the
    // services. The lambda borrows listener by reference, so both must stay in this function.
    const auto refused = [&](qint32 pid, const char *command, qint64 port, quint64 inode,
                             const char *address) {
        return UnlistedListener{listener(pid, command, port, inode, address), 1000};
    };
    const auto process = [](qint32 pid, qint32 ppid) {
        return ProcessInfo{pid, ppid, pid, 100, QStringLiteral("postgres")};
    };

    // 51 comes first in the listing, but its parent 50 gets the row. 50 also holds inode 8, so
    // both addresses end up in that one row.
    QTest::newRow("a daemon's pre-fork workers: one row under the master")
        << Holders{listener(51, "postgres", 5432, 7, "127.0.0.1"),
                   listener(50, "postgres", 5432, 7, "127.0.0.1"),
                   listener(50, "postgres", 5432, 8, "::1")}
        << Unlisted{} << Parents{process(50, 1), process(51, 50)} << ""
        << "outside:5432:50:127.0.0.1,::1";
    // There is no process to group by, so owner and port join the two sockets.
    QTest::newRow("another user's socket on both loopbacks: one row")
        << Holders{} << Unlisted{hidden(116, 5432, 7, "127.0.0.1"), hidden(116, 5432, 8, "::1")}
        << Parents{} << ""
        << "hidden:5432:u116:127.0.0.1,::1";
    // Same port, but uid 116 and uid 0 are kept apart. The final ":::" is the separator followed
    // by the address "::".
    QTest::newRow("two users' sockets on one port: a row each")
        << Holders{} << Unlisted{hidden(116, 80, 7, "0.0.0.0"), hidden(0, 80, 8, "::")} << Parents{}
        << ""
        << "hidden:80:u116:0.0.0.0 hidden:80:u0:::";
    // Pid 10 shows up on both sides, as a service for one socket and as an exclusion for the
    // other.
    QTest::newRow("a server's socket on an interface, beside its listed loopback one")
        << Holders{listener(10, "node", 3000, 7, "127.0.0.1")}
        << Unlisted{refused(10, "node", 3000, 8, "192.168.1.20")} << Parents{} << "10-3000"
        << "address:3000:10:192.168.1.20";
    QTest::newRow("holders of one socket on an interface: one row under the topmost")
        << Holders{}
        << Unlisted{refused(61, "postgres", 5432, 9, "10.0.0.5"),
                    refused(60, "postgres", 5432, 9, "10.0.0.5")}
        << Parents{process(60, 1), process(61, 60)} << ""
        << "address:5432:60:10.0.0.5";
    // Without inodes, pid and port join the two addresses of 70. Process 71 keeps a row of its own
    // although it shares port 4000 and an address with 70.
    QTest::newRow("sockets without inodes (lsof): one row per process and port")
        << Holders{}
        << Unlisted{refused(70, "ruby", 4000, 0, "10.0.0.5"),
                    refused(70, "ruby", 4000, 0, "fd00::5"),
                    refused(71, "ruby", 4000, 0, "10.0.0.5")}
        << Parents{} << ""
        << "address:4000:70:10.0.0.5,fd00::5 address:4000:71:10.0.0.5";
    // The hidden socket is given before the refused one, but the rows come out by port: 22, 4000,
    // 5432, 8080.
    QTest::newRow("every reason, by port")
        << Holders{listener(5, "sshd", 22, 1, "0.0.0.0"), listener(6, "node", 3000, 2, "::1"),
                   listener(7, "docker-proxy", 8080, 3, "0.0.0.0")}
        << Unlisted{hidden(116, 5432, 4, "127.0.0.1"), refused(8, "ruby", 4000, 5, "10.0.0.5")}
        << Parents{} << "6-3000"
        << "daemon:22:5:0.0.0.0 address:4000:8:10.0.0.5 hidden:5432:u116:127.0.0.1 "
           "proxy:8080:7:0.0.0.0";
}

void Tst_portscanner::leftOutListeners()
{
    QFETCH(Holders, raw);
    QFETCH(Unlisted, unlisted);
    QFETCH(Parents, processes);
    QFETCH(QString, services);
    QFETCH(QString, excluded);

    FakeSource source;
    source.raw = raw;
    source.unlisted = unlisted;
    source.folders[6] = m_home.filePath("web");
    // Outside HOME, so postgres is left out as "outside" in the row that has pid 50. Rows without
    // these pids are not affected by the two entries.
    source.folders[50] = QStringLiteral("/var/lib/postgresql");
    FakeProcesses control;
    for (const ProcessInfo &process : std::as_const(processes))
        control.table.insert(process.pid, process);

    // The plain pass asks nothing more of the source, and lists what it lists with them.
    const QList<Service> listed = PortScanner::scan(source, control);
    // Has to be checked between the two passes, since the second one does ask.
    QCOMPARE(source.unlistedAsked, 0);
    QList<PortScanner::Exclusion> left;
    ScanMemory memory;
    const QList<Service> withLeftOut = PortScanner::scan(source, control, memory, &left);
    QCOMPARE(source.unlistedAsked, 1);
    // Asking for the exclusions must leave the services the same in every field that is compared,
    // not just in number.
    QCOMPARE(withLeftOut, listed);
    QCOMPARE(ids(listed), services);
    QCOMPARE(leftOut(left), excluded);
    for (const PortScanner::Exclusion &e : std::as_const(left)) {
        // The process is tested first because a hidden socket has none. The folder is expected
        // back with the exclusion, so a user can be told where the process runs.
        if (e.process && e.process->pid == 50)
            QCOMPARE(e.folderPath, std::optional<QString>("/var/lib/postgresql"));
    }
}

void Tst_portscanner::emptyListing()
{
    FakeSource source;
    // No listeners at all must give an empty list, also through the overload that takes no process
    // control.
    QVERIFY(PortScanner::scan(source).isEmpty());
}

// These tests need no windows, so a QCoreApplication is enough. The moc output has to be included
// after the class it describes, which is defined in this .cpp file.
QTEST_GUILESS_MAIN(Tst_portscanner)
#include "tst_portscanner.moc"
