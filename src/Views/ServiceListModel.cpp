/*
 * Keeps four parallel lists (services, pin flags, keys, ids), where one index means the same row
 * in each, and brings them in line with the store's visible list. Store signals end in
 * scheduleSync or scheduleFrameSync, and both lead to sync, which fetches the new list and
 * compares keys with the old ones. Depending on that comparison, rows are removed, inserted or
 * reset, and surviving rows are then updated in place. The static text functions build what screen
 * readers get, and looksAlike decides whether a changed row is reported at all.
 */
#include "Views/ServiceListModel.h"

#include "Core/ServiceStore.h"

namespace {

// Which entries of `longer` are kept to leave `shorter`, matching greedily in order; empty
// when `shorter` is not an ordered subsequence of `longer`.
QList<bool> keptEntries(const QList<ServiceKey> &longer, const QList<ServiceKey> &shorter)
{
    // For A B C D against A C this gives true, false, true, false. Against C A, the C matches at
    // index 2, no A follows it, and the result is empty. Two empty lists also give an empty
    // result, so callers compare sizes first.
    QList<bool> kept(longer.size(), false);
    qsizetype j = 0;
    for (qsizetype i = 0; i < longer.size() && j < shorter.size(); ++i) {
        if (longer[i] == shorter[j]) {
            kept[i] = true;
            ++j;
        }
    }
    return j == shorter.size() ? kept : QList<bool>{};
}

} // namespace

ServiceListModel::ServiceListModel(ServiceStore *store, QObject *parent)
    : QAbstractListModel(parent), m_store(store)
{
    // The first fill needs no model signals, as nothing can be attached to the model during its
    // construction.
    m_services = m_store->visible();
    for (const Service &service : std::as_const(m_services)) {
        m_keys.append(service.key());
        m_ids.append(service.id());
        m_pinned.append(m_store->pinnedPorts().contains(service.port));
    }
    // Long enough to take in the answers of a round of local probes, which arrive within a
    // few milliseconds of each other; short enough that an answer shows well within a frame.
    m_frameSync.setSingleShot(true);
    m_frameSync.setInterval(4);
    connect(&m_frameSync, &QTimer::timeout, this, &ServiceListModel::sync);
    // Everything the visible list depends on.
    connect(m_store, &ServiceStore::servicesChanged, this, &ServiceListModel::scheduleFrameSync);
    connect(m_store, &ServiceStore::searchTextChanged, this, &ServiceListModel::scheduleSync);
    connect(m_store, &ServiceStore::sortOrderChanged, this, &ServiceListModel::scheduleSync);
    connect(m_store, &ServiceStore::pinnedPortsChanged, this, &ServiceListModel::scheduleSync);
}

int ServiceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_services.size());
}

QVariant ServiceListModel::data(const QModelIndex &index, int role) const
{
    // Past this check the row lies within the list, so the lookups below need no bounds test of
    // their own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return m_services[row].displayName;
    case Qt::AccessibleTextRole:
        return spokenName(m_services[row], m_pinned[row]);
    case Qt::AccessibleDescriptionRole:
        return spokenDetails(m_services[row]);
    case ServiceRole:
        return QVariant::fromValue(m_services[row]);
    case IdRole:
        return m_ids[row];
    case PinnedRole:
        return bool(m_pinned[row]);
    default:
        return {};
    }
}

QHash<int, QByteArray> ServiceListModel::roleNames() const
{
    // Starts from the base class's names so that the standard roles stay reachable by name beside
    // the three added here.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ServiceRole, "service");
    names.insert(IdRole, "serviceId");
    names.insert(PinnedRole, "pinned");
    return names;
}

