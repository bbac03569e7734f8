#include "Core/PortScanner.h"
#include "Core/ScanMemory.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/NativeSource.h"

#include "ListeningFixture.h"
#include "ProcStat.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// One server, pid 1 "node" on port 3000, in the given folder; no process tree.
class FolderSource final : public ListenerSource
{
public:
    QString folder;

    QList<RawListener> listeners() override
    {
        return {{1, QStringLiteral("node"), 3000}, {1, QStringLiteral("node"), 3001}};
    }
    std::optional<QString> workingDirectory(qint32) override { return folder; }
    std::optional<ProcessStats> stats(qint32) override { return ProcessStats{10, 1.0, 64.0}; }
};

class NoProcesses final : public ProcessControl
{
public:
    std::optional<quint64> startTime(qint32) override { return std::nullopt; }
    std::optional<QString> commandName(qint32) override { return std::nullopt; }
    std::unique_ptr<ProcessHandle> open(qint32) override { return nullptr; }
};

bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Sets the access and modification times of the entry (not of a link's target).
bool setTimes(const QString &path, timespec time)
{
    const timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// Every entry below `root`, and root itself, made `age` seconds old.
bool backdate(const QString &root, qint64 age)
{
    const qint64 then = QDateTime::currentSecsSinceEpoch() - age;
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return std::all_of(paths.cbegin(), paths.cend(), [&](const QString &path) {
        return setTimes(path, {time_t(then), 0});
    });
}

timespec modifiedTime(const QString &path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

qint64 realTimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "<name>/<framework>" of the first service.
QString shown(const QList<Service> &services)
{
    if (services.isEmpty())
        return QString();
    return services.front().displayName + u'/' + Frameworks::rawValue(services.front().framework);
}

// The services on `port`, without their statistics, which change from one read to the next.
QList<Service> withoutStats(const QList<Service> &services, qint64 port)
{
    QList<Service> result;
    for (Service service : services) {
        if (service.port != port)
            continue;
        service.stats.reset();
        result.append(service);
    }
    return result;
}

} // namespace

class Tst_scanmemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void folderChanges_data();
    void folderChanges();
    void processChanges_data();
    void processChanges();
    void keepsOnlyWhatTheLatestScanSaw();

private:
    QTemporaryDir m_home;
};

void Tst_scanmemory::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
}

void Tst_scanmemory::folderChanges_data()
{
    QTest::addColumn<QString>("change");
    // Whether the unchanged folder's facts last from one scan to the next: not when they
    // rest on a link's target, nor while the files' times are too recent to tell changes by.
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("before"); // what the first scan shows
    QTest::addColumn<QString>("after");  // and what a fresh scan shows after the change

    QTest::newRow("package.json edited, same size") << "edit" << true << "Aaa/Next.js"
                                                    << "Bbb/Vite";
    QTest::newRow("package.json edited, same size, its times restored")
        << "edit, restore times" << true << "Aaa/Next.js"
        << "Bbb/Vite";
    QTest::newRow("package.json removed, a marker left")
        << "remove package" << true << "Aaa/Next.js"
        << "proj/Go";
    QTest::newRow("marker added") << "add marker" << true << "proj/Node"
                                  << "proj/Rust";
    QTest::newRow("marker removed, the next one decides") << "remove marker" << true << "proj/Rust"
                                                          << "proj/Docker";
    QTest::newRow("project file added") << "add csproj" << true << "proj/Node"
                                        << "proj/.NET";
    QTest::newRow("folder renamed, another put in its place")
        << "rename folder" << true << "Old/Node"
        << "New/Node";
    QTest::newRow("folder replaced, its times restored") << "replace folder" << true << "Old/Node"
                                                         << "New/Node";
    QTest::newRow("marker link's target appears") << "create link target" << false << "proj/Node"
                                                  << "proj/Rust";
    QTest::newRow("package.json link's target edited")
        << "edit link target" << true << "Aaa/Next.js"
        << "Bbb/Vite";
    QTest::newRow("rewritten at once with equal times")
        << "rewrite at once" << false << "Aaa/Next.js"
        << "Bbb/Vite";
}

