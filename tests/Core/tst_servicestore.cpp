/*
 * Exercises ServiceStore through fakes for the two things it depends on outside itself: scans
 * return a list the test has set, and probes stay open until the test answers them. A typical test
 * sets the scan list, calls refresh(), waits until the expected number of probes has gone out,
 * answers them by port and then checks rows, signals and the returned future. Settings live in a
 * temporary folder and are read back through copies of the file. Work crosses threads and the
 * event loop, so waits use the QTRY macros, and probe counts run on across the cycles of one test.
 */
#include "Core/ServiceStore.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Rows are told apart by pid and port, so a fresh Service built here with the same two numbers
// also serves as the key for removeService() and togglePin().
Service service(qint32 pid, qint64 port, const QString &name = QStringLiteral("app"))
{
    Service s;
    s.pid = pid;
    s.port = port;
    s.command = QStringLiteral("node");
    s.displayName = name;
    return s;
}

// What the injected scanner returns; it runs on a worker thread, hence the lock.
struct ScanScript
{
    // Guards next and calls, which the test reads and writes while a scan may be running.
    QMutex mutex;
    QList<Service> next;
    int calls = 0;
    QSemaphore *gate = nullptr; // when set, each scan waits for one release

    // The returned function keeps a pointer to this script, so the script must outlive any scan
    // that uses it.
    ServiceStore::Scanner scanner()
    {
        return [this] {
            // Waits before taking the lock; the other way round, set() and callCount() would block
            // the test while a scan is held at the gate. A held scan therefore returns the list as
            // it stands after the release, and is not counted until then.
            if (gate)
                gate->acquire();
            QMutexLocker lock(&mutex);
            ++calls;
            return next;
        };
    }
    void set(const QList<Service> &services)
    {
        QMutexLocker lock(&mutex);
        next = services;
    }
    int callCount()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// Probes that the test answers by hand, port by port.
struct ProbeScript
{
    // A queue per port, because a newer cycle may ask about a port whose older probe is still out.
    // The promises are shared so that a test can keep one and look at its state later.
    std::map<qint64, std::vector<std::shared_ptr<QPromise<Health>>>> pending;
    // Unlike ScanScript this has no lock, so the prober has to be called on the test's own thread.
    int calls = 0;
    QList<qint64> ports;    // in the order asked
    QList<Protocol> speaks; // what each was told the socket speaks

    ServiceStore::Prober prober()
    {
        // Hands back a future that stays unfinished until answer() or answerFirst() completes its
        // promise, which holds the cycle open for as long as the test needs.
        return [this](qint64 port, Protocol known) {
            ++calls;
            ports.append(port);
            speaks.append(known);
            auto promise = std::make_shared<QPromise<Health>>();
            promise->start();
            pending[port].push_back(promise);
            return promise->future();
        };
    }
    // Answers the oldest outstanding probe of the port.
    void answerFirst(qint64 port, const Health &health)
    {
        auto &queue = pending[port];
        // A failed check here leaves this helper only: the test is marked as failed, but its next
        // statements still run.
        QVERIFY(!queue.empty());
        // The result has to go in before finish(), since a finished promise takes no more results.
        queue.front()->addResult(health);
        queue.front()->finish();
        queue.erase(queue.begin());
    }
    // Completes whatever is outstanding for the port, including probes of different cycles. With
    // nothing outstanding it does nothing, so a wrong port shows up later as a wait that times
    // out.
    void answer(qint64 port, const Health &health)
    {
        for (const auto &promise : pending[port]) {
            promise->addResult(health);
            promise->finish();
        }
        pending.erase(port);
    }
};

} // namespace

// The scripts are members while the stores are locals of the test functions, so the callbacks a
// store holds stay valid until it is destroyed.
class Tst_servicestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstLaunchWritesNothing();
    void storedSettings_data();
    void storedSettings();
    void assignmentsNotifyOnChangeButAlwaysWrite();
    void settingsFilesThatAreNotWhatTheySeem_data();
    void settingsFilesThatAreNotWhatTheySeem();
    void refreshSignalsInOrder();
    void healthIsCarriedOverById();
    void protocolBelongsToTheSocket();
    void containerRowsKeepWhatTheProbesFound();
    void probeResultsForGoneServicesAreDropped();
    void probeThatCouldNotBeMadeLeavesTheHealth();
    void answersOfOnePassAreMergedTogether();
    void rowsOnOnePortShareOneProbe();
    void nothingIsProbedWhileEveryViewIsHidden();
    void hidingTheLastViewCancelsTheProbesOut();
    void twoRefreshesGiveOneScan();
    void emptyScan();
    void runningCountIgnoresStatusCodes();
    void autoRefreshLoopRunsAndStops();
    void restartingTheLoopReplacesIt();

private:
    // A store with one view shown, unless told otherwise.
    std::unique_ptr<ServiceStore> makeStore(std::chrono::milliseconds interval = 5000ms,
                                            bool shown = true);
    // The result belongs to m_reader and is valid until the next call or cleanup().
    QSettings *readSettings();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_iniPath;
    ScanScript m_scan;
    ProbeScript m_probe;
    std::unique_ptr<QSettings> m_reader;
    // Not reset between tests; it numbers the copies made by readSettings() so that no name comes
    // back.
    int m_reads = 0;
};

