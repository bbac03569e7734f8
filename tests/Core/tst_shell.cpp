/*
 * Runs real child processes through Shell::run and compares the text it hands back. A table drives
 * output() through exit codes, stderr, decoding and programs that cannot be started. The other
 * tests cover volume, argument passing, the time limit and inherited descriptors. A run that gives
 * no usable text is expected to look like one that printed nothing, so the caller gets no separate
 * error.
 */
#include "Core/Shell.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

class Tst_shell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void output_data();
    void output();
    void largeOutputIsReadCompletely();
    void argumentsAreNotInterpreted();
    void hangingChildIsKilledAtTheBound();
    void childInheritsNoOtherDescriptors();
};

static const QString sh = QStringLiteral("/bin/sh");

void Tst_shell::output_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two lines keep their line breaks")
        << sh << QStringList{"-c", "printf 'one\\ntwo\\n'"} << "one\ntwo\n";
    QTest::newRow("standard error only gives nothing")
        << sh << QStringList{"-c", "echo oops >&2"} << QString();
    QTest::newRow("standard error is not mixed in")
        << sh << QStringList{"-c", "echo out; echo err >&2"} << "out\n";
    QTest::newRow("non-zero exit keeps its output")
        << sh << QStringList{"-c", "echo partial; exit 3"} << "partial\n";
    QTest::newRow("prints nothing") << QStringLiteral("/bin/true") << QStringList{} << QString();
    // The bytes 0377 and 0376 never occur in UTF-8. The whole output is dropped, the readable "ok
    // " included, rather than patched with replacement characters.
    QTest::newRow("invalid UTF-8 gives nothing")
        << sh << QStringList{"-c", "printf 'ok \\377\\376 bad'"} << QString();
    // 0303 opens a two-byte sequence that never gets its second byte. The next row adds 0251 and
    // completes it to é.
    QTest::newRow("truncated UTF-8 sequence at the end gives nothing")
        << sh << QStringList{"-c", "printf 'caf\\303'"} << QString();
    QTest::newRow("valid multibyte UTF-8")
        << sh << QStringList{"-c", "printf 'caf\\303\\251'"} << QStringLiteral("caf\u00e9");
    QTest::newRow("missing program")
        << QStringLiteral("/nonexistent/lsof") << QStringList{} << QString();
    QTest::newRow("not executable") << QStringLiteral("/etc/passwd") << QStringList{} << QString();
    QTest::newRow("relative path, no search path")
        << QStringLiteral("sh") << QStringList{"-c", "echo found"} << QString();
}

void Tst_shell::output()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(Shell::run(program, arguments), expected);
}

void Tst_shell::largeOutputIsReadCompletely()
{
    // Far beyond a pipe buffer (64 KiB): a runner that waits before reading deadlocks here.
    const QString out =
        Shell::run(sh, {"-c", "i=0; while [ $i -lt 20000 ]; do "
                              "echo \"line $i of a long listing\"; i=$((i+1)); done"});
    // The output ends in a line break, so a plain split would give a 20001st, empty part.
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 20000);
    QCOMPARE(lines.first(), QStringLiteral("line 0 of a long listing"));
    QCOMPARE(lines.last(), QStringLiteral("line 19999 of a long listing"));
}

void Tst_shell::argumentsAreNotInterpreted()
{
    const QStringList hostile{
        "a b", "it's \"quoted\"", "$(echo injected)", "back\\slash", "line\nbreak", "*", ""};
    // The word after the script becomes $0. Without "sh" there, "a b" would take that place and be
    // missing from "$@".
    QStringList arguments{"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    arguments += hostile;
    QString expected;
    for (const QString &argument : hostile)
        expected += u'[' + argument + u']';
    QCOMPARE(Shell::run(sh, arguments), expected);
}

void Tst_shell::hangingChildIsKilledAtTheBound()
{
    QElapsedTimer timer;
    // The shell execs sleep, so the process that keeps the pipe open is the direct child. The
    // limit of 5000 ms leaves room for a slow machine, yet is far below the 60 s of an unbounded
    // wait.
    timer.start();
    // Prints something, then never closes its output: the partial output is not a result.
    const QString out = Shell::run(sh, {"-c", "echo started; exec sleep 60"}, 300ms);
    QCOMPARE(out, QString());
    QVERIFY2(timer.elapsed() < 5000, "the bound must end the wait");

    // The runner keeps working afterwards.
    QCOMPARE(Shell::run(sh, {"-c", "echo again"}), QStringLiteral("again\n"));
}

void Tst_shell::childInheritsNoOtherDescriptors()
{
    // A descriptor without close-on-exec, as a careless library might leave one.
    // A high number, clear of whatever the shell opens itself to expand the glob.
    const int opened = ::open("/dev/null", O_RDONLY);
    QVERIFY(opened > 2);
    // dup2 never copies the close-on-exec flag, so 77 would pass through exec unless the runner
    // closes it.
    const int leaked = ::dup2(opened, 77);
    ::close(opened);
    QCOMPARE(leaked, 77);
    const QString out =
        Shell::run(sh, {"-c", "for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; done"});
    ::close(leaked);
    const QStringList fds = out.split(u' ', Qt::SkipEmptyParts);
    // Proves that the listing worked: with empty output, the check for 77 would pass without
    // testing anything.
    QVERIFY2(fds.contains(QStringLiteral("1")), qPrintable(out));
    QVERIFY2(!fds.contains(QStringLiteral("77")), qPrintable(out));
}

QTEST_GUILESS_MAIN(Tst_shell)
#include "tst_shell.moc"
