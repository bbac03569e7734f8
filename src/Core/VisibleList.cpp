/*
 * Turns the full service list into the rows to show: visible() normalises the search text once
 * through query(), keeps the services matches() accepts and sorts them with order(). matches()
 * lower-cases only the service's side, so its query must already have gone through query(). No
 * state is kept between calls; visible() builds one collator and lends it to every comparison of
 * that sort.
 */
#include "Core/VisibleList.h"

#include <algorithm>

namespace {

// Missing stats count as 0 seconds, so such a service ties with one just started and sorts last by
// uptime within its pin group.
qint64 uptimeOf(const Service &service)
{
    return service.stats ? service.stats->uptimeSeconds : 0;
}

} // namespace

namespace VisibleList {

QString query(const QString &searchText)
{
    auto trimmable = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = searchText.size();
    // A line break ends the trim: " Vite \n" becomes "vite \n".
    while (begin < end && trimmable(searchText[begin]))
        ++begin;
    while (end > begin && trimmable(searchText[end - 1]))
        --end;
    return searchText.sliced(begin, end - begin).toLower();
}

bool matches(const Service &service, const QString &query)
{
    if (service.displayName.toLower().contains(query))
        return true;
    // Any run of digits within the port counts: "30" finds both 3000 and 8030.
    if (QString::number(service.port).contains(query))
        return true;
    if (service.folderPath) {
        if (const std::optional<QString> pretty = service.prettyFolder();
            pretty && pretty->toLower().contains(query))
            return true;
    }
    return Frameworks::rawValue(service.framework).toLower().contains(query);
}

QCollator nameCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

bool order(const Service &a, const Service &b, SortOrder sortOrder, const QSet<qint64> &pinnedPorts,
           const QCollator &collator)
{
    const bool pa = pinnedPorts.contains(a.port);
    const bool pb = pinnedPorts.contains(b.port);
    if (pa != pb)
        return pa;
    switch (sortOrder) {
    case SortOrder::port:
        return a.port < b.port;
    case SortOrder::name:
        return collator.compare(a.displayName, b.displayName) < 0;
    case SortOrder::status:
        // Only healthy against not healthy decides; unknown, checking and unreachable tie with one
        // another.
        return a.health.isHealthy() && !b.health.isHealthy();
    case SortOrder::uptime:
        return uptimeOf(a) > uptimeOf(b);
    }
    return false;
}

QList<Service> visible(const QList<Service> &services, const QString &searchText,
                       SortOrder sortOrder, const QSet<qint64> &pinnedPorts)
{
    const QString q = query(searchText);
    QList<Service> candidates;
    if (q.isEmpty()) {
        candidates = services;
    } else {
        for (const Service &service : services) {
            if (matches(service, q))
                candidates.append(service);
        }
    }
    const QCollator collator = nameCollator();
    const auto before = [&](const Service &a, const Service &b) {
        return order(a, b, sortOrder, pinnedPorts, collator);
    };
    // The scan lists by port, and the views ask again on every batch of probe answers: a
    // list already in order is handed back as it is, sharing the store's rows, not copied.
    if (std::is_sorted(candidates.cbegin(), candidates.cend(), before))
        return candidates;
    // Must be stable: order() is false both ways for a tie, and such rows have to keep their
    // incoming order.
    std::stable_sort(candidates.begin(), candidates.end(), before);
    return candidates;
}

} // namespace VisibleList