QString ServiceListModel::spokenName(const Service &service, bool isPinned)
{
    // A container's name takes the place of the process id. Without a container, pid 42 with two
    // workers reads "pid 42 and 2 more", and with none just "pid 42".
    QStringList parts{
        service.displayName, Frameworks::rawValue(service.framework),
        QStringLiteral("localhost %1").arg(service.port),
        service.container ? QStringLiteral("container %1").arg(service.container->name)
        : service.workers.isEmpty()
            ? QStringLiteral("pid %1").arg(service.pid)
            : QStringLiteral("pid %1 and %2 more").arg(service.pid).arg(service.workers.size())};
    switch (service.health.state()) {
    case Health::State::healthy:
        parts << QStringLiteral("Online") << QStringLiteral("%1 ms").arg(service.health.ms());
        break;
    case Health::State::checking:
        parts << QStringLiteral("Checking");
        break;
    case Health::State::unreachable:
        parts << QStringLiteral("Offline");
        break;
    case Health::State::unknown:
        // The row shows a dash, which a reader would spell out.
        parts << QStringLiteral("Status unknown");
        break;
    }
    if (isPinned)
        parts << QStringLiteral("Pinned");
    return parts.join(QStringLiteral(", "));
}

QString ServiceListModel::spokenDetails(const Service &service)
{
    QStringList parts;
    if (const std::optional<QString> folder = service.prettyFolder())
        parts << QStringLiteral("Folder %1").arg(*folder);
    if (service.stats) {
        parts << QStringLiteral("up %1").arg(service.stats->uptimeText());
        // Uptime is given whenever there are statistics, but processor and memory figures only
        // when usage is known.
        if (service.stats->usageKnown)
            parts << QString::asprintf("CPU %.0f%%", service.stats->cpuPercent)
                  << QStringLiteral("memory %1").arg(service.stats->memoryText());
    }
    return parts.join(QStringLiteral(", "));
}

bool ServiceListModel::looksAlike(const Service &a, const Service &b)
{
    const auto statsAlike = [](const std::optional<ProcessStats> &x,
                               const std::optional<ProcessStats> &y) {
        // If either side lacks statistics, the two are alike only when both lack them.
        if (!x || !y)
            return x.has_value() == y.has_value();
        if (*x == *y)
            return true;
        // Compares the printed text, not the numbers: 2.1 and 2.4 percent both print as 2 and are
        // alike, while 2.4 and 2.6 print as 2 and 3 and are not.
        return x->usageKnown == y->usageKnown && x->uptimeText() == y->uptimeText() &&
               x->memoryText() == y->memoryText() &&
               QString::asprintf("%.0f", x->cpuPercent) == QString::asprintf("%.0f", y->cpuPercent);
    };
    // Workers are compared by count alone, since the spoken name gives only their number. A field
    // that a row newly shows or speaks has to be added here, or its changes will not be reported
    // to views.
    return a.displayName == b.displayName && a.framework == b.framework && a.port == b.port &&
           a.pid == b.pid && a.container == b.container && a.workers.size() == b.workers.size() &&
           a.folderPath == b.folderPath && a.health == b.health && statsAlike(a.stats, b.stats);
}

int ServiceListModel::row(const QString &id) const
{
    return static_cast<int>(m_ids.indexOf(id));
}

void ServiceListModel::scheduleSync()
{
    // Several signals in one turn queue a single call; the flag stays set until sync runs.
    if (m_syncPending)
        return;
    m_syncPending = true;
    QMetaObject::invokeMethod(this, &ServiceListModel::sync, Qt::QueuedConnection);
}

void ServiceListModel::scheduleFrameSync()
{
    // A running timer is not restarted, so a steady stream of answers can't keep pushing the
    // update back: changes at 0, 1 and 3 ms are all taken in by the timeout set at 0. A queued
    // sync makes the timer unnecessary.
    if (!m_syncPending && !m_frameSync.isActive())
        m_frameSync.start();
}

