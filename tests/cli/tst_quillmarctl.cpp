#include "ListeningFixture.h"
#include "ProgramRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// quillmarctl as a user runs it: the real binary, real listeners, its own HOME and config.
class Tst_quillmarctl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void help();
    void listJson_data();
    void listJson();
    void tableMarksPinnedAndSearches();
    void watchRedrawsUntilInterrupted_data();
    void watchRedrawsUntilInterrupted();

private:
    using Run = ProgramRun;
    Run run(const QStringList &arguments);
    QProcessEnvironment environment() const;

    QTemporaryDir m_home;
    QString m_project;
    std::unique_ptr<ListeningFixture> m_web;   // answers HTTP
    std::unique_ptr<ListeningFixture> m_quiet; // listens, never answers
};

void Tst_quillmarctl::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_project = m_home.filePath("shop-front");
    QVERIFY(QDir().mkpath(m_project));
    QFile package(m_project + "/package.json");
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(R"({"name": "@acme/shop-front", "dependencies": {"next": "14", "react": "18"}})");
    package.close();

    ListeningFixture::Options web;
    web.command = "node";
    web.addresses = {"127.0.0.1:0"};
    web.workingDirectory = m_project;
    web.http = true;
    m_web = ListeningFixture::start(web);
    QVERIFY(m_web);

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
    settings.write("[General]\npinnedPorts=" + QByteArray::number(m_quiet->port()) + ", 1\n");
}

QProcessEnvironment Tst_quillmarctl::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath(".config"));
    return env;
}

Tst_quillmarctl::Run Tst_quillmarctl::run(const QStringList &arguments)
{
    return ProgramRun::of(QStringLiteral(QUILLMARCTL), arguments, environment());
}

void Tst_quillmarctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown flag") << QStringList{"list", "--bogus"};
    QTest::newRow("unknown sort") << QStringList{"list", "--sort", "Port"};
    QTest::newRow("unknown source") << QStringList{"list", "--source", "netstat"};
    QTest::newRow("missing value") << QStringList{"list", "--sort"};
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("json is for list") << QStringList{"watch", "--json"};
}

void Tst_quillmarctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.count('\n'), 1);
}

void Tst_quillmarctl::help()
{
    const Run r = run({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("list"));
    QVERIFY(r.out.contains("--json"));
}

void Tst_quillmarctl::listJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("probed");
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

    QHash<qint32, QJsonObject> byPid;
    for (const QJsonValue &value : doc.array())
        byPid.insert(value["pid"].toInt(), value.toObject());

    const QJsonObject web = byPid.value(m_web->pid());
    QCOMPARE(web["id"].toString(), QStringLiteral("%1-%2").arg(m_web->pid()).arg(m_web->port()));
    QCOMPARE(web["port"].toInteger(), m_web->port());
    QCOMPARE(web["command"].toString(), QStringLiteral("node"));
    QCOMPARE(web["displayName"].toString(), QStringLiteral("Shop Front"));
    QCOMPARE(web["framework"].toString(), QStringLiteral("Next.js"));
    QCOMPARE(web["folderPath"].toString(), m_project);
    QCOMPARE(web["prettyFolder"].toString(), QStringLiteral("~/shop-front"));
    QCOMPARE(web["url"].toString(), QStringLiteral("http://localhost:%1").arg(m_web->port()));
    QCOMPARE(web["pinned"].toBool(), false);
    QVERIFY(web["stats"].isObject());
    QVERIFY(web["stats"]["memoryMB"].toDouble() > 0.0);
    QVERIFY(!web["stats"]["uptimeText"].toString().isEmpty());
    if (probed) {
        QCOMPARE(web["health"]["state"].toString(), QStringLiteral("healthy"));
        QCOMPARE(web["health"]["status"].toInt(), 204);
        QVERIFY(web["health"]["ms"].isDouble());
    } else {
        QCOMPARE(web["health"].toObject(), (QJsonObject{{"state", "unknown"}}));
    }

    const QJsonObject quiet = byPid.value(m_quiet->pid());
    // Listening on ::1 only and never answering: refused on 127.0.0.1, then no answer.
    QCOMPARE(quiet["health"]["state"].toString(),
             QLatin1String(probed ? "unreachable" : "unknown"));
    QCOMPARE(quiet["pinned"].toBool(), true);
    QCOMPARE(quiet["prettyFolder"].toString(), QStringLiteral("~"));
    QCOMPARE(quiet["framework"].toString(), QStringLiteral("Server"));
}

void Tst_quillmarctl::tableMarksPinnedAndSearches()
{
    const Run all = run({"list", "--no-probe", "--sort", "name"});
    QCOMPARE(all.exitCode, 0);
    const QList<QByteArray> lines = all.out.split('\n');
    QVERIFY(lines.first().startsWith(" PORT") || lines.first().contains("PORT"));
    QVERIFY(!lines.first().contains("STATUS"));
    // The pinned port comes first, marked.
    QVERIFY2(lines.value(1).trimmed().startsWith("*" + QByteArray::number(m_quiet->port())),
             all.out.constData());

    const Run found = run({"list", "--no-probe", "--search", "  SHOP "});
    QCOMPARE(found.exitCode, 0);
    QVERIFY(found.out.contains("Shop Front"));
    QVERIFY(!found.out.contains(QByteArray::number(m_quiet->port())));

    const Run none = run({"list", "--no-probe", "--search", "no such server anywhere"});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out.count('\n'), 1);
}

void Tst_quillmarctl::watchRedrawsUntilInterrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("kill") << int(SIGTERM);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void Tst_quillmarctl::watchRedrawsUntilInterrupted()
{
    QFETCH(int, signal);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(QUILLMARCTL), {"watch", "--no-probe", "--search", "shop"});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("Shop Front"),
                             20000);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(Tst_quillmarctl)
#include "tst_quillmarctl.moc"
