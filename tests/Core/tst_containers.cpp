/*
 * Tests the way from a container engine's reply to the rows of the service list, stage by stage.
 * EngineReply's parsers get raw JSON, and ContainerEngine talks over a socket to a ReplayEngine
 * with scripted replies. ContainerSource turns listings into Service rows with the in-process
 * FakeEngine behind it. The last test joins real requests, ContainerSource, ServiceStore and
 * StopSequence. The JSON helpers in the anonymous namespace build most of the bodies. Sockets, the
 * project folder and the settings file all live in m_dir, under separate names.
 */
#include "Core/ContainerEngine.h"
#include "Core/ContainerSource.h"
#include "Core/EngineReply.h"
#include "Core/ServiceStore.h"
#include "Core/StopSequence.h"
#include "ReplayEngine.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <unistd.h>

using namespace std::chrono_literals;
using EngineReply::Container;

// QTest carries table columns as QVariants, so these column types are made known to the meta-type
// system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(Framework)
Q_DECLARE_METATYPE(ReplayEngine::Reply)

namespace {

// Both ids are 64 lowercase hex digits, the only form the reader test accepts. The naming test
// also expects the first 12 digits of this one as a last-resort name.
const QString idA =
    QStringLiteral("dadf8537929d12f1a6b598fa315ccb15a4ebba6fb338994d9d02ea79d319970f");
const QString idB =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Builds one entry of the engine's container list. A null workingDir or service leaves its label
// out altogether, which is how a container outside compose looks. The name gets the leading slash
// that engines put before it, and the port is published twice, on the IPv4 and the IPv6 wildcard,
// so each caller also exercises the merging of the two.
QByteArray containerJson(const QString &id, const QString &name, qint64 port,
                         const QString &workingDir = QString(), const QString &service = QString(),
                         const QString &state = QStringLiteral("running"))
{
    QJsonObject labels;
    if (!workingDir.isNull())
        labels.insert(QStringLiteral("com.docker.compose.project.working_dir"), workingDir);
    if (!service.isNull())
        labels.insert(QStringLiteral("com.docker.compose.service"), service);
    const QJsonArray ports{
        QJsonObject{{"IP", "0.0.0.0"}, {"PrivatePort", 80}, {"PublicPort", port}, {"Type", "tcp"}},
        QJsonObject{{"IP", "::"}, {"PrivatePort", 80}, {"PublicPort", port}, {"Type", "tcp"}},
    };
    const QJsonObject object{{"Id", id},         {"Names", QJsonArray{u'/' + name}},
                             {"Image", "web:1"}, {"State", state},
                             {"Ports", ports},   {"Labels", labels}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Joins the entries as text, so a test can cut the result at any byte; no entries give "[]".
QByteArray list(const QList<QByteArray> &containers)
{
    return '[' + containers.join(',') + ']';
}

// The time is pasted in without escaping: malformed dates are fine, but a quote would break the
// JSON.
QByteArray inspectJson(const QString &startedAt)
{
    return R"({"State":{"Status":"running","StartedAt":")" + startedAt.toUtf8() + R"("}})";
}

// An engine answering from a table of paths, counting what it was asked.
struct FakeEngine
{
    // Keyed by path alone, so each socket and method gets the same answer. That lets one
    // FakeEngine play two engines with the same containers.
    QHash<QByteArray, ContainerEngine::Reply> replies;
    // One line per request, as "socket method path", in the order they came.
    QList<QByteArray> asked;
    // Guards both members above, so requests may come from another thread while the test changes
    // the answers.
    std::mutex mutex;

    // The returned function keeps a pointer to this object, so the engine must outlive the source
    // that calls it. The tests declare the engine first, so it is destroyed last.
    ContainerSource::Request request()
    {
        return [this](const QString &socket, const QByteArray &method, const QByteArray &path) {
            const std::lock_guard lock(mutex);
            asked.append(socket.toUtf8() + ' ' + method + ' ' + path);
            // A path with no entry yields a default Reply, the same thing fail() stores, so a test
            // that sets no inspect answer gets a failed inspection.
            return replies.value(path);
        };
    }
    // Replaces an earlier answer for the path, which is how a test changes what the engine says
    // between two scans.
    void answer(const QByteArray &path, const QByteArray &body, long status = 200)
    {
        const std::lock_guard lock(mutex);
        replies.insert(path, ContainerEngine::Reply{true, status, body});
    }
    void fail(const QByteArray &path)
    {
        const std::lock_guard lock(mutex);
        replies.insert(path, ContainerEngine::Reply{});
    }
    // Matches the end of the line, so requests for one path are counted across sockets and
    // methods.
    qsizetype count(const QByteArray &what)
    {
        const std::lock_guard lock(mutex);
        return std::count_if(asked.begin(), asked.end(),
                             [&](const QByteArray &line) { return line.endsWith(what); });
    }
};

} // namespace

class TestContainers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reader_data();
    void reader();
    void startedAt_data();
    void startedAt();
    void request_data();
    void request();
    void stopRequest();
    void naming_data();
    void naming();
    void lastAnswerKeptForAWhile();
    void oneRowPerContainerAcrossEngines();
    void engineSockets();
    void stopHoldsTheRows_data();
    void stopHoldsTheRows();

private:
    // One folder for the whole run. naming_data and naming both derive the project's path from it,
    // so the expected folder and the one created are the same.
    QTemporaryDir m_dir;
};

void TestContainers::reader_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<qint64>>("ports"); // of the first container
    QTest::addColumn<qsizetype>("nameSize");  // of the first container

