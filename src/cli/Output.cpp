/*
 * Turns services and left-out listeners into text tables and JSON arrays. Both tables build their
 * cells first, measure them in display columns, and only then cut, pad and join them into lines,
 * so widths always come from the text as it will be shown. An options width of 0 means that no
 * terminal width is known, and names and folders then stay whole. Table cells pass through
 * TerminalText where they hold outside text, while the JSON functions return the values as they
 * are and leave that step to their caller.
 */
#include "cli/Output.h"

#include "cli/TableLayout.h"
#include "cli/TerminalText.h"
#include "Models/StatusPalette.h"
#include "Platform/linux/ProcParsers.h"

#include <QFile>
#include <QJsonObject>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

using TableLayout::Column;

// Stands in table cells for a value that is missing or unknown; JSON uses null instead.
const QString dash = QStringLiteral("\u2014");

// A command line longer than this is cut: the kernel allows megabytes.
constexpr qint64 commandLineLimit = 256 * 1024;

// Keeps the key in the object with a null value, so readers find the same keys whether or not the
// text is known.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// `status` and `ms` exist only in the healthy state, so a reader has to look at `state` before
// using them.
QJsonObject healthObject(const Health &health)
{
    QJsonObject object{{QStringLiteral("state"), health.stateName()}};
    if (health.isHealthy()) {
        object.insert(QStringLiteral("status"), health.status());
        object.insert(QStringLiteral("ms"), health.ms());
    }
    return object;
}

// The process's argument vector; null when it cannot be read (gone, or another user's
// process behind hidepid). Read here, not at scan time: only the JSON listing shows it.
QJsonValue commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QJsonValue(QJsonValue::Null);
    // Reads at most 262144 bytes. With a longer command line the last argument in the array may
    // therefore be incomplete.
    const QByteArray bytes = file.read(commandLineLimit);
    if (bytes.isEmpty())
        return QJsonValue(QJsonValue::Null); // a kernel thread, or a zombie
    QJsonArray argv;
    for (const QByteArray &part : ProcParsers::parseCommandLine(bytes))
        argv.append(QString::fromLocal8Bit(part));
    return argv;
}

QJsonArray sharesJson(const Service &service)
{
    QJsonArray shares;
    for (const PortShare &share : service.sharesPortWith)
        shares.append(QJsonObject{
            {QStringLiteral("id"), share.id},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(share.addresses)}});
    return shares;
}

// One decimal place: 12.34 becomes "12.3%".
QString cpuText(double percent)
{
    return QString::asprintf("%.1f%%", percent);
}

QString header(Column column)
{
    switch (column) {
    case Column::port:
        return QStringLiteral("PORT");
    case Column::address:
        return QStringLiteral("ADDRESS");
    case Column::pid:
        return QStringLiteral("PID");
    case Column::name:
        return QStringLiteral("NAME");
    case Column::framework:
        return QStringLiteral("FRAMEWORK");
    case Column::folder:
        return QStringLiteral("FOLDER");
    case Column::uptime:
        return QStringLiteral("UPTIME");
    case Column::cpu:
        return QStringLiteral("CPU");
    case Column::memory:
        return QStringLiteral("MEM");
    case Column::status:
        return QStringLiteral("STATUS");
    }
    return QString();
}

// Numbers align right, text left.
bool isNumeric(Column column)
{
    return column == Column::port || column == Column::pid || column == Column::cpu ||
           column == Column::memory;
}

// Names as a terminal shows them: few combining marks on each character. Piped, in full.
QString onTerminal(const QString &text, const Output::Options &options)
{
    // A width of 0 marks output without a known terminal width, which keeps the text unchanged.
    return options.width > 0 ? TableLayout::withFewMarks(text) : text;
}

