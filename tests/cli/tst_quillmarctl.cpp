/*
 * Runs the quillmarctl binary as a separate process and checks its exit codes, its stdout and
 * stderr, and the settings file it reads. The tests share one setup: a temporary home with a
 * project in it, two listening processes, and a settings file that pins the second one's port.
 * One-shot commands go through ProgramRun with an environment that points at that home, while the
 * watch and terminal tests drive a QProcess themselves. Ports and pids are taken from the
 * fixtures, as they are known only at run time. The settings file is shared too, so the test that
 * rewrites it puts the old bytes back for those that follow.
 */
#include "ListeningFixture.h"
#include "ProgramRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

// quillmarctl as a user runs it: the real binary, real listeners, its own HOME and config.
class Tst_quillmarctl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this slot before the others and skips them all if it fails, so the tests use
    // m_web and m_quiet without checking them. The rest run in the order declared here, each _data
    // slot supplying the rows for the test of the same name.
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void help_data();
    void help();
    void listJson_data();
    void listJson();
    void tableMarksPinnedAndSearches();
    void watchRedrawsUntilInterrupted_data();
    void watchRedrawsUntilInterrupted();
    void watchJsonPrintsOneDocumentPerRefresh();
    void tableOnATerminal_data();
    void tableOnATerminal();
    void longNameOnATerminal();
    void neverWritesTheSettings();
    void settingsFileIsAFifo();
    void remoteEngineIsNotContacted();
    void httpLibraryOnlyWhenProbing_data();
    void httpLibraryOnlyWhenProbing();
    void withoutHttpLibrary_data();
    void withoutHttpLibrary();

private:
    using Run = ProgramRun;
    Run run(const QStringList &arguments);
    QProcessEnvironment environment() const;

    // An empty result stands for each kind of failure, so callers need only check that something
    // came back.
    QByteArray watchUntilShown(const QStringList &arguments, const QByteArray &shown,
                               int signal = SIGINT);

    // Declared before the fixtures, so it is destroyed after them: both work in folders under this
    // directory, which is deleted with it.
    QTemporaryDir m_home;
    QString m_project;
    std::unique_ptr<ListeningFixture> m_web;   // answers HTTP
    std::unique_ptr<ListeningFixture> m_quiet; // listens, never answers
};

// Builds what the tests share. The order matters: the project folder must exist before the web
// fixture starts in it, and the quiet fixture must be listening before its port can be written as
// a pin.
void Tst_quillmarctl::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_project = m_home.filePath("shop-front");
    QVERIFY(QDir().mkpath(m_project));
    // The listing takes its name and framework from this file: "@acme/shop-front" is expected back
    // as "Shop Front", and "next" beside "react" as Next.js.
    QFile package(m_project + "/package.json");
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(R"({"name": "@acme/shop-front", "dependencies": {"next": "14", "react": "18"}})");
    package.close();

    // Port 0 lets the kernel pick a free port, so parallel runs do not collide. The real number is
    // known only from port() once the fixture is up.
    ListeningFixture::Options web;
    web.command = "node";
    web.addresses = {"127.0.0.1:0"};
    web.workingDirectory = m_project;
    web.http = true;
    m_web = ListeningFixture::start(web);
    QVERIFY(m_web);

    // The counterpart to the web fixture: IPv6 loopback only, no HTTP, and a working folder
    // without a package.json, so no project name or framework can be found for it.
    ListeningFixture::Options quiet;
    quiet.command = "postgres";
    quiet.addresses = {"[::1]:0"};
    quiet.workingDirectory = m_home.path();
    m_quiet = ListeningFixture::start(quiet);
    QVERIFY(m_quiet);

    // The app's saved pins, as the desktop app writes them.
    const QString config = m_home.filePath(".config/Quillmar");
    QVERIFY(QDir().mkpath(config));
    QFile settings(config + "/Quillmar.conf");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Two values make this a list: with the quiet fixture on port 40001 the line reads
    // "pinnedPorts=40001, 1". The web fixture's port is left out, so the tests have one pinned and
    // one unpinned server.
    settings.write("[General]\npinnedPorts=" + QByteArray::number(m_quiet->port()) + ", 1\n");
}

