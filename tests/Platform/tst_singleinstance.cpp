#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Real processes racing for the one slot, as two launches of the app would.
class Tst_singleinstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void secondLaunchActivatesTheFirst();
    void staleLockOfADeadInstance();
    void simultaneousLaunchesElectOne();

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

QTEST_GUILESS_MAIN(Tst_singleinstance)
#include "tst_singleinstance.moc"
