/*
 * Tests what ServiceActions asks of the desktop for a service, and how it quotes a command line.
 * Most tests pass a FakeDesktop, fill its tables and then compare its whole request list, so an
 * extra or missing call fails too. Quoted lines are also run in real shells, to see that the
 * arguments come back unchanged. The last test uses LinuxDesktop and real processes, which makes
 * it change PATH, other environment variables and the descriptor limit of the test process itself.
 */
#include "Core/ServiceActions.h"
#include "Platform/linux/DescriptorLimit.h"
#include "Platform/linux/LinuxDesktop.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

namespace {

// Answers file-system questions from tables and records every request.
class FakeDesktop final : public Desktop
{
public:
    QSet<QString> executables;          // paths that pass the executable test
    QHash<QString, QString> searchPath; // program name -> path found
    QHash<QString, QString> links;      // path -> what it resolves to

    // Holds the actions in call order. Lookups are not logged, so expected lists stay free of how
    // a program was searched for.
    QStringList requests;

    bool openUrl(const QUrl &url) override
    {
        requests << "open " + url.toString();
        return true;
    }
    void setClipboardText(const QString &text) override { requests << "clipboard " + text; }
    void revealFolder(const QString &path) override { requests << "reveal " + path; }
    bool isExecutableFile(const QString &path) override { return executables.contains(path); }
    // A name missing from the table gives an empty string, which stands for "not found".
    QString findExecutable(const QString &name) override { return searchPath.value(name); }
    // A path without an entry resolves to itself. An entry with an empty value plays a broken
    // link.
    QString resolveLinks(const QString &path) override { return links.value(path, path); }
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override
    {
        // The bar shows where arguments divide: "--workdir|/home/dev/shop" is two,
        // "--working-directory=/home/dev/shop" is one. With no arguments the joined text is empty,
        // which leaves two spaces before "in".
        requests << QStringList{"start", program, arguments.join(u'|'), "in", workingDirectory}
                        .join(u' ');
        return true;
    }
};

Service service(std::optional<QString> folder = QStringLiteral("/home/dev/shop"))
{
    Service s;
    s.pid = 4242;
    s.port = 5173;
    s.command = QStringLiteral("node");
    s.folderPath = std::move(folder);
    return s;
}

// What a stand-in recorded: its working directory, then its argument vector.
QStringList readRecord(const QString &path)
{
    QFile file(path);
    // An unreadable record gives an empty list, so the caller's comparison fails and shows what
    // was expected.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList fields;
    // NUL cannot occur in a path or an argument, so line breaks in a folder name survive. "a",
    // NUL, "b", NUL splits into "a", "b" and an empty rest; even an empty file yields one element,
    // so removeLast below has something to remove.
    for (const QByteArray &field : file.readAll().split('\0'))
        fields << QFile::decodeName(field);
    fields.removeLast(); // after the last NUL
    return fields;
}

using Paths = QHash<QString, QString>;

} // namespace

// The tests with a FakeDesktop build a new one for each row, so no request carries over from an
// earlier row.
class Tst_serviceactions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shellQuoting_data();
    void shellQuoting();
    void addressAndClipboard_data();
    void addressAndClipboard();
    void folderActionsNeedAnAbsoluteFolder_data();
    void folderActionsNeedAnAbsoluteFolder();
    void editorLaunchers_data();
    void editorLaunchers();
    void terminalChoice_data();
    void terminalChoice();

    void standInsGetTheFolderAsIs_data();
    void standInsGetTheFolderAsIs();
};