// Starts from the caller's environment, so PATH and the like still work, and replaces what leads
// to the user's own files. XDG_CONFIG_HOME has to be set as well as HOME: a value inherited from
// the caller would otherwise win over ~/.config.
QProcessEnvironment Tst_quillmarctl::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    return env;
}

// Runs the binary named by the build's QUILLMARCTL macro. Tests that need another variable or
// another copy of the program call ProgramRun::of directly.
Tst_quillmarctl::Run Tst_quillmarctl::run(const QStringList &arguments)
{
    return ProgramRun::of(QStringLiteral(QUILLMARCTL), arguments, environment());
}

// Each row is a command line that has to be rejected, with the start of the message expected after
// the program's name.
void Tst_quillmarctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown flag") << QStringList{"list", "--bogus"}
                                  << QByteArray("unknown option '--bogus'");
    QTest::newRow("unknown short flag")
        << QStringList{"list", "-v"} << QByteArray("unknown option '-v'");
    // Sort orders are matched by case: "Port" is refused although the word itself is a column of
    // the table.
    QTest::newRow("unknown sort") << QStringList{"list", "--sort", "Port"}
                                  << QByteArray("unknown sort order 'Port'");
    QTest::newRow("unknown source")
        << QStringList{"list", "--source", "netstat"} << QByteArray("unknown source 'netstat'");
    QTest::newRow("missing value")
        << QStringList{"list", "--sort"} << QByteArray("missing value after '--sort'");
    QTest::newRow("value to a flag")
        << QStringList{"list", "--json=yes"} << QByteArray("'--json' takes no value");
    QTest::newRow("flag given twice")
        << QStringList{"list", "--json", "--json"} << QByteArray("'--json' given twice");
    QTest::newRow("no command") << QStringList{"--json"} << QByteArray("missing command");
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << QByteArray("unknown command 'frobnicate'");
    QTest::newRow("help on no command")
        << QStringList{"help", "frobnicate"} << QByteArray("unknown command 'frobnicate'");
    // --timeout exists, but for wait. Known options are refused too when the command given does
    // not take them, and the message names that command.
    QTest::newRow("option of another command")
        << QStringList{"list", "--timeout", "3"}
        << QByteArray("'--timeout' is not an option of list");
    QTest::newRow("every listener is a listing's, not a watch's")
        << QStringList{"watch", "--all"} << QByteArray("'--all' is not an option of watch");
    QTest::newRow("wait without port") << QStringList{"wait"} << QByteArray("wait needs a port");
    // Port numbers end at 65535, so 70000 is a well-formed number that still names no port.
    QTest::newRow("wait on no port")
        << QStringList{"wait", "70000"} << QByteArray("'70000' is not a port");
    // "-1" has to be taken as the value of --timeout, not as an unknown short flag, for this
    // message to appear.
    QTest::newRow("wait, bad time-out") << QStringList{"wait", "80", "--timeout", "-1"}
                                        << QByteArray("'-1' is not a number of seconds");
    QTest::newRow("wait, bad status")
        << QStringList{"wait", "80", "--status", "2x"} << QByteArray("'2x' is not an HTTP status");
}

// One line in one style: the program's name first, lower case, no closing period.
void Tst_quillmarctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    // Nothing on stdout, so a script that pipes the output gets no half result from a mistyped
    // command.
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
    // Only the beginning is compared, which leaves room for a hint after the message on the same
    // line.
    QVERIFY2(r.err.startsWith("quillmarctl: " + message), r.err.constData());
    QVERIFY(!r.err.trimmed().endsWith('.'));
}

