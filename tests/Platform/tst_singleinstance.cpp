#include "Platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name of a slot no other test run shares, for tests that end up in the fallback folder,
// which every run of this user shares.
QString uniqueName(const char *what)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

constexpr uid_t nobody = 65534;

} // namespace

// Real processes racing for the one slot, as two launches of the app would.
class Tst_singleinstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void secondLaunchActivatesTheFirst();
    void staleLockOfADeadInstance();
    void simultaneousLaunchesElectOne();
    void runtimeFolderOthersCanWriteIsNotUsed_data();
    void runtimeFolderOthersCanWriteIsNotUsed();
    void socketOfAnotherUserIsNotAsked();

private:
    std::unique_ptr<QProcess> launch(const QString &name = QStringLiteral("t"));
    static QByteArray line(QProcess &process);

    std::unique_ptr<QTemporaryDir> m_runtime;
};

void Tst_singleinstance::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    ::chmod(QFile::encodeName(m_runtime->path()).constData(), 0700);
}

std::unique_ptr<QProcess> Tst_singleinstance::launch(const QString &name)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(CLAIM_INSTANCE), {name});
    return process;
}

QByteArray Tst_singleinstance::line(QProcess &process)
{
    for (int i = 0; i < 100 && !process.canReadLine(); ++i)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

void Tst_singleinstance::secondLaunchActivatesTheFirst()
{
    auto first = launch();
    QCOMPARE(line(*first), QByteArray("primary"));

    auto second = launch();
    QCOMPARE(line(*second), QByteArray("secondary"));
    QVERIFY(second->waitForFinished(5000));
    QCOMPARE(line(*first), QByteArray("activated"));

    // Another name is another application.
    auto other = launch(QStringLiteral("other"));
    QCOMPARE(line(*other), QByteArray("primary"));
    other->closeWriteChannel();
    QVERIFY(other->waitForFinished(5000));

    first->closeWriteChannel();
    QVERIFY(first->waitForFinished(5000));
    // With the first gone, the next launch is the primary again.
    auto third = launch();
    QCOMPARE(line(*third), QByteArray("primary"));
    third->closeWriteChannel();
    QVERIFY(third->waitForFinished(5000));
}

void Tst_singleinstance::staleLockOfADeadInstance()
{
    auto first = launch();
    QCOMPARE(line(*first), QByteArray("primary"));
    first->kill(); // no clean-up: lock and socket stay behind
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(QFile::exists(m_runtime->filePath("t.lock")));

    auto next = launch();
    QCOMPARE(line(*next), QByteArray("primary"));
    next->closeWriteChannel();
    QVERIFY(next->waitForFinished(5000));
}

void Tst_singleinstance::simultaneousLaunchesElectOne()
{
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < 6; ++i)
        launches.push_back(launch());
    int primaries = 0;
    int secondaries = 0;
    for (auto &process : launches) {
        const QByteArray role = line(*process);
        primaries += role == "primary";
        secondaries += role == "secondary";
    }
    QCOMPARE(primaries, 1);
    QCOMPARE(secondaries, 5);
    for (auto &process : launches) {
        process->closeWriteChannel();
        QVERIFY(process->waitForFinished(5000));
    }
}

void Tst_singleinstance::runtimeFolderOthersCanWriteIsNotUsed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner"); // needs root
    QTest::newRow("writable by everyone") << 0777 << false;
    QTest::newRow("writable by the group") << 0770 << false;
    QTest::newRow("sticky and writable by everyone, as /tmp") << 01777 << false;
    QTest::newRow("another user's") << 0700 << true;
}

// Another user who can write to the runtime folder plants a lock naming a live process and a
// socket: the launch must not send its request there, and must run as the one instance.
void Tst_singleinstance::runtimeFolderOthersCanWriteIsNotUsed()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    const QByteArray folder = QFile::encodeName(m_runtime->path());
    const QString name = uniqueName("planted");

    QLockFile lock(m_runtime->filePath(name + ".lock"));
    QVERIFY(lock.tryLock(0)); // names this live test process
    QLocalServer planted;
    QVERIFY(planted.listen(m_runtime->filePath(name + ".socket")));
    if (otherOwner) {
        if (::getuid() != 0)
            QSKIP("needs root to give the folder to another user");
        QCOMPARE(::chown(folder.constData(), nobody, nobody), 0);
    }
    QCOMPARE(::chmod(folder.constData(), static_cast<mode_t>(mode)), 0);

    qputenv("XDG_RUNTIME_DIR", folder);
    const QString used = SingleInstance::runtimeFolder();
    qunsetenv("XDG_RUNTIME_DIR");
    QVERIFY(!used.isEmpty());
    QVERIFY(used != m_runtime->path());

    auto process = launch(name);
    QCOMPARE(line(*process), QByteArray("primary"));
    QVERIFY(!planted.hasPendingConnections());
    QVERIFY(!planted.waitForNewConnection(0));
    process->closeWriteChannel();
    QVERIFY(process->waitForFinished(5000));
    QCOMPARE(::chown(folder.constData(), ::getuid(), ::getgid()), 0);
}

// A socket by the right name that is not ours (another user's file) is not asked: the launch
// waits its bounded time for an answer and then runs on its own.
void Tst_singleinstance::socketOfAnotherUserIsNotAsked()
{
    if (::getuid() != 0)
        QSKIP("needs root to give the socket to another user");
    auto first = launch();
    QCOMPARE(line(*first), QByteArray("primary"));
    const QByteArray socket = QFile::encodeName(m_runtime->filePath("t.socket"));
    QCOMPARE(::chown(socket.constData(), nobody, nobody), 0);

    auto second = launch();
    QCOMPARE(line(*second), QByteArray("failed"));
    QVERIFY(second->waitForFinished(5000));
    first->closeWriteChannel();
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(!first->readAllStandardOutput().contains("activated"));
}

QTEST_GUILESS_MAIN(Tst_singleinstance)
#include "tst_singleinstance.moc"