// Runs before each test function and each data row, so every row starts with an empty folder.
// Replacing m_dir also deletes the folder of the run before.
void Tst_servicestore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_iniPath = m_dir->filePath("Quillmar.conf");
    m_scan.set({});
    m_scan.calls = 0;
    // The gate may have been a local of the previous test, so the pointer must not be carried
    // over.
    m_scan.gate = nullptr;
    m_probe.pending.clear();
    m_probe.calls = 0;
    m_probe.ports.clear();
    m_probe.speaks.clear();
}

void Tst_servicestore::cleanup()
{
    // Closes the last reader while its folder still exists; the next init() removes that folder.
    m_reader.reset();
}

std::unique_ptr<ServiceStore> Tst_servicestore::makeStore(std::chrono::milliseconds interval,
                                                          bool shown)
{
    ServiceStore::Dependencies deps;
    deps.scanner = m_scan.scanner();
    deps.prober = m_probe.prober();
    // Hands the store a ready QSettings on the test's own path, so nothing touches the user's
    // settings.
    deps.settings = std::make_unique<QSettings>(m_iniPath, QSettings::IniFormat);
    deps.autoRefreshInterval = interval;
    // start() is left to the tests. A store made here scans on refresh(), or through the loop that
    // a stored autoRefresh=true sets going.
    auto store = std::make_unique<ServiceStore>(std::move(deps));
    if (shown)
        store->viewShown();
    return store;
}

// Shows what has reached the disk and nothing else, so a test that reads right after an assignment
// also checks that the store did not put the write off.
QSettings *Tst_servicestore::readSettings()
{
    // A copy by a new name: QSettings caches files by name, and a rewrite of the same size
    // within the same millisecond looks unchanged to it.
    const QString copy = m_iniPath + QStringLiteral(".read%1").arg(++m_reads);
    // QFile::copy() refuses to overwrite, so a leftover of that name has to go first. If the
    // settings file does not exist the copy fails and the reader is simply empty.
    QFile::remove(copy);
    QFile::copy(m_iniPath, copy);
    m_reader = std::make_unique<QSettings>(copy, QSettings::IniFormat);
    return m_reader.get();
}

void Tst_servicestore::firstLaunchWritesNothing()
{
    auto store = makeStore();
    QCOMPARE(store->sortOrder(), SortOrder::port);
    QVERIFY(store->pinnedPorts().isEmpty());
    QVERIFY(store->autoRefresh());
    QCOMPARE(store->autoRefreshTask(), quint64(0)); // no loop before start()
    // Destroyed before the check, so that anything written on the way out would be seen too.
    store.reset();
    QVERIFY(!QFile::exists(m_iniPath) || readSettings()->allKeys().isEmpty());
}

void Tst_servicestore::storedSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<SortOrder>("order");
    QTest::addColumn<QList<qint64>>("pins");
    QTest::addColumn<bool>("autoRefresh");
    // Kept apart from autoRefresh because the two differ: with nothing stored the setting is true
    // but no loop runs, while a stored true starts one during construction.
    QTest::addColumn<bool>("loopRunning");

    using Pins = QList<qint64>;
    // An unquoted comma makes QSettings return a list of strings, so "3000, 5173" arrives as two
    // elements and each has to be converted to an integer.
    QTest::newRow("all three valid")
        << QByteArray("[General]\nsortOrder=uptime\npinnedPorts=3000, 5173\nautoRefresh=false\n")
        << SortOrder::uptime << Pins{3000, 5173} << false << false;
    QTest::newRow("auto-refresh stored true starts the loop at once")
        << QByteArray("[General]\nautoRefresh=true\n") << SortOrder::port << Pins{} << true << true;
    QTest::newRow("sort order in the wrong case")
        << QByteArray("[General]\nsortOrder=Port\n") << SortOrder::port << Pins{} << true << false;
    // The comma turns this value into a list as well, so the valid word at its front does not
    // count and the default order is used.
    QTest::newRow("sort order of another type") << QByteArray("[General]\nsortOrder=name, status\n")
                                                << SortOrder::port << Pins{} << true << false;
    QTest::newRow("one pin that is not an integer discards them all")
        << QByteArray("[General]\npinnedPorts=3000, http, 8080\n") << SortOrder::port << Pins{}
        << true << false;
    QTest::newRow("pins written by ourselves: a single element")
        << QByteArray("[General]\npinnedPorts=@Variant("
                      "\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0\\v\\xb8)\n")
        << SortOrder::port << Pins{3000} << true << false;
    QTest::newRow("pins with signs are integers")
        << QByteArray("[General]\npinnedPorts=+80, -1\n") << SortOrder::port << Pins{80, -1} << true
        << false;
    // Without a comma the value is a plain string, not a list, so it is turned down although 3000
    // alone would be a valid port.
    QTest::newRow("pins as a bare number are not an array")
        << QByteArray("[General]\npinnedPorts=3000\n") << SortOrder::port << Pins{} << true
        << false;
    // The string "0" converts to false, so the setting counts as stored and the loop stays off.
    QTest::newRow("auto-refresh as a number uses the store's conversion")
        << QByteArray("[General]\nautoRefresh=0\n") << SortOrder::port << Pins{} << false << false;
    // The explicit length is needed because the data begins with a zero byte; taken as a C string
    // it would be empty.
    QTest::newRow("not an INI file at all")
        << QByteArray("\x00\xff\xfe{\"json\": [1,2]}\n=\n[[[\n", 22) << SortOrder::port << Pins{}
        << true << false;
}

