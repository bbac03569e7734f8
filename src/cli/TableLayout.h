#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// How the service table fits a terminal's width: PORT and STATUS stay whole, NAME up to
// maxNameWidth, FOLDER shrinks first (elided in the middle), then whole columns go: ADDRESS,
// then from the right.
namespace TableLayout {

enum class Column
{
    port,
    address,
    pid,
    name,
    framework,
    folder,
    uptime,
    cpu,
    memory,
    status,
};

inline constexpr qsizetype gap = 2;             // spaces between columns
inline constexpr qsizetype minFolderWidth = 12; // "~/…/project" still says something
inline constexpr qsizetype maxNameWidth = 40;   // a longer name is cut, leaving room for the rest
inline constexpr qsizetype maxMarks = 2;        // combining marks kept on one character

struct Fit
{
    QList<Column> columns; // shown, in table order
    qsizetype folderWidth = 0;
};

// `natural`: each column the table has, in table order, with its widest cell (header
// included). `width` 0 means no limit: everything at its natural width.
Fit fit(const QList<std::pair<Column, qsizetype>> &natural, qsizetype width);

// Columns a terminal gives the text: wide characters take two, combining marks none.
qsizetype displayWidth(QStringView text);
// `text` in at most `width` columns, its middle replaced by "…" when it does not fit.
QString elideMiddle(const QString &text, qsizetype width);
// `text` in at most `width` columns, its end replaced by "…" when it does not fit.
QString elideRight(const QString &text, qsizetype width);
// `text` with at most maxMarks combining marks on each character: hundreds stacked on one
// would smear over the lines around it.
QString withFewMarks(const QString &text);

} // namespace TableLayout