void Tst_quillmarctl::help_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("first");   // the first line
    QTest::addColumn<QByteArray>("content"); // something only this help says
    QTest::newRow("--help") << QStringList{"--help"}
                            << QByteArray("Usage: quillmarctl <command> [options]")
                            << QByteArray("help [COMMAND]");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("Usage: quillmarctl <command> [options]")
                        << QByteArray("Exit status:");
    QTest::newRow("help") << QStringList{"help"}
                          << QByteArray("Usage: quillmarctl <command> [options]")
                          << QByteArray("wait PORT...");
    QTest::newRow("help list") << QStringList{"help", "list"}
                               << QByteArray("Usage: quillmarctl list [--json]")
                               << QByteArray("--search TEXT");
    QTest::newRow("wait --help") << QStringList{"wait", "--help"}
                                 << QByteArray("Usage: quillmarctl wait PORT...")
                                 << QByteArray("--timeout SECONDS");
    // "abc" is no port, yet asking for help wins: the help is printed with status 0 and the bad
    // value goes unmentioned.
    QTest::newRow("help beats a bad value")
        << QStringList{"stop", "abc", "--help"}
        << QByteArray("Usage: quillmarctl stop PORT... [--pid PID]...")
        << QByteArray("2  usage error");
    QTest::newRow("nothing at all: the whole help, as a usage error")
        << QStringList{} << QByteArray("Usage: quillmarctl <command> [options]")
        << QByteArray("Exit status:");
    QTest::newRow("--version") << QStringList{"--version"}
                               << QByteArray("quillmarctl " QUILLMAR_VERSION) << QByteArray();
    QTest::newRow("--version after a command")
        << QStringList{"list", "--version"} << QByteArray("quillmarctl " QUILLMAR_VERSION)
        << QByteArray();
}

void Tst_quillmarctl::help()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, content);
    const Run r = run(arguments);
    // Asked for, on stdout; bare, on stderr as a usage error.
    const bool asked = !arguments.isEmpty();
    QCOMPARE(r.exitCode, asked ? 0 : 2);
    // The same text is expected in both cases and only the stream differs: a bare call has exit
    // code 2 with the help on stderr and stdout empty, the other rows have 0 with the streams the
    // other way round.
    const QByteArray &text = asked ? r.out : r.err;
    QVERIFY((asked ? r.err : r.out).isEmpty());
    // The version rows have to match the whole first line, newline included, so anything printed
    // after the version number fails.
    QVERIFY2(text.startsWith(first + (first.startsWith("Usage") ? "" : "\n")), text.constData());
    QVERIFY(text.contains(content));
}

void Tst_quillmarctl::listJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("probed");
    // The first two rows expect identical JSON from two ways of finding listeners, so a field that
    // one source fills and the other does not shows up here.
    QTest::newRow("native, probed") << QStringList{"list", "--json"} << true;
    QTest::newRow("tools, probed") << QStringList{"list", "--json", "--source", "tools"} << true;
    QTest::newRow("native, no probe") << QStringList{"list", "--json", "--no-probe"} << false;
}