// A scan that remembers the last one shows what a fresh scan shows, after each kind of change
// to a project folder.
void Tst_scanmemory::folderChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, kept);
    QFETCH(QString, before);
    QFETCH(QString, after);

    QTemporaryDir root(m_home.filePath(QStringLiteral("root-XXXXXX")));
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("proj"));
    const QString shared = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(shared));
    const QString package = folder + QStringLiteral("/package.json");
    const QByteArray first = R"({"name": "aaa", "dependencies": {"next": "1"}})";
    const QByteArray second = R"({"name": "bbb", "dependencies": {"vite": "1"}})";
    QCOMPARE(first.size(), second.size());

    if (change == u"edit" || change == u"edit, restore times" || change == u"rewrite at once") {
        QVERIFY(write(package, first));
    } else if (change == u"remove package") {
        QVERIFY(write(package, first));
        QVERIFY(write(folder + QStringLiteral("/go.mod"), "module x\n"));
    } else if (change == u"remove marker") {
        QVERIFY(write(folder + QStringLiteral("/Cargo.toml"), ""));
        QVERIFY(write(folder + QStringLiteral("/Dockerfile"), ""));
    } else if (change == u"rename folder" || change == u"replace folder") {
        QVERIFY(write(package, R"({"name": "old"})"));
    } else if (change == u"create link target") {
        QVERIFY(QFile::link(QStringLiteral("../shared/Cargo.toml"),
                            folder + QStringLiteral("/Cargo.toml")));
    } else if (change == u"edit link target") {
        QVERIFY(write(shared + QStringLiteral("/package.json"), first));
        QVERIFY(QFile::link(QStringLiteral("../shared/package.json"), package));
    }
    // Files as a developer's are, written a while ago; except where the change follows the
    // first write at once, within one tick of the file clock.
    const bool recent = change == u"rewrite at once";
    if (!recent)
        QVERIFY(backdate(root.path(), 100));
    const timespec packageTime = modifiedTime(package);

    FolderSource source;
    source.folder = folder;
    NoProcesses processes;
    // Times written a while ago, as the clock sees them: the change times that cannot be set
    // back are an hour old for it.
    ScanMemory memory(recent ? ScanMemory::Clock(realTimeNs)
                             : ScanMemory::Clock([] { return realTimeNs() + 3'600'000'000'000; }));
    QCOMPARE(shown(PortScanner::scan(source, processes, memory)), before);
    QCOMPARE(memory.reads().folders, 1); // once for both sockets
    QCOMPARE(shown(PortScanner::scan(source, processes, memory)), before);
    QCOMPARE(memory.reads().folders, kept ? 1 : 2);

    // Past the file clock's tick (a few milliseconds), so that a change time differs.
    QThread::msleep(20);

    if (change == u"edit" || change == u"edit, restore times" || change == u"rewrite at once") {
        QVERIFY(write(package, second));
        if (change != u"edit")
            QVERIFY(setTimes(package, packageTime));
    } else if (change == u"remove package") {
        QVERIFY(QFile::remove(package));
    } else if (change == u"add marker") {
        QVERIFY(write(folder + QStringLiteral("/Cargo.toml"), ""));
    } else if (change == u"remove marker") {
        QVERIFY(QFile::remove(folder + QStringLiteral("/Cargo.toml")));
    } else if (change == u"add csproj") {
        QVERIFY(write(folder + QStringLiteral("/App.csproj"), ""));
    } else if (change == u"rename folder" || change == u"replace folder") {
        const timespec folderTime = modifiedTime(folder);
        if (change == u"rename folder")
            QVERIFY(QDir().rename(folder, folder + QStringLiteral("-old")));
        else
            QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write(package, R"({"name": "new"})"));
        if (change == u"replace folder")
            QVERIFY(setTimes(package, packageTime) && setTimes(folder, folderTime));
    } else if (change == u"create link target") {
        QVERIFY(write(shared + QStringLiteral("/Cargo.toml"), ""));
    } else if (change == u"edit link target") {
        QVERIFY(write(shared + QStringLiteral("/package.json"), second));
    }

    const QList<Service> remembered = PortScanner::scan(source, processes, memory);
    const QList<Service> fresh = PortScanner::scan(source, processes);
    QCOMPARE(shown(fresh), after);
    QCOMPARE(remembered, fresh);
}

void Tst_scanmemory::processChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("launcherAfter");

    QTest::newRow("server restarted under a new pid") << "restart server" << true;
    QTest::newRow("launcher exits, the server stays") << "end launcher" << false;
    QTest::newRow("launcher execs another program, same pid") << "exec launcher" << false;
}