void Tst_serviceactions::shellQuoting_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain words") << QList<QByteArray>{"prog", "-m",          "flask",
                                                      "run",  "--port=5000", "user@host:/a,b",
                                                      "50%"}
                                 << "prog -m flask run --port=5000 user@host:/a,b 50%";
    // A single quote cannot be written inside single quotes, so "it's" closes them, adds \' and
    // opens them again: 'it'\''s'.
    QTest::newRow("spaces, quotes and shell syntax")
        << QList<QByteArray>{"prog", "my app.js", "it's", "$(rm -rf ~)", "a;b|c", "*", "!x"}
        << R"(prog 'my app.js' 'it'\''s' '$(rm -rf ~)' 'a;b|c' '*' '!x')";
    // Without the quotes an empty argument would vanish and the later ones would move up by one.
    QTest::newRow("empty arguments, a trailing one included")
        << QList<QByteArray>{"prog", "", "x", ""} << "prog '' x ''";
    // Unquoted, the first would be an assignment and the second word would run.
    QTest::newRow("first word holding =")
        << QList<QByteArray>{"FOO=bar", "BAZ=1"} << "'FOO=bar' BAZ=1";
    // zsh runs =ls as /usr/bin/ls, bash and zsh read %1 as a job, # starts a comment and ~ is
    // a home folder.
    QTest::newRow("words the shells expand")
        << QList<QByteArray>{"=ls", "=x", "%1", "#c", "~", "~root", "a~b", "a#b"}
        << "'=ls' '=x' '%1' '#c' '~' '~root' 'a~b' 'a#b'";
    // bash reads a command starting with % as a job even when it is quoted.
    QTest::newRow("a job as the program") << QList<QByteArray>{"%1", "x"} << "env -- '%1' x";
    QTest::newRow("non-ASCII UTF-8 kept")
        << QList<QByteArray>{"prog", "caf\xc3\xa9.js"} << QStringLiteral("prog 'caf\u00e9.js'");
    // Inside single quotes a line feed is text: the pasted line still waits for Enter.
    QTest::newRow("line feeds kept inside quotes")
        << QList<QByteArray>{"prog", "-c", "true\nreboot", "x\n"} << "prog -c 'true\nreboot' 'x\n'";
    // Bytes are written in octal, ESC 0x1b as \033 and tab 0x09 as \011, so the line itself holds
    // no control character. The double quotes stop the shell from splitting at the tab. The x in
    // the raw-string delimiter is needed because the text contains )" itself.
    QTest::newRow("control characters as escapes")
        << QList<QByteArray>{"prog", "\x1b[2J", "a\tb", "\x7f", "\r"}
        << R"x(prog "$(printf '\033')"'[2J' 'a'"$(printf '\011')"'b' "$(printf '\177')" )x"
           R"x("$(printf '\015')")x";
    // U+009B is the two bytes c2 9b in UTF-8, in octal 302 and 233, and both go into one printf.
    QTest::newRow("C1 control in UTF-8")
        << QList<QByteArray>{"prog", "x\xc2\x9by"} << R"x(prog 'x'"$(printf '\302\233')"'y')x";
    // The literal is broken before "b" because b is a hex digit and would be taken into the \xae
    // escape.
    QTest::newRow("bidi and zero-width characters")
        << QList<QByteArray>{"prog",
                             "a\xe2\x80\xae"
                             "b",
                             "\xe2\x80\x8b", "\xef\xbb\xbfx"}
        << R"x(prog 'a'"$(printf '\342\200\256')"'b' "$(printf '\342\200\213')" )x"
           R"x("$(printf '\357\273\277')"'x')x";
    // These are a stray byte, a cut-off sequence, an overlong form and an encoded surrogate.
    // Neighbouring bad bytes share one printf, as in '\300\257'.
    QTest::newRow("bytes that are not UTF-8, one by one")
        << QList<QByteArray>{"prog", "\xff'x", "\xc3", "\xc0\xaf", "\xed\xa0\x80"}
        << R"x(prog "$(printf '\377')"\''x' "$(printf '\303')" "$(printf '\300\257')" )x"
           R"x("$(printf '\355\240\200')")x";
    // A quote with no other quoted text beside it is written as \' alone, without empty '' pairs
    // around it.
    QTest::newRow("escapes beside a quote")
        << QList<QByteArray>{"prog", "'\x01'"} << R"x(prog \'"$(printf '\001')"\')x";
}

