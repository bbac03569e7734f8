#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The parts of the Desktop Entry format an autostart entry needs: reading the keys of its
// [Desktop Entry] group, and writing and reading an Exec line. A value passes through two
// layers: the Exec quoting of its arguments, then the key file's escapes for strings.
namespace DesktopEntry {

// The keys of the [Desktop Entry] group, their values unescaped; absent when the text is not
// a desktop entry (no such group, a line that is neither comment, group nor key, or not UTF-8).
std::optional<QHash<QString, QString>> parse(QByteArrayView text);

// A string value for a key file line: backslash, line break, tab and carriage return as the
// escapes \\ \n \t \r, and a leading space as \s.
QString escapeValue(const QString &value);
QString unescapeValue(QStringView value);

// An Exec value that starts exactly `arguments`: each argument in double quotes with ", `, $
// and \ escaped, and every % doubled so none reads as a field code. Not yet key-file escaped.
QString execValue(const QStringList &arguments);
// The arguments of an (unescaped) Exec value, field codes left out; absent when a quote is
// not closed.
std::optional<QStringList> execArguments(QStringView value);

} // namespace DesktopEntry
