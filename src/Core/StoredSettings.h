#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// The settings file, which anyone may have edited, read and written by our own INI reader: only
// our three keys are ever decoded, and never through Qt's deserialiser (a typed value in the
// file could make it allocate gigabytes). What we write is what QSettings writes for the same
// values, so older versions and QSettings read it back.
namespace StoredSettings {

inline constexpr char sortOrderKey[] = "sortOrder";
inline constexpr char pinnedPortsKey[] = "pinnedPorts";
inline constexpr char autoRefreshKey[] = "autoRefresh";

// Our keys as the file holds them; absent when the key is missing or its value unusable.
struct Values
{
    std::optional<QString> sortOrder;        // a plain text
    std::optional<QSet<qint64>> pinnedPorts; // an array of integers only
    std::optional<bool> autoRefresh;         // present, converted as QSettings would
};

struct Document
{
    bool isIni = false;    // every line is blank, a comment, a section or a key=value
    bool onlyOurs = false; // nothing but our keys (beside blanks, comments and [General])
    Values values;
};

Document parse(QByteArrayView bytes);

// The file with our keys set to the encoded values given; every other line stays as it was.
QByteArray withValues(QByteArrayView bytes, const QMap<QString, QByteArray> &encoded);

// Values encoded as QSettings encodes them in an INI file.
QByteArray encodePinnedPorts(const QSet<qint64> &ports);
QByteArray encodeBool(bool value);

// An INI value unescaped as QSettings reads it: a list when it holds an unquoted comma.
struct Unescaped
{
    bool isList = false;
    QString text;     // when no list
    QStringList list; // when a list
};
Unescaped unescape(QByteArrayView value);

// The integers of a serialized QVariantList of integers (the "@Variant(...)" form QSettings
// writes for a one-element list), decoded by hand; absent for anything else.
std::optional<QList<qint64>> integerList(QStringView serialized);

} // namespace StoredSettings