void Tst_servicestore::storedSettings()
{
    QFETCH(QByteArray, file);
    QFETCH(SortOrder, order);
    QFETCH(QList<qint64>, pins);
    QFETCH(bool, autoRefresh);
    QFETCH(bool, loopRunning);

    QFile ini(m_iniPath);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(file);
    ini.close();

    auto store = makeStore();
    QCOMPARE(store->sortOrder(), order);
    // Compared as sets: the order of the pins in the file carries no meaning.
    QCOMPARE(store->pinnedPorts(), QSet<qint64>(pins.begin(), pins.end()));
    QCOMPARE(store->autoRefresh(), autoRefresh);
    QCOMPARE(store->isAutoRefreshRunning(), loopRunning);
}

void Tst_servicestore::assignmentsNotifyOnChangeButAlwaysWrite()
{
    {
        // The inner block closes the file, and so flushes it, before the store reads it.
        QFile ini(m_iniPath);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nsortOrder=Port\n");
    }
    auto store = makeStore();
    QSignalSpy orderSpy(store.get(), &ServiceStore::sortOrderChanged);
    QSignalSpy pinSpy(store.get(), &ServiceStore::pinnedPortsChanged);
    QSignalSpy searchSpy(store.get(), &ServiceStore::searchTextChanged);

    // The unusable value stays until the setting is assigned.
    QCOMPARE(readSettings()->value("sortOrder").toString(), QStringLiteral("Port"));
    store->setSortOrder(SortOrder::port); // equal: no signal, but written
    QCOMPARE(orderSpy.count(), 0);
    QCOMPARE(readSettings()->value("sortOrder").toString(), QStringLiteral("port"));
    store->setSortOrder(SortOrder::name);
    QCOMPARE(orderSpy.count(), 1);
    QCOMPARE(readSettings()->value("sortOrder").toString(), QStringLiteral("name"));

    // Pinning and unpinning the same port leaves the set as it was, yet gives two signals, one for
    // each step.
    const Service web = service(1, 3000);
    store->togglePin(web);
    store->togglePin(web);
    QCOMPARE(pinSpy.count(), 2); // in-place changes always notify
    QVERIFY(store->pinnedPorts().isEmpty());
    // An emptied set is still written as a key, which sets it apart from a setting that was never
    // assigned.
    QVERIFY(readSettings()->contains("pinnedPorts"));
    store->togglePin(web);
    store->togglePin(service(2, 5173));
    // A new store reads back what was written.
    store.reset();
    // Both pins were made through different services, 1-3000 and 2-5173; what is stored and read
    // back is just the ports.
    auto again = makeStore();
    QCOMPARE(again->pinnedPorts(), (QSet<qint64>{3000, 5173}));
    QCOMPARE(again->sortOrder(), SortOrder::name);

    again->setSearchText("x");
    again->setSearchText("x");
    QCOMPARE(searchSpy.count(), 0); // spied on the first store
    QSignalSpy againSearch(again.get(), &ServiceStore::searchTextChanged);
    // The text is "x" by now, so the first call changes it and notifies, and the repeat does not.
    again->setSearchText("y");
    again->setSearchText("y");
    QCOMPARE(againSearch.count(), 1);
    // The search text lasts as long as the store; it is not a stored setting.
    QVERIFY(!readSettings()->contains("searchText"));
}

void Tst_servicestore::settingsFilesThatAreNotWhatTheySeem_data()
{
    QTest::addColumn<QString>("kind");
    // Rows whose file is turned down expect port, the default. The rows that are read hold uptime,
    // so the two outcomes cannot be mixed up.
    QTest::addColumn<SortOrder>("order"); // as read
    QTest::addColumn<bool>("written");    // whether assignments reach the file
    QTest::newRow("FIFO") << "fifo" << SortOrder::port << false;
    QTest::newRow("link to /dev/zero") << "zero" << SortOrder::port << false;
    QTest::newRow("folder") << "folder" << SortOrder::port << false;
    // The file holds a valid sortOrder=name, so reading port shows that its contents were not
    // used.
    QTest::newRow("larger than 1 MiB") << "large" << SortOrder::port << false;
    QTest::newRow("not INI") << "notes" << SortOrder::port << false;
    QTest::newRow("link to a file that is not INI") << "link to notes" << SortOrder::port << false;
    QTest::newRow("link to settings") << "link to settings" << SortOrder::uptime << true;
    // A link to another program's INI file: read for our keys, never rewritten.
    QTest::newRow("link to a git config") << "link to git config" << SortOrder::port << false;
    // The same bytes as in the next row. Reached through a link, the extra keys mean the file may
    // belong to another program, so it is read but not rewritten; as a plain file at our own path
    // it is written.
    QTest::newRow("link to ours and more") << "link to ours and more" << SortOrder::uptime << false;
    QTest::newRow("our file with a key of its own") << "ours and more" << SortOrder::uptime << true;
}

