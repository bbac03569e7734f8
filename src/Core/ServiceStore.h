#pragma once

#include "Core/SortOrder.h"
#include "Models/Service.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SettingsFile;

// The one source of truth of the interface: the services of the last scan with their
// latest health, the user's settings, and the refresh cycle. Confined to the main thread;
// the scan runs on a worker and hands back plain values.
class ServiceStore : public QObject
{
    Q_OBJECT

public:
    // Runs on a worker thread; must touch nothing but its own captures.
    using Scanner = std::function<QList<Service>()>;
    // Called on the main thread; the future may finish on any thread. The store cancels the
    // future of a probe it no longer wants. `speaks` is what the socket is known to speak.
    using Prober = std::function<QFuture<Health>(qint64 port, Protocol speaks)>;

    struct Dependencies
    {
        Scanner scanner; // default: the platform's listener source
        // The containers' published ports, asked beside the scan. Default: the engines on
        // this machine when `scanner` is the default too, none when a scanner is given.
        Scanner containerScanner;
        Prober prober;                       // default: HealthChecker::check
        std::unique_ptr<QSettings> settings; // its file instead of settingsPath (only the file)
        QString settingsPath;                // default: the user's "Quillmar" settings file
        bool readOnlySettings = false;       // read the settings, never write them
        std::chrono::milliseconds autoRefreshInterval{5000};
    };

    explicit ServiceStore(QObject *parent = nullptr);
    explicit ServiceStore(Dependencies dependencies, QObject *parent = nullptr);
    ~ServiceStore() override;

    const QList<Service> &services() const { return m_services; }
    bool isScanning() const { return m_isScanning; }
    const std::optional<QDateTime> &lastUpdated() const { return m_lastUpdated; }

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(SortOrder order);
    const QSet<qint64> &pinnedPorts() const { return m_pinnedPorts; }
    bool autoRefresh() const { return m_autoRefresh; }
    void setAutoRefresh(bool on);
    // Identity of the auto-refresh loop last started (0: none yet), and whether it runs.
    quint64 autoRefreshTask() const;
    bool isAutoRefreshRunning() const;
    std::chrono::milliseconds autoRefreshInterval() const { return m_interval; }

    // One refresh now, and the loop (re)started when auto-refresh is on. Returns at once.
    void start();
    // One full cycle: scan, merge, probes. Finishes when this cycle's probes are all in,
    // or at once when a scan is already running.
    QFuture<void> refresh();
    // Removes every entry with the service's id.
    void removeService(const Service &service);
    // A container being stopped through its engine: its rows stay away meanwhile, whatever the
    // scans say. Released with the engine's answer: when it stopped the container, its rows
    // stay away until an engine's list no longer has it (or 30 s have passed); otherwise they
    // come back with the next list.
    void holdContainer(const QString &containerId);
    void releaseContainer(const QString &containerId, bool stopped);
    bool isContainerHeld(const QString &containerId) const;
    // Entries whose health is `healthy`, whatever the status code.
    int runningCount() const;

    // A view of the store came on screen, or left it. Servers are probed only while at least
    // one view is shown, so that nobody's server log fills with our requests while nobody
    // looks: a cycle that merges while every view is hidden probes nothing and keeps the
    // health it had, and when the last view goes, the probes still out are cancelled (their
    // cycles complete without them). Showing a view does not refresh by itself; start() does.
    void viewShown();
    void viewHidden();
    int shownViews() const { return m_shownViews; }

    // Pins the service's port, or unpins it; persists.
    void togglePin(const Service &service);
    // The services to show: filtered by the search text, pinned first, in the sort order.
    QList<Service> visible() const;

    // The comparator behind `visible`: true if a belongs before b.
    bool order(const Service &a, const Service &b) const;

Q_SIGNALS:
    void servicesChanged();
    void isScanningChanged();
    void lastUpdatedChanged();
    void searchTextChanged();
    void sortOrderChanged();
    void pinnedPortsChanged();
    void autoRefreshChanged();
    void autoRefreshTaskChanged();

private:
    struct Loop;
    struct ProbeRound;
    struct Probe;
    struct Inbox;
    struct Cycle;
    struct Hold
    {
        bool stopped = false;
        qint64 releasedAt = 0; // ms since the epoch
    };

    void loadSettings();
    void setServices(const QList<Service> &services);
    void setIsScanning(bool scanning);
    void setLastUpdated(const QDateTime &when);
    void writePinnedPorts();
    void writeSetting(const QString &key, const QByteArray &encoded);
    void runCycle(std::function<void()> done);
    void runHealthChecks(std::function<void()> done);
    void probe(const QList<Service> &targets, std::function<void()> done);
    QList<Service> withContainers(QList<Service> rows) const;
    void mergeContainers();
    void mergeProbeResults();
    void cancelProbes();
    void startAutoRefresh();
    void cancelAutoRefresh();
    void sleepThenRefresh(const std::shared_ptr<Loop> &loop);

    Scanner m_scanner;
    Scanner m_containerScanner;
    Prober m_prober;
    std::unique_ptr<SettingsFile> m_settingsFile;
    bool m_readOnlySettings = false;
    std::chrono::milliseconds m_interval;

    QList<Service> m_services;
    bool m_isScanning = false;
    std::optional<QDateTime> m_lastUpdated;
    QString m_searchText;
    SortOrder m_sortOrder = SortOrder::port;
    QSet<qint64> m_pinnedPorts;
    bool m_autoRefresh = true;
    std::shared_ptr<Loop> m_loop;
    quint64 m_nextLoopId = 1;
    int m_shownViews = 0;
    QHash<quint64, Probe *> m_probes; // out now, over all cycles, by number
    quint64 m_nextProbe = 1;
    std::shared_ptr<Inbox> m_inbox; // answered, to be merged in one batch
    // Row of each identity in m_services; empty until needed after the list changes.
    QMultiHash<ServiceKey, qsizetype> m_rowsByKey;
    QList<Service> m_containers; // the engines' last list
    QHash<QString, Hold> m_heldContainers;
};