// Gives the full text of one cell, before any cutting or padding. table() measures this result, so
// whatever is added here, such as the pin's star, counts towards the column's width.
QString cell(const Service &s, Column column, const Output::Options &options)
{
    switch (column) {
    case Column::port:
        // The star goes in front because the column aligns right: "*8080" and " 8080" keep their
        // digits in line.
        return (options.pinned.contains(s.port) ? QStringLiteral("*") : QString()) +
               QString::number(s.port);
    case Column::address:
        return s.addresses.isEmpty() ? dash : s.addresses.join(QStringLiteral(", "));
    case Column::pid:
        // A container has no process of ours: its name stands where a process id would.
        if (s.container)
            return TerminalText::sanitized(s.container->name.isEmpty() ? s.container->id.left(12)
                                                                       : s.container->name);
        return QString::number(s.pid);
    case Column::name:
        return onTerminal(TerminalText::sanitized(s.displayName), options);
    case Column::framework:
        return Frameworks::rawValue(s.framework);
    case Column::folder:
        return onTerminal(TerminalText::sanitized(s.prettyFolder().value_or(dash)), options);
    case Column::uptime:
        return s.stats ? s.stats->uptimeText() : dash;
    case Column::cpu:
        // Stats may be present with only the uptime known, so usageKnown is tested as well;
        // otherwise CPU and memory would show numbers nobody measured. The uptime cell needs no
        // such test.
        return s.stats && s.stats->usageKnown ? cpuText(s.stats->cpuPercent) : dash;
    case Column::memory:
        return s.stats && s.stats->usageKnown ? s.stats->memoryText() : dash;
    case Column::status:
        return Output::statusText(s.health);
    }
    return QString();
}

// Returns the escape sequence that switches the text to a 24-bit colour, or an empty string for
// the unknown state. line() in table() takes empty to mean that neither a colour nor a reset is
// written.
QString colourOf(const Health &health)
{
    auto escape = [](StatusPalette::Rgb rgb) {
        return QStringLiteral("\x1b[38;2;%1;%2;%3m").arg(rgb.red).arg(rgb.green).arg(rgb.blue);
    };
    switch (health.state()) {
    case Health::State::healthy:
        return escape(StatusPalette::online);
    case Health::State::unreachable:
        return escape(StatusPalette::offline);
    case Health::State::checking:
        return escape(StatusPalette::pending);
    case Health::State::unknown:
        break;
    }
    return QString();
}

// `width` counts display columns, not characters, since some characters take two columns or none.
// Text wider than `width` comes back whole: this function never cuts. For example, "PORT" at width
// 6 aligned right gets two leading spaces.
QString pad(const QString &text, qsizetype width, bool right)
{
    const QString fill(std::max<qsizetype>(0, width - TableLayout::displayWidth(text)), u' ');
    return right ? fill + text : text + fill;
}

} // namespace