// Read only when it is a regular file of settings, never written over when it is not.
void Tst_servicestore::settingsFilesThatAreNotWhatTheySeem()
{
    QFETCH(QString, kind);
    QFETCH(SortOrder, order);
    QFETCH(bool, written);

    const QString path = m_dir->filePath("Quillmar.conf");
    const QString target = m_dir->filePath("target");
    const QByteArray notes = "my notes\nnot settings at all\n";
    const QByteArray settings = "[General]\nsortOrder=uptime\n";
    const QByteArray gitConfig =
        "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@host:x\n";
    const QByteArray oursAndMore = "; by hand\n[General]\nsortOrder=uptime\nwindow=big\n\n"
                                   "[Settings]\ngtk-theme-name=Adwaita\n";
    // Also fails on a short write, so a half-made file cannot pass for the case under test.
    auto write = [](const QString &file, const QByteArray &bytes) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    // Makes the settings path itself the link; `to` is what it points at.
    auto link = [&](const QString &to) {
        return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(path).constData()) ==
               0;
    };
    // Stays empty for the FIFO, /dev/zero and the folder, which have no contents to compare later.
    QByteArray before;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "zero") {
        QVERIFY(link("/dev/zero"));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "large") {
        // The filler alone is 1 MiB, so with the lines around it the file is just over the limit.
        before = "[General]\nsortOrder=name\n; " + QByteArray(1024 * 1024, 'x') + '\n';
        QVERIFY(write(path, before));
    } else if (kind == "notes" || kind == "ours and more") {
        before = kind == "notes" ? notes : oursAndMore;
        QVERIFY(write(path, before));
    } else {
        before = kind == "link to notes"           ? notes
                 : kind == "link to git config"    ? gitConfig
                 : kind == "link to ours and more" ? oursAndMore
                                                   : settings;
        QVERIFY(write(target, before));
        QVERIFY(link(target));
    }
    // lstat() looks at the link itself and not at its target, so replacing a link by a regular
    // file would be noticed below.
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    const mode_t type = st.st_mode & S_IFMT;

    ServiceStore::Dependencies deps;
    deps.scanner = m_scan.scanner();
    deps.prober = m_probe.prober();
    // Given a path instead of a ready QSettings, the store has to open the file itself, and that
    // is where these cases matter.
    deps.settingsPath = path;
    // What the store says on stderr, caught in a file.
    QTemporaryFile said;
    QVERIFY(said.open());
    // Keeps the real stderr so that it can be put back. Between the two dup2() calls there are no
    // checks, as a failed one would return with stderr still pointing at the file.
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(said.handle(), STDERR_FILENO);
    auto store = std::make_unique<ServiceStore>(std::move(deps));
    // Taken before the assignment below, which changes the value in memory even when the file is
    // left alone.
    const SortOrder read = store->sortOrder();
    // No row expects to read name, so a write that goes through is sure to change the file.
    store->setSortOrder(SortOrder::name);
    // A second setting that cannot be saved, without which the check for a single message would
    // prove nothing.
    store->togglePin(service(1, 3000));
    store.reset();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    QCOMPARE(read, order);
    // Once, however many settings were not saved; nothing when they were.
    said.seek(0);
    // The duplicated descriptor shares its file position with this one, so the position stood
    // behind the last message and had to be moved back to the start.
    const QByteArray lines = said.readAll();
    QCOMPARE(lines.count("Quillmar: settings not saved: "), written ? 0 : 1);
    // Counting line ends also rules out other output: one line in total when nothing was saved,
    // none when it was.
    QCOMPARE(lines.count('\n'), written ? 0 : 1);

    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & S_IFMT, type); // a link stays a link, a FIFO a FIFO
    // Writing through a link changes the target, so that is the file to compare.
    const QString file = kind.startsWith("link to") ? target : path;
    // Skips the special files as well: opening a FIFO for reading would block, and /dev/zero has
    // no end.
    if (!before.isEmpty()) {
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray after = in.readAll();
        QCOMPARE(after == before, !written);
        if (written) {
            for (const QByteArray &line : before.split('\n')) {
                if (!line.startsWith("sortOrder=")) // every line not of ours stays
                    QVERIFY2(after.contains(line + '\n'), line.constData());
            }
            // Opened by the file's real name after the store is gone, this reads the final state:
            // the new order and the one port that was pinned.
            QSettings back(file, QSettings::IniFormat);
            QCOMPARE(back.value("sortOrder").toString(), QStringLiteral("name"));
            QCOMPARE(back.value("pinnedPorts").toList().size(), 1);
        }
    }
}

void Tst_servicestore::refreshSignalsInOrder()
{
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 4000)});

    QStringList events;
    // Builds one recorder per signal; the name is copied into it, while the shared event list is
    // held by reference.
    auto record = [&](const char *name) { return [&events, name] { events << name; }; };
    connect(store.get(), &ServiceStore::isScanningChanged, this, record("isScanning"));
    connect(store.get(), &ServiceStore::servicesChanged, this, record("services"));
    connect(store.get(), &ServiceStore::lastUpdatedChanged, this, record("lastUpdated"));

    QFuture<void> cycle = store->refresh();
    // The flag is already set when refresh() returns. Other tests lean on this when they wait for
    // scanning to end, as that wait cannot pass before the scan has begun.
    QVERIFY(store->isScanning());
    // The probes go out after the list is merged, so by now the scan's four signals have been
    // sent: scanning on, rows, time, scanning off.
    QTRY_COMPARE(m_probe.calls, 2);
    QCOMPARE(events, (QStringList{"isScanning", "services", "lastUpdated", "isScanning"}));
    QVERIFY(!store->isScanning());
    QVERIFY(store->lastUpdated().has_value());
    QVERIFY(!cycle.isFinished()); // the cycle includes its probes

    // Answers that arrive together are announced together.
    m_probe.answer(4000, Health::unreachable());
    // Answered in the reverse order of the rows and without returning to the event loop in
    // between, so the results have to be matched by port and land in one merge.
    m_probe.answer(3000, Health::healthy(200, 3));
    QTRY_VERIFY(cycle.isFinished());
    // The first four events are the scan's, so this looks at what the answers caused: a single
    // change of the rows.
    QCOMPARE(events.mid(4), (QStringList{"services"}));
    QCOMPARE(store->services().at(0).health, Health::healthy(200, 3));
    QCOMPARE(store->services().at(1).health, Health::unreachable());
}

