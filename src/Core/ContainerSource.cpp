/*
 * Turns the containers of the reachable engines into services, one per published port. services()
 * asks the engines in parallel, falls back on an engine's last list while that is recent enough,
 * looks up start times, and builds the rows with folderOf() and serviceFor(). m_engines and
 * m_startedAt carry over from one pass to the next; each pass replaces them with what it used, so
 * vanished engines and containers drop out. The mutex is held for the whole pass, so a second
 * caller waits for the first.
 */
#include "Core/ContainerSource.h"

#include "Core/ProjectDetector.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Inspecting new containers stops once an engine's pass took this long; the rest are inspected
// by later scans and show no uptime until then.
constexpr qint64 inspectBudgetMs = 2000;

} // namespace

ContainerSource::ContainerSource()
    : ContainerSource(&ContainerEngine::sockets,
                      [](const QString &socket, const QByteArray &method, const QByteArray &path) {
                          // Wrapped in a lambda so that the default deadline and cap apply; a
                          // function pointer would lose them.
                          return ContainerEngine::request(socket, method, path);
                      })
{}

// `request` is called from several threads at once during a pass, so it must allow that.
ContainerSource::ContainerSource(Sockets sockets, Request request,
                                 std::chrono::milliseconds staleAfter)
    : m_sockets(std::move(sockets)), m_request(std::move(request)), m_staleAfter(staleAfter)
{}

// Comparing with the cleaned path refuses relative steps, doubled slashes and a trailing slash:
// "/srv/app" passes, "/srv/app/" and "/srv/x/../app" do not.
std::optional<QString> ContainerSource::folderOf(const QString &workingDir)
{
    if (!workingDir.startsWith(u'/') || QDir::cleanPath(workingDir) != workingDir)
        return std::nullopt;
    // A name that does not survive the round trip through the file system's bytes names some
    // other folder.
    const QByteArray name = QFile::encodeName(workingDir);
    // A NUL would end the C string early, and stat() would then check a different, shorter path.
    if (QFile::decodeName(name) != workingDir || name.contains('\0'))
        return std::nullopt;
    if (std::any_of(workingDir.begin(), workingDir.end(),
                    [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return std::nullopt;
    struct stat info
    {};
    // Reading lists the folder's entries and the execute right lets us reach them; both are needed
    // to look inside.
    if (::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::access(name.constData(), R_OK | X_OK) != 0)
        return std::nullopt;
    return workingDir;
}

Service ContainerSource::serviceFor(const EngineReply::Container &container, qint64 port,
                                    const QString &engine, const std::optional<QString> &folder,
                                    std::optional<qint64> startedAt, qint64 now)
{
    Service service;
    // No process id is known for a container, so 0 stands in; the container reference below
    // identifies the row instead.
    service.pid = 0;
    service.port = port;
    service.command = container.image;
    service.folderPath = folder;
    // The image decides the framework only where the project does not.
    const ProjectDetector::Result detected = ProjectDetector::detect(container.image, folder);
    // Falls from the project's name to the compose service, the container's name and last the
    // short id. parseContainers() admits no id under 12 characters, so the row always gets some
    // text from it.
    if (folder)
        service.displayName = detected.name;
    else if (!container.composeService.isEmpty())
        service.displayName = container.composeService;
    else if (!container.name.isEmpty())
        service.displayName = container.name;
    else
        service.displayName = container.id.left(12);
    service.framework =
        detected.framework == Framework::generic ? Framework::docker : detected.framework;
    service.health = Health::unknown();
    // A start time ahead of our clock counts as 0: started at 1000, a scan at 1090 shows 90 s and
    // one at 995 shows 0. Only the uptime is known here, hence usageKnown is false.
    if (startedAt) {
        ProcessStats stats;
        stats.uptimeSeconds = std::max<qint64>(0, now - *startedAt);
        stats.usageKnown = false;
        service.stats = stats;
    }
    service.container = ContainerRef{container.id, container.name, engine};
    return service;
}

QList<Service> ContainerSource::services()
{
    const std::lock_guard lock(m_mutex);
    const QStringList sockets = m_sockets();

    // Every engine at once: each is bounded by its own deadline, so the pass is too.
    std::vector<std::future<ContainerEngine::Reply>> replies;
    replies.reserve(size_t(sockets.size()));
    // The async policy gives each request its own thread; the default policy could put it off
    // until get() and run them one after another.
    for (const QString &socket : sockets)
        replies.push_back(std::async(std::launch::async, [this, socket] {
            return m_request(socket, "GET", "/containers/json");
        }));

    struct Found
    {
        EngineReply::Container container;
        QString engine;
    };
    QList<Found> found;
    QSet<QString> seenIds;
    QHash<QString, Engine> engines;
    // Replies are taken in the order of the sockets, not of arrival, so the result does not depend
    // on which engine is faster.
    for (qsizetype i = 0; i < sockets.size(); ++i) {
        const QString &socket = sockets[i];
        const ContainerEngine::Reply reply = replies[size_t(i)].get();
        Engine engine = m_engines.value(socket);
        std::optional<QList<EngineReply::Container>> parsed;
        // Any other status is treated like no answer at all.
        if (reply.answered && reply.status == 200)
            parsed = EngineReply::parseContainers(reply.body);
        // An empty list is a valid answer and clears the engine's rows at once; only an unusable
        // reply falls back on the last list. With the default limit, an engine that last answered
        // 14 s ago keeps its containers and one at 16 s loses them.
        if (parsed) {
            engine.last = parsed;
            engine.answered.start();
        } else if (!engine.last || !engine.answered.isValid() ||
                   engine.answered.elapsed() > m_staleAfter.count()) {
            continue; // forgotten: its containers leave the list
        }
        engines.insert(socket, engine);
        for (const EngineReply::Container &container : std::as_const(*engine.last)) {
            // Without a port there is no row to make. An id seen before is the same container
            // reached through a second socket.
            if (container.ports.isEmpty() || seenIds.contains(container.id))
                continue;
            seenIds.insert(container.id);
            found.append({container, socket});
        }
    }
    m_engines = engines;

    QHash<QString, std::optional<qint64>> startedAt;
    // One budget for all engines together. It is checked before each inspection, so the last one
    // started may run past it.
    QElapsedTimer spent;
    spent.start();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<Service> result;
    for (const Found &entry : std::as_const(found)) {
        const EngineReply::Container &container = entry.container;
        // The state is part of the key, so a container that changes state is inspected again.
        const QString key = container.id + u'/' + container.state;
        auto known = m_startedAt.constFind(key);
        if (known != m_startedAt.constEnd()) {
            startedAt.insert(key, *known);
        } else if (spent.elapsed() < inspectBudgetMs) {
            const ContainerEngine::Reply inspected =
                m_request(entry.engine, "GET", "/containers/" + container.id.toLatin1() + "/json");
            // A start time that cannot be read is stored as absent and not asked for again. A
            // failed request stores nothing, so the next pass retries it.
            if (inspected.answered && inspected.status == 200)
                startedAt.insert(key, EngineReply::parseStartedAt(inspected.body));
        }
        // Checked on disk once per container in each pass, then shared by its ports.
        const std::optional<QString> folder = folderOf(container.composeWorkingDir);
        for (const qint64 port : container.ports)
            result.append(serviceFor(container, port, entry.engine, folder,
                                     startedAt.value(key, std::nullopt), now));
    }
    m_startedAt = startedAt; // only the containers still listed
    // Stable, so rows with the same port keep the order of engines and replies.
    std::stable_sort(result.begin(), result.end(),
                     [](const Service &a, const Service &b) { return a.port < b.port; });
    return result;
}