namespace Output {

// The wording of the status column: a healthy server that answered in 12 ms reads "Online 12 ms".
// An unknown state shows the dash, like other cells without a value.
QString statusText(const Health &health)
{
    switch (health.state()) {
    case Health::State::healthy:
        return QStringLiteral("Online %1 ms").arg(health.ms());
    case Health::State::checking:
        return QStringLiteral("Checking");
    case Health::State::unreachable:
        return QStringLiteral("Offline");
    case Health::State::unknown:
        break;
    }
    return dash;
}

QString table(const QList<Service> &services, const Options &options)
{
    if (services.isEmpty())
        return QStringLiteral("No development servers are listening.\n");

    // The position in this list is the index shared by `cells`, `natural` and the callbacks given
    // to `line`. A column added here also needs its case in header() and cell(), or it comes out
    // blank.
    QList<Column> all{Column::port,   Column::address,   Column::pid,
                      Column::name,   Column::framework, Column::folder,
                      Column::uptime, Column::cpu,       Column::memory};
    // Without probes this column would have nothing to report, so it is left out entirely.
    if (options.probed)
        all << Column::status;

    QList<QList<QString>> cells; // per service, in the order of `all`
    QList<std::pair<Column, qsizetype>> natural;
    // Widths start from the titles, so a column is never narrower than its heading, even if all
    // its cells are shorter.
    for (const Column column : std::as_const(all))
        natural.append({column, TableLayout::displayWidth(header(column))});
    for (const Service &s : services) {
        QList<QString> row;
        for (qsizetype i = 0; i < all.size(); ++i) {
            row << cell(s, all[i], options);
            natural[i].second = std::max(natural[i].second, TableLayout::displayWidth(row.last()));
        }
        cells << row;
    }
    // On a terminal a long name is cut rather than pushing every other column out.
    if (options.width > 0) {
        // The cap must come before fit(), which works from these widths. It changes only the
        // width; the text itself is shortened later, in `line`.
        for (auto &[column, width] : natural) {
            if (column == Column::name)
                width = std::min(width, TableLayout::maxNameWidth);
        }
    }
    // The result names the columns to show and the width left for the folder, which is the only
    // column whose width is taken from the fit instead of `natural`.
    const TableLayout::Fit fit = TableLayout::fit(natural, options.width);

    // Needed before the rows are counted, because the legend below the table takes a line of its
    // own. It looks at every service, including rows that may not fit.
    const bool anyPinned = std::any_of(services.begin(), services.end(), [&](const Service &s) {
        return options.pinned.contains(s.port);
    });
    qsizetype shownRows = services.size();
    // Zero lines means no limit. Otherwise the heading, and the legend if there is one, are
    // subtracted first. With 23 lines, 30 services and a pinned one, `room` is 21; since 30 rows
    // do not fit, 20 are shown and "10 more" takes the last free line. That makes 1 + 20 + 1 + 1 =
    // 23. With 21 services all rows fit and no such line is needed.
    if (options.lines > 0) {
        const qsizetype room = options.lines - 1 - (anyPinned ? 1 : 0);
        if (shownRows > room)
            shownRows = std::max<qsizetype>(0, room - 1); // one line says how many more
    }

    // Used for the heading and for each row, so both get the same columns and widths. `textOf`
    // receives an index into `all`, not into the fitted columns. `health` is null for the heading,
    // which keeps it uncoloured.
    auto line = [&](auto textOf, const Health *health) {
        QString out;
        for (qsizetype k = 0; k < fit.columns.size(); ++k) {
            const Column column = fit.columns[k];
            // The fit may have fewer columns than `all`, so position k cannot be used to look up
            // cells or widths.
            const qsizetype index = all.indexOf(column);
            const qsizetype width =
                column == Column::folder ? fit.folderWidth : natural[index].second;
            QString text = textOf(index);
            if (column == Column::folder)
                text = TableLayout::elideMiddle(text, width);
            else if (column == Column::name && options.width > 0)
                text = TableLayout::elideRight(text, width);
            if (k > 0)
                out += QString(TableLayout::gap, u' ');
            // A text column at the end of the line needs no padding, as nothing follows it; a
            // numeric one still does, because its fill stands on the left.
            const bool last = k + 1 == fit.columns.size();
            const QString padded =
                last && !isNumeric(column) ? text : pad(text, width, isNumeric(column));
            const QString colour = column == Column::status && health && options.colour
                                       ? colourOf(*health)
                                       : QString();
            // The colour is added after padding, so the escape sequences are never measured as
            // visible text. The reset keeps it from running into what follows.
            out += colour.isEmpty() ? padded : colour + padded + QStringLiteral("\x1b[0m");
        }
        // Removes the padding left behind by empty cells and uncoloured text at the end of the
        // line.
        while (out.endsWith(u' '))
            out.chop(1);
        return out + u'\n';
    };

    QString out = line([&](qsizetype index) { return header(all[index]); }, nullptr);
    for (qsizetype r = 0; r < shownRows; ++r)
        out += line([&](qsizetype index) { return cells[r][index]; }, &services[r].health);
    if (shownRows < services.size())
        out += QStringLiteral("\u2026 %1 more\n").arg(services.size() - shownRows);
    if (anyPinned)
        out += QStringLiteral("* pinned\n");
    return out;
}

// One object per service, in the order given. Text is neither shortened nor sanitized here, and
// unknown values appear as null. An empty list gives an empty array, not the message that table()
// prints.
QJsonArray json(const QList<Service> &services, const Options &options)
{
    QJsonArray array;
    for (const Service &s : services) {
        QJsonObject object{
            {QStringLiteral("id"), s.id()},
            {QStringLiteral("pid"), s.pid},
            {QStringLiteral("startTime"), s.startTime
                                              ? QJsonValue(static_cast<qint64>(*s.startTime))
                                              : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("port"), s.port},
            {QStringLiteral("command"), s.command},
            {QStringLiteral("commandLine"),
             s.hasProcess() ? commandLine(s.pid) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("folderPath"), optionalText(s.folderPath)},
            {QStringLiteral("displayName"), s.displayName},
            {QStringLiteral("framework"), Frameworks::rawValue(s.framework)},
            {QStringLiteral("health"), healthObject(s.health)},
            {QStringLiteral("url"), s.url().toString()},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(s.addresses)},
            {QStringLiteral("reachableFromNetwork"), s.reachableFromNetwork()},
            {QStringLiteral("sharesPortWith"), sharesJson(s)},
            {QStringLiteral("prettyFolder"), optionalText(s.prettyFolder())},
            {QStringLiteral("pinned"), options.pinned.contains(s.port)},
        };
        // Unlike `stats`, this key is absent when it does not apply. For a container, the
        // service's `command` holds the image, which is why it is repeated here under that name.
        if (s.container) {
            object.insert(QStringLiteral("container"),
                          QJsonObject{{QStringLiteral("id"), s.container->id},
                                      {QStringLiteral("name"), s.container->name},
                                      {QStringLiteral("image"), s.command}});
        }
        // Has the same keys as the full object below, with null for what is not known, so that a
        // reader does not mistake a missing measurement for zero usage.
        if (s.stats && !s.stats->usageKnown) {
            // A container's age alone: its engine reports no CPU or memory.
            object.insert(QStringLiteral("stats"),
                          QJsonObject{{QStringLiteral("uptimeSeconds"), s.stats->uptimeSeconds},
                                      {QStringLiteral("cpuPercent"), QJsonValue::Null},
                                      {QStringLiteral("memoryMB"), QJsonValue::Null},
                                      {QStringLiteral("uptimeText"), s.stats->uptimeText()},
                                      {QStringLiteral("memoryText"), QJsonValue::Null}});
        } else if (s.stats) {
            object.insert(QStringLiteral("stats"),
                          QJsonObject{{QStringLiteral("uptimeSeconds"), s.stats->uptimeSeconds},
                                      {QStringLiteral("cpuPercent"), s.stats->cpuPercent},
                                      {QStringLiteral("memoryMB"), s.stats->memoryMB},
                                      {QStringLiteral("uptimeText"), s.stats->uptimeText()},
                                      {QStringLiteral("memoryText"), s.stats->memoryText()}});
        } else {
            // No stats at all: the key stays, with null in place of the object.
            object.insert(QStringLiteral("stats"), QJsonValue(QJsonValue::Null));
        }
        array.append(object);
    }
    return array;
}