void Tst_quillmarctl::listJson()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, probed);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);

    // The machine's other listeners are in the array too, so the fixtures are looked up by pid.
    // Each fixture has a single address and so a single entry; for a process with several, the
    // last one would replace the others.
    QHash<qint32, QJsonObject> byPid;
    for (const QJsonValue &value : doc.array())
        byPid.insert(value["pid"].toInt(), value.toObject());

    // A pid that is not listed gives an empty object here, and the start time check below then
    // fails because a missing number reads as 0.
    const QJsonObject web = byPid.value(m_web->pid());
    // What a stop checks, and what the fixture was started with.
    QVERIFY(web["startTime"].toInteger() > 0);
    const QJsonArray argv = web["commandLine"].toArray();
    QVERIFY(argv.size() >= 2);
    QVERIFY(argv.first().toString().endsWith("/node"));
    // The address as the fixture was given it, still with port 0, whereas "port" below is the one
    // the kernel assigned. The command line must come from the process and not be put together
    // from the listener.
    QCOMPARE(argv.last().toString(), QStringLiteral("127.0.0.1:0"));
    // Pid and port joined by a dash: pid 4242 on port 40001 gives "4242-40001".
    QCOMPARE(web["id"].toString(), QStringLiteral("%1-%2").arg(m_web->pid()).arg(m_web->port()));
    QCOMPARE(web["port"].toInteger(), m_web->port());
    QCOMPARE(web["command"].toString(), QStringLiteral("node"));
    QCOMPARE(web["displayName"].toString(), QStringLiteral("Shop Front"));
    QCOMPARE(web["framework"].toString(), QStringLiteral("Next.js"));
    QCOMPARE(web["folderPath"].toString(), m_project);
    QCOMPARE(web["prettyFolder"].toString(), QStringLiteral("~/shop-front"));
    QCOMPARE(web["url"].toString(), QStringLiteral("http://localhost:%1").arg(m_web->port()));
    QCOMPARE(web["pinned"].toBool(), false);
    QCOMPARE(web["addresses"].toArray(), (QJsonArray{"127.0.0.1"}));
    // The default of true makes a missing key fail here instead of passing for false.
    QCOMPARE(web["reachableFromNetwork"].toBool(true), false);
    QVERIFY(web["stats"].isObject());
    QVERIFY(web["stats"]["memoryMB"].toDouble() > 0.0);
    QVERIFY(!web["stats"]["uptimeText"].toString().isEmpty());
    if (probed) {
        QCOMPARE(web["health"]["state"].toString(), QStringLiteral("healthy"));
        // 204 is No Content, a success without a body, and it counts as healthy.
        QCOMPARE(web["health"]["status"].toInt(), 204);
        QVERIFY(web["health"]["ms"].isDouble());
    } else {
        // The whole object is compared, so without a probe there must be no "status" or "ms" key
        // either.
        QCOMPARE(web["health"].toObject(), (QJsonObject{{"state", "unknown"}}));
    }

    const QJsonObject quiet = byPid.value(m_quiet->pid());
    // Listening on ::1 only and never answering: refused on 127.0.0.1, then no answer.
    QCOMPARE(quiet["health"]["state"].toString(),
             QLatin1String(probed ? "unreachable" : "unknown"));
    QCOMPARE(quiet["pinned"].toBool(), true);
    // The fixture runs in the home folder itself, which shortens to a bare "~" with no slash.
    QCOMPARE(quiet["prettyFolder"].toString(), QStringLiteral("~"));
    QCOMPARE(quiet["framework"].toString(), QStringLiteral("Server"));
    QCOMPARE(quiet["addresses"].toArray(), (QJsonArray{"::1"}));
}

void Tst_quillmarctl::tableMarksPinnedAndSearches()
{
    // Without probes no health is known, so the STATUS column is expected to go altogether.
    // Sorting by name is asked for to show that a pinned server still comes before the unpinned
    // ones.
    const Run all = run({"list", "--no-probe", "--sort", "name"});
    QCOMPARE(all.exitCode, 0);
    const QList<QByteArray> lines = all.out.split('\n');
    QVERIFY(lines.first().startsWith(" PORT") || lines.first().contains("PORT"));
    QVERIFY(!lines.first().contains("STATUS"));
    // The pinned port comes first, marked.
    QVERIFY2(lines.value(1).trimmed().startsWith("*" + QByteArray::number(m_quiet->port())),
             all.out.constData());

    // The search text is trimmed and matched without regard to case, so "  SHOP " finds "Shop
    // Front".
    const Run found = run({"list", "--no-probe", "--search", "  SHOP "});
    QCOMPARE(found.exitCode, 0);
    QVERIFY(found.out.contains("Shop Front"));
    QVERIFY(!found.out.contains(QByteArray::number(m_quiet->port())));

    // Servers are listening, just none that matches.
    const Run none = run({"list", "--no-probe", "--search", " no such server anywhere "});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, "No listed server matches 'no such server anywhere'.\n");
}