void Tst_servicestore::healthIsCarriedOverById()
{
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 4000)});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    m_probe.answer(3000, Health::healthy(200, 7));
    m_probe.answer(4000, Health::healthy(404, 9));
    QTRY_VERIFY(first.isFinished());

    // Same pid and port keeps its health; a restart under a new pid starts from unknown.
    Service renamed = service(1, 3000, QStringLiteral("renamed"));
    m_scan.set({renamed, service(3, 4000)});
    QFuture<void> second = store->refresh();
    // The list is merged but the new probes are unanswered, so the health seen next can only have
    // been carried over.
    QTRY_VERIFY(!store->isScanning());
    QCOMPARE(store->services().at(0).health, Health::healthy(200, 7));
    QCOMPARE(store->services().at(0).displayName, QStringLiteral("renamed"));
    QCOMPARE(store->services().at(1).health, Health::unknown());
    // Counts run on: two probes from the first cycle and two from this one. A carried-over health
    // does not spare a row its probe.
    QTRY_COMPARE(m_probe.calls, 4);
    m_probe.answer(3000, Health::unreachable());
    m_probe.answer(4000, Health::unreachable());
    QTRY_VERIFY(second.isFinished());
}

void Tst_servicestore::protocolBelongsToTheSocket()
{
    auto store = makeStore();
    Service tls = service(1, 3000);
    // Gives this row a socket identity, so that it can be changed below while pid and port stay
    // the same.
    tls.socketInode = 500;
    Service plain = service(2, 4000);
    Service silent = service(3, 5000);
    m_scan.set({tls, plain, silent});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 3);
    m_probe.answer(3000, Health::healthy(200, 7, Protocol::https));
    // `neither` is something learnt about the socket, unlike the plain unreachable() for port
    // 5000, which leaves the protocol unknown.
    m_probe.answer(4000, Health::unreachable(Protocol::neither));
    m_probe.answer(5000, Health::unreachable());
    QTRY_VERIFY(first.isFinished());
    QCOMPARE(store->services().at(0).url(), QUrl(QStringLiteral("https://localhost:3000")));
    QCOMPARE(m_probe.speaks,
             (QList<Protocol>{Protocol::unknown, Protocol::unknown, Protocol::unknown}));

    // The same sockets are asked only in the kind they answered; a probe that learns nothing
    // (a time-out) keeps what was known.
    m_scan.set({tls, plain, silent});
    QFuture<void> second = store->refresh();
    QTRY_COMPARE(m_probe.calls, 6);
    // Skips the three requests of the first cycle; the rest follow the order of the rows: 3000,
    // 4000, 5000.
    QCOMPARE(m_probe.speaks.mid(3),
             (QList<Protocol>{Protocol::https, Protocol::neither, Protocol::unknown}));
    m_probe.answer(3000, Health::unreachable());
    m_probe.answer(4000, Health::unreachable(Protocol::neither));
    m_probe.answer(5000, Health::unreachable());
    QTRY_VERIFY(second.isFinished());
    // The time-out made the row unreachable but said nothing about the protocol, so https and the
    // address built from it remain.
    QCOMPARE(store->services().at(0).protocol, Protocol::https);
    QCOMPARE(store->services().at(0).url(), QUrl(QStringLiteral("https://localhost:3000")));

    // A new socket of the same process on the same port, or the same pid started anew, is
    // asked afresh.
    tls.socketInode = 501;
    // Pid and port are unchanged, so the start time is what tells the new process from the old.
    plain.startTime = 99;
    m_scan.set({tls, plain, silent});
    QFuture<void> third = store->refresh();
    QTRY_COMPARE(m_probe.calls, 9);
    // The first two are unknown because their identity changed, the third because nothing was ever
    // learnt about it.
    QCOMPARE(m_probe.speaks.mid(6),
             (QList<Protocol>{Protocol::unknown, Protocol::unknown, Protocol::unknown}));
    // With https forgotten the address falls back to http, even before any answer of this cycle.
    QCOMPARE(store->services().at(0).url(), QUrl(QStringLiteral("http://localhost:3000")));
    m_probe.answer(3000, Health::unreachable());
    m_probe.answer(4000, Health::unreachable());
    m_probe.answer(5000, Health::unreachable());
    QTRY_VERIFY(third.isFinished());
}

