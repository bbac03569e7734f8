#pragma once

#include "Core/ServiceStore.h"

#include <QHash>
#include <QList>
#include <QPromise>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A store fed by fakes: the scanner returns `services`, the prober answers each port with
// its `health`, where `unknown` (and any port not given) means the probe never answers;
// settings go to a temporary file. `scan()` runs one refresh and waits for its answers.
class StoreFixture
{
public:
    StoreFixture()
    {
        ServiceStore::Dependencies deps;
        deps.scanner = [state = m_state] { return state->services; };
        deps.prober = [state = m_state](qint64 port, Protocol) {
            const Health health = state->health.value(port, Health::unknown());
            if (health != Health::unknown())
                return QtFuture::makeReadyFuture(health);
            auto silent = std::make_shared<QPromise<Health>>();
            silent->start();
            state->silent.append(silent);
            return silent->future();
        };
        deps.settings = std::make_unique<QSettings>(m_config.filePath(QStringLiteral("store.ini")),
                                                    QSettings::IniFormat);
        store = std::make_unique<ServiceStore>(std::move(deps));
        store->setAutoRefresh(false);
        store->viewShown(); // probes answer whether or not a view under test is shown
    }

    void setServices(const QList<Service> &services) { m_state->services = services; }
    void setHealth(qint64 port, const Health &health) { m_state->health.insert(port, health); }

    // One refresh; true once the scan is merged and every answering probe is in.
    bool scan()
    {
        store->refresh();
        return QTest::qWaitFor(
            [&] {
                if (store->isScanning())
                    return false;
                for (const Service &s : store->services()) {
                    const Health expected = m_state->health.value(s.port, Health::unknown());
                    if (expected != Health::unknown() && s.health != expected)
                        return false;
                }
                return true;
            },
            5000);
    }

    static Service service(qint32 pid, qint64 port, const QString &name,
                           Framework framework = Framework::node, bool withFolder = true,
                           bool withStats = true)
    {
        Service s;
        s.pid = pid;
        s.port = port;
        s.command = QStringLiteral("node");
        s.displayName = name;
        s.framework = framework;
        if (withFolder)
            s.folderPath = QStringLiteral("/srv/") + name;
        if (withStats)
            s.stats = ProcessStats{3725, 12.6, 212.0};
        return s;
    }

    std::unique_ptr<ServiceStore> store;

private:
    struct State
    {
        QList<Service> services;
        QHash<qint64, Health> health;
        QList<std::shared_ptr<QPromise<Health>>> silent;
    };
    QTemporaryDir m_config;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
