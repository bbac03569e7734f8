#include "ProgramRun.h"

#include <QTemporaryDir>
#include <QtTest>

// The app's own options, as a user types them in a terminal.
class Tst_appcommandline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void options_data();
    void options();
};

void Tst_appcommandline::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // how standard output starts
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("--help") << QStringList{"--help"} << 0
                            << QByteArray("Usage: quillmar [--window]\n") << QByteArray();
    QTest::newRow("-h after another option")
        << QStringList{"--window", "-h"} << 0 << QByteArray("Usage: quillmar [--window]\n")
        << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QByteArray("quillmar " QUILLMAR_VERSION "\n") << QByteArray();
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << QByteArray()
        << QByteArray("quillmar: unknown option '--bogus' (see quillmar --help)\n");
}

// None of these starts the app, and help and version need no display.
void Tst_appcommandline::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (exitCode == 0)
        env.remove("QT_QPA_PLATFORM");
    else
        env.insert("QT_QPA_PLATFORM", "offscreen"); // the toolkit's own options are read first
    QTemporaryDir runtime; // a private runtime folder keeps Qt's note about it out of stderr
    QVERIFY(runtime.isValid());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const ProgramRun r = ProgramRun::of(QStringLiteral(QUILLMAR_APP), arguments, env);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.startsWith(out), r.out.constData());
    QCOMPARE(r.err, err);
}

QTEST_GUILESS_MAIN(Tst_appcommandline)
#include "tst_appcommandline.moc"