void Tst_servicestore::containerRowsKeepWhatTheProbesFound()
{
    Service container = service(0, 8080, QStringLiteral("shop"));
    container.container = ContainerRef{QStringLiteral("ab12"), QStringLiteral("shop"), {}};
    // A second script stands for the container engines, so their answer can be held back without
    // holding the process scan.
    ScanScript engines;
    engines.set({container});
    // Declared before the store, so it is destroyed after it and outlives the scan that waits on
    // it.
    QSemaphore gate;
    ServiceStore::Dependencies deps;
    deps.scanner = m_scan.scanner();
    deps.containerScanner = engines.scanner();
    deps.prober = m_probe.prober();
    deps.settings = std::make_unique<QSettings>(m_iniPath, QSettings::IniFormat);
    ServiceStore store(std::move(deps));
    store.viewShown();
    m_scan.set({service(1, 3000)});
    QFuture<void> first = store.refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    m_probe.answer(3000, Health::healthy(200, 5));
    m_probe.answer(8080, Health::healthy(200, 9, Protocol::https));
    QTRY_VERIFY(first.isFinished());

    // The engines answer after the scan's list is out: their rows are merged into it on
    // their own, and must keep what the probes learnt of them as the scan's merge does.
    engines.gate = &gate;
    // The gate is set and the name changed after the first cycle has ended, when no scan is using
    // the script. The new name later marks the moment the engines' rows are merged.
    container.displayName = QStringLiteral("shop-renamed");
    engines.set({container});
    QFuture<void> second = store.refresh();
    // Four probes although the engines are still held: the container row of the last cycle stays
    // in the list and is probed along with the rest.
    QTRY_COMPARE(m_probe.calls, 4);
    QCOMPARE(m_probe.speaks.at(3), Protocol::https);
    gate.release();
    // Looks the row up by its container, as its place in the list may change. If it is missing an
    // empty Service is returned, so the comparisons fail instead of reading past the end.
    const auto row = [&] {
        const QList<Service> &rows = store.services();
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [](const Service &s) { return s.container.has_value(); });
        return it == rows.end() ? Service{} : *it;
    };
    // The second probe of port 8080 is still open here, so the health and protocol checked below
    // must come from the first cycle.
    QTRY_COMPARE(row().displayName, QStringLiteral("shop-renamed"));
    QCOMPARE(row().protocol, Protocol::https);
    QCOMPARE(row().health, Health::healthy(200, 9, Protocol::https));
    QCOMPARE(row().url(), QUrl(QStringLiteral("https://localhost:8080")));
    m_probe.answer(3000, Health::unreachable());
    m_probe.answer(8080, Health::unreachable());
    QTRY_VERIFY(second.isFinished());

    engines.gate = nullptr;
    QFuture<void> third = store.refresh();
    QTRY_COMPARE(m_probe.calls, 6);
    // Port 3000 was answered without naming a protocol, which counts as http for a healthy answer;
    // the unreachable answers since then changed neither row's protocol.
    QCOMPARE(m_probe.speaks.mid(4), (QList<Protocol>{Protocol::http, Protocol::https}));
    m_probe.answer(3000, Health::unreachable());
    m_probe.answer(8080, Health::unreachable());
    QTRY_VERIFY(third.isFinished());
}

void Tst_servicestore::probeResultsForGoneServicesAreDropped()
{
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 4000)});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    store->removeService(service(1, 3000));

    // A newer scan lists port 4000 under a new pid while the old probe is still out.
    m_scan.set({service(5, 4000)});
    QFuture<void> second = store->refresh();
    // The old cycle's probe of port 4000 is still open, so that port now has two outstanding and
    // answerFirst() is needed to choose the older.
    QTRY_COMPARE(m_probe.calls, 3);

    // Created after the second merge and the removal, so it counts changes made by probe answers
    // alone.
    QSignalSpy spy(store.get(), &ServiceStore::servicesChanged);
    m_probe.answerFirst(3000, Health::healthy(200, 1)); // for the removed 1-3000
    m_probe.answerFirst(4000, Health::healthy(200, 1)); // for 2-4000, gone from the list
    QTRY_VERIFY(first.isFinished());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(store->services().size(), 1);
    QCOMPARE(store->services().first().health, Health::unknown());

    m_probe.answerFirst(4000, Health::healthy(200, 2)); // for 5-4000
    QTRY_VERIFY(second.isFinished());
    QCOMPARE(spy.count(), 1);
    // 200 ms-style values differ on purpose: the late answer carried 1 and this one 2, so the row
    // shows which was used.
    QCOMPARE(store->services().first().health, Health::healthy(200, 2));
}

void Tst_servicestore::probeThatCouldNotBeMadeLeavesTheHealth()
{
    // `unknown` is what a probe without a descriptor gives: a server that answered before is
    // not shown offline for it, nor one never probed.
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 4000)});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    m_probe.answer(3000, Health::healthy(200, 7));
    m_probe.answer(4000, Health::unknown());
    QTRY_VERIFY(first.isFinished());
    QCOMPARE(store->services().at(1).health, Health::unknown());

    QFuture<void> second = store->refresh();
    QTRY_COMPARE(m_probe.calls, 4);
    // Created once the probes are out, so the signal of the scan's own merge is not counted.
    QSignalSpy spy(store.get(), &ServiceStore::servicesChanged);
    m_probe.answer(3000, Health::unknown());
    m_probe.answer(4000, Health::unknown());
    QTRY_VERIFY(second.isFinished());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(store->services().at(0).health, Health::healthy(200, 7));
    QCOMPARE(store->services().at(1).health, Health::unknown());
}

