#pragma once

#include <QSet>
#include <QVariant>

#include <optional>

// Readers of the values the settings file holds, which anyone may have edited.
namespace StoredSettings {

// An element of a stored port array. INI files keep no types, so a text that reads as a valid
// integer (optional sign, ASCII digits) counts as an integer too.
std::optional<qint64> integer(const QVariant &value);
// The set of a stored port array; absent when it is no array or one element is no integer.
std::optional<QSet<qint64>> ports(const QVariant &value);

} // namespace StoredSettings