    // "shop-frontend-1" has 15 characters. A size of 15 in the row below therefore also shows that
    // the leading slash is gone.
    const QByteArray compose = containerJson(idA, QStringLiteral("shop-frontend-1"), 40200,
                                             QStringLiteral("/srv/shop"), QStringLiteral("web"));
    QTest::newRow("IPv4 and IPv6 wildcards give one port")
        << list({compose}) << true << QStringList{idA} << QList<qint64>{40200} << qsizetype(15);
    QTest::newRow("only published TCP ports on local hosts")
        << QByteArray(R"([{"Id":")" + idA.toUtf8() +
                      R"(","Ports":[)"
                      R"({"PrivatePort":443,"Type":"tcp"},)"
                      R"({"IP":"0.0.0.0","PrivatePort":53,"PublicPort":5353,"Type":"udp"},)"
                      R"({"IP":"192.0.2.7","PrivatePort":80,"PublicPort":8081,"Type":"tcp"},)"
                      R"({"IP":"127.0.0.1","PrivatePort":80,"PublicPort":8082,"Type":"tcp"},)"
                      R"({"IP":"::1","PrivatePort":80,"PublicPort":8083,"Type":"tcp"},)"
                      R"({"IP":"0.0.0.0","PrivatePort":80,"PublicPort":70000,"Type":"tcp"},)"
                      R"({"IP":"0.0.0.0","PrivatePort":80,"PublicPort":80.5,"Type":"tcp"},)"
                      R"({"IP":"0.0.0.0","PrivatePort":80,"PublicPort":"81","Type":"tcp"}]}])")
        << true << QStringList{idA} << QList<qint64>{8082, 8083} << qsizetype(0);
    // The id becomes part of a request path, so anything but 64 lowercase hex digits goes: a path,
    // upper case, three characters, and 65 characters. Only idB is left.
    QTest::newRow("ids we may not put into a path are dropped")
        << list({containerJson(QStringLiteral("../../../images/x"), "a", 1),
                 containerJson(idA.toUpper(), "b", 2), containerJson(QStringLiteral("abc"), "c", 3),
                 containerJson(idB + u'0', "d", 4), containerJson(idB, "e", 5)})
        << true << QStringList{idB} << QList<qint64>{5} << qsizetype(1);
    // The name has 5007 characters before the cut, and only the length after it is checked.
    QTest::newRow("control characters are kept, long names are cut")
        << list({containerJson(idA, QStringLiteral("a\u001b[2J\nb") + QString(5000, u'x'), 1)})
        << true << QStringList{idA} << QList<qint64>{1} << EngineReply::textCap;
    // An entry without a usable id is skipped, but one with a good id stays even if its names,
    // labels and ports have the wrong type; those then read as empty.
    QTest::newRow("entries of the wrong type are skipped")
        << QByteArray(R"([1,"x",null,{"Id":7},{"Id":")" + idA.toUtf8() +
                      R"(","Names":"x","Labels":[],"Ports":{}}])")
        << true << QStringList{idA} << QList<qint64>{} << qsizetype(0);
    // An empty list is a valid answer, unlike the rows below, which give no value at all.
    // ContainerSource depends on the difference: an unreadable answer leaves the previous
    // containers standing.
    QTest::newRow("no containers")
        << QByteArray("[]") << true << QStringList{} << QList<qint64>{} << qsizetype(0);
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << false << QStringList{}
                              << QList<qint64>{} << qsizetype(0);
    QTest::newRow("an object, not a list") << QByteArray(R"({"message":"page not found"})") << false
                                           << QStringList{} << QList<qint64>{} << qsizetype(0);
    // A truncated list is refused as a whole, not read up to the cut.
    QTest::newRow("cut short") << list({compose}).left(100) << false << QStringList{}
                               << QList<qint64>{} << qsizetype(0);
    QTest::newRow("empty") << QByteArray() << false << QStringList{} << QList<qint64>{}
                           << qsizetype(0);
}

