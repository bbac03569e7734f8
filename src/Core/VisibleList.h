#pragma once

#include "Core/SortOrder.h"
#include "Models/Service.h"

#include <QCollator>
#include <QList>
#include <QSet>
#include <QString>

// The list the user sees: services filtered by the search text, pinned ports first, then
// the chosen order, ties kept in the scanner's port order. Pure, so the store and
// quillmarctl (which must not touch the saved settings) share it.
namespace VisibleList {

// Trims space separators and tabs (not line breaks) from both ends, then lower-cases.
QString query(const QString &searchText);
bool matches(const Service &service, const QString &query);

// Case-insensitive, by the user's locale.
QCollator nameCollator();

// True if a belongs before b.
bool order(const Service &a, const Service &b, SortOrder sortOrder, const QSet<qint64> &pinnedPorts,
           const QCollator &collator);

QList<Service> visible(const QList<Service> &services, const QString &searchText,
                       SortOrder sortOrder, const QSet<qint64> &pinnedPorts);

} // namespace VisibleList
