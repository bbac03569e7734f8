#include "Core/ServiceStore.h"

#include "Core/Background.h"
#include "Core/ContainerSource.h"
#include "Core/HealthChecker.h"
#include "Core/PortScanner.h"
#include "Core/ScanMemory.h"
#include "Core/SettingsFile.h"
#include "Core/StoredSettings.h"
#include "Core/VisibleList.h"
#include "Platform/linux/BootClockTimer.h"

#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString sortOrderKey = QLatin1String(StoredSettings::sortOrderKey);
const QString pinnedPortsKey = QLatin1String(StoredSettings::pinnedPortsKey);
const QString autoRefreshKey = QLatin1String(StoredSettings::autoRefreshKey);

ServiceStore::Scanner defaultScanner()
{
    // One source and one memory for the store's life, used by one scan at a time: the native
    // source keeps its owner cache between scans, the memory the folders' and processes' facts.
    std::shared_ptr<ListenerSource> source = makeListenerSource(defaultSourceKind());
    auto memory = std::make_shared<ScanMemory>();
    return [source, memory] { return PortScanner::scan(*source, *memory); };
}

ServiceStore::Scanner defaultContainerScanner()
{
    // One for the store's life: it remembers the engines' last answers.
    auto containers = std::make_shared<ContainerSource>();
    return [containers] { return containers->services(); };
}

// Held rows whose engine said it stopped them come back at the latest after this.
constexpr qint64 holdLimitMs = 30000;

// Gives each row of a new list what the probes found for the entry of the same identity in
// the old one: its health, and what its socket speaks while it is the same socket (a new
// socket, or the same pid started anew, is asked afresh). A later entry of the old list wins.
void carryProbeFindings(QList<Service> &fresh, const QList<Service> &old)
{
    QHash<ServiceKey, const Service *> previous;
    for (const Service &service : old)
        previous.insert(service.key(), &service);
    for (Service &service : fresh) {
        const Service *before = previous.value(service.key());
        service.health = before ? before->health : Health::unknown();
        if (before && before->startTime == service.startTime &&
            before->socketInode == service.socketInode)
            service.protocol = before->protocol;
    }
}

} // namespace

// One run of auto refresh. The store holds it and callbacks hold weak pointers, so a cycle still
// under way when its loop is replaced cannot revive it.
struct ServiceStore::Loop
{
    explicit Loop(quint64 loopId) : id(loopId) {}
    const quint64 id;
    bool cancelled = false;
    BootClockTimer timer;
};

// One refresh's probes: done once the last of them is in, or cancelled.
struct ServiceStore::ProbeRound
{
    // Ports still to answer, not rows: two rows on one port count once.
    qsizetype remaining = 0;
    std::function<void()> done;
};

// One refresh: done once the scan's probes and the containers' (when asked) are all in.
struct ServiceStore::Cycle
{
    // Starts at 2 with a container scanner, otherwise at 1. Each share must call finishOne()
    // exactly once, or the refresh ends early or never.
    int remaining = 0;
    bool merged = false; // the scan's list is published
    std::function<void()> done;

    void finishOne()
    {
        if (--remaining == 0)
            done();
    }
};

// One port's probe, for every entry listed on it when the cycle began.
struct ServiceStore::Probe
{
    QList<ServiceKey> keys;
    QFuture<Health> future;
    std::shared_ptr<ProbeRound> round;
};

// Where answers wait for the main thread. A probe's continuation runs on whichever thread
// ends its future and leaves the probe's number here; the first of a run posts one merge, so
// the answers of one pass of the event loop are merged together, with no watcher object and
// its events per probe (at a thousand servers those cost more than the merge).
struct ServiceStore::Inbox
{
    QMutex mutex;
    ServiceStore *store = nullptr; // none once the store is going
    QList<quint64> arrived;

    void arrive(quint64 probe)
    {
        const QMutexLocker lock(&mutex);
        if (!store)
            return;
        arrived.append(probe);
        if (arrived.size() == 1)
            QMetaObject::invokeMethod(store, &ServiceStore::mergeProbeResults,
                                      Qt::QueuedConnection);
    }
    QList<quint64> take()
    {
        const QMutexLocker lock(&mutex);
        return std::exchange(arrived, {});
    }
};