void TestContainers::reader()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(QStringList, ids);
    QFETCH(QList<qint64>, ports);
    QFETCH(qsizetype, nameSize);

    const std::optional<QList<Container>> containers = EngineReply::parseContainers(reply);
    QCOMPARE(containers.has_value(), valid);
    // An invalid reply has nothing more to compare, and reading the empty optional would be
    // undefined.
    if (!containers)
        return;
    QStringList got;
    for (const Container &container : *containers)
        got << container.id;
    QCOMPARE(got, ids);
    // The last two columns describe the first container, and front() must not be called on an
    // empty list.
    if (containers->isEmpty())
        return;
    QCOMPARE(containers->front().ports, ports);
    QCOMPARE(containers->front().name.size(), nameSize);
}

void TestContainers::startedAt_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<qint64>>("seconds");

    // The expected value is in whole seconds, so the .726283514 in the first row is dropped. The
    // second row is an hour later on the clock but one hour ahead of UTC, hence the same instant.
    const qint64 at = QDateTime(QDate(2026, 12, 19), QTime(5, 17, 58), Qt::UTC).toSecsSinceEpoch();
    QTest::newRow("UTC with nanoseconds")
        << inspectJson(QStringLiteral("2026-12-19T05:17:58.726283514Z")) << std::optional(at);
    QTest::newRow("an offset") << inspectJson(QStringLiteral("2026-12-19T06:17:58+01:00"))
                               << std::optional(at);
    // Year 1 is a well-formed date, yet it must give no start time; otherwise the uptime would
    // come to some two thousand years.
    QTest::newRow("the engine's zero time")
        << inspectJson(QStringLiteral("0001-01-01T00:00:00Z")) << std::optional<qint64>();
    // Without a zone the instant is ambiguous, so the text is refused and not taken as local time.
    QTest::newRow("no zone") << inspectJson(QStringLiteral("2026-12-19T05:17:58"))
                             << std::optional<qint64>();
    QTest::newRow("trailing text")
        << inspectJson(QStringLiteral("2026-12-19T05:17:58Zjunk")) << std::optional<qint64>();
    QTest::newRow("no such day") << inspectJson(QStringLiteral("2026-02-30T05:17:58Z"))
                                 << std::optional<qint64>();
    QTest::newRow("short") << inspectJson(QStringLiteral("2026-12")) << std::optional<qint64>();
    QTest::newRow("a number") << QByteArray(R"({"State":{"StartedAt":12}})")
                              << std::optional<qint64>();
    QTest::newRow("not JSON") << QByteArray("{") << std::optional<qint64>();
}

void TestContainers::startedAt()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<qint64>, seconds);
    QCOMPARE(EngineReply::parseStartedAt(reply), seconds);
}