void Tst_quillmarctl::watchRedrawsUntilInterrupted_data()
{
    // The same clean end is expected from all three signals. Their default action would kill the
    // process, and QProcess would report that as a crash, so the program has to handle each one.
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("kill") << int(SIGTERM);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void Tst_quillmarctl::watchRedrawsUntilInterrupted()
{
    QFETCH(int, signal);
    QVERIFY(!watchUntilShown({"watch", "--no-probe", "--search", "shop"}, "Shop Front", signal)
                 .isEmpty());
}

// Runs watch until it shows `shown`, then sends it `signal`; what it printed, or nothing when
// it did not show it or did not end cleanly.
QByteArray Tst_quillmarctl::watchUntilShown(const QStringList &arguments, const QByteArray &shown,
                                            int signal)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(QUILLMARCTL), arguments);
    if (!process.waitForStarted())
        return {};
    QByteArray out;
    QDeadlineTimer deadline(20000);
    // Output is collected before the deadline is looked at, so text that came in during the last
    // wait still counts. After 20 seconds the loop gives up, but the signal is sent all the same
    // so that the process ends.
    while (!(out += process.readAllStandardOutput()).contains(shown) && !deadline.hasExpired())
        process.waitForReadyRead(100);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    // A process that ignores the signal for 10 seconds is killed and waited for, so that none is
    // left running behind a failed test.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    const bool clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return clean && out.contains(shown) ? out : QByteArray();
}

// The settings are the app's: reading them, listing and watching leave the file as it is,
// byte for byte, auto-refresh switched off included.
void Tst_quillmarctl::neverWritesTheSettings()
{
    const QString path = m_home.filePath(".config/Quillmar/Quillmar.conf");
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray pins = original.readAll();
    original.close();
    // QSettings drops comments when it writes an INI file, so the first line gives away a rewrite
    // even if all values stay the same. The pins end in a newline inside [General], which puts
    // autoRefresh in that section too.
    const QByteArray bytes = "; written by hand\n" + pins + "autoRefresh=false\n";
    {
        // The scope closes the file, and so flushes it, before the program is started to read it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Opens the path afresh on each call, so a file swapped in under the same name is noticed as
    // well. A file that cannot be opened counts as changed.
    auto unchanged = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
    };

    const Run table = run({"list", "--no-probe"});
    QCOMPARE(table.exitCode, 0);
    QVERIFY(table.out.contains("*" + QByteArray::number(m_quiet->port()))); // the pins were read
    QVERIFY(unchanged());
    QCOMPARE(run({"list", "--json"}).exitCode, 0);
    QVERIFY(unchanged());
    // With autoRefresh=false in the file, watch still has to show its first listing.
    QVERIFY(!watchUntilShown({"watch", "--no-probe"}, "Shop Front").isEmpty());
    QVERIFY(unchanged());
    // Nor anything anywhere else: with no temporary folder to make one in, the settings are read
    // all the same.
    QProcessEnvironment noTemporary = environment();
    noTemporary.insert("TMPDIR", path); // a file: nothing can be made below it
    const Run readOnly =
        ProgramRun::of(QStringLiteral(QUILLMARCTL), {"list", "--no-probe"}, noTemporary);
    QCOMPARE(readOnly.exitCode, 0);
    QVERIFY(readOnly.out.contains("*" + QByteArray::number(m_quiet->port())));
    QVERIFY(unchanged());

    // Puts back the bytes from before the test, since later tests read the same file. Opening with
    // WriteOnly truncates it first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pins);
}