// Looks up the account name of a user id. The result is empty when there is no such account or the
// lookup fails, including when the buffer is too small; callers then fall back on the number or on
// null.
QString userName(quint32 uid)
{
    // sysconf returns -1 when the system sets no limit, so a fixed size takes its place.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // getpwuid_r returns 0 for an unknown user too and leaves only `found` null, so both have to
    // be checked.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !entry.pw_name)
        return {};
    // The name points into `buffer`, which ends with this function, so it is copied into a QString
    // here.
    return QString::fromLocal8Bit(entry.pw_name);
}

// The same sentence goes into the table's REASON column and the JSON's `excluded` field, so a
// change of wording reaches programs that read the JSON as well.
QString reasonText(const PortScanner::Exclusion &exclusion)
{
    using Reason = PortScanner::Exclusion::Reason;
    switch (exclusion.reason) {
    case Reason::ownerNotVisible: {
        if (!exclusion.ownerUid)
            return QStringLiteral("owner not visible");
        // The name is preferred, and the number is the fallback: uid 1000 without an account reads
        // "owner not visible (uid 1000)".
        const QString name = userName(*exclusion.ownerUid);
        return name.isEmpty()
                   ? QStringLiteral("owner not visible (uid %1)").arg(*exclusion.ownerUid)
                   : QStringLiteral("owner not visible (user %1)").arg(name);
    }
    case Reason::specificAddress:
        return QStringLiteral("bound to a specific address");
    case Reason::engineProxy:
        return QStringLiteral("container engine's proxy");
    case Reason::systemDaemon:
        return QStringLiteral("system daemon");
    case Reason::outsideHome:
        return QStringLiteral("outside the home folder and not a dev tool");
    }
    return QString();
}