void TestContainers::request_data()
{
    QTest::addColumn<ReplayEngine::Reply>("reply");
    QTest::addColumn<bool>("answered");

    const QByteArray good = ReplayEngine::http(200, "[]");
    QTest::newRow("a reply") << ReplayEngine::Reply{good} << true;
    // "answered" tells only whether a complete HTTP reply arrived. The status is left for the
    // caller to judge.
    QTest::newRow("an error status is an answer")
        << ReplayEngine::Reply{ReplayEngine::http(500, R"({"message":"x"})")} << true;
    // Five MiB of blanks is over the limit, and the reply then counts as none, not as a shortened
    // body.
    QTest::newRow("over the cap") << ReplayEngine::Reply{ReplayEngine::http(
                                         200, QByteArray(5 * 1024 * 1024, ' '))}
                                  << false;
    QTest::newRow("headers without end")
        << ReplayEngine::Reply{"HTTP/1.1 200 OK\r\n" + QByteArray(100 * 1024, 'X')} << false;
    // The body is complete and valid JSON, so only the time it takes can make this row fail.
    QTest::newRow("slower than the deadline")
        << ReplayEngine::Reply{ReplayEngine::http(200, QByteArray(100, ' ') + "[]"), 100ms, 1}
        << false;
    QTest::newRow("never answers") << ReplayEngine::Reply{{}, 0ms, 0, true} << false;
    // One byte is missing, the closing bracket of "[]". A partial body must not pass as an answer.
    QTest::newRow("cut short") << ReplayEngine::Reply{good.left(good.size() - 1)} << false;
    QTest::newRow("not HTTP") << ReplayEngine::Reply{"\x01\x02 hello\r\n\r\n"} << false;
    QTest::newRow("closed at once") << ReplayEngine::Reply{} << false;
}

void TestContainers::request()
{
    QFETCH(ReplayEngine::Reply, reply);
    QFETCH(bool, answered);

    const QString socket = m_dir.filePath(QStringLiteral("replay.sock"));
    ReplayEngine engine(socket, {reply});
    // Checked first, since an engine that failed to open its socket would look like one that never
    // answers, and the failing rows would pass for the wrong reason.
    QVERIFY(engine.isListening());
    QElapsedTimer clock;
    clock.start();
    const ContainerEngine::Reply got = ContainerEngine::request(socket, "GET", "/containers/json");
    QCOMPARE(got.answered, answered);
    // The limit is well above the deadline so that a slow machine does not fail the test, while a
    // request that hangs still does.
    QVERIFY2(clock.elapsed() < 10000, "bounded by the 2 s deadline");
    // The caller's path has no API version; request() puts /v1.41 in front. value(0) gives an
    // empty array if no request came, so the comparison fails without an out-of-range access.
    QCOMPARE(engine.requests().value(0), QByteArray("GET /v1.41/containers/json HTTP/1.1"));
}

void TestContainers::stopRequest()
{
    const QString socket = m_dir.filePath(QStringLiteral("stop.sock"));
    ReplayEngine engine(socket, {{ReplayEngine::http(204, {})}});
    QVERIFY(engine.isListening());
    const ContainerEngine::Reply reply = ContainerEngine::stop(socket, idA);
    QVERIFY(reply.answered);
    QCOMPARE(reply.status, 204);
    // t=10 is the number of seconds the engine lets the container end by itself before killing it.
    QCOMPARE(engine.requests(),
             QList<QByteArray>{"POST /v1.41/containers/" + idA.toUtf8() + "/stop?t=10 HTTP/1.1"});
    // An id that would change the path is never sent.
    QVERIFY(!ContainerEngine::stop(socket, QStringLiteral("../../x")).answered);
    QVERIFY(!ContainerEngine::stop(socket, idA + QStringLiteral("/../../x")).answered);
    // An unanswered result alone would not prove that nothing was sent; the unchanged request
    // count does.
    QCOMPARE(engine.requests().size(), 1);
}

// The rows walk down the order in which a name is chosen: the project in the compose folder, that
// folder's own name, the compose service, the container's name and finally the first 12 digits of
// the id. A folder that is refused counts as missing, so the choice moves on to the service.
void TestContainers::naming_data()
{
    QTest::addColumn<QString>("workingDir"); // "@" stands for a project folder of the test's
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("folder");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<Framework>("framework");

    const QString project = m_dir.filePath(QStringLiteral("shop"));
    // The title comes from the project's package.json: "@acme/shop-front" loses its scope and
    // becomes "Shop Front". The file lists both next and react, and next is the framework
    // reported.
    QTest::newRow("from the compose project's folder")
        << QStringLiteral("@") << QStringLiteral("web") << QStringLiteral("shop-web-1")
        << std::optional(project) << QStringLiteral("Shop Front") << Framework::next;
    QTest::newRow("any readable folder, as named")
        << QStringLiteral("/etc") << QStringLiteral("web") << QStringLiteral("shop-web-1")
        << std::optional(QStringLiteral("/etc")) << QStringLiteral("etc") << Framework::docker;
    QTest::newRow("a relative folder is none")
        << QStringLiteral("shop") << QStringLiteral("web") << QStringLiteral("shop-web-1")
        << std::optional<QString>() << QStringLiteral("web") << Framework::docker;
    QTest::newRow("a folder that is not there")
        << QStringLiteral("/nonexistent/shop") << QStringLiteral("web")
        << QStringLiteral("shop-web-1") << std::optional<QString>() << QStringLiteral("web")
        << Framework::docker;
    // The path leads to the existing project folder, yet it is refused for its ".." part.
    QTest::newRow("a name through ..")
        << project + QStringLiteral("/../shop") << QStringLiteral("web")
        << QStringLiteral("shop-web-1") << std::optional<QString>() << QStringLiteral("web")
        << Framework::docker;
    // With no service label either, the container's own name is used.
    QTest::newRow("a control character in the folder")
        << project + QStringLiteral("\n") << QString() << QStringLiteral("shop-web-1")
        << std::optional<QString>() << QStringLiteral("shop-web-1") << Framework::docker;
    QTest::newRow("a plain file") << project + QStringLiteral("/package.json") << QString()
                                  << QStringLiteral("cache") << std::optional<QString>()
                                  << QStringLiteral("cache") << Framework::docker;
    QTest::newRow("no labels, no name")
        << QString() << QString() << QString() << std::optional<QString>()
        << QStringLiteral("dadf8537929d") << Framework::docker;
}