// The same for the processes: a server started by a watcher in the manner of nodemon, which
// runs it again when a signal ends it.
void Tst_scanmemory::processChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, launcherAfter);

    QTemporaryDir bin;
    QTemporaryDir project(m_home.filePath(QStringLiteral("web-XXXXXX")));
    QVERIFY(bin.isValid() && project.isValid());
    QVERIFY(write(project.filePath(QStringLiteral("package.json")),
                  R"({"name": "web", "devDependencies": {"vite": "5"}})"));
    const QString watcher = bin.filePath(QStringLiteral("nodemon"));
    const QString go = watcher + QStringLiteral(".go");
    if (change == u"exec launcher") {
        // Runs the server beside it, then becomes another program once told to: same pid and
        // start time, another command. Its cat ends when the fixture closes the input.
        // (A job sent to the background reads /dev/null unless given another input.)
        QVERIFY(write(watcher, "#!/bin/sh\n"
                               "exec 3<&0\n"
                               "\"$@\" <&3 3<&- &\n"
                               "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                               "exec cat >/dev/null\n"));
        QVERIFY(QFile::setPermissions(watcher, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    } else {
        QVERIFY(ListeningFixture::writeRestartingWatcher(watcher));
    }
    const qint64 port = ListeningFixture::freeLoopbackPort();
    QVERIFY(port > 0);
    ListeningFixture::Options options;
    options.command = QStringLiteral("node");
    options.addresses = {QStringLiteral("127.0.0.1:%1").arg(port)};
    options.workingDirectory = project.path();
    options.launcher = {watcher};
    std::unique_ptr<ListeningFixture> fixture = ListeningFixture::start(options);
    QVERIFY(fixture);
    const qint32 watcherPid = fixture->pid();

    NativeSource source;
    LinuxProcessControl processes;
    ScanMemory memory;
    const auto remembered = [&] {
        return withoutStats(PortScanner::scan(source, processes, memory), port);
    };
    const auto fresh = [&] { return withoutStats(PortScanner::scan(source, processes), port); };
    const QList<Service> first = remembered();
    QCOMPARE(first.size(), 1);
    QVERIFY(first.front().launcher);
    QCOMPARE(first.front().launcher->pid, watcherPid);
    QCOMPARE(first.front().displayName, QStringLiteral("Web"));
    const ScanMemory::Reads warm = memory.reads();
    QCOMPARE(remembered(), first);
    QCOMPARE(memory.reads().commandLines, warm.commandLines); // the chain's words are kept
    QCOMPARE(memory.reads().identities, warm.identities);

    const qint32 server = first.front().pid;
    // A kill of our own fixtures, by pids the scan just listed and that are still theirs.
    const auto changed = [&] {
        const QList<Service> services = fresh();
        if (services.size() != 1)
            return false;
        return change == u"restart server" ? services.front().pid != server
                                           : !services.front().launcher;
    };
    if (change == u"restart server") {
        QVERIFY(::kill(server, SIGTERM) == 0);
    } else if (change == u"exec launcher") {
        QVERIFY(write(go, ""));
    } else {
        QVERIFY(::kill(watcherPid, SIGKILL) == 0);
        // Until it has ended for good its server is not handed on, and a dying process's
        // command line reads empty: a fresh scan could take it for no launcher.
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(watcherPid), 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(changed(), 10000);
    const QList<Service> now = fresh();
    QCOMPARE(now.size(), 1);
    if (change != u"restart server")
        QCOMPARE(now.front().pid, server);
    QCOMPARE(remembered(), now);
    QCOMPARE(now.front().launcher.has_value(), launcherAfter);
    // An orphaned server ends with the fixture, which closes its standard input.
}

// Folders and processes the latest scan did not ask about are forgotten.
void Tst_scanmemory::keepsOnlyWhatTheLatestScanSaw()
{
    QTemporaryDir folder(m_home.filePath(QStringLiteral("proj-XXXXXX")));
    QVERIFY(folder.isValid());
    FolderSource source;
    source.folder = folder.path();
    NoProcesses processes;
    ScanMemory memory;
    PortScanner::scan(source, processes, memory);
    QCOMPARE(memory.size(), 1);
    source.folder = QString(); // the server now has no folder
    PortScanner::scan(source, processes, memory);
    QCOMPARE(memory.size(), 0);
}

QTEST_GUILESS_MAIN(Tst_scanmemory)
#include "tst_scanmemory.moc"