// A FIFO in place of the settings file gives the defaults, not a hang.
void Tst_quillmarctl::settingsFileIsAFifo()
{
    // A config folder of its own keeps the FIFO away from the shared settings. HOME stays the
    // same, so the project is still found by name.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QVERIFY(QDir().mkpath(config.filePath("Quillmar")));
    const QByteArray fifo = QFile::encodeName(config.filePath("Quillmar/Quillmar.conf"));
    // Nobody opens the other end for writing. A plain blocking open for reading would wait for a
    // writer and the run would not return.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QProcessEnvironment env = environment();
    env.insert("XDG_CONFIG_HOME", config.path());
    const Run r = ProgramRun::of(QStringLiteral(QUILLMARCTL), {"list", "--no-probe"}, env);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("Shop Front"));
    QVERIFY(!r.out.contains("*")); // no pins: the defaults
}

void Tst_quillmarctl::watchJsonPrintsOneDocumentPerRefresh()
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(QUILLMARCTL), {"watch", "--json", "--search", "shop"});
    QVERIFY(process.waitForStarted());
    // Each refresh, once its probes are in, is one line holding a whole document. (A cycle
    // probes every listener on the machine, which may take a while.)
    QByteArray out;
    // The condition reads as it checks: each try appends only what is new, so `out` grows until
    // the first newline is in it.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count('\n') >= 1, 60000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    // Picks up what was printed between the last read and the exit. The newline check that follows
    // then shows that the interrupt did not cut a document in half.
    out += process.readAllStandardOutput();
    QVERIFY(out.endsWith('\n'));
    // Counted over all documents, as more than one refresh may have been printed before the signal
    // arrived. One healthy answer from the web fixture is enough.
    qsizetype answered = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY2(doc.isArray(), line.constData());
        for (const QJsonValue &server : doc.array()) {
            if (server["pid"].toInt() == m_web->pid() &&
                server["health"]["state"].toString() == QStringLiteral("healthy"))
                ++answered;
        }
    }
    QVERIFY2(answered > 0, out.constData());
}

void Tst_quillmarctl::tableOnATerminal_data()
{
    QTest::addColumn<bool>("noColor");
    QTest::newRow("colours") << false;
    QTest::newRow("NO_COLOR set") << true;
}