void TestContainers::naming()
{
    QFETCH(QString, workingDir);
    QFETCH(QString, service);
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, folder);
    QFETCH(QString, displayName);
    QFETCH(Framework, framework);

    const QString project = m_dir.filePath(QStringLiteral("shop"));
    QVERIFY(QDir().mkpath(project));
    QFile package(project + QStringLiteral("/package.json"));
    // The test runs once per row in the same folder, so the file is truncated and written anew
    // each time.
    QVERIFY(package.open(QIODevice::WriteOnly | QIODevice::Truncate));
    package.write(R"({"name":"@acme/shop-front","dependencies":{"next":"14","react":"18"}})");
    package.close();
    if (workingDir == u"@")
        workingDir = project;

    FakeEngine engine;
    engine.answer("/containers/json", list({containerJson(idA, name, 40200, workingDir, service)}));
    engine.answer("/containers/" + idA.toUtf8() + "/json",
                  inspectJson(QDateTime::currentDateTimeUtc().addSecs(-90).toString(Qt::ISODate)));
    // The socket path is only a label here: FakeEngine records it and does not open it.
    ContainerSource source([] { return QStringList{QStringLiteral("/e.sock")}; }, engine.request());
    const QList<Service> services = source.services();
    QCOMPARE(services.size(), 1);
    const Service &row = services.front();
    QCOMPARE(row.folderPath, folder);
    QCOMPARE(row.displayName, displayName);
    QCOMPARE(row.framework, framework);
    // Pid 0 marks a row without a process of its own, in line with hasProcess() below.
    QCOMPARE(row.pid, 0);
    QCOMPARE(row.port, 40200);
    QCOMPARE(row.command, QStringLiteral("web:1"));
    // The row's id is built from the container's id and the port.
    QCOMPARE(row.id(), QStringLiteral("container:") + idA + QStringLiteral("-40200"));
    QVERIFY(!row.hasProcess());
    // The stats are there for the uptime; usageKnown stays false because no usage was measured.
    QVERIFY(row.stats);
    QVERIFY(!row.stats->usageKnown);
    // The container started 90 seconds ago. The bounds leave a second for rounding below and
    // plenty for a slow run above.
    QVERIFY2(row.stats->uptimeSeconds >= 89 && row.stats->uptimeSeconds < 200,
             qPrintable(QString::number(row.stats->uptimeSeconds)));
}

void TestContainers::lastAnswerKeptForAWhile()
{
    FakeEngine engine;
    engine.answer("/containers/json", list({containerJson(idA, "a", 3000)}));
    // The last argument is how long the last good answer stands in for failed ones. No inspect
    // answer is set, so the container must be listed even when its inspection fails.
    ContainerSource source([] { return QStringList{QStringLiteral("/e.sock")}; }, engine.request(),
                           500ms);
    QCOMPARE(source.services().size(), 1);
    engine.fail("/containers/json");
    QCOMPARE(source.services().size(), 1); // one failed answer: the last one stands
    // A body that cannot be read counts as a failure, just like no answer.
    engine.answer("/containers/json", "not json");
    QCOMPARE(source.services().size(), 1);
    // 700 ms is safely past the 500 ms limit. The assertions before it must run within that limit,
    // so no wait belongs between them.
    QTest::qWait(700);
    QCOMPARE(source.services().size(), 0); // failing for longer: its containers leave
    engine.answer("/containers/json", list({containerJson(idA, "a", 3000)}));
    QCOMPARE(source.services().size(), 1);
}

