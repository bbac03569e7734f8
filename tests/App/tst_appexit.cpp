#include "ListeningFixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

// How the real app ends when the session tells it to: through its event loop, with status 0
// and its runtime files (the single-instance lock and socket) gone, whether it is still
// waiting for a tray or already shows its window with a probe out.
class Tst_appexit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();

private:
    std::unique_ptr<ListeningFixture> m_silent;
};

void Tst_appexit::initTestCase()
{
    // Listed and never answering, so that a probe is out whenever the app looks.
    ListeningFixture::Options silent;
    silent.command = QStringLiteral("python3");
    silent.addresses = {QStringLiteral("127.0.0.1:0")};
    m_silent = ListeningFixture::start(silent);
    QVERIFY(m_silent);
}

void Tst_appexit::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");

    // The app waits 5 s for a tray host before it opens its window and scans.
    for (const auto &[name, number] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT},
                                       std::pair{"SIGHUP", SIGHUP}}) {
        QTest::addRow("%s while waiting for a tray", name) << number << 0;
        QTest::addRow("%s with the window open", name) << number << 7000;
    }
}

void Tst_appexit::endsCleanlyOnSignal()
{
    QFETCH(int, signal);
    QFETCH(int, afterMs);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    app.start(QStringLiteral(QUILLMAR_APP));
    QVERIFY(app.waitForStarted());

    // The socket is there once the app has set up its handlers and claimed its instance.
    const QString socket = runtime + QStringLiteral("/quillmar.socket");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);
    QVERIFY(QFileInfo::exists(runtime + QStringLiteral("/quillmar.lock")));
    QTest::qWait(afterMs);
    QCOMPARE(app.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(app.processId()), signal);
    const bool ended = app.waitForFinished(20000);
    if (!ended) {
        app.kill();
        app.waitForFinished();
    }
    QVERIFY2(ended, "the app outlived the signal");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(Tst_appexit)
#include "tst_appexit.moc"