// On a real terminal of 40 columns (a pseudo-terminal from script(1)): the table fits it, the
// status is coloured unless NO_COLOR says otherwise.
void Tst_quillmarctl::tableOnATerminal()
{
    QFETCH(bool, noColor);
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("no script(1) to make a terminal with");
    QProcessEnvironment env = environment();
    env.insert("TERM", "xterm-256color");
    // Removed first, so that a NO_COLOR in the caller's own environment does not decide the row
    // that expects colours.
    env.remove("NO_COLOR");
    if (noColor)
        env.insert("NO_COLOR", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    // With -e script returns the exit status of the command, and exec puts quillmarctl in the
    // shell's place, so the code checked below is the program's own. The size is set with stty
    // before it starts, and /dev/null takes the recording.
    process.start(
        "script",
        {"-qec", "stty cols 40 rows 20; exec '" QUILLMARCTL "' list --search shop", "/dev/null"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    // The terminal turns each newline into a carriage return and a newline. The former is removed
    // so that lines can be split and measured.
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).remove(u'\r');
    QVERIFY2(out.contains(QStringLiteral("\x1b[38;2;34;197;94mOnline")) != noColor,
             qPrintable(out));
    QCOMPARE(out.contains(u'\x1b'), !noColor);
    QString plain = out;
    // Colour sequences take up no cells. They are stripped before the width is measured, or a
    // coloured row would seem longer than 40.
    plain.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m")));
    const QStringList lines = plain.split(u'\n', Qt::SkipEmptyParts);
    // The heading and one row: the search must leave out the quiet fixture and whatever else
    // listens on the machine.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first().split(u' ', Qt::SkipEmptyParts).first(), QStringLiteral("PORT"));
    QVERIFY(lines.first().contains("NAME") && lines.first().contains("STATUS"));
    QVERIFY(!lines.first().contains("MEM")); // the first to go
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 40, qPrintable(line));
    QVERIFY(lines.last().contains("Shop Front"));
}

// A project named with 5,000 characters and 500 stacked accents, on a real terminal of 120
// columns: every column stays, NAME is cut at 40 cells and keeps two accents; piped, the
// name is printed whole.
void Tst_quillmarctl::longNameOnATerminal()
{
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("no script(1) to make a terminal with");
    // U+0301 is the combining acute accent, which is drawn over the letter before it and takes no
    // cell of its own. A limit on cells alone would let all 500 through.
    const QString accents(500, QChar(0x0301));
    const QString name = QStringLiteral("Longname") + accents + QString(5000, u'x');
    const QString project = m_home.filePath("long-name");
    QVERIFY(QDir().mkpath(project));
    QFile package(project + "/package.json");
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(R"({"name": ")" + name.toUtf8() + R"(", "dependencies": {"vite": "5"}})");
    package.close();
    ListeningFixture::Options options;
    options.command = "node";
    options.addresses = {"127.0.0.1:0"};
    options.workingDirectory = project;
    options.http = true;
    const std::unique_ptr<ListeningFixture> server = ListeningFixture::start(options);
    QVERIFY(server);

    QProcessEnvironment env = environment();
    env.insert("TERM", "xterm-256color");
    // Without colour sequences the row can be compared as plain text.
    env.insert("NO_COLOR", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start("script",
                  {"-qec", "stty cols 120 rows 20; exec '" QUILLMARCTL "' list --search longname",
                   "/dev/null"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).remove(u'\r');
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first().split(u' ', Qt::SkipEmptyParts),
             (QStringList{"PORT", "PID", "NAME", "FRAMEWORK", "FOLDER", "UPTIME", "CPU", "MEM",
                          "STATUS"}));
    const QString row = lines.last();
    // 8 cells for "Longname", none for the two accents, 31 for the x's and 1 for the ellipsis make
    // 40. The space looked for after it shows that the column ends there.
    const QString shown = QStringLiteral("Longname\u0301\u0301") + QString(31, u'x') + u'\u2026';
    QVERIFY2(row.contains(shown + u' '), qPrintable(row));
    QVERIFY(!row.contains(QStringLiteral("\u0301\u0301\u0301")));
    QVERIFY(row.contains(QStringLiteral("Online")));
    QVERIFY(row.contains(QStringLiteral("~/long-name")));

    // With stdout not a terminal there is no width to fit, so all 5,508 characters (8 + 500 +
    // 5,000) must come through.
    const Run piped = run({"list", "--search", "longname"});
    QCOMPARE(piped.exitCode, 0);
    QVERIFY(QString::fromUtf8(piped.out).contains(name));
}

void Tst_quillmarctl::remoteEngineIsNotContacted()
{
    // An engine over TCP is not asked: said once, in text safe for a terminal.
    QProcessEnvironment env = environment();
    // The port is one that listens but does not answer. The escape sequence after it would clear a
    // terminal's screen if the message repeated it unchanged.
    env.insert("DOCKER_HOST", "tcp://127.0.0.1:" + QString::number(m_quiet->port()) + "\x1b[2J");
    const Run r =
        ProgramRun::of(QStringLiteral(QUILLMARCTL), {"list", "--json", "--no-probe"}, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err.count("not a unix socket"), 1);
    QVERIFY2(!r.err.contains('\x1b'), r.err.constData());
    // The notice goes to stderr, so stdout still parses as one JSON array.
    QVERIFY(QJsonDocument::fromJson(r.out).isArray());
}

// `%1` in an argument: the web fixture's port.
static QStringList withPort(QStringList arguments, qint64 port)
{
    // Works on its own copy of the list, and arguments without the marker pass through unchanged.
    // The port can only be filled in when the test runs, as the kernel chose it.
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%1"), QString::number(port));
    return arguments;
}

void Tst_quillmarctl::httpLibraryOnlyWhenProbing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("loads");
    QTest::newRow("version") << QStringList{"--version"} << false;
    QTest::newRow("list, no probe") << QStringList{"list", "--no-probe", "--json"} << false;
    QTest::newRow("list all, no probe") << QStringList{"list", "--no-probe", "--all"} << false;
    QTest::newRow("who") << QStringList{"who", "%1"} << false;
    // The dry run matters beyond this row: the web fixture has to survive it for the tests that
    // come after.
    QTest::newRow("stop, dry run") << QStringList{"stop", "%1", "--dry-run"} << false;
    QTest::newRow("list") << QStringList{"list", "--json"} << true;
    QTest::newRow("wait") << QStringList{"wait", "%1"} << true;
}

void Tst_quillmarctl::httpLibraryOnlyWhenProbing()
{
    // What the dynamic loader brings in, as it reports it: libcurl and the thirty libraries
    // behind it cost more than the rest of a short run.
    QFETCH(QStringList, arguments);
    QFETCH(bool, loads);
    QProcessEnvironment env = environment();
    // Makes the glibc loader report its library searches on stderr, including those for libraries
    // opened while the program runs. That is why stderr is not expected to be empty here.
    env.insert("LD_DEBUG", "libs");
    const Run r =
        ProgramRun::of(QStringLiteral(QUILLMARCTL), withPort(arguments, m_web->port()), env);
    QCOMPARE(r.exitCode, 0);
    // Guards the rows that expect no loading: if the loader printed nothing, they would pass
    // without having checked anything.
    QVERIFY2(r.err.contains("libQt6Core.so"), "LD_DEBUG says nothing here");
    QCOMPARE(r.err.contains("libquillmar-http.so"), loads);
    QCOMPARE(r.err.contains("libcurl.so"), loads);
}

void Tst_quillmarctl::withoutHttpLibrary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The commands that probe fail with 1, not with the 2 of a usage error, as there is nothing
    // wrong with the command line.
    QTest::newRow("list") << QStringList{"list"} << 1;
    QTest::newRow("watch") << QStringList{"watch", "--json"} << 1;
    QTest::newRow("wait") << QStringList{"wait", "%1", "--timeout", "2"} << 1;
    QTest::newRow("list, no probe") << QStringList{"list", "--no-probe", "--json"} << 0;
    QTest::newRow("who") << QStringList{"who", "%1"} << 0;
}