void Tst_serviceactions::shellQuoting()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, line);
    const QString quoted = ServiceActions::shellQuoted(arguments);
    QCOMPARE(quoted, line);

    // What matters: pasted into each shell, the line runs the same program with the same
    // arguments. The program is a stand-in of that name, found first on PATH.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    // The file takes the row's first word as its name, "FOO=bar" or "%1" for example, so that word
    // must not contain a slash.
    const QString program = bin.filePath(QString::fromUtf8(arguments.front()));
    QFile printer(program);
    QVERIFY(printer.open(QIODevice::WriteOnly));
    // The shell's printf repeats its format for each argument, so the program path and every
    // argument come out with a NUL after them. That keeps empty arguments and line feeds
    // distinguishable.
    printer.write("#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\"\n");
    // The script must be closed before it is run: Linux refuses to execute a file that is still
    // open for writing.
    printer.close();
    QVERIFY(printer.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    // For a script found through PATH, $0 is its full path, so the first expected field is that
    // path and not the bare word.
    QList<QByteArray> expected{QFile::encodeName(program)};
    expected += arguments.mid(1);
    // --norc and -f keep a user's start-up files, with their aliases and options, from changing
    // how the line is read.
    for (const QStringList &shell :
         {QStringList{"dash"}, QStringList{"bash", "--norc"}, QStringList{"zsh", "-f"}}) {
        const QString path = QStandardPaths::findExecutable(shell.front());
        if (path.isEmpty())
            QFAIL(qPrintable(shell.front() + " is not installed (scripts/install-deps)"));
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The temporary folder comes first so that the script wins over an installed program of
        // that name. The system folders are still needed, for instance to find env in the row that
        // starts with it.
        environment.insert("PATH", bin.path() + ":/usr/bin:/bin");
        run.setProcessEnvironment(environment);
        run.start(path, shell.mid(1) + QStringList{"-c", quoted});
        QVERIFY(run.waitForFinished(10000));
        QList<QByteArray> argv = run.readAllStandardOutput().split('\0');
        argv.removeLast(); // after the last NUL
        // Checked before the arguments, so that a line the shell rejects is reported with the
        // shell's own message.
        QVERIFY2(run.exitCode() == 0,
                 qPrintable(shell.front() + ": " + run.readAllStandardError()));
        QCOMPARE(argv, expected);
    }
}

void Tst_serviceactions::addressAndClipboard_data()
{
    // 0 copies the URL, 1 copies the port, and any other value opens the browser.
    QTest::addColumn<int>("action");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("request");
    // The port is cast because a bare 5173 is an int, and QTest requires the exact type of the
    // column.
    QTest::newRow("copy URL: nothing after the port")
        << 0 << qint64(5173) << "clipboard http://localhost:5173";
    QTest::newRow("copy port: the digits alone") << 1 << qint64(5173) << "clipboard 5173";
    QTest::newRow("copy port 80") << 1 << qint64(80) << "clipboard 80";
    QTest::newRow("open in browser") << 2 << qint64(5173) << "open http://localhost:5173";
}

void Tst_serviceactions::addressAndClipboard()
{
    QFETCH(int, action);
    QFETCH(qint64, port);
    QFETCH(QString, request);
    FakeDesktop desktop;
    Service s = service();
    s.port = port;
    if (action == 0)
        ServiceActions::copyURL(s, desktop);
    else if (action == 1)
        ServiceActions::copyPort(s, desktop);
    else
        ServiceActions::openInBrowser(s, desktop);
    QCOMPARE(desktop.requests, QStringList{request});
}

void Tst_serviceactions::folderActionsNeedAnAbsoluteFolder_data()
{
    QTest::addColumn<std::optional<QString>>("folder");
    QTest::newRow("no folder") << std::optional<QString>();
    // Handed to a launcher, "-n" would be an option rather than a folder.
    QTest::newRow("relative") << std::optional<QString>(QStringLiteral("-n"));
    QTest::newRow("empty") << std::optional<QString>(QString());
}