void Tst_servicestore::answersOfOnePassAreMergedTogether()
{
    auto store = makeStore();
    // Four rows but three ports, hence three probes.
    m_scan.set({service(1, 3000), service(2, 3000), service(3, 4000), service(4, 5000)});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 3);
    QSignalSpy spy(store.get(), &ServiceStore::servicesChanged);
    m_probe.answer(3000, Health::healthy(200, 1));
    m_probe.answer(4000, Health::healthy(404, 2));
    m_probe.answer(5000, Health::unreachable());
    QTRY_VERIFY(first.isFinished());
    QCOMPARE(spy.count(), 1);

    // Rows move under answers already out: each answer still reaches its own rows.
    QFuture<void> second = store->refresh();
    QTRY_COMPARE(m_probe.calls, 6);
    store->removeService(service(1, 3000));
    // Drops the signals of the second merge and of the removal, leaving the answers to be counted.
    spy.clear();
    m_probe.answer(5000, Health::healthy(200, 5));
    m_probe.answer(3000, Health::healthy(500, 3));
    m_probe.answer(4000, Health::unreachable());
    QTRY_VERIFY(second.isFinished());
    QCOMPARE(spy.count(), 1);
    const QList<Service> &rows = store->services();
    QCOMPARE(rows.size(), 3);
    // With 1-3000 gone the others have moved up by one, so a result stored by its old position
    // would land in the wrong row: 2-3000 is now at 0, 3-4000 at 1 and 4-5000 at 2.
    QCOMPARE(rows.at(0).pid, 2);
    QCOMPARE(rows.at(0).health, Health::healthy(500, 3));
    QCOMPARE(rows.at(1).health, Health::unreachable());
    QCOMPARE(rows.at(2).health, Health::healthy(200, 5));
}

void Tst_servicestore::rowsOnOnePortShareOneProbe()
{
    // A server and its reloader listen on one port: one request for both rows per cycle.
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 3000), service(3, 4000), service(4, 3000)});
    QFuture<void> cycle = store->refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    // The ports are asked in the order they first appear, and the third row on 3000, which comes
    // after 4000, adds no request.
    QCOMPARE(m_probe.ports, (QList<qint64>{3000, 4000}));

    // A newer scan drops one of the rows while the probe is out: the others still get it.
    store->removeService(service(2, 3000));
    m_probe.answer(3000, Health::healthy(200, 4));
    m_probe.answer(4000, Health::unreachable());
    QTRY_VERIFY(cycle.isFinished());
    QCOMPARE(store->services().size(), 3);
    QCOMPARE(store->services().at(0).health, Health::healthy(200, 4));
    QCOMPARE(store->services().at(1).health, Health::unreachable());
    QCOMPARE(store->services().at(2).health, Health::healthy(200, 4));
    // Neither the removal nor the answers set off a further probe.
    QCOMPARE(m_probe.calls, 2);
}

void Tst_servicestore::nothingIsProbedWhileEveryViewIsHidden()
{
    auto store = makeStore(40ms, false);
    m_scan.set({service(1, 3000)});
    QFuture<void> first = store->refresh();
    QTRY_VERIFY(first.isFinished()); // a cycle without probes
    QCOMPARE(m_probe.calls, 0);
    QCOMPARE(store->services().first().health, Health::unknown());

    store->viewShown();
    QFuture<void> second = store->refresh();
    QTRY_COMPARE(m_probe.calls, 1);
    m_probe.answer(3000, Health::healthy(200, 5));
    QTRY_VERIFY(second.isFinished());

    // Hidden again, the loop goes on scanning; the health shown last stays as it was.
    store->viewHidden();
    store->start();
    // With no probes to wait for, the loop goes round every 40 ms or so. Two scans came from the
    // refreshes above, so reaching five needs the loop itself.
    QTRY_VERIFY(m_scan.callCount() >= 5);
    QCOMPARE(m_probe.calls, 1);
    QCOMPARE(store->services().first().health, Health::healthy(200, 5));

    // Shown again: the first cycle probes (and a cycle of the loop's that was scanning
    // meanwhile may probe too).
    store->viewShown();
    store->start();
    QTRY_VERIFY(m_probe.calls >= 2);
}

void Tst_servicestore::hidingTheLastViewCancelsTheProbesOut()
{
    auto store = makeStore(5000ms, false);
    store->viewShown(); // the popover
    store->viewShown(); // and the window
    m_scan.set({service(1, 3000), service(2, 4000)});
    QFuture<void> cycle = store->refresh();
    QTRY_COMPARE(m_probe.calls, 2);
    // Keeps the promise alive on its own, so its state can be read after the store has dropped the
    // probe.
    const auto promise = m_probe.pending[3000].front();

    store->viewHidden();
    QVERIFY(!promise->isCanceled()); // one view is still shown
    m_probe.answer(4000, Health::healthy(200, 1));
    // Port 3000 is still open, so an answer is merged without waiting for the slowest probe of the
    // cycle.
    QTRY_COMPARE(store->services().at(1).health, Health::healthy(200, 1));

    store->viewHidden();
    QVERIFY(promise->isCanceled());
    // A cancelled probe counts as done; otherwise the cycle would stay open until an answer came.
    QTRY_VERIFY(cycle.isFinished());
    // An answer that comes anyway is not shown.
    QSignalSpy spy(store.get(), &ServiceStore::servicesChanged);
    m_probe.answer(3000, Health::healthy(200, 2));
    // Runs the event loop for a while, since a wrong merge would arrive through it and not during
    // answer().
    QTest::qWait(20);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(store->services().at(0).health, Health::unknown());

    // Hiding more often than showing changes nothing.
    store->viewHidden();
    // Three hides against two shows: the count stops at zero, so the next viewShown() takes effect
    // at once.
    QCOMPARE(store->shownViews(), 0);
}