void Tst_quillmarctl::withoutHttpLibrary()
{
    // quillmarctl copied where its run path leads to no HTTP library: what probes says why
    // and fails before it prints anything; the rest works as before.
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const QTemporaryDir where;
    QVERIFY(where.isValid());
    // The copy sits in a bin folder one level down, so a search relative to the program stays
    // within the temporary directory. The error message is checked for that directory's path.
    QVERIFY(QDir().mkpath(where.filePath("bin")));
    const QString copy = where.filePath("bin/quillmarctl");
    QVERIFY(QFile::copy(QStringLiteral(QUILLMARCTL), copy));
    const Run r = ProgramRun::of(copy, withPort(arguments, m_web->port()), environment());
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(r.err.startsWith("quillmarctl: cannot probe servers without its HTTP library: "),
                 r.err.constData());
        // Looked for beside the copy, nowhere else.
        QVERIFY2(r.err.contains(QFile::encodeName(where.path()) + '/'), r.err.constData());
        QVERIFY2(r.err.contains("libquillmar-http.so"), r.err.constData());
        // The library has to be looked for before the first line is printed, so that a reader of
        // stdout does not take part of a listing for the whole.
        QCOMPARE(r.out, QByteArray());
    } else {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QVERIFY(r.out.contains(QByteArray::number(m_web->port())));
    }
}

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(Tst_quillmarctl)
#include "tst_quillmarctl.moc"