void Tst_serviceactions::folderActionsNeedAnAbsoluteFolder()
{
    QFETCH(std::optional<QString>, folder);
    FakeDesktop desktop;
    // An editor and a terminal are both available, so an empty request list can only be due to the
    // folder.
    desktop.executables = {"/usr/local/bin/code", "/usr/bin/xterm"};
    desktop.searchPath = {{"xterm", "/usr/bin/xterm"}};
    const Service s = service(folder);
    ServiceActions::revealInFinder(s, desktop);
    ServiceActions::openInEditor(s, desktop);
    ServiceActions::openInTerminal(s, desktop);
    // The editor action falls back to revealing the folder when it finds no launcher; with an
    // unusable folder even that must not happen.
    QCOMPARE(desktop.requests, QStringList());
}

void Tst_serviceactions::editorLaunchers_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("request");
    // The line ends in "in " because editors get the folder as an argument and an empty working
    // directory, unlike the terminals below.
    const QString tail = " /home/dev/shop in ";
    QTest::newRow("only cursor under homebrew")
        << QStringList{"/opt/homebrew/bin/cursor"} << "start /opt/homebrew/bin/cursor" + tail;
    QTest::newRow("code in /usr/local comes first")
        << QStringList{"/opt/homebrew/bin/cursor", "/usr/local/bin/code"}
        << "start /usr/local/bin/code" + tail;
    // The group of locations outranks the kind of editor: cursor in /usr/local/bin is taken before
    // code in /usr/bin.
    QTest::newRow("the four before the Linux locations")
        << QStringList{"/usr/bin/code", "/usr/local/bin/cursor"}
        << "start /usr/local/bin/cursor" + tail;
    QTest::newRow("Debian's code") << QStringList{"/usr/bin/code"} << "start /usr/bin/code" + tail;
    QTest::newRow("the snap before cursor")
        << QStringList{"/usr/bin/cursor", "/snap/bin/code"} << "start /snap/bin/code" + tail;
    QTest::newRow("none: reveal instead") << QStringList{} << "reveal /home/dev/shop";
}

void Tst_serviceactions::editorLaunchers()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, request);
    FakeDesktop desktop;
    // A set keeps no order, so the choice among installed launchers has to come from
    // ServiceActions itself.
    desktop.executables = QSet<QString>(installed.begin(), installed.end());
    ServiceActions::openInEditor(service(), desktop);
    QCOMPARE(desktop.requests, QStringList{request});
}