void TestContainers::oneRowPerContainerAcrossEngines()
{
    FakeEngine engine;
    engine.answer("/containers/json",
                  list({containerJson(idA, "a", 3000), containerJson(idB, "b", 3001)}));
    engine.answer("/containers/" + idA.toUtf8() + "/json", inspectJson("2026-12-19T05:17:58Z"));
    engine.answer("/containers/" + idB.toUtf8() + "/json", inspectJson("2026-12-19T05:17:58Z"));
    // Two sockets of one engine (or two engines that share a store): each container once.
    ContainerSource source(
        [] {
            return QStringList{QStringLiteral("/one.sock"), QStringLiteral("/two.sock")};
        },
        engine.request());
    QList<Service> services = source.services();
    QCOMPARE(services.size(), 2);
    // Both sockets list the container, and the first one in the list becomes its engine.
    QCOMPARE(services[0].container->engine, QStringLiteral("/one.sock"));
    // The second scan is for the count below: two scans over two sockets could make four
    // inspections of each container, but one is expected.
    services = source.services();
    QCOMPARE(services.size(), 2);
    // Inspected once per container while its state stays; again after a change.
    QCOMPARE(engine.count("/containers/" + idA.toUtf8() + "/json"), 1);
    // Only idA changes state, from running to restarting. Its count must rise to 2 while idB's
    // stays at 1.
    engine.answer("/containers/json",
                  list({containerJson(idA, "a", 3000, {}, {}, QStringLiteral("restarting")),
                        containerJson(idB, "b", 3001)}));
    QCOMPARE(source.services().size(), 2);
    QCOMPARE(engine.count("/containers/" + idA.toUtf8() + "/json"), 2);
    QCOMPARE(engine.count("/containers/" + idB.toUtf8() + "/json"), 1);
}

