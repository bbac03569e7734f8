#pragma once

#include "Models/Service.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QTimer>

class ServiceStore;

// The store's visible list as a list model. It follows the store's change signals, collected
// into one update per turn of the event loop; changes of the services themselves (the probes
// report one by one, close together) into one per few milliseconds. It tells the
// views as little as it can: a changed row only when what the row shows changed, removed or
// inserted rows when ids left or arrived in place, a reset only for anything else. Its data
// is always the store's latest, also where no row was reported.
class ServiceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        ServiceRole = Qt::UserRole + 1, // the Service
        IdRole,                         // its id
        PinnedRole,                     // whether its port is pinned
    };

    explicit ServiceListModel(ServiceStore *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Service &service(int row) const { return m_services.at(row); }
    bool isPinned(int row) const { return m_pinned.at(row); }
    // The row of the service with this id, or -1.
    int row(const QString &id) const;

    // Applies a pending change now instead of on the next turn of the event loop.
    void sync();

    // What a screen reader says for a row, "name, framework, localhost port, pid N, status",
    // and the details it may add: the folder and the statistics.
    static QString spokenName(const Service &service, bool isPinned);
    static QString spokenDetails(const Service &service);
    // Whether a row shows both alike, on screen and to a screen reader: a new CPU sample or
    // one more second of uptime that prints the same is no reason to repaint.
    static bool looksAlike(const Service &a, const Service &b);

private:
    void scheduleSync();
    void scheduleFrameSync();
    void removeMissing(const QList<ServiceKey> &keys);
    void insertArrived(const QList<Service> &services, const QList<bool> &pinned,
                       const QList<ServiceKey> &keys);

    ServiceStore *m_store;
    QList<Service> m_services;
    QList<bool> m_pinned;
    // The rows' identities, compared on every change, and the same as ids for lookups by id.
    QList<ServiceKey> m_keys;
    QList<QString> m_ids;
    bool m_syncPending = false;
    QTimer m_frameSync;
};