void Tst_serviceactions::terminalChoice_data()
{
    QTest::addColumn<Paths>("searchPath");
    QTest::addColumn<Paths>("links");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QString>("request"); // empty: nothing started

    const QString in = " in /home/dev/shop";
    // xterm can be found as well, so a request for another program shows that the alternative was
    // tried first.
    const Paths alternative{{"x-terminal-emulator", "/usr/bin/x-terminal-emulator"},
                            {"xterm", "/usr/bin/xterm"}};

    // The link's target is what gets started, since its name tells which option takes the folder:
    // --workdir for konsole.
    QTest::newRow("alternative resolved to konsole")
        << alternative << Paths{{"/usr/bin/x-terminal-emulator", "/usr/bin/konsole"}}
        << QStringList{"/usr/bin/konsole", "/usr/bin/xterm"}
        << "start /usr/bin/konsole --workdir|/home/dev/shop" + in;
    // Dropping ".wrapper" from the resolved path gives /usr/bin/gnome-terminal, which is
    // executable here. In the next row the matching file is not, so the wrapper itself runs,
    // without options.
    QTest::newRow("alternative's wrapper: the emulator beside it")
        << alternative << Paths{{"/usr/bin/x-terminal-emulator", "/usr/bin/gnome-terminal.wrapper"}}
        << QStringList{"/usr/bin/gnome-terminal.wrapper", "/usr/bin/gnome-terminal"}
        << "start /usr/bin/gnome-terminal --working-directory=/home/dev/shop" + in;
    QTest::newRow("wrapper alone: started with the folder only")
        << alternative << Paths{{"/usr/bin/x-terminal-emulator", "/usr/bin/xfce4-terminal.wrapper"}}
        << QStringList{"/usr/bin/xfce4-terminal.wrapper"}
        << "start /usr/bin/xfce4-terminal.wrapper " + in;
    QTest::newRow("unknown emulator: the folder only")
        << alternative << Paths{{"/usr/bin/x-terminal-emulator", "/usr/bin/lxterminal"}}
        << QStringList{"/usr/bin/lxterminal"} << "start /usr/bin/lxterminal " + in;
    // The alternative resolves to nothing, so the known emulators are looked up by name. The
    // executables table is empty, so a program found that way needs no further test.
    QTest::newRow("broken alternative: the first installed emulator")
        << alternative << Paths{{"/usr/bin/x-terminal-emulator", ""}} << QStringList{}
        << "start /usr/bin/xterm " + in;
    QTest::newRow("no alternative: kitty before xterm")
        << Paths{{"kitty", "/usr/bin/kitty"}, {"xterm", "/usr/bin/xterm"}} << Paths{}
        << QStringList{} << "start /usr/bin/kitty --directory|/home/dev/shop" + in;
    // The folder option belongs to wezterm's start subcommand, so that word has to come first,
    // making three arguments.
    QTest::newRow("wezterm") << Paths{{"wezterm", "/usr/bin/wezterm"}} << Paths{} << QStringList{}
                             << "start /usr/bin/wezterm start|--cwd|/home/dev/shop" + in;
    QTest::newRow("alacritty") << Paths{{"alacritty", "/usr/bin/alacritty"},
                                        {"foot", "/usr/bin/foot"}}
                               << Paths{} << QStringList{}
                               << "start /usr/bin/alacritty --working-directory|/home/dev/shop" +
                                      in;
    QTest::newRow("foot before tilix")
        << Paths{{"tilix", "/usr/bin/tilix"}, {"foot", "/usr/bin/foot"}} << Paths{} << QStringList{}
        << "start /usr/bin/foot --working-directory=/home/dev/shop" + in;
    QTest::newRow("nothing installed") << Paths{} << Paths{} << QStringList{} << QString();
}

void Tst_serviceactions::terminalChoice()
{
    // QFETCH is a macro, and the comma in QHash<QString, QString> would split its argument; the
    // alias avoids that.
    QFETCH(Paths, searchPath);
    QFETCH(Paths, links);
    QFETCH(QStringList, executables);
    QFETCH(QString, request);
    FakeDesktop desktop;
    desktop.searchPath = searchPath;
    desktop.links = links;
    desktop.executables = QSet<QString>(executables.begin(), executables.end());
    ServiceActions::openInTerminal(service(), desktop);
    // No request is an empty list, which differs from a list holding one empty string.
    QCOMPARE(desktop.requests, request.isEmpty() ? QStringList() : QStringList{request});
}

void Tst_serviceactions::standInsGetTheFolderAsIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("single quote and space") << "it's here";
    QTest::newRow("double quote") << "say \"hi\"";
    // Were a shell to evaluate this name, a file called pwned would appear; the end of the test
    // looks for it.
    QTest::newRow("command substitution") << "$(touch pwned)`touch pwned`";
    QTest::newRow("backslashes") << "back\\slash\\\\";
    QTest::newRow("line break") << "two\nlines";
    QTest::newRow("option-like, percent and glob") << "--help %f *";
}