void TestContainers::engineSockets()
{
    const ContainerEngine::Candidates local = ContainerEngine::candidates(
        QStringLiteral("unix:///srv/d.sock"), QStringLiteral("/run/user/1000"));
    QCOMPARE(local.sockets,
             (QStringList{QStringLiteral("/srv/d.sock"), QStringLiteral("/var/run/docker.sock"),
                          QStringLiteral("/run/user/1000/docker.sock"),
                          QStringLiteral("/run/user/1000/podman/podman.sock"),
                          QStringLiteral("/run/podman/podman.sock")}));
    QVERIFY(local.remoteHost.isEmpty());
    // A remote engine is not contacted; without a runtime folder of ours, no per-user socket.
    const ContainerEngine::Candidates remote =
        ContainerEngine::candidates(QStringLiteral("tcp://10.0.0.5:2375"), QString());
    // The address is handed back in remoteHost and does not appear among the sockets.
    QCOMPARE(remote.remoteHost, QStringLiteral("tcp://10.0.0.5:2375"));
    QCOMPARE(remote.sockets, (QStringList{QStringLiteral("/var/run/docker.sock"),
                                          QStringLiteral("/run/podman/podman.sock")}));

    // Only sockets, each once.
    const QString socket = m_dir.filePath(QStringLiteral("engine.sock"));
    ReplayEngine engine(socket, {{ReplayEngine::http(200, "[]")}});
    QVERIFY(engine.isListening());
    const QString link = m_dir.filePath(QStringLiteral("link.sock"));
    QVERIFY(QFile::link(socket, link));
    // An ordinary file with a socket's name: the file's type has to decide, not its ending.
    QFile plain(m_dir.filePath(QStringLiteral("plain.sock")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // Five candidates, one result: the relative path, the plain file and the missing one are
    // dropped, and the link leads to a socket already in the list.
    QCOMPARE(ContainerEngine::reachable({QStringLiteral("relative.sock"), plain.fileName(), socket,
                                         link, m_dir.filePath(QStringLiteral("missing.sock"))}),
             QStringList{socket});
}

void TestContainers::stopHoldsTheRows_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("listedAfter"); // what the engine lists after its answer
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<StopSequence::ContainerOutcome>("outcome");

    QTest::newRow("stopped") << 204 << false << false << StopSequence::ContainerOutcome::stopped;
    // The engine confirms the stop but still lists the container. The row must stay away, so the
    // confirmation has to outweigh the list.
    QTest::newRow("stopped, but an old list has it still")
        << 204 << true << false << StopSequence::ContainerOutcome::stopped;
    QTest::newRow("not running") << 304 << false << false
                                 << StopSequence::ContainerOutcome::notRunning;
    QTest::newRow("no such container")
        << 404 << false << false << StopSequence::ContainerOutcome::gone;
    // The one outcome that leaves the container running, so its row has to return.
    QTest::newRow("refused") << 500 << true << true << StopSequence::ContainerOutcome::refused;
}

void TestContainers::stopHoldsTheRows()
{
    QFETCH(int, status);
    QFETCH(bool, listedAfter);
    QFETCH(bool, comesBack);
    QFETCH(StopSequence::ContainerOutcome, outcome);

    const QString socket = m_dir.filePath(QStringLiteral("store.sock"));
    const QByteArray running =
        ReplayEngine::http(200, list({containerJson(idA, QStringLiteral("shop-frontend-1"), 40200),
                                      containerJson(idB, QStringLiteral("db"), 5432)}));
    const QByteArray after =
        listedAfter
            ? running
            : ReplayEngine::http(200, list({containerJson(idB, QStringLiteral("db"), 5432)}));
    const QByteArray inspect = ReplayEngine::http(200, inspectJson("2026-12-19T05:17:58Z"));
    // List, two inspections, the stop, then lists.
    ReplayEngine engine(
        socket,
        {{running}, {inspect}, {inspect}, {ReplayEngine::http(status, {}), 300ms, 20}, {after}});
    QVERIFY(engine.isListening());

    // Shared because the store's scanner keeps a copy of the pointer, so the source lives as long
    // as the scanner does.
    auto containers = std::make_shared<ContainerSource>(
        [socket] { return QStringList{socket}; },
        [](const QString &path, const QByteArray &method, const QByteArray &request) {
            return ContainerEngine::request(path, method, request);
        });
    ServiceStore::Dependencies deps;
    // No processes are reported, so each row in the store comes from the engine.
    deps.scanner = [] { return QList<Service>{}; };
    deps.containerScanner = [containers] { return containers->services(); };
    deps.settings =
        std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    // Far longer than the test, so a timed refresh does not use up a scripted reply out of turn.
    deps.autoRefreshInterval = 1h;
    ServiceStore store(std::move(deps));
    QFutureWatcher<void> first;
    first.setFuture(store.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 10000);
    QCOMPARE(store.services().size(), 2);
    // The order of the rows is not assumed; the one that is not on the database's port 5432 is the
    // one to stop.
    const Service shop =
        store.services().front().port == 5432 ? store.services().back() : store.services().front();

    // Empty until the callback has run, which tells "not finished yet" apart from each real
    // outcome.
    std::optional<StopSequence::ContainerOutcome> got;
    StopSequence::runContainer(store, shop, [&](StopSequence::ContainerOutcome o) { got = o; });
    // Away at once, and while the engine works, whatever a refresh lists meanwhile.
    QCOMPARE(store.services().size(), 1);
    // The hold is kept by container id, so it also covers a row that a new scan creates for the
    // same container.
    QVERIFY(store.isContainerHeld(idA));
    QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 20000);
    QCOMPARE(*got, outcome);
    const auto listed = [&] {
        const QList<Service> &services = store.services();
        return std::any_of(services.begin(), services.end(),
                           [](const Service &s) { return s.container && s.container->id == idA; });
    };
    QCOMPARE(listed(), comesBack);
    // And so it stays at the next refresh.
    QFutureWatcher<void> next;
    // A refresh rebuilds the rows from the engine's current list, which in the second row still
    // contains the stopped container.
    next.setFuture(store.refresh());
    QTRY_VERIFY_WITH_TIMEOUT(next.isFinished(), 10000);
    QCOMPARE(listed(), comesBack);
    const QList<QByteArray> requests = engine.requests();
    // Shows that the outcome came after a real stop request and not from hiding the row alone.
    QVERIFY(std::any_of(requests.begin(), requests.end(),
                        [](const QByteArray &line) { return line.startsWith("POST "); }));
}

QTEST_GUILESS_MAIN(TestContainers)
#include "tst_containers.moc"