ServiceStore::ServiceStore(QObject *parent) : ServiceStore(Dependencies{}, parent) {}

ServiceStore::ServiceStore(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_scanner(std::move(dependencies.scanner)),
      m_containerScanner(std::move(dependencies.containerScanner)),
      m_prober(std::move(dependencies.prober)), m_readOnlySettings(dependencies.readOnlySettings),
      m_interval(dependencies.autoRefreshInterval), m_inbox(std::make_shared<Inbox>())
{
    m_inbox->store = this;
    if (!m_scanner) {
        m_scanner = defaultScanner();
        if (!m_containerScanner)
            m_containerScanner = defaultContainerScanner();
    }
    if (!m_prober)
        m_prober = [](qint64 port, Protocol speaks) {
            return HealthChecker::check(port, {.speaks = speaks});
        };
    QString path = dependencies.settingsPath.isEmpty() ? SettingsFile::defaultPath()
                                                       : dependencies.settingsPath;
    if (dependencies.settings) {
        // Only its file is used, through our own reader and writer.
        dependencies.settings->sync();
        path = dependencies.settings->fileName();
        dependencies.settings.reset();
    }
    m_settingsFile =
        std::make_unique<SettingsFile>(path, m_readOnlySettings ? SettingsFile::Access::readOnly
                                                                : SettingsFile::Access::readWrite);
    loadSettings();
}

ServiceStore::~ServiceStore()
{
    {
        // Posted merges still waiting are dropped with the object.
        const QMutexLocker lock(&m_inbox->mutex);
        m_inbox->store = nullptr;
    }
    for (Probe *probe : std::as_const(m_probes)) {
        probe->future.cancel();
        delete probe;
    }
}

// Still the last loop's id after cancelAutoRefresh(), which leaves m_loop in place; 0 means that
// no loop was ever started.
quint64 ServiceStore::autoRefreshTask() const
{
    return m_loop ? m_loop->id : 0;
}

bool ServiceStore::isAutoRefreshRunning() const
{
    return m_loop && !m_loop->cancelled;
}

void ServiceStore::loadSettings()
{
    const StoredSettings::Values &stored = m_settingsFile->values();
    // A stored value that names no known order leaves the current order as it is and is not
    // written over.
    if (stored.sortOrder) {
        if (const std::optional<SortOrder> order = SortOrders::fromRawValue(*stored.sortOrder))
            setSortOrder(*order);
    }

    if (const std::optional<QSet<qint64>> &ports = stored.pinnedPorts) {
        const bool changed = *ports != m_pinnedPorts;
        m_pinnedPorts = *ports;
        if (changed)
            Q_EMIT pinnedPortsChanged();
        writePinnedPorts();
    }

    // A stored "on" starts the loop here already, during construction; start() later replaces it
    // with a new one.
    if (stored.autoRefresh)
        setAutoRefresh(*stored.autoRefresh);
}

void ServiceStore::setServices(const QList<Service> &services)
{
    if (services == m_services)
        return;
    m_services = services;
    // The index holds row numbers, so it is void once the rows change. mergeProbeResults() builds
    // it again when it next needs it.
    m_rowsByKey.clear();
    Q_EMIT servicesChanged();
}

void ServiceStore::setIsScanning(bool scanning)
{
    if (scanning == m_isScanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void ServiceStore::setLastUpdated(const QDateTime &when)
{
    if (m_lastUpdated && *m_lastUpdated == when)
        return;
    m_lastUpdated = when;
    Q_EMIT lastUpdatedChanged();
}

void ServiceStore::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

void ServiceStore::setSortOrder(SortOrder order)
{
    const bool changed = order != m_sortOrder;
    m_sortOrder = order;
    if (changed)
        Q_EMIT sortOrderChanged();
    writeSetting(sortOrderKey, SortOrders::rawValue(order).toLatin1());
}

void ServiceStore::setAutoRefresh(bool on)
{
    // Only the signal depends on a change. Switching on what is already on still writes the
    // setting and restarts the loop, with a new id and a full pause.
    const bool changed = on != m_autoRefresh;
    m_autoRefresh = on;
    if (changed)
        Q_EMIT autoRefreshChanged();
    writeSetting(autoRefreshKey, StoredSettings::encodeBool(on));
    if (on)
        startAutoRefresh();
    else
        cancelAutoRefresh();
}

void ServiceStore::writePinnedPorts()
{
    writeSetting(pinnedPortsKey, StoredSettings::encodePinnedPorts(m_pinnedPorts));
}

void ServiceStore::writeSetting(const QString &key, const QByteArray &encoded)
{
    // The sort order, the pins and the auto refresh switch are all written through here, so this
    // one test keeps read-only mode from writing them.
    if (!m_readOnlySettings)
        m_settingsFile->setValue(key, encoded);
}

void ServiceStore::start()
{
    // Queued, so the loop below is already running when this first refresh begins.
    QTimer::singleShot(0, this, [this] { refresh(); });
    if (m_autoRefresh)
        startAutoRefresh();
}

QFuture<void> ServiceStore::refresh()
{
    // Shared because std::function needs a copyable callback and QPromise can only be moved. The
    // future finishes with the whole cycle, probes included, or at once when a scan is already
    // running.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    runCycle([promise] { promise->finish(); });
    return future;
}

void ServiceStore::runCycle(std::function<void()> done)
{
    if (m_isScanning) {
        done();
        return;
    }
    setIsScanning(true);
    auto cycle = std::make_shared<Cycle>();
    cycle->remaining = m_containerScanner ? 2 : 1;
    cycle->done = std::move(done);

    // The engines are asked beside the scan: the scan's list is published as soon as it is in,
    // with the engines' last answer, and their new answer joins it when it comes.
    if (m_containerScanner) {
        auto *containers = new QFutureWatcher<QList<Service>>(this);
        connect(containers, &QFutureWatcherBase::finished, this, [this, containers, cycle] {
            containers->deleteLater();
            const QFuture<QList<Service>> future = containers->future();
            const QList<Service> rows =
                future.resultCount() > 0 ? future.result() : QList<Service>{};
            QSet<QString> listed;
            for (const Service &row : rows)
                listed.insert(row.container ? row.container->id : QString());
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            m_heldContainers.removeIf([&](const auto &held) {
                return held.value().stopped && (!listed.contains(held.key()) ||
                                                now - held.value().releasedAt > holdLimitMs);
            });
            m_containers = rows;
            if (!cycle->merged) {
                cycle->finishOne(); // the scan's merge takes them
                return;
            }
            QSet<ServiceKey> before;
            for (const Service &service : std::as_const(m_services))
                before.insert(service.key());
            mergeContainers();
            QList<Service> fresh;
            for (const Service &service : std::as_const(m_services)) {
                if (!before.contains(service.key()))
                    fresh.append(service);
            }
            if (m_shownViews == 0 || fresh.isEmpty())
                cycle->finishOne();
            else
                probe(fresh, [cycle] { cycle->finishOne(); });
        });
        containers->setFuture(
            Background::run([scanner = m_containerScanner] { return scanner(); }));
    }

    // The watcher belongs to the store: if the store goes first, the result is dropped.
    auto *watcher = new QFutureWatcher<QList<Service>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, cycle] {
        watcher->deleteLater();
        const QFuture<QList<Service>> future = watcher->future();
        QList<Service> fresh =
            withContainers(future.resultCount() > 0 ? future.result() : QList<Service>{});

        carryProbeFindings(fresh, m_services);

        cycle->merged = true;
        setServices(fresh);
        setLastUpdated(QDateTime::currentDateTime());
        setIsScanning(false);
        runHealthChecks([cycle] { cycle->finishOne(); });
    });
    watcher->setFuture(Background::run([scanner = m_scanner] { return scanner(); }));
}

QList<Service> ServiceStore::withContainers(QList<Service> rows) const
{
    const qsizetype processes = rows.size();
    for (const Service &container : std::as_const(m_containers)) {
        if (!m_heldContainers.contains(container.container ? container.container->id : QString()))
            rows.append(container);
    }
    if (rows.size() == processes)
        return rows; // the scan's own order, untouched
    // Containers are appended, then sorted in by port: processes on 3000 and 8080 with a container
    // on 5432 give 3000, 5432, 8080. Being stable, the sort keeps a process ahead of a container
    // on the same port.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Service &a, const Service &b) { return a.port < b.port; });
    return rows;
}

void ServiceStore::mergeContainers()
{
    QList<Service> processes;
    for (const Service &service : std::as_const(m_services)) {
        if (service.hasProcess())
            processes.append(service);
    }
    QList<Service> merged = withContainers(processes);
    carryProbeFindings(merged, m_services);
    setServices(merged);
}

void ServiceStore::runHealthChecks(std::function<void()> done)
{
    probe(m_services, std::move(done));
}

void ServiceStore::probe(const QList<Service> &targets, std::function<void()> done)
{
    if (targets.isEmpty() || m_shownViews == 0) {
        done();
        return;
    }
    // A snapshot of the identities on each port, in list order: results are matched by
    // identity against the list current when they arrive, which may be a newer scan's. Rows
    // that share a port (a server and its reloader) share one request.
    QList<qint64> ports;
    QHash<qint64, QList<ServiceKey>> keysByPort;
    QHash<qint64, Protocol> speaksByPort; // the first entry's, as the probe's address is one
    for (const Service &service : targets) {
        QList<ServiceKey> &keys = keysByPort[service.port];
        if (keys.isEmpty()) {
            ports.append(service.port);
            speaksByPort.insert(service.port, service.protocol);
        }
        keys.append(service.key());
    }
    auto round = std::make_shared<ProbeRound>();
    round->remaining = ports.size();
    round->done = std::move(done);
    for (qint64 port : std::as_const(ports)) {
        const quint64 number = m_nextProbe++;
        auto *probe =
            new Probe{keysByPort.value(port), m_prober(port, speaksByPort.value(port)), round};
        m_probes.insert(number, probe);
        // Ended with an answer or cancelled (by the checker, or by us: then it is no longer
        // out, and the merge passes over it), the probe says so once.
        probe->future
            .then(QtFuture::Launch::Sync,
                  [inbox = m_inbox, number](const QFuture<Health> &) { inbox->arrive(number); })
            .onCanceled([inbox = m_inbox, number] { inbox->arrive(number); });
    }
}

void ServiceStore::mergeProbeResults()
{
    // Answers that come in one pass of the event loop are merged and announced together: at a
    // thousand servers one notification (and one repaint) per answer cost more than the probes.
    QList<Probe *> arrived;
    for (const quint64 number : m_inbox->take()) {
        if (Probe *probe = m_probes.take(number))
            arrived.append(probe);
    }
    if (arrived.isEmpty())
        return;
    if (m_rowsByKey.isEmpty()) {
        for (qsizetype row = 0; row < m_services.size(); ++row)
            m_rowsByKey.insert(m_services.at(row).key(), row);
    }
    bool changed = false;
    QList<std::function<void()>> finished;
    for (Probe *probe : arrived) {
        const std::unique_ptr<Probe> owned(probe);
        const Health health =
            probe->future.resultCount() > 0 ? probe->future.result() : Health::unreachable();
        // `unknown`: the probe could not be made, which says nothing about the server.
        if (health.state() != Health::State::unknown) {
            for (const ServiceKey &key : std::as_const(probe->keys)) {
                for (auto [it, end] = m_rowsByKey.equal_range(key); it != end; ++it) {
                    m_services[*it].health = health;
                    if (health.protocol() != Protocol::unknown)
                        m_services[*it].protocol = health.protocol();
                    changed = true;
                }
            }
        }
        if (--probe->round->remaining == 0)
            finished.append(probe->round->done);
    }
    if (changed)
        Q_EMIT servicesChanged();
    // Last: whoever awaits a round may end the store.
    for (const std::function<void()> &done : std::as_const(finished))
        done();
}

void ServiceStore::cancelProbes()
{
    const QHash<quint64, Probe *> probes = std::exchange(m_probes, {});
    QList<std::function<void()>> finished;
    for (Probe *probe : probes) {
        const std::unique_ptr<Probe> owned(probe);
        probe->future.cancel();
        if (--probe->round->remaining == 0)
            finished.append(probe->round->done);
    }
    for (const std::function<void()> &done : std::as_const(finished))
        done();
}

void ServiceStore::viewShown()
{
    ++m_shownViews;
}

void ServiceStore::viewHidden()
{
    // A call without a matching viewShown() must not take the count below zero, where views would
    // seem to be shown.
    if (m_shownViews == 0)
        return;
    if (--m_shownViews == 0)
        cancelProbes();
}

void ServiceStore::startAutoRefresh()
{
    cancelAutoRefresh();
    auto loop = std::make_shared<Loop>(m_nextLoopId++);
    m_loop = loop;
    Q_EMIT autoRefreshTaskChanged();

    // The connection belongs to the loop's own timer: a shared pointer captured in it would keep
    // the loop alive forever.
    std::weak_ptr<Loop> weak = loop;
    connect(&loop->timer, &BootClockTimer::timeout, this, [this, weak] {
        // The lock also keeps the loop and its timer alive while this handler runs, should a
        // signal sent by runCycle() lead to m_loop being replaced.
        const std::shared_ptr<Loop> current = weak.lock();
        if (!current || current->cancelled)
            return;
        // The whole cycle, probes included; the next pause starts when it is done.
        runCycle([this, weak] {
            // Asked again, as the loop may have been cancelled during the cycle. With a pause of 5
            // s and a cycle of 2 s, cycles begin 7 s apart.
            const std::shared_ptr<Loop> after = weak.lock();
            if (after && !after->cancelled)
                after->timer.start(m_interval);
        });
    });
    loop->timer.start(m_interval);
}

void ServiceStore::cancelAutoRefresh()
{
    if (!m_loop)
        return;
    // Stopping the timer is not enough: a cycle under way would start it again at its end if the
    // flag were not set.
    m_loop->cancelled = true;
    m_loop->timer.stop();
}

void ServiceStore::holdContainer(const QString &containerId)
{
    // Takes effect at the next merge; a row already listed stays until then, or until
    // removeService(). Holding again replaces an earlier release.
    m_heldContainers.insert(containerId, Hold{});
}

void ServiceStore::releaseContainer(const QString &containerId, bool stopped)
{
    // The stop did not happen, so the hold goes at once and the next merge lists the container
    // again.
    if (!stopped) {
        m_heldContainers.remove(containerId);
        return;
    }
    m_heldContainers.insert(containerId, Hold{true, QDateTime::currentMSecsSinceEpoch()});
}

bool ServiceStore::isContainerHeld(const QString &containerId) const
{
    return m_heldContainers.contains(containerId);
}

void ServiceStore::removeService(const Service &service)
{
    const ServiceKey key = service.key();
    // Lasts only until the next list: a process the scan still finds comes back, and a container
    // does too unless it is held.
    m_services.removeIf([&](const Service &s) { return s.key() == key; });
    m_rowsByKey.clear();
    Q_EMIT servicesChanged();
}

int ServiceStore::runningCount() const
{
    // Counts rows, not ports: a healthy server and its reloader on one port make two.
    return static_cast<int>(std::count_if(m_services.begin(), m_services.end(),
                                          [](const Service &s) { return s.health.isHealthy(); }));
}

void ServiceStore::togglePin(const Service &service)
{
    // remove() is false when the port was not pinned, which is when it is added. Pins go by port,
    // so they cover every row on it.
    if (!m_pinnedPorts.remove(service.port))
        m_pinnedPorts.insert(service.port);
    Q_EMIT pinnedPortsChanged();
    writePinnedPorts();
}

bool ServiceStore::order(const Service &a, const Service &b) const
{
    return VisibleList::order(a, b, m_sortOrder, m_pinnedPorts, VisibleList::nameCollator());
}

QList<Service> ServiceStore::visible() const
{
    // Filters and sorts for the caller only; m_services keeps its own order, which the row index
    // relies on.
    return VisibleList::visible(m_services, m_searchText, m_sortOrder, m_pinnedPorts);
}
