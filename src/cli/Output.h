#pragma once

#include "Core/PortScanner.h"
#include "Models/Service.h"

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

// How quillmarctl prints services: an aligned table for people, JSON for scripts.
namespace Output {

struct Options
{
    bool probed = false; // show the STATUS column
    QSet<qint64> pinned; // ports marked in the table
    qsizetype width = 0; // fit the table to this many columns; 0: full values
    qsizetype lines = 0; // at most this many lines, the rest counted; 0: no limit
    bool colour = false; // the status word in the palette's colours
};

QString table(const QList<Service> &services, const Options &options);
QJsonArray json(const QList<Service> &services, const Options &options);

// "Online 12 ms", "Offline", "Checking", "—".
QString statusText(const Health &health);

// The listeners the list leaves out, each with its reason, after the servers' table.
QString excludedTable(const QList<PortScanner::Exclusion> &excluded, const Options &options);
// One object per left-out listener, its reason under "excluded".
QJsonArray excludedJson(const QList<PortScanner::Exclusion> &excluded);
// "system daemon", "owner not visible (user postgres)", ...
QString reasonText(const PortScanner::Exclusion &exclusion);
// The user's login name; empty when the system names no such user.
QString userName(quint32 uid);

} // namespace Output
