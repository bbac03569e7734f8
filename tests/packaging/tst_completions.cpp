/*
 * Checks the bash, fish and zsh completion scripts for syntax, then runs the bash and fish ones
 * against a live listener. initTestCase starts that listener once, and it serves every later row.
 * Each test function takes its rows from the _data function of the same name, and a row whose
 * shell is not installed is skipped. For a completion row, complete() runs a new shell in the
 * environment from environment() and returns the offered words, which completes() compares with
 * the expected ones.
 */
#include "ListeningFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The shell completions as the shells load them, completing against a real listing.
class Tst_completions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void scriptsParse_data();
    void scriptsParse();
    void completes_data();
    void completes();

private:
    QStringList complete(const QString &shell, const QString &line);
    QProcessEnvironment environment() const;

    QTemporaryDir m_home;
    // Declared after m_home so that it is destroyed first: the process works in a folder under
    // m_home, which is removed afterwards.
    std::unique_ptr<ListeningFixture> m_server;
};

void Tst_completions::initTestCase()
{
    QVERIFY(m_home.isValid());
    const QString project = m_home.filePath("web");
    QVERIFY(QDir().mkpath(project));
    ListeningFixture::Options options;
    options.command = "node";
    // Port 0 lets the kernel pick a free port, so the number is known only from m_server->port()
    // once the fixture has started.
    options.addresses = {"127.0.0.1:0"};
    options.workingDirectory = project;
    m_server = ListeningFixture::start(options);
    QVERIFY(m_server);
}

QProcessEnvironment Tst_completions::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    env.insert("XDG_DATA_HOME", m_home.filePath(".local/share"));
    // The completions run `quillmarctl` from PATH: this build's.
    env.insert("PATH",
               QFileInfo(QStringLiteral(QUILLMARCTL)).absolutePath() + u':' + env.value("PATH"));
    return env;
}

void Tst_completions::scriptsParse_data()
{
    QTest::addColumn<QStringList>("command");
    const QString dir = QStringLiteral(QUILLMAR_COMPLETIONS_DIR);
    // With -n each shell only parses the script and runs nothing from it.
    QTest::newRow("bash") << QStringList{"bash", "-n", dir + "/quillmarctl.bash"};
    QTest::newRow("fish") << QStringList{"fish", "--no-config", "-n", dir + "/quillmarctl.fish"};
    QTest::newRow("zsh") << QStringList{"zsh", "-n", dir + "/_quillmarctl"};
}

void Tst_completions::scriptsParse()
{
    QFETCH(QStringList, command);
    if (QStandardPaths::findExecutable(command.first()).isEmpty())
        QSKIP("shell not installed");
    QProcess shell;
    // The arguments are passed by reference to the same list, so start() sees them without the
    // program name that takeFirst() removed.
    shell.start(command.takeFirst(), command);
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    QCOMPARE(shell.exitCode(), 0);
}

// Loads the script into a fresh shell and asks it to complete `line` (the cursor at its end).
QStringList Tst_completions::complete(const QString &shell, const QString &line)
{
    const QString dir = QStringLiteral(QUILLMAR_COMPLETIONS_DIR);
    QProcess process;
    process.setProcessEnvironment(environment());
    if (shell == QStringLiteral("bash")) {
        // Fills in what bash would set on a Tab press. read drops the trailing space, so an empty
        // last word is added for it: "quillmarctl wait 1 " gives four words and COMP_CWORD 3,
        // while "quillmarctl list --a" gives three and COMP_CWORD 2.
        const QString script = QStringLiteral(
            "source \"$1\"; read -r -a COMP_WORDS <<< \"$2\"; [[ $2 == *' ' ]] && COMP_WORDS+=('');"
            " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quillmarctl; printf '%s\\n' "
            "\"${COMPREPLY[@]}\"");
        // The second "bash" becomes $0, which makes the script's path $1 and the line $2.
        process.start("bash", {"--norc", "--noprofile", "-c", script, "bash",
                               dir + "/quillmarctl.bash", line});
    } else {
        process.start("fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                               dir + "/quillmarctl.fish", line});
    }
    if (!process.waitForFinished(60000))
        return {QStringLiteral("<hung>")};
    QStringList words;
    for (const QString &entry : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n'))
        if (!entry.isEmpty())
            words << entry.section(u'\t', 0, 0); // fish adds a tab and the description
    const QByteArray err = process.readAllStandardError();
    // Errors join the words, so they show up in the message of a failed check; by themselves they
    // fail nothing.
    if (!err.isEmpty())
        words << QStringLiteral("<stderr: %1>").arg(QString::fromUtf8(err));
    return words;
}

void Tst_completions::completes_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected"); // "PORT": the fixture's port
    for (const QString shell : {"bash", "fish"}) {
        const QByteArray s = shell.toUtf8();
        QTest::newRow(s + ": commands")
            << shell << "quillmarctl "
            << QStringList{"list", "watch", "stop", "open", "copy", "wait", "help"};
        QTest::newRow(s + ": sort orders") << shell << "quillmarctl list --sort "
                                           << QStringList{"port", "name", "status", "uptime"};
        QTest::newRow(s + ": every listener, for list")
            << shell << "quillmarctl list --a" << QStringList{"--all"};
        QTest::newRow(s + ": options of wait")
            << shell << "quillmarctl wait --" << QStringList{"--timeout", "--status", "--quiet"};
        QTest::newRow(s + ": a port to stop")
            << shell << "quillmarctl stop " << QStringList{"PORT"};
        QTest::newRow(s + ": a port to wait for")
            << shell << "quillmarctl wait 1 " << QStringList{"PORT"};
    }
}

void Tst_completions::completes()
{
    QFETCH(QString, shell);
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    if (QStandardPaths::findExecutable(shell).isEmpty())
        QSKIP("shell not installed");
    const QStringList words = complete(shell, line);
    // Only missing words fail the row; extra offers are accepted, and order does not matter.
    for (QString word : expected) {
        if (word == QStringLiteral("PORT"))
            word = QString::number(m_server->port());
        QVERIFY2(words.contains(word), qPrintable(words.join(u' ')));
    }
}

QTEST_GUILESS_MAIN(Tst_completions)
#include "tst_completions.moc"