void Tst_servicestore::twoRefreshesGiveOneScan()
{
    QSemaphore gate;
    // Holds the first scan at the gate, so the second refresh() is sure to fall inside it.
    m_scan.gate = &gate;
    auto store = makeStore();
    QFuture<void> first = store->refresh();
    QFuture<void> second = store->refresh();
    QVERIFY(second.isFinished()); // returns at once, nothing queued
    QVERIFY(!first.isFinished());
    // Lets a single scan through; a second one would wait at the gate and keep its cycle open.
    gate.release(1);
    QTRY_VERIFY(first.isFinished());
    QCOMPARE(m_scan.callCount(), 1);
}

void Tst_servicestore::emptyScan()
{
    auto store = makeStore();
    m_scan.set({service(1, 3000)});
    QFuture<void> first = store->refresh();
    QTRY_COMPARE(m_probe.calls, 1);
    m_probe.answer(3000, Health::healthy(200, 1));
    QTRY_VERIFY(first.isFinished());

    m_scan.set({});
    QTest::qWait(5); // the clock moves on between the two merges
    QSignalSpy updated(store.get(), &ServiceStore::lastUpdatedChanged);
    QFuture<void> second = store->refresh();
    // Finishes with no answer from the test, as an empty list leaves nothing to wait for.
    QTRY_VERIFY(second.isFinished());
    QVERIFY(store->services().isEmpty());
    QCOMPARE(updated.count(), 1);
    QCOMPARE(m_probe.calls, 1); // no probe for an empty list
}

void Tst_servicestore::runningCountIgnoresStatusCodes()
{
    auto store = makeStore();
    m_scan.set({service(1, 3000), service(2, 4000), service(3, 5000)});
    QFuture<void> cycle = store->refresh();
    QTRY_COMPARE(m_probe.calls, 3);
    m_probe.answer(3000, Health::healthy(500, 1));
    m_probe.answer(4000, Health::healthy(200, 1));
    m_probe.answer(5000, Health::unreachable());
    QTRY_VERIFY(cycle.isFinished());
    // The 500 and the 200 both count, because a server that answers is running whatever it says;
    // the unreachable one does not.
    QCOMPARE(store->runningCount(), 2);
}

void Tst_servicestore::autoRefreshLoopRunsAndStops()
{
    auto store = makeStore(40ms);
    m_scan.set({service(1, 3000)});
    store->start();
    QVERIFY(store->isAutoRefreshRunning());
    // start()'s own refresh, then the loop's first one 40 ms later: a scan may begin while
    // the previous cycle's probes are out.
    QTRY_COMPARE(m_probe.calls, 2);
    // The loop's next pause starts only when its cycle's probes are in.
    QTest::qWait(200);
    // 200 ms is five intervals, yet there is no third scan, because the loop's probe is
    // unanswered.
    QCOMPARE(m_scan.callCount(), 2);
    // Completes both open probes of port 3000, that of start() and that of the loop, and the
    // latter sets the next pause going.
    m_probe.answer(3000, Health::healthy(200, 1));
    QTRY_COMPARE(m_probe.calls, 3);
    QCOMPARE(m_scan.callCount(), 3);
    m_probe.answer(3000, Health::healthy(200, 1));
    QTRY_COMPARE(m_probe.calls, 4);

    store->setAutoRefresh(false);
    QVERIFY(!store->isAutoRefreshRunning());
    QVERIFY(store->autoRefreshTask() != 0); // the cancelled handle stays
    // Ends the cycle that was under way when the loop was stopped. This is the point where a loop
    // still alive would begin its next pause.
    m_probe.answer(3000, Health::healthy(200, 1));
    const int scans = m_scan.callCount();
    // Over seven intervals, long enough for a surviving loop to scan again.
    QTest::qWait(300);
    QCOMPARE(m_scan.callCount(), scans);
    QCOMPARE(readSettings()->value("autoRefresh").toBool(), false);

    // Switched off, start() still refreshes once.
    store->start();
    QTRY_COMPARE(m_scan.callCount(), scans + 1);
    QVERIFY(!store->isAutoRefreshRunning());
}

void Tst_servicestore::restartingTheLoopReplacesIt()
{
    auto store = makeStore(60ms);
    QSignalSpy autoSpy(store.get(), &ServiceStore::autoRefreshChanged);
    QSignalSpy taskSpy(store.get(), &ServiceStore::autoRefreshTaskChanged);
    store->setAutoRefresh(true); // equal: no signal, but written and restarted
    QCOMPARE(autoSpy.count(), 0);
    // The setting did not change but the loop was replaced, so the task handle notifies on its
    // own.
    QCOMPARE(taskSpy.count(), 1);
    const quint64 firstLoop = store->autoRefreshTask();
    QVERIFY(readSettings()->contains("autoRefresh"));

    // Restarting again and again faster than the interval: the pause starts over each time.
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(30);
        // Five rounds of 30 ms make 150 ms, more than two intervals. A pause that was not started
        // over would have run out by the third round.
        store->setAutoRefresh(true);
    }
    QVERIFY(store->autoRefreshTask() != firstLoop);
    // Also shows that switching the setting on does not refresh at once, as start() does; the
    // first scan comes one full interval after the last restart.
    QCOMPARE(m_scan.callCount(), 0);
    QTRY_COMPARE(m_scan.callCount(), 1);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(Tst_servicestore)
#include "tst_servicestore.moc"