// Lays out its own fixed set of columns without TableLayout::fit. Only the folder gives way to a
// narrow terminal; the other columns keep their full width, and options.lines is not applied.
QString excludedTable(const QList<PortScanner::Exclusion> &excluded, const Options &options)
{
    if (excluded.isEmpty())
        return QStringLiteral("No other TCP listener is visible.\n");
    QString out = QStringLiteral("Left out of the list (never probed):\n");
    // The heading is simply the first row, so it is measured, padded and cut by the same loops as
    // the data.
    QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("ADDRESS"),
                             QStringLiteral("PID"), QStringLiteral("COMMAND"),
                             QStringLiteral("REASON"), QStringLiteral("FOLDER")}};
    for (const PortScanner::Exclusion &e : excluded) {
        Service where; // for the home folder's "~"
        where.folderPath = e.folderPath;
        rows.append(
            {QString::number(e.port),
             e.addresses.isEmpty() ? dash : e.addresses.join(QStringLiteral(", ")),
             e.process ? QString::number(e.process->pid) : dash,
             e.process ? onTerminal(TerminalText::sanitized(e.process->command), options) : dash,
             TerminalText::sanitized(reasonText(e)),
             onTerminal(TerminalText::sanitized(where.prettyFolder().value_or(dash)), options)});
    }
    // The index of FOLDER in each row. It has to remain the last column: the loops below add up
    // the widths before it and stop at it when it is hidden.
    constexpr qsizetype folder = 5;
    QList<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], TableLayout::displayWidth(row[i]));
    }
    // On a terminal the folder, last, takes what room is left: shortened in the middle, or
    // left out when too little remains.
    qsizetype folderWidth = widths[folder];
    bool showFolder = true;
    if (options.width > 0) {
        // The space used by the columns before the folder, each with the gap that follows it.
        qsizetype before = 0;
        for (qsizetype i = 0; i < folder; ++i)
            before += widths[i] + TableLayout::gap;
        // With 80 columns and 60 used before it, a folder column 35 wide is cut to 20. The result
        // can be negative on a very narrow terminal, and the test below then hides the column.
        folderWidth = std::min(folderWidth, options.width - before);
        // The second condition keeps a folder column that is narrower than the minimum but fits
        // whole, such as one with only short paths.
        showFolder = folderWidth >= TableLayout::minFolderWidth || folderWidth >= widths[folder];
    }
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i == folder && !showFolder)
                break;
            if (i > 0)
                line += QString(TableLayout::gap, u' ');
            // The folder is cut but not padded, being last. Of the others, columns 0 and 2, the
            // port and the process id, align right like the numbers in table().
            if (i == folder)
                line += TableLayout::elideMiddle(row[i], folderWidth);
            else
                line += pad(row[i], widths[i], i == 0 || i == 2);
        }
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

// The `excluded` key, which json() does not write, tells these entries apart when a caller puts
// both kinds into one array. A listener without a visible process has null for both `pid` and
// `command`.
QJsonArray excludedJson(const QList<PortScanner::Exclusion> &excluded)
{
    QJsonArray array;
    for (const PortScanner::Exclusion &e : excluded) {
        // A temporary Service that carries only the addresses, so that reachableFromNetwork()
        // decides here by the same rule as for listed services.
        Service where;
        where.addresses = e.addresses;
        // Empty both when the owner is unknown and when the uid has no name. `user` is null in
        // either case, while `uid` still gives the number in the second.
        const QString user = e.ownerUid ? userName(*e.ownerUid) : QString();
        array.append(QJsonObject{
            {QStringLiteral("port"), e.port},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(e.addresses)},
            {QStringLiteral("reachableFromNetwork"), where.reachableFromNetwork()},
            {QStringLiteral("pid"), e.process ? QJsonValue(e.process->pid) : QJsonValue::Null},
            {QStringLiteral("command"),
             e.process ? QJsonValue(e.process->command) : QJsonValue::Null},
            {QStringLiteral("folderPath"), optionalText(e.folderPath)},
            {QStringLiteral("uid"),
             e.ownerUid ? QJsonValue(qint64(*e.ownerUid)) : QJsonValue::Null},
            {QStringLiteral("user"), user.isEmpty() ? QJsonValue::Null : QJsonValue(user)},
            {QStringLiteral("excluded"), reasonText(e)},
        });
    }
    return array;
}

} // namespace Output