void ServiceListModel::sync()
{
    // Both are cleared before any model signal goes out, so a store change made by a receiver
    // during this pass can schedule another one.
    m_syncPending = false;
    m_frameSync.stop();
    const QList<Service> next = m_store->visible();
    const QSet<qint64> &pins = m_store->pinnedPorts();
    // Identities as values: most changes leave them all in place, and building every row's
    // id string on each batch of probe answers cost more than the comparison.
    QList<ServiceKey> keys;
    QList<bool> pinned;
    keys.reserve(next.size());
    pinned.reserve(next.size());
    for (const Service &service : next) {
        keys.append(service.key());
        pinned.append(pins.contains(service.port));
    }

    if (keys != m_keys) {
        // Only pure removals or pure arrivals, with the remaining order intact, are handled row by
        // row. A B C turning into A C is a removal; A B C turning into A D, or into C B A, ends in
        // the reset below.
        if (keys.size() < m_keys.size() && !keptEntries(m_keys, keys).isEmpty()) {
            removeMissing(keys);
        } else if (keys.size() > m_keys.size() && !keptEntries(keys, m_keys).isEmpty()) {
            insertArrived(next, pinned, keys);
        } else {
            QList<QString> ids;
            ids.reserve(next.size());
            for (const Service &service : next)
                ids.append(service.id());
            beginResetModel();
            m_services = next;
            m_pinned = pinned;
            m_keys = keys;
            m_ids = ids;
            endResetModel();
            return;
        }
    }

    // Same ids in the same order now: take every change, report the rows that show one, in
    // runs.
    qsizetype first = -1;
    // Closes the open run, if there is one, just before row `end`. With rows 2 and 3 changed and
    // row 4 not, flush(4) reports rows 2 to 3.
    auto flush = [&](qsizetype end) {
        if (first < 0)
            return;
        Q_EMIT dataChanged(index(static_cast<int>(first)), index(static_cast<int>(end - 1)));
        first = -1;
    };
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (m_services[i] == next[i] && m_pinned[i] == pinned[i]) {
            flush(i);
            continue;
        }
        // Has to be worked out before the new values overwrite the old ones below.
        const bool shows = m_pinned[i] != pinned[i] || !looksAlike(m_services[i], next[i]);
        // Equal keys give equal ids but for a container's and a process's, which are spelled
        // apart.
        if (m_services[i].container.has_value() != next[i].container.has_value())
            m_ids[i] = next[i].id();
        m_services[i] = next[i];
        m_pinned[i] = pinned[i];
        // The row's data is already replaced, but it ends the run, so it isn't reported along with
        // its neighbours.
        if (!shows) {
            flush(i);
            continue;
        }
        if (first < 0)
            first = i;
    }
    // A run that reaches the last row has no later row to close it.
    flush(next.size());
}

void ServiceListModel::removeMissing(const QList<ServiceKey> &keys)
{
    // Taken once, before m_keys shrinks, so its indexes refer to the old rows throughout.
    const QList<bool> kept = keptEntries(m_keys, keys);
    // From the back, so the rows still to remove keep their numbers.
    qsizetype end = kept.size();
    while (end > 0) {
        if (kept[end - 1]) {
            --end;
            continue;
        }
        // Widens to the whole run of missing rows, so one signal covers it. With A B C D E reduced
        // to A D, row 4 goes first, then rows 1 to 2.
        qsizetype begin = end - 1;
        while (begin > 0 && !kept[begin - 1])
            --begin;
        beginRemoveRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(end - 1));
        // The four lists must change together between the begin and end calls, or views would read
        // mismatched rows.
        m_services.remove(begin, end - begin);
        m_pinned.remove(begin, end - begin);
        m_keys.remove(begin, end - begin);
        m_ids.remove(begin, end - begin);
        endRemoveRows();
        end = begin;
    }
}

void ServiceListModel::insertArrived(const QList<Service> &services, const QList<bool> &pinned,
                                     const QList<ServiceKey> &keys)
{
    // Indexes here are positions in the new list, unlike in removeMissing. Going from A D to A B C
    // D gives true, false, false, true, so rows 1 to 2 are inserted at once.
    const QList<bool> kept = keptEntries(keys, m_keys);
    // From the front: before each run the model already matches the new list up to it.
    qsizetype begin = 0;
    while (begin < kept.size()) {
        if (kept[begin]) {
            ++begin;
            continue;
        }
        qsizetype end = begin + 1;
        while (end < kept.size() && !kept[end])
            ++end;
        beginInsertRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(end - 1));
        for (qsizetype i = begin; i < end; ++i) {
            m_services.insert(i, services[i]);
            m_pinned.insert(i, pinned[i]);
            m_keys.insert(i, keys[i]);
            m_ids.insert(i, services[i].id());
        }
        endInsertRows();
        begin = end;
    }
}