// The real desktop against stand-in programs that record what they were given: the folder
// reaches them only as their working directory and as one argument.
void Tst_serviceactions::standInsGetTheFolderAsIs()
{
    QFETCH(QString, name);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath("bin");
    const QString alternatives = root.filePath("alternatives");
    const QString folder = root.filePath(name);
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(alternatives) && QDir().mkpath(folder));

    // x-terminal-emulator -> alternatives/x-terminal-emulator -> gnome-terminal.wrapper, with
    // gnome-terminal beside it; and an editor launcher. All copies of the recorder.
    for (const char *program : {"gnome-terminal.wrapper", "gnome-terminal", "code"}) {
        const QString path = bin + u'/' + QLatin1String(program);
        // Copies rather than links, because the lookup follows links to learn the terminal's name,
        // and one more link would lead it past gnome-terminal.wrapper.
        QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_RECORD_LAUNCH), path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    }
    QVERIFY(QFile::link(bin + "/gnome-terminal.wrapper", alternatives + "/x-terminal-emulator"));
    QVERIFY(QFile::link(alternatives + "/x-terminal-emulator", bin + "/x-terminal-emulator"));

    const QByteArray savedPath = qgetenv("PATH");
    // PATH holds only the temporary folder, so a terminal installed on the machine cannot be
    // picked instead.
    qputenv("PATH", QFile::encodeName(bin));
    // A failed check returns from the test early, and the guard restores PATH on that way out too.
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", savedPath); });

    // As the app starts: a session's low soft limit, which we raise for ourselves. What we
    // start gets the session's back, and nothing else of ours.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // The soft limit may not exceed the hard one: a hard limit of 4096 gives 1000, one of 512
    // gives 512. This must be in force before raise() is called, which then meets it as the
    // session's limit.
    low.rlim_cur = std::min<rlim_t>(1000, saved.rlim_max);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    DescriptorLimit::raise();
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const QString limits = root.filePath("limits");
    qputenv("QUILLMAR_RECORD_LIMITS", QFile::encodeName(limits));
    // The expected soft value is the lowered limit, not the raised one this process has by now.
    const QByteArray inherited =
        "soft=" + QByteArray::number(quint64(low.rlim_cur)) + " open=3 null=3 leader=1\n";
    auto limitsRecorded = [&] {
        QFile file(limits);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    LinuxDesktop desktop;
    const Service s = service(folder);

    const QString terminalRecord = root.filePath("terminal.record");
    // Set before the launch, because a child receives the environment as it is when it starts.
    // Each launch gets its own file, so an earlier record cannot pass for the new one.
    qputenv("QUILLMAR_RECORD", QFile::encodeName(terminalRecord));
    ServiceActions::openInTerminal(s, desktop);
    // The program is started detached and there is no process object to wait on, so the test polls
    // for its record.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(terminalRecord), 10000);
    // The fields are the working directory, the emulator beside the wrapper, and the folder whole
    // within one argument.
    QCOMPARE(readRecord(terminalRecord),
             (QStringList{folder, bin + "/gnome-terminal", "--working-directory=" + folder}));
    QCOMPARE(limitsRecorded(), inherited);

    const QString editorRecord = root.filePath("editor.record");
    qputenv("QUILLMAR_RECORD", QFile::encodeName(editorRecord));
    // The launcher list is passed in here: the first path does not exist and has to be skipped for
    // the second.
    ServiceActions::openInEditor(s, desktop, {root.filePath("missing/code"), bin + "/code"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(editorRecord), 10000);
    const QStringList editor = readRecord(editorRecord);
    // The first field is left out because the editor is given no working directory of its own.
    QCOMPARE(editor.mid(1), (QStringList{bin + "/code", folder}));
    QCOMPARE(limitsRecorded(), inherited);

    qunsetenv("QUILLMAR_RECORD");
    qunsetenv("QUILLMAR_RECORD_LIMITS");
    // Nothing was run through a shell.
    QVERIFY(!QFile::exists(root.filePath("pwned")));
    // The terminal starts inside the folder, so a command run from there would leave its file here
    // rather than in root.
    QVERIFY(!QFile::exists(folder + "/pwned"));
}

QTEST_MAIN(Tst_serviceactions)
#include "tst_serviceactions.moc"
